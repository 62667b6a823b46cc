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

#include "platform/dosfs.h"

namespace scankit {

namespace {

constexpr int kMaxDepth = 256;

bool PseudoFileSystem(int fd) {
  struct statfs s {};
  if (fstatfs(fd, &s) != 0) return false;
  switch (static_cast<unsigned long>(s.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
    case HUGETLBFS_MAGIC:
    case BINFMTFS_MAGIC:
    case SELINUX_MAGIC:
    case EFIVARFS_MAGIC:
      return true;
    default:
      return false;
  }
}

std::string Join(const std::string& dir, const char* name) {
  return dir.size() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

struct TreeWalk {
  WalkSink& sink;
  dev_t device;

  void Walk(int dirFd, const std::string& path, int depth) {
    DIR* d = fdopendir(dirFd);
    if (!d) {
      sink.FolderUnreadable(path, errno);
      close(dirFd);
      return;
    }
    // Files still in flight keep the folder open after the walk moves on.
    FolderRef held = std::make_shared<const HeldFolder>(d, path);
    sink.Folder(path);
    errno = 0;
    while (dirent* e = readdir(d)) {
      if (sink.Stop()) break;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = e->d_type;
      struct stat st {};
      if (type == DT_UNKNOWN || type == DT_DIR) {
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_REG) {
        sink.File(held, name, Join(path, name));
      } else if (type == DT_DIR) {
        if (st.st_dev != device) continue;  // another file system mounted here
        std::string sub = Join(path, name);
        if (depth >= kMaxDepth) {
          sink.FolderUnreadable(sub, ELOOP);
          continue;
        }
        int fd = openat(dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          sink.FolderUnreadable(sub, errno);
          continue;
        }
        Walk(fd, sub, depth + 1);
      }
      errno = 0;
    }
  }
};

}  // namespace

HeldFolder::HeldFolder(DIR* listing, std::string path)
    : fd_(dirfd(listing)), listing_(listing), path_(std::move(path)) {}

HeldFolder::~HeldFolder() {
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
  std::size_t slash = dos.find_last_of("\\:");
  std::string last = slash == std::string::npos ? dos : dos.substr(slash + 1);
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
  if (stat(t.host.c_str(), &st) != 0) {
    error = plat::kDosFileNotFound;
    return false;
  }
  t.mode = st.st_mode;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    error = plat::kDosAccessDenied;  // devices, FIFOs and sockets are never opened
    return false;
  }
  t.kind = S_ISDIR(st.st_mode) ? Target::kTree : Target::kFile;
  return true;
}

ProgramRule::ProgramRule(const std::vector<std::string>& extra)
    : exts_{"EXE", "COM", "SYS", "BIN", "OVL", "OVR", "DLL", "DRV", "SCR", "PIF", "CPL"} {
  exts_.insert(exts_.end(), extra.begin(), extra.end());
}

bool ProgramRule::ByName(const std::string& name) const {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& e : exts_)
    if (e == ext) return true;
  return false;
}

bool ProgramRule::ByContent(int fd, unsigned mode) {
  if (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  unsigned char head[4] = {};
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == '#' && head[1] == '!')))
    return true;
  return n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

void WalkTree(const std::string& root, WalkSink& sink) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    sink.FolderUnreadable(root, errno);
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || PseudoFileSystem(fd)) {
    close(fd);
    return;
  }
  TreeWalk walk{sink, st.st_dev};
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
  for (int err = fs.FindFirst(pattern, mask, rec); err == plat::kDosOk && !sink.Stop();
       err = fs.FindNext(rec)) {
    if (rec.attr & (plat::kAttrDirectory | plat::kAttrVolumeId)) continue;
    std::string file, dir, name;
    if (!fs.Resolve(folder + rec.name, file)) continue;
    SplitPath(file, dir, name);
    struct stat st {};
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
    if (!S_ISREG(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second) continue;
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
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
