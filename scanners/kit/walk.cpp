/*
 * Finds the files of a run and hands them to a sink or callback, without reading them itself.
 * ResolveTarget decides what a DOS name stands for; WalkTree then goes down a folder tree by
 * descriptors, while WalkFolder lists one folder through the DOS search calls. Both give each file
 * with a shared reference to its open folder, so the folder stays open for as long as someone
 * holds that reference. ProgramRule judges whether a file is a program, by name or by its mode and
 * first bytes, and ListRunningPrograms gathers the files of running processes from /proc.
 */
#include "scanners/kit/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <set>
#include <utility>

#include "platform/dos/dosfs.h"
#include "platform/dos/dosnames.h"

namespace scankit {

namespace {

// The root is depth 0, so folders at depth 256 are still listed but their subfolders are reported
// with ELOOP. Each level keeps a descriptor and a stack frame in use, which this bounds.
constexpr int kMaxDepth = 256;

// The kernel's own file systems, which hold no files of anyone's: the
// name of the one `fd` is on, or nullptr for any other.
const char* PseudoFileSystem(int fd) {
  struct statfs s {};
  // A descriptor that cannot be queried counts as an ordinary file system, so its folder is
  // walked.
  if (fstatfs(fd, &s) != 0) return nullptr;
  switch (static_cast<unsigned long>(s.f_type)) {
    case PROC_SUPER_MAGIC:
      return "proc";
    case SYSFS_MAGIC:
      return "sysfs";
    case DEVPTS_SUPER_MAGIC:
      return "devpts";
    case CGROUP_SUPER_MAGIC:
      return "cgroup";
    case CGROUP2_SUPER_MAGIC:
      return "cgroup2";
    case DEBUGFS_MAGIC:
      return "debugfs";
    case TRACEFS_MAGIC:
      return "tracefs";
    case SECURITYFS_MAGIC:
      return "securityfs";
    case PSTOREFS_MAGIC:
      return "pstore";
    case BPF_FS_MAGIC:
      return "bpf";
    case 0x62656570:
      return "configfs";
    case 0x65735543:
      return "fusectl";
    case 0x19800202:
      return "mqueue";
    case HUGETLBFS_MAGIC:
      return "hugetlbfs";
    case BINFMTFS_MAGIC:
      return "binfmt_misc";
    case SELINUX_MAGIC:
      return "selinuxfs";
    case EFIVARFS_MAGIC:
      return "efivarfs";
    default:
      return nullptr;
  }
}

std::string Join(const std::string& dir, const char* name) {
  // Keeps the root from doubling its slash: "/" and "etc" give "/etc", "/usr" and "bin" give
  // "/usr/bin".
  return dir.size() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// One walk's shared state: each level of the recursion pushes its folder onto above and pops it on
// the way out.
struct TreeWalk {
  WalkSink& sink;
  // The folders from the root down to the one listed: a folder met again
  // among them (a bind mount of its own parent) would never end.
  std::vector<std::pair<dev_t, ino_t>> above;

  bool Seen(const struct stat& st) const {
    for (const auto& [dev, ino] : above)
      if (dev == st.st_dev && ino == st.st_ino) return true;
    return false;
  }

  // Takes over dirFd: it is closed here when no listing can be made of it, and otherwise along
  // with the held folder.
  void Walk(int dirFd, const std::string& path, int depth) {
    DIR* d = fdopendir(dirFd);
    if (!d) {
      // Reported before the close, which could overwrite errno.
      sink.FolderUnreadable(path, errno);
      close(dirFd);
      return;
    }
    // Files still in flight keep the folder open after the walk moves on.
    FolderRef held = std::make_shared<const HeldFolder>(d, path);
    struct stat self {};
    // Kept for two comparisons: its device shows where another file system is mounted, and with
    // the inode it marks this folder for the loop check.
    fstat(dirfd(d), &self);
    above.emplace_back(self.st_dev, self.st_ino);
    sink.Folder(path);
    errno = 0;
    while (dirent* e = readdir(d)) {
      // Asked before each entry, so after a stop every level of the recursion leaves its loop and
      // unwinds.
      if (sink.Stop()) break;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = e->d_type;
      struct stat st {};
      // Some file systems give no type in the listing, so it is looked up. An entry gone meanwhile
      // is passed over silently.
      if (type == DT_UNKNOWN || type == DT_DIR) {
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // DT_LNK stands here for anything neither folder nor regular file; no branch below takes
        // it.
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_REG) {
        sink.File(held, name, Join(path, name));
      } else if (type == DT_DIR) {
        std::string sub = Join(path, name);
        if (depth >= kMaxDepth) {
          sink.FolderUnreadable(sub, ELOOP);
          continue;
        }
        // O_NOFOLLOW makes the open fail if the folder was swapped for a link since it was listed;
        // it is then reported as unreadable.
        int fd = openat(dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          sink.FolderUnreadable(sub, errno);
          continue;
        }
        // A file system mounted here is walked too, as the drive holds it;
        // only the kernel's own are passed, and named.
        struct stat in {};
        const char* pseudo = nullptr;
        // The file system is only queried where the device differs from the parent's, that is, at
        // a mount point.
        if (fstat(fd, &in) == 0 && in.st_dev != self.st_dev) pseudo = PseudoFileSystem(fd);
        // The descriptor is closed here because only Walk would have taken it over.
        if (pseudo || Seen(in)) {
          close(fd);
          sink.Skipped(sub, pseudo ? WalkSink::kSystemFileSystem : WalkSink::kLoop,
                       pseudo ? pseudo : "");
          continue;
        }
        Walk(fd, sub, depth + 1);
      }
      errno = 0;
    }
    // Only folders on the way down may stay listed. Without this, a folder mounted at two places
    // side by side would pass for a loop the second time.
    above.pop_back();
  }
};

}  // namespace

HeldFolder::HeldFolder(DIR* listing, std::string path)
    : fd_(dirfd(listing)), listing_(listing), path_(std::move(path)) {}

HeldFolder::~HeldFolder() {
  // closedir also closes the descriptor under the listing. Closing fd_ as well could hit an
  // unrelated file that had been given the same number.
  if (listing_)
    closedir(listing_);
  else if (fd_ >= 0)
    close(fd_);
}

FolderRef HoldFolder(const std::string& hostDir) {
  int fd = open(hostDir.empty() ? "." : hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<const HeldFolder>(fd, hostDir);
}

void SplitPath(const std::string& hostPath, std::string& folder, std::string& name) {
  const std::size_t slash = hostPath.rfind('/');
  // "/a/b.txt" gives "/a" and "b.txt", "/x" gives "/" and "x", a bare "x" gives "." and "x". A
  // path ending in a slash gives an empty name.
  std::string dir = slash == std::string::npos ? std::string(".")
                    : slash == 0               ? std::string("/")
                                               : hostPath.substr(0, slash);
  name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  folder = std::move(dir);
}

bool ResolveTarget(plat::DosFs& fs, const std::string& dos, Target& t, int& error) {
  t = Target();
  t.dos = dos;
  error = plat::kDosOk;
  // Both "C:" and "C:\" mean the whole drive from its root, and the letter may be in either case.
  const bool driveOnly = dos.size() == 2 && dos[1] == ':';
  const bool driveRoot = dos.size() == 3 && dos[1] == ':' && dos[2] == '\\';
  if (driveOnly || driveRoot) {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dos[0])));
    if (!fs.DriveExists(letter)) {
      error = plat::kDosInvalidDrive;
      return false;
    }
    if (!fs.Resolve(std::string(1, letter) + ":\\", t.host, &error) || error != 0) return false;
    t.kind = Target::kTree;
    t.drive = true;
    return true;
  }
  // The colon counts as a separator too: "C:*.EXE" splits into "C:" and "*.EXE". The folder part
  // keeps its separator, so the two can be joined again as they are.
  std::size_t slash = dos.find_last_of("\\:");
  std::string last = slash == std::string::npos ? dos : dos.substr(slash + 1);
  // Only the last part of the name is searched for wildcards; one in a folder's name is left to
  // Resolve.
  if (last.find_first_of("*?") != std::string::npos) {
    std::string folder = slash == std::string::npos ? "" : dos.substr(0, slash + 1);
    std::string probe = folder.empty() ? "." : folder;
    if (!fs.Resolve(probe, t.host, &error) || error != 0) return false;
    struct stat st {};
    if (stat(t.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = plat::kDosPathNotFound;
      return false;
    }
    t.kind = Target::kFolder;
    t.pattern = folder + last;
    return true;
  }
  if (!fs.Resolve(dos, t.host, &error) || error != 0) return false;
  struct stat st {};
  // stat follows links, so a named link is judged by what it leads to.
  if (stat(t.host.c_str(), &st) != 0) {
    error = plat::kDosFileNotFound;
    return false;
  }
  // Set before the refusal below, so the caller can still tell what kind of entry was named.
  t.mode = st.st_mode;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    error = plat::kDosAccessDenied;  // devices, FIFOs and sockets are never opened
    return false;
  }
  // A folder named without a wildcard is walked with everything below it; kFolder is only for
  // wildcards and stays in one folder.
  t.kind = S_ISDIR(st.st_mode) ? Target::kTree : Target::kFile;
  return true;
}

ProgramRule::ProgramRule(const std::vector<std::string>& extra)
    : exts_{"EXE", "COM", "SYS", "BIN", "OVL", "OVR", "DLL", "DRV", "SCR", "PIF", "CPL"} {
  // Added as they come: ByName compares exactly, so an extension in lower case would never match.
  exts_.insert(exts_.end(), extra.begin(), extra.end());
}

std::string ShownExtension(const std::string& hostName) {
  // The drive namespace keeps a name that is a valid 8.3 name in capitals,
  // and gives any other a "~n" alias made of its parts.
  const std::string upper = plat::DosUpper(hostName);
  // "run.exe" becomes "RUN.EXE", a valid 8.3 name, and gives "EXE"; "makefile" has no dot and
  // gives an empty string.
  if (plat::IsValid83(upper)) {
    const std::size_t dot = upper.rfind('.');
    return dot == std::string::npos ? "" : upper.substr(dot + 1);
  }
  std::string prefix, ext;
  plat::AliasParts(hostName, prefix, ext);
  return ext;
}

bool ProgramRule::ByName(const std::string& hostName) const {
  const std::string ext = ShownExtension(hostName);
  if (ext.empty()) return false;
  for (const std::string& e : exts_)
    if (e == ext) return true;
  return false;
}

bool ProgramRule::ByContent(int fd, unsigned mode) {
  // Any one execute bit is enough, and it spares the read.
  if (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  unsigned char head[4] = {};
  // pread leaves the file offset alone, so a later reader of the same descriptor is not affected.
  // A failed read gives -1 and matches nothing below.
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == '#' && head[1] == '!')))
    return true;
  return n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

void WalkTree(const std::string& root, WalkSink& sink) {
  // Unlike the folders below it, the root may be reached through a link.
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    sink.FolderUnreadable(root, errno);
    return;
  }
  // Checked here because the walk itself only looks at folders whose device differs from their
  // parent's.
  if (const char* pseudo = PseudoFileSystem(fd)) {
    close(fd);
    sink.Skipped(root, WalkSink::kSystemFileSystem, pseudo);
    return;
  }
  TreeWalk walk{sink, {}};
  walk.Walk(fd, root, 0);
}

void WalkFolder(plat::DosFs& fs, const std::string& dosFolder, const std::string& pattern,
                WalkSink& sink) {
  std::string host;
  fs.Resolve(dosFolder.empty() ? "." : dosFolder, host);
  FolderRef held = HoldFolder(host);
  if (!held) {
    sink.FolderUnreadable(host, errno);
    return;
  }
  sink.Folder(host);
  std::size_t cut = pattern.find_last_of("\\:");
  std::string folder = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  plat::SearchRec rec;
  const uint8_t mask =
      plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrSystem | plat::kAttrArchive;
  // Stop is asked after a name is found and before it is used, so a stopped run hands on nothing
  // more.
  for (int err = fs.FindFirst(pattern, mask, rec); err == plat::kDosOk && !sink.Stop();
       err = fs.FindNext(rec)) {
    if (rec.attr & (plat::kAttrDirectory | plat::kAttrVolumeId)) continue;
    std::string file, dir, name;
    // The search gives bare DOS names; with the pattern "C:\DOS\*.EXE" a found "EDIT.EXE" is
    // resolved as "C:\DOS\EDIT.EXE" to get its host path.
    if (!fs.Resolve(folder + rec.name, file)) continue;
    SplitPath(file, dir, name);
    struct stat st {};
    // Looked up in the held folder and without following links, so only a regular file that is
    // really in it is handed on.
    if (name.empty() || fstatat(held->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    sink.File(held, name, file);
  }
}

unsigned long ListRunningPrograms(
    const std::function<void(const std::string&, const std::string&)>& found) {
  unsigned long unreadable = 0;
  std::set<std::pair<dev_t, ino_t>> seen;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::string link = std::string("/proc/") + e->d_name + "/exe";
    struct stat st {};
    if (stat(link.c_str(), &st) != 0) {
      // Kernel threads have no program file; a process that ended meanwhile neither.
      if (errno == EACCES || errno == EPERM) ++unreadable;
      continue;
    }
    // Device and inode identify the program: twenty processes of one shell give one call, whatever
    // paths they were started by.
    if (!S_ISREG(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second) continue;
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink does not end its text with a null, so the length comes from n. Linux adds "
    // (deleted)" to the path of a removed program; the check below then fails and the link is
    // scanned, while this text is shown.
    std::string exe = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : link;
    // Scanned by its own path when that is still the same file: the process
    // listed for it may end before a worker opens its link, and the file's
    // other processes were passed over as already seen.
    struct stat onDisk {};
    const bool samePath = n > 0 && stat(exe.c_str(), &onDisk) == 0 && onDisk.st_dev == st.st_dev &&
                          onDisk.st_ino == st.st_ino;
    found(samePath ? exe : link, exe);
  }
  closedir(d);
  return unreadable;
}

}  // namespace scankit
