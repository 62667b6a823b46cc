/*
 * Creates, finds and removes the folders the engine unpacks into, one per run. Each folder's name
 * carries the user and process ids of its maker, so a later sweep can tell the leftovers of ended
 * processes from folders still in use without a lock file. TempBase picks the parent and
 * MakeRunTempDir creates the folder in it. RemoveTree and the sweep both delete through
 * EmptyFolder, which works on open descriptors and does not follow symbolic links inside the tree.
 */
#include "scanners/engine/enginetemp.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace engine {

namespace {

constexpr char kPrefix[] = "kestrane-engine-";

std::string OwnPrefix() {
  // The closing dash keeps user 100 from matching the folders of user 1000.
  return kPrefix + std::to_string(geteuid()) + "-";
}

// The pid in "kestrane-engine-UID-PID-XXXXXX" of this user, or 0.
pid_t PidOf(const std::string& name) {
  const std::string own = OwnPrefix();
  if (name.compare(0, own.size(), own) != 0) return 0;
  std::size_t i = own.size(), start = i;
  long pid = 0;
  // Ten digits at most, so a 64-bit long cannot overflow; an eleventh digit stands where the dash
  // must be and gives 0.
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - start < 10)
    pid = pid * 10 + (name[i++] - '0');
  if (i == start || i >= name.size() || name[i] != '-' || i + 1 == name.size()) return 0;
  return static_cast<pid_t>(pid);
}

// Empties the folder open as `dirFd` (taken over and closed).
bool EmptyFolder(int dirFd) {
  DIR* d = fdopendir(dirFd);
  if (!d) {
    // Once fdopendir succeeds, closedir closes the descriptor; only here must it be closed by
    // hand.
    close(dirFd);
    return false;
  }
  bool ok = true;
  // Names are collected before deleting, because changing a folder while readdir walks it can make
  // the listing unreliable.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) {
    struct stat st {};
    if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Contents go first, since only an empty folder can be removed. A failure is remembered
      // while the remaining entries are still tried.
      if (sub < 0 || !EmptyFolder(sub) || unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR) != 0)
        ok = false;
    } else if (unlinkat(dirfd(d), n.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  closedir(d);
  return ok;
}

// /tmp first: the usual place, and a memory file system on many machines.
std::vector<std::string> MemoryPlaces() {
  std::vector<std::string> places = {"/tmp"};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') places.push_back(runtime);
  places.push_back("/dev/shm");
  return places;
}

// The machine's memory still free for new use (MemAvailable), in bytes.
std::uint64_t MemoryAvailable() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return 0;
  char line[128];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return static_cast<std::uint64_t>(kib) * 1024;
}

// Free bytes in `dir` when it is a folder on a memory file system that we
// may write in, else 0.
std::uint64_t MemoryRoom(const std::string& dir) {
  struct statfs fs {};
  struct statvfs vfs {};
  if (statfs(dir.c_str(), &fs) != 0 || static_cast<unsigned long>(fs.f_type) != TMPFS_MAGIC ||
      access(dir.c_str(), W_OK | X_OK) != 0 || statvfs(dir.c_str(), &vfs) != 0)
    return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace

std::string TempBase(std::uint64_t room) {
  const char* t = std::getenv("TMPDIR");
  struct stat st {};
  if (t && t[0] == '/' && stat(t, &st) == 0 && S_ISDIR(st.st_mode)) return t;
  const std::uint64_t memory = MemoryAvailable();
  // Both figures must suffice: with a room of 2 GB, a memory file system showing 4 GB free is
  // passed over when only 1 GB of memory is available.
  for (const std::string& place : MemoryPlaces())
    if (memory >= room && MemoryRoom(place) >= room) return place;
  return "/tmp";
}

std::vector<std::string> TempPlaces() {
  std::vector<std::string> places = MemoryPlaces();
  const char* t = std::getenv("TMPDIR");
  if (t && t[0] == '/') places.insert(places.begin(), t);
  return places;
}

std::string MakeRunTempDir(const std::string& base, std::string& error) {
  std::string path = base;
  if (path.empty() || path.back() != '/') path += '/';
  path += OwnPrefix() + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    error = base + ": " + std::strerror(errno);
    return "";
  }
  return buf.data();
}

int SweepDeadRunTempDirs(const std::string& base) {
  int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return 0;
  DIR* d = fdopendir(baseFd);
  if (!d) {
    close(baseFd);
    return 0;
  }
  std::vector<std::string> dead;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    const pid_t pid = PidOf(n);
    // Zero or a negative number would make kill address process groups instead of one process.
    if (pid <= 0) continue;
    // Still running (or a process of that number now): left alone.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    // Signal 0 only tests for existence, and ESRCH alone proves the process gone; EPERM would mean
    // it runs under another user.
    dead.push_back(n);
  }
  int removed = 0;
  for (const std::string& n : dead) {
    struct stat st {};
    if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    int fd = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // The name could be replaced between the check and the open; equal device and inode show this
    // is the folder whose owner was checked.
    if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      close(fd);
      continue;
    }
    if (EmptyFolder(fd) && unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

bool RemoveTree(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder already gone counts as removed.
  if (fd < 0) return errno == ENOENT;
  if (!EmptyFolder(fd)) return false;
  return rmdir(path.c_str()) == 0;
}

}  // namespace engine
