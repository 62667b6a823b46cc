/*
 * Holds the host side of the DOS calls: path text, folder reading, attributes, times, error codes
 * and disk space, mostly as free functions over POSIX calls. NormalizeHost, RealPath and
 * IsHostPrefix prepare host paths for matching against mounts, and TakePart cuts both DOS and host
 * paths into names. PidTempName and SweepDeadTemps belong together: the name written by the first
 * is what the second parses to find leftovers of ended processes. FolderReader supplies raw
 * entries to that sweep and to streamed searches.
 */
#include "platform/dos/dosfs_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dos/dosfs.h"
#include "platform/dos/dosnames.h"

namespace plat {

namespace {

constexpr std::string_view kTempMark = ".kcopy-";

// The pid in a temporary name of ours (".NAME.kcopy-PID-HEX"); 0 when the
// name is not one.
pid_t TempOwnerPid(std::string_view name) {
  if (name.empty() || name[0] != '.') return 0;
  std::size_t at = name.rfind(kTempMark);
  if (at == std::string_view::npos || at == 0) return 0;
  std::string_view rest = name.substr(at + kTempMark.size());
  std::size_t dash = rest.find('-');
  // At most nine digits, so the number fits a pid_t. ".A.TXT.kcopy-1234-1f" leaves "1234-1f" after
  // the mark, the dash is at 4 and the pid is 1234.
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == rest.size()) return 0;
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dash + 1))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

std::string PidTempName(std::string_view name) {
  static unsigned counter = 0;
  char tail[40];
  std::snprintf(tail, sizeof tail, "%d-%x", static_cast<int>(getpid()), ++counter);
  std::string t = ".";
  // Cut so the whole name stays within Linux's 255 bytes: 1 + 200 + 7 for the mark + at most 39
  // for the tail is 247.
  t.append(name.substr(0, 200));
  t.append(kTempMark);
  t.append(tail);
  return t;
}

void SweepDeadTemps(int dir) {
  static dev_t sweptDev = 0;
  static ino_t sweptIno = 0;
  struct stat ds;
  // Remembers just the last folder swept, so a run of writes to one folder reads it once.
  if (fstat(dir, &ds) != 0 || (ds.st_dev == sweptDev && ds.st_ino == sweptIno)) return;
  sweptDev = ds.st_dev;
  sweptIno = ds.st_ino;
  // Opens the folder anew, which leaves the read position of the caller's descriptor alone.
  FolderReader d(dir, ".");
  if (!d.Ok()) return;
  while (const char* name = d.Next()) {
    pid_t pid = TempOwnerPid(name);
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves it gone;
    // EPERM means it runs under another user, and its file must stay.
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(d.Fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    unlinkat(d.Fd(), name, 0);
  }
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string r = dir;
  if (r.empty() || r.back() != '/') r += '/';
  r.append(name);
  return r;
}

FolderReader::FolderReader(const std::string& dir) : FolderReader(AT_FDCWD, dir.c_str()) {}

FolderReader::FolderReader(int atFd, const char* dir) {
  fd_ = openat(atFd, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) error_ = errno;
}

// The buffer remains the caller's and must outlive the reader.
FolderReader::FolderReader(const std::string& dir, char* buf, std::size_t size)
    : FolderReader(dir) {
  buf_ = buf;
  size_ = size;
}

FolderReader::~FolderReader() {
  if (fd_ >= 0) close(fd_);
}

// The name points into the buffer and holds only until a later call refills it.
const char* FolderReader::Next() {
  while (fd_ >= 0) {
    if (pos_ >= end_) {
      ssize_t n = getdents64(fd_, buf_, size_);
      // Lets a streamed search tell that a new batch was read, whose entries may be newer than its
      // name table.
      ++reads_;
      if (n <= 0) return nullptr;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const auto* e = reinterpret_cast<const dirent64*>(buf_ + pos_);
    pos_ += e->d_reclen;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    return n;
  }
  return nullptr;
}

// Doesn't follow links, so a link with a missing target still counts and Rename won't replace it.
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT alone can't say whether a file or a folder was missing, so the caller passes the code it
// should become.
int MapErrno(int e, int notFound) {
  switch (e) {
    case ENOENT:
      return notFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    default:
      return kDosAccessDenied;
  }
}

bool IsReadOnly(const std::string& p, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return false;
  // Tested before access(), which lets root write even a file with no write bits.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return access(p.c_str(), W_OK) != 0;
}

uint8_t AttrOf(const std::string& path, std::string_view hostName, const struct stat& st) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
  if (S_ISREG(st.st_mode)) a |= kAttrArchive;
  if (!hostName.empty() && hostName[0] == '.') a |= kAttrHidden;
  if (IsReadOnly(path, st)) a |= kAttrReadOnly;
  return a;
}

time_t DosTimeToHost(uint32_t packed) {
  DosDateTime d = UnpackDosTime(packed);
  struct tm tm {};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  // Lets mktime work out whether summer time applied on that date.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

uint32_t HostTimeToDos(time_t t) {
  struct tm tm {};
  DosDateTime d;
  if (!localtime_r(&t, &tm)) return PackDosTime(d);
  int year = tm.tm_year + 1900;
  if (year < 1980) return PackDosTime(d);
  // DOS keeps the year in seven bits from 1980, so 1980 + 127 = 2107 is the last, and seconds in
  // steps of two, hence 58.
  if (year > 2107) return PackDosTime({2107, 12, 31, 23, 59, 58});
  return PackDosTime({year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

bool SetModTime(int fd, const char* path, uint32_t packed) {
  timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = DosTimeToHost(packed);
  times[1].tv_nsec = 0;
  return (path ? utimensat(AT_FDCWD, path, times, 0) : futimens(fd, times)) == 0;
}

// "A\B" gives "A" and leaves "B". Doubled separators give an empty part, while one at the very end
// gives none, as rest is then already empty.
std::string_view TakePart(std::string_view& rest, std::string_view seps) {
  std::size_t s = rest.find_first_of(seps);
  std::string_view part = rest.substr(0, s);
  rest = s == std::string_view::npos ? std::string_view() : rest.substr(s + 1);
  return part;
}

std::string NormalizeHost(std::string_view p) {
  if (p.empty() || p.find('\0') != std::string_view::npos) return {};
  std::string full;
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return {};
    full = cwd;
    full += '/';
  }
  full.append(p);
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    std::string_view part = TakePart(rest, "/");
    if (!StepDots(parts, part)) parts.push_back(part);
  }
  std::string r;
  for (auto part : parts) {
    r += '/';
    r.append(part);
  }
  // The root is the one result that ends in a slash, which is why IsHostPrefix and HostToNames
  // treat "/" separately.
  return r.empty() ? "/" : r;
}

std::string RealPath(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string s = r;
  std::free(r);
  return s;
}

bool IsHostPrefix(const std::string& root, const std::string& p) {
  if (root == "/") return !p.empty() && p[0] == '/';
  // The match must end at a name's end: "/data" covers "/data/x" but not "/database".
  return p.compare(0, root.size(), root) == 0 && (p.size() == root.size() || p[root.size()] == '/');
}

void HostDiskSpace(const std::string& host, int64_t& freeBytes, int64_t& totalBytes) {
  freeBytes = totalBytes = -1;
  struct statvfs v;
  if (statvfs(host.c_str(), &v) != 0) return;
  auto bytes = [&](unsigned long long blocks) {
    unsigned long long b = blocks * v.f_frsize;
    return static_cast<int64_t>(std::min<unsigned long long>(b, INT64_MAX));
  };
  // f_bavail counts what ordinary users may still fill, without the blocks reserved for root.
  freeBytes = bytes(v.f_bavail);
  totalBytes = bytes(v.f_blocks);
}

}  // namespace plat
