// DosCopy: one file copied into a folder the way `cp -p` copies it. Both ends
// are held open (the source, its folder and the target folder) from the start,
// so every later step lands on what was opened, not on whatever a path names
// by then. The copy grows in a file without a name where the file system
// allows one (O_TMPFILE) and is linked in whole; elsewhere, and for the one
// step of replacing an existing file, it has a hidden temporary name that
// carries our pid, and a later copy into that folder sweeps what a killed run
// left behind.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dos/dosfs_host.h"
#include "platform/dos/dosfs_impl.h"
#include "platform/process/process.h"

namespace plat {

namespace {

// The first steps are small, so a read or write error shows close to where
// it happened; they grow, as the kernel's copy is fastest in large calls, but
// stay small enough that the disk is kept busy while the copy is being made.
constexpr std::size_t kFirstChunk = 256 * 1024;
constexpr std::size_t kLargestChunk = std::size_t{32} << 20;
// Written data is sent on to the disk every so many bytes, so the final
// flush waits for the last stretch only, not for the whole file.
constexpr int64_t kKickBytes = int64_t{8} << 20;

bool FallBackFrom(int e) {
  return e == EXDEV || e == ENOSYS || e == EOPNOTSUPP || e == EINVAL || e == EBADF || e == EPERM;
}

bool Fail(int e) {
  errno = e;
  return false;
}

}  // namespace

DosCopy::~DosCopy() {
  Close();
}

void DosCopy::Close() {
  Discard();
  for (int* fd : {&src_, &srcDir_, &dir_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

int DosCopy::Open(DosFs& fs, std::string_view dosSource, std::string_view dosFolder) {
  Close();
  ontoItself_ = existed_ = done_ = false;
  replaced_ = size_ = 0;
  temp_.clear();
  int err = 0;
  if (!fs.Resolve(dosSource, srcHost_, &err)) return err;
  if (!fs.Resolve(dosFolder, dirHost_, &err)) return err;
  std::size_t slash = srcHost_.rfind('/');
  srcName_ = srcHost_.substr(slash + 1);
  if (srcName_.empty()) return kDosFileNotFound;
  std::string srcDir = slash == 0 ? "/" : srcHost_.substr(0, slash);
  srcDir_ = open(srcDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  dir_ = open(dirHost_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (srcDir_ < 0 || dir_ < 0) return MapErrno(errno, kDosPathNotFound);

  // The source is read as it is (a link is read through); O_NONBLOCK so that
  // a FIFO put in its place cannot stop us.
  struct stat entry, st;
  if (fstatat(srcDir_, srcName_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return MapErrno(errno, kDosFileNotFound);
  src_ = openat(srcDir_, srcName_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (src_ < 0) return MapErrno(errno, kDosFileNotFound);
  if (fstat(src_, &st) != 0 || !S_ISREG(st.st_mode)) return kDosAccessDenied;
  srcDev_ = entry.st_dev;
  srcIno_ = entry.st_ino;
  uid_ = st.st_uid;
  gid_ = st.st_gid;
  mode_ = st.st_mode & 07777;
  atime_[0] = st.st_atim.tv_sec;
  atime_[1] = st.st_atim.tv_nsec;
  mtime_[0] = st.st_mtim.tv_sec;
  mtime_[1] = st.st_mtim.tv_nsec;
  size_ = st.st_size;

  // "A file of the same name" in the target folder is one of the same host
  // name: a short name there may belong to another file.
  name_ = srcName_;
  struct stat t, through;
  if (fstatat(dir_, name_.c_str(), &t, AT_SYMLINK_NOFOLLOW) == 0) {
    if (fstatat(dir_, name_.c_str(), &through, 0) == 0 && through.st_dev == st.st_dev &&
        through.st_ino == st.st_ino) {
      ontoItself_ = true;
      return kDosAccessDenied;
    }
    if (S_ISREG(t.st_mode)) {
      // A read-only file is not replaced, as DOS would not create over it.
      if ((t.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
          faccessat(dir_, name_.c_str(), W_OK, 0) != 0)
        return kDosAccessDenied;
      replaced_ = t.st_nlink == 1 ? static_cast<int64_t>(t.st_size) : 0;
    } else if (!S_ISLNK(t.st_mode)) {
      return kDosAccessDenied;  // a folder or a device is never replaced
    }
    existed_ = true;  // a link is replaced as a name; what it points at stays
  } else if (errno != ENOENT) {
    return MapErrno(errno, kDosPathNotFound);
  }

  SweepDeadTemps(dir_);
  if (InjectedFault(kIoUnnamed, dirHost_) == 0 && access("/proc/self/fd", X_OK) == 0)
    out_ = openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  for (int attempt = 0; out_ < 0 && attempt < 100; ++attempt) {
    temp_ = PidTempName(name_);
    out_ = openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out_ < 0) {
      int e = errno;
      temp_.clear();
      if (e != EEXIST) return MapErrno(e, kDosPathNotFound);
    }
  }
  return out_ >= 0 ? kDosOk : kDosAccessDenied;
}

int64_t DosCopy::Size() const {
  return src_ >= 0 ? size_ : -1;
}

bool DosCopy::Run() {
  if (src_ < 0 || out_ < 0) return false;
  // A reflink shares the blocks and is done at once; a test that watches
  // every step gets the steps.
  if (!IoFaultHookSet() && size_ > 0 && ioctl(out_, FICLONE, src_) == 0) return true;
  const std::string target = Join(dirHost_, name_);
  std::unique_ptr<char[]> block;
  bool inKernel = true;
  int64_t written = 0, unkicked = 0;
  for (std::size_t chunk = kFirstChunk;; chunk = std::min(chunk * 2, kLargestChunk)) {
    if (int e = InjectedFault(kIoRead, srcHost_)) return Fail(e);
    if (written < size_) {
      if (int e = InjectedFault(kIoWrite, target)) return Fail(e);
    }
    ssize_t n = -1;
    if (inKernel) {
      do n = copy_file_range(src_, nullptr, out_, nullptr, chunk, 0);
      while (n < 0 && errno == EINTR);
      if (n < 0 && FallBackFrom(errno)) inKernel = false;
    }
    if (!inKernel) {
      // Memory stays flat: one block, whatever the file's size.
      chunk = kFirstChunk;
      if (!block) block = std::make_unique<char[]>(kFirstChunk);
      do n = read(src_, block.get(), kFirstChunk);
      while (n < 0 && errno == EINTR);
      if (n > 0 && !WriteAll(out_, block.get(), static_cast<std::size_t>(n))) return false;
    }
    if (n < 0) return false;
    if (n == 0) return true;
    written += n;
    unkicked += n;
    if (unkicked >= kKickBytes) {
      // Only a start of writeback: the flush in Finish still decides.
      sync_file_range(out_, written - unkicked, unkicked, SYNC_FILE_RANGE_WRITE);
      unkicked = 0;
    }
  }
}

// Puts the finished copy in place: linked in under its name when nothing is
// there, else renamed over the old file from a temporary name. The copy is
// closed before the last step, so nothing of ours is open for writing there.
bool DosCopy::PutInPlace() {
  const std::string target = Join(dirHost_, name_);
  if (temp_.empty()) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out_);
    if (!existed_) {
      if (int e = InjectedFault(kIoCommit, target)) return Fail(e);
      if (linkat(AT_FDCWD, proc, dir_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
      if (errno != EEXIST) return false;
    }
    for (int attempt = 0; temp_.empty() && attempt < 100; ++attempt) {
      std::string t = PidTempName(name_);
      if (linkat(AT_FDCWD, proc, dir_, t.c_str(), AT_SYMLINK_FOLLOW) == 0)
        temp_ = t;
      else if (errno != EEXIST)
        return false;
    }
    if (temp_.empty()) return false;
  }
  int closed = close(out_);
  out_ = -1;
  if (closed != 0) return false;
  if (int e = InjectedFault(kIoCommit, target)) return Fail(e);
  if (renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return false;
  temp_.clear();
  return true;
}

bool DosCopy::Finish() {
  if (out_ < 0) return false;
  // The owner where we may give it, else the group where we may; setuid and
  // setgid go only with the owner they were given for.
  bool ownerKept = fchown(out_, uid_, gid_) == 0;
  if (!ownerKept && fchown(out_, static_cast<uid_t>(-1), gid_) != 0) {
    // the copy stays in our own group
  }
  mode_t mode = mode_;
  if (!ownerKept) mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
  timespec times[2];
  times[0].tv_sec = atime_[0];
  times[0].tv_nsec = atime_[1];
  times[1].tv_sec = mtime_[0];
  times[1].tv_nsec = mtime_[1];
  bool ok =
      fchmod(out_, mode) == 0 && futimens(out_, times) == 0 && fdatasync(out_) == 0 && PutInPlace();
  if (!ok) {
    Discard();
    return false;
  }
  done_ = true;
  if (out_ >= 0) ok = close(out_) == 0;
  out_ = -1;
  return ok;
}

void DosCopy::Discard() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  if (!temp_.empty() && dir_ >= 0) unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
}

int DosCopy::RemoveSource() {
  if (!done_ || srcDir_ < 0) return kDosAccessDenied;
  struct stat st;
  if (fstatat(srcDir_, srcName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kDosOk : MapErrno(errno, kDosFileNotFound);
  // Another file took the name since it was copied: it stays.
  if (st.st_dev != srcDev_ || st.st_ino != srcIno_) return kDosAccessDenied;
  if (int e = InjectedFault(kIoRemove, srcHost_)) return MapErrno(e, kDosFileNotFound);
  if (unlinkat(srcDir_, srcName_.c_str(), 0) != 0)
    return errno == ENOENT ? kDosOk : MapErrno(errno, kDosFileNotFound);
  return kDosOk;
}

}  // namespace plat
