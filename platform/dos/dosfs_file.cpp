// DosFile: one open DOS file, in text (lines) or block mode, buffered. A
// replacing write goes to a hidden file beside the target and is renamed into
// place on Close, so a failed write never leaves a half-written file. "LPT1"
// opens a print job on the DosFs's printer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/dos/dosfs_host.h"
#include "platform/dos/dosfs_impl.h"
#include "platform/process/process.h"

namespace plat {

namespace {

IoFaultHook gIoFaultHook = nullptr;
void* gIoFaultContext = nullptr;

// The file a replacing write goes to, in `dir`: unnamed (O_TMPFILE) where the
// file system allows, so a killed run leaves nothing; else a hidden name that
// carries our pid, which the next run's sweep of the folder takes away.
int MakeTemp(const std::string& dir, const std::string& base, std::string& temp, bool& unnamed) {
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  SweepDeadTemps(dfd);
  // 0666 before the umask, as a plain create would give.
  int fd = openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  unnamed = fd >= 0;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = PidTempName(base);
    fd = openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (unnamed) temp = PidTempName(base);
  temp = Join(dir, temp);
  close(dfd);
  return fd;
}

// A replacing write: a hidden file beside the target (the file a link points
// at), with the old file's mode and owner. Returns a DosError; the outputs are
// set only when it succeeds.
int StartReplacing(const std::string& host, const struct stat* old, int& fdOut,
                   std::string& targetOut, std::string& tempOut, bool& unnamedOut) {
  if (old && IsReadOnly(host, *old)) return kDosAccessDenied;
  std::string target = host;
  if (old) {
    std::string real = RealPath(host);
    if (!real.empty()) target = real;
  }
  std::size_t slash = target.rfind('/');
  std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  if (access(dir.c_str(), W_OK) != 0) return kDosAccessDenied;
  std::string temp;
  bool unnamed = false;
  int fd = MakeTemp(dir, target.substr(slash + 1, 200), temp, unnamed);
  if (fd < 0) return kDosAccessDenied;
  if (old) {
    fchmod(fd, old->st_mode & 07777);
    if (fchown(fd, old->st_uid, old->st_gid) != 0) {
      // Not ours to give away; the copy stays ours.
    }
  }
  fdOut = fd;
  targetOut = std::move(target);
  tempOut = std::move(temp);
  unnamedOut = unnamed;
  return kDosOk;
}

}  // namespace

int InjectedFault(IoStep step, const std::string& hostPath) {
  return gIoFaultHook ? gIoFaultHook(step, hostPath, gIoFaultContext) : 0;
}

bool IoFaultHookSet() {
  return gIoFaultHook != nullptr;
}

void SetIoFaultHook(IoFaultHook hook, void* context) {
  gIoFaultHook = hook;
  gIoFaultContext = context;
}

bool DosFile::Fault(int step) {
  if (!gIoFaultHook || printer_) return false;
  int e = InjectedFault(static_cast<IoStep>(step), hostPath_);
  if (e == 0) return false;
  errno = e;
  failed_ = true;
  return true;
}

DosFile::~DosFile() {
  if (IsOpen()) Close();
}

void DosFile::Reset(Mode mode) {
  mode_ = mode;
  failed_ = false;
  pos_ = end_ = 0;
  eof_ = false;
  finalPath_.clear();
  tempPath_.clear();
  unnamed_ = false;
  hostPath_.clear();
  unwritten_ = 0;
  printer_ = false;
  printerPipe_ = -1;
}

int DosFile::OpenPrinter(const Printer& printer) {
  if (!printer.StartJob(fd_, printerPipe_)) return kDosAccessDenied;
  printer_ = true;
  return kDosOk;
}

int DosFile::Open(DosFs& fs, std::string_view dosPath, Mode mode) {
  if (IsOpen()) Close();
  Reset(mode);
  const bool reading = mode == kReadText || mode == kReadBlock;
  if (NamesPrinter(dosPath)) return reading ? kDosAccessDenied : OpenPrinter(fs.printer());

  std::string host;
  int err = 0;
  if (!fs.Resolve(dosPath, host, &err)) return err;
  struct stat st;
  bool exists = stat(host.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return kDosAccessDenied;
  hostPath_ = host;
  if (mode == kWriteText || mode == kWriteBlock) {
    int rc = StartReplacing(host, exists ? &st : nullptr, fd_, finalPath_, tempPath_, unnamed_);
    if (rc == kDosOk) hostPath_ = finalPath_;
    return rc;
  }
  if (!exists) return kDosFileNotFound;
  if (!reading && IsReadOnly(host, st)) return kDosAccessDenied;
  int flags = reading ? O_RDONLY : mode == kAppendText ? (O_WRONLY | O_APPEND) : O_RDWR;
  int fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return MapErrno(errno, kDosFileNotFound);
  fd_ = fd;
  return kDosOk;
}

bool DosFile::Fill() {
  pos_ = end_ = 0;
  if (eof_ || fd_ < 0) return false;
  while (true) {
    if (Fault(kIoRead)) {
      eof_ = true;
      return false;
    }
    ssize_t r = read(fd_, buf_, sizeof buf_);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r < 0) failed_ = true;
      eof_ = true;
      return false;
    }
    end_ = static_cast<std::size_t>(r);
    return true;
  }
}

bool DosFile::ReadLine(char* buf, std::size_t cap, std::size_t& len) {
  len = 0;
  if (fd_ < 0 || (mode_ != kReadText && mode_ != kReadBlock)) return false;
  if (pos_ >= end_ && !Fill()) return false;
  if (!buf) cap = 0;
  while (true) {
    if (pos_ >= end_ && !Fill()) break;  // the last line has no line end
    const char* start = buf_ + pos_;
    std::size_t avail = end_ - pos_, take = 0;
    while (take < avail && start[take] != '\n' && start[take] != '\r') ++take;
    if (len < cap) {
      std::size_t k = std::min(take, cap - len);
      std::memcpy(buf + len, start, k);
      len += k;
    }
    pos_ += take;
    if (take == avail) continue;
    if (buf_[pos_++] == '\r') {
      if (pos_ >= end_) Fill();
      if (pos_ < end_ && buf_[pos_] == '\n') ++pos_;
    }
    break;
  }
  if (len < cap) buf[len] = '\0';
  return true;
}

bool DosFile::Eof() {
  if (fd_ < 0) return true;
  if (mode_ == kReadText || mode_ == kReadBlock) return pos_ >= end_ && !Fill();
  if (mode_ == kUpdateBlock) {
    off_t at = lseek(fd_, 0, SEEK_CUR);
    struct stat st;
    return at < 0 || fstat(fd_, &st) != 0 || at >= st.st_size;
  }
  return true;
}

bool DosFile::Put(const char* p, std::size_t n) {
  return printer_ ? Printer::Write(fd_, p, n) : WriteAll(fd_, p, n);
}

bool DosFile::Flush() {
  if (pos_ == 0) return !failed_;
  if (Fault(kIoWrite)) {
    pos_ = 0;
    return false;
  }
  bool ok = Put(buf_, pos_);
  pos_ = 0;
  if (!ok) failed_ = true;
  return ok;
}

bool DosFile::Write(std::string_view bytes) {
  if (fd_ < 0 || mode_ == kReadText || mode_ == kReadBlock || failed_) return false;
  if (mode_ == kUpdateBlock) {
    if (Fault(kIoWrite) || !WriteAll(fd_, bytes.data(), bytes.size())) failed_ = true;
    return !failed_;
  }
  if (pos_ + bytes.size() > sizeof buf_) {
    if (!Flush()) return false;
    if (bytes.size() >= sizeof buf_) {
      if (Fault(kIoWrite) || !Put(bytes.data(), bytes.size())) failed_ = true;
      if (!failed_ && !tempPath_.empty()) StartWriteback(bytes.size());
      return !failed_;
    }
  }
  std::memcpy(buf_ + pos_, bytes.data(), bytes.size());
  pos_ += bytes.size();
  return true;
}

int64_t DosFile::ReadBlock(void* buf, std::size_t n) {
  if (fd_ < 0 || !(mode_ == kReadText || mode_ == kReadBlock || mode_ == kUpdateBlock)) return -1;
  char* out = static_cast<char*>(buf);
  std::size_t got = 0;
  if (mode_ != kUpdateBlock && pos_ < end_) {
    got = std::min(n, end_ - pos_);
    std::memcpy(out, buf_ + pos_, got);
    pos_ += got;
  }
  while (got < n) {
    if (Fault(kIoRead)) return got ? static_cast<int64_t>(got) : -1;
    ssize_t r = read(fd_, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      failed_ = true;
      return got ? static_cast<int64_t>(got) : -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(got);
}

bool DosFile::WriteBlock(const void* buf, std::size_t n) {
  return Write(std::string_view(static_cast<const char*>(buf), n));
}

int64_t DosFile::Size() const {
  if (fd_ < 0) return -1;
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  bool buffered = mode_ == kWriteText || mode_ == kAppendText || mode_ == kWriteBlock;
  return static_cast<int64_t>(S_ISREG(st.st_mode) ? st.st_size : 0) +
         static_cast<int64_t>(buffered ? pos_ : 0);
}

// A large replacing write goes to the disk while it is being written, so the
// wait for it at the end is short.
void DosFile::StartWriteback(std::size_t justWritten) {
  constexpr int64_t kKickBytes = 8 << 20;
  unwritten_ += static_cast<int64_t>(justWritten);
  if (unwritten_ < kKickBytes) return;
  off_t end = lseek(fd_, 0, SEEK_CUR);
  if (end >= unwritten_) sync_file_range(fd_, end - unwritten_, unwritten_, SYNC_FILE_RANGE_WRITE);
  unwritten_ = 0;
}

bool DosFile::Sync() {
  if (fd_ < 0 || tempPath_.empty()) return false;
  if (!Flush()) return false;
  if (fdatasync(fd_) != 0) failed_ = true;
  return !failed_;
}

bool DosFile::SetTime(uint32_t packed) {
  if (fd_ < 0 || printer_ || mode_ == kReadText || mode_ == kReadBlock) return false;
  // Written data would move the time again.
  if (!Flush()) return false;
  return SetModTime(fd_, nullptr, packed);
}

void DosFile::Discard() {
  if (fd_ < 0) return;
  failed_ = true;  // so Close leaves the old file in place
  Close();
}

// Gives a whole unnamed replacing write its temporary name, the step before
// the rename; a name taken meanwhile makes it pick another.
bool DosFile::NameTemp() {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
  std::size_t slash = tempPath_.rfind('/');
  std::string dir = tempPath_.substr(0, slash + 1);
  std::string base = finalPath_.substr(finalPath_.rfind('/') + 1, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (linkat(fd_, "", AT_FDCWD, tempPath_.c_str(), AT_EMPTY_PATH) == 0 ||
        linkat(AT_FDCWD, proc, AT_FDCWD, tempPath_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      unnamed_ = false;
      return true;
    }
    if (errno != EEXIST) return false;
    tempPath_ = dir + PidTempName(base);
  }
  return false;
}

// Puts a replacing write in place, or throws it away when anything failed.
bool DosFile::Commit(bool ok) {
  if (ok && Fault(kIoCommit)) ok = false;
  if (!ok || rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    if (!unnamed_) unlink(tempPath_.c_str());
    ok = false;
  }
  tempPath_.clear();
  finalPath_.clear();
  unnamed_ = false;
  return ok;
}

bool DosFile::Close() {
  if (fd_ < 0) return false;
  bool writing = mode_ == kWriteText || mode_ == kAppendText || mode_ == kWriteBlock;
  bool ok = writing ? Flush() : true;
  ok = ok && !failed_;
  if (ok && unnamed_) ok = NameTemp();
  if (close(fd_) != 0) ok = false;
  fd_ = -1;
  if (printerPipe_ > 0 && !Printer::EndJob(printerPipe_)) ok = false;
  printerPipe_ = -1;
  if (!tempPath_.empty()) ok = Commit(ok);
  printer_ = false;
  pos_ = end_ = 0;
  eof_ = false;
  failed_ = false;
  return ok;
}

}  // namespace plat
