#include "scanners/quarantine/newfile.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

namespace quarantine {

// Signals that end the program are held off (in this thread: a restore has
// no other) while a temporary name exists; the quarantine's own temporary
// names are swept by the next run.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~HoldSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

NewFile::NewFile() = default;

NewFile::~NewFile() {
  Discard();
}

int NewFile::Create(int dirFd, const char* tmpPrefix) {
  dir_ = dirFd;
  fd_ = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return 0;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  hold_ = std::make_unique<HoldSignals>();
  for (int tries = 0; tries < 100; ++tries) {
    static unsigned counter = 0;
    tmp_ = std::string(tmpPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    fd_ = ::openat(dirFd, tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) return 0;
    if (errno != EEXIST) break;
  }
  int e = errno;
  tmp_.clear();
  hold_.reset();
  return e;
}

int NewFile::Place(const std::string& name) {
  if (tmp_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
    return ::linkat(fd_, "", dir_, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  }
  int err = 0;
  if (::renameat2(dir_, tmp_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) != 0) {
    err = errno;
    // File systems without the no-replace rename: a hard link fails on an existing name too.
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
      err = ::linkat(dir_, tmp_.c_str(), dir_, name.c_str(), 0) == 0 ? 0 : errno;
      if (!err) ::unlinkat(dir_, tmp_.c_str(), 0);
    }
  }
  if (!err) {
    tmp_.clear();
    hold_.reset();
  }
  return err;
}

void NewFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void NewFile::Discard() {
  Close();
  if (!tmp_.empty()) ::unlinkat(dir_, tmp_.c_str(), 0);
  tmp_.clear();
  hold_.reset();
}

}  // namespace quarantine
