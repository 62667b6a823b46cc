#include "scanners/quarantine/quarantine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "scanners/base/progdir.h"

namespace quarantine {

namespace {

constexpr std::size_t kBlock = 256 * 1024;
const char kRecordHead[] = "KESTRANE QUARANTINE 1";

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

// A file that has no name until it is whole: O_TMPFILE, linked into place
// by Place(). Where the file system has no unnamed files, a temporary name
// in the same folder, removed on every way out.
class NewFile {
 public:
  ~NewFile() { Discard(); }
  // 0 or an errno.
  int Create(int dirFd, const char* tmpPrefix) {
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
  int fd() const { return fd_; }
  // Gives the file `name` in its folder unless that name exists (EEXIST);
  // 0 or an errno. The file stays open.
  int Place(const std::string& name) {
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
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes it; a file never placed is gone with it.
  void Discard() {
    Close();
    if (!tmp_.empty()) ::unlinkat(dir_, tmp_.c_str(), 0);
    tmp_.clear();
    hold_.reset();
  }

 private:
  int fd_ = -1, dir_ = -1;
  std::string tmp_;
  std::unique_ptr<HoldSignals> hold_;
};

// The name a path's folder is reached by now, from an open descriptor.
std::string PathOf(int fd, const std::string& fallback) {
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
  if (n <= 0 || buf[0] != '/') return fallback;
  return std::string(buf, static_cast<std::size_t>(n));
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '\n' || c == '\r') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    uint8_t b = 0;
    if (i + 2 >= s.size()) return false;
    if (!checksum::ParseHex(s.substr(i + 1, 2), &b, 1)) return false;
    out += static_cast<char>(b);
    i += 2;
  }
  return true;
}

template <typename T>
bool Number(std::string_view s, T& v, int base = 10) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

std::string Record(const QuarantineEntry& e) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", e.mode);
  std::string r = std::string(kRecordHead) + "\n";
  r += "origin=" + Escape(e.origin) + "\n";
  r += "dos=" + Escape(e.dosName) + "\n";
  r += "size=" + std::to_string(e.size) + "\n";
  r += "mtime_ns=" + std::to_string(e.mtimeNs) + "\n";
  r += std::string("mode=") + mode + "\n";
  r += "uid=" + std::to_string(e.uid) + "\n";
  r += "gid=" + std::to_string(e.gid) + "\n";
  r += "finding=" + Escape(e.finding) + "\n";
  r += "sha256=" + checksum::Hex(e.sha256) + "\n";
  r += "quarantined=" + std::to_string(e.quarantinedAt) + "\n";
  return r;
}

// An absolute path of plain names: no "." or "..", no empty part.
bool PlainPath(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + at, end - at);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
      return false;
    at = end + 1;
  }
  return true;
}

bool IsEntryName(const char* name, const char* ext, std::string& id) {
  // Qnnnnnnn.EXT
  if (std::strlen(name) != 12 || name[0] != 'Q' || name[8] != '.' || std::strcmp(name + 9, ext))
    return false;
  for (int i = 1; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  id.assign(name, 8);
  return true;
}

std::string IdOf(unsigned n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "Q%07u", n);
  return buf;
}

// Copies `in` to `out` from the start, hashing what was read. The step
// hook runs before each block is written.
bool CopyHashed(int in, int out, checksum::Sha256Digest& digest, int64_t& total,
                const std::function<int()>& beforeWrite, int& err) {
  thread_local std::vector<char> buf;
  if (buf.size() < kBlock) buf.resize(kBlock);
  checksum::Sha256 sha;
  total = 0;
  if (::lseek(in, 0, SEEK_SET) < 0) {
    err = errno;
    return false;
  }
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) break;
    if ((err = beforeWrite()) != 0) return false;
    if (out >= 0 && !WriteAll(out, buf.data(), static_cast<std::size_t>(n))) {
      err = errno;
      return false;
    }
    sha.Update(buf.data(), static_cast<std::size_t>(n));
    total += n;
  }
  digest = sha.Final();
  return true;
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string Why(const char* step, int err) {
  return std::string(step) + ": " + std::strerror(err);
}

// Whether a name is one the program leaves only while it runs: a record or
// copy being written under a temporary name.
bool TemporaryName(const char* name) {
  return name[0] == 'Q' && std::strstr(name, ".tmp-") != nullptr;
}

}  // namespace

bool ParseQuarantineRecord(std::string_view text, QuarantineEntry& e) {
  e = QuarantineEntry{};
  std::size_t pos = 0;
  auto line = [&](std::string_view& out) {
    if (pos >= text.size()) return false;
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return false;  // cut short
    out = text.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string_view l;
  if (!line(l) || l != kRecordHead) return false;
  unsigned seen = 0;
  while (line(l)) {
    std::size_t eq = l.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view k = l.substr(0, eq), v = l.substr(eq + 1);
    bool ok = false;
    unsigned bit = 0;
    if (k == "origin")
      ok = Unescape(v, e.origin), bit = 1;
    else if (k == "dos")
      ok = Unescape(v, e.dosName), bit = 2;
    else if (k == "size")
      ok = Number(v, e.size), bit = 4;
    else if (k == "mtime_ns")
      ok = Number(v, e.mtimeNs), bit = 8;
    else if (k == "mode")
      ok = Number(v, e.mode, 8), bit = 16;
    else if (k == "uid")
      ok = Number(v, e.uid), bit = 32;
    else if (k == "gid")
      ok = Number(v, e.gid), bit = 64;
    else if (k == "finding")
      ok = Unescape(v, e.finding), bit = 128;
    else if (k == "sha256")
      ok = checksum::ParseHex(v, e.sha256.data(), e.sha256.size()), bit = 256;
    else if (k == "quarantined")
      ok = Number(v, e.quarantinedAt), bit = 512;
    else
      ok = true;  // a later field this version does not know
    // A key given twice would let the list and the restore read different values.
    if (!ok || (seen & bit)) return false;
    seen |= bit;
  }
  return seen == 1023 && pos == text.size() && PlainPath(e.origin) && S_ISREG(e.mode) &&
         e.size >= 0;
}

std::string QuarantinePath(const std::string& progDirHost) {
  return scanbase::BesideProgram(progDirHost, "QUARANTN");
}

Quarantine::~Quarantine() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with it
}

int Quarantine::Open(bool create, std::string& why) const {
  if (fd_ >= 0) return fd_;
  if (create && ::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    why = Why("quarantine folder", errno);
    return -1;
  }
  int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ELOOP || errno == ENOTDIR ? "quarantine folder: not a folder (a link?)"
                                             : Why("quarantine folder", errno);
    return -1;
  }
  // Infected copies and the records that say where files go back to: only
  // the user (or root) may have put them there.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0) ||
      (st.st_mode & (S_IWGRP | S_IWOTH))) {
    ::close(fd);
    why = "quarantine folder: owned by someone else or writable by others";
    return -1;
  }
  // Every run holds the folder shared; one that finds it unheld is alone,
  // and what temporary files are there were left by killed runs.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    Sweep();
    ::flock(fd, LOCK_SH);
  } else {
    ::flock(fd, LOCK_SH);
    fd_ = fd;
  }
  return fd_;
}

void Quarantine::Sweep() const {
  int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* de = ::readdir(d)) names.push_back(de->d_name);
  ::closedir(d);
  bool removed = false;
  for (const std::string& name : names) {
    std::string id;
    bool leftover = TemporaryName(name.c_str());
    if (!leftover && IsEntryName(name.c_str(), "DAT", id)) {
      // A copy whose record never came (or went first on the way out).
      struct stat rec {};
      leftover =
          ::fstatat(fd_, (id + ".REC").c_str(), &rec, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    }
    struct stat st {};
    if (!leftover || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    removed = ::unlinkat(fd_, name.c_str(), 0) == 0 || removed;
  }
  if (removed) ::fsync(fd_);
}

Quarantine::Result Quarantine::Move(const std::string& hostPath, const std::string& dosName,
                                    const std::string& finding, QuarantineEntry& entry,
                                    std::string& message) {
  Source source;
  std::size_t slash = hostPath.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
  source.name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  source.origin = hostPath;
  source.dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source.dirFd < 0) {
    message = Why("open", errno);
    return Result::kFailed;
  }
  struct stat st {};
  if (::fstatat(source.dirFd, source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    source.dev = st.st_dev;
    source.ino = st.st_ino;
  }
  Result r = Move(source, dosName, finding, entry, message);
  ::close(source.dirFd);
  return r;
}

Quarantine::Result Quarantine::Move(const Source& source, const std::string& dosName,
                                    const std::string& finding, QuarantineEntry& entry,
                                    std::string& message) {
  auto fail = [&](const std::string& why) {
    message = why;
    return Result::kFailed;
  };
  const char* changed = "changed since it was scanned, left alone";
  int src = ::openat(source.dirFd, source.name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (src < 0) return fail(errno == ELOOP || errno == ENOENT ? changed : Why("open", errno));
  struct stat st {};
  if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != source.dev ||
      st.st_ino != source.ino) {
    ::close(src);
    return fail(changed);
  }
  std::string why;
  const int qfd = Open(true, why);
  if (qfd < 0) {
    ::close(src);
    return fail(why);
  }

  NewFile copy, record;
  std::string id, dat, rec;
  bool datPlaced = false, recordPlaced = false;
  // From here a failure takes the partial entry away again.
  auto undo = [&](const std::string& why) {
    copy.Discard();
    record.Discard();
    ::close(src);
    if (recordPlaced) ::unlinkat(qfd, rec.c_str(), 0);
    if (datPlaced) ::unlinkat(qfd, dat.c_str(), 0);
    ::fsync(qfd);
    return fail(why);
  };

  int err = Injected(Step::kCreateCopy);
  if (!err) err = copy.Create(qfd, "Q.tmp-");
  if (err) return undo(Why("create copy", err));
  checksum::Sha256Digest copied{};
  int64_t total = 0;
  if (!CopyHashed(
          src, copy.fd(), copied, total, [&] { return Injected(Step::kWriteCopy); }, err))
    return undo(Why("copy", err));
  if ((err = Injected(Step::kSyncCopy)) != 0 || (::fsync(copy.fd()) != 0 && (err = errno)))
    return undo(Why("flush copy", err));

  // Verify: the original did not change under the copy, and the copy reads
  // back with the same contents.
  {
    struct stat now {};
    if (::fstat(src, &now) != 0 || now.st_size != st.st_size || MtimeNs(now) != MtimeNs(st) ||
        total != st.st_size)
      return undo("the file changed while it was copied");
    checksum::Sha256Digest reread{};
    int64_t n = -1;
    err = Injected(Step::kVerifyCopy);
    bool ok = !err && CopyHashed(
                          copy.fd(), -1, reread, n, [] { return 0; }, err);
    if (!ok) return undo(Why("verify copy", err ? err : EIO));
    if (n != total || reread != copied) return undo("verify copy: contents differ");
  }

  // The next free number after the highest in use; a name that is taken
  // (even by a stray file) is passed over, never reused.
  unsigned next = 1;
  {
    int dup = ::openat(qfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr) {
      while (dirent* de = ::readdir(d)) {
        std::string n;
        if (IsEntryName(de->d_name, "DAT", n) || IsEntryName(de->d_name, "REC", n))
          next = std::max(next, static_cast<unsigned>(std::stoul(n.substr(1))) + 1);
      }
      ::closedir(d);
    } else if (dup >= 0) {
      ::close(dup);
    }
  }
  err = EEXIST;
  for (int tries = 0; err == EEXIST && tries < 1000; ++tries, ++next) {
    if (next > 9999999) {
      err = ENOSPC;
      break;
    }
    id = IdOf(next);
    dat = id + ".DAT";
    rec = id + ".REC";
    struct stat ignored {};
    if (::fstatat(qfd, rec.c_str(), &ignored, AT_SYMLINK_NOFOLLOW) == 0) continue;
    err = copy.Place(dat);
  }
  if (err) return undo(Why("create copy", err));
  datPlaced = true;
  copy.Close();

  entry = QuarantineEntry{};
  entry.id = id;
  // The folder's own path, so a restore finds it without links on the way.
  entry.origin = PathOf(source.dirFd, "");
  entry.origin = entry.origin.empty()  ? source.origin
                 : entry.origin == "/" ? "/" + source.name
                                       : entry.origin + "/" + source.name;
  entry.dosName = dosName;
  entry.size = st.st_size;
  entry.mtimeNs = MtimeNs(st);
  entry.mode = st.st_mode;
  entry.uid = st.st_uid;
  entry.gid = st.st_gid;
  entry.finding = finding;
  entry.sha256 = copied;
  entry.quarantinedAt = static_cast<int64_t>(::time(nullptr));
  {
    err = Injected(Step::kWriteRecord);
    if (!err) err = record.Create(qfd, "Q.tmp-");
    const std::string text = Record(entry);
    if (!err && (!WriteAll(record.fd(), text.data(), text.size()) || ::fsync(record.fd()) != 0))
      err = errno;
    if (!err) err = record.Place(rec);
    if (err) return undo(Why("write record", err));
    recordPlaced = true;
    record.Close();
    ::fsync(qfd);
  }

  // The name must still lead to the file that was copied.
  struct stat again {};
  if (::fstatat(source.dirFd, source.name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      again.st_dev != st.st_dev || again.st_ino != st.st_ino)
    return undo(changed);
  if ((err = Injected(Step::kRemoveOriginal)) != 0 ||
      (::unlinkat(source.dirFd, source.name.c_str(), 0) != 0 && (err = errno)))
    return undo(Why("remove original", err));
  ::close(src);
  ::fsync(source.dirFd);
  message.clear();
  return Result::kOk;
}

bool Quarantine::ReadEntry(const std::string& id, QuarantineEntry& e) const {
  e = QuarantineEntry{};
  e.id = id;
  std::string why;
  struct stat folder {};
  const int qfd = Open(false, why);
  if (qfd < 0) {
    e.problem =
        ::lstat(folder_.c_str(), &folder) != 0 && errno == ENOENT ? std::strerror(ENOENT) : why;
    return false;
  }
  // A FIFO or device under a record's name must not hang or feed us.
  int fd = ::openat(qfd, (id + ".REC").c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    e.problem = std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::size_t>(st.st_size) <= kMaxQuarantineRecord;
  if (ok) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxQuarantineRecord)
      text.append(buf, static_cast<std::size_t>(n));
    ok = n >= 0 && text.size() <= kMaxQuarantineRecord;
  }
  ::close(fd);
  QuarantineEntry parsed;
  if (!ok || !ParseQuarantineRecord(text, parsed)) {
    e.problem = "damaged record";
    return false;
  }
  parsed.id = id;
  e = parsed;
  return true;
}

bool Quarantine::List(std::vector<QuarantineEntry>& entries, std::string& message) const {
  entries.clear();
  struct stat st {};
  if (::lstat(folder_.c_str(), &st) != 0 && errno == ENOENT) return true;  // nothing yet
  std::string why;
  const int qfd = Open(false, why);
  int dup = qfd >= 0 ? ::openat(qfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!d) {
    if (dup >= 0) ::close(dup);
    message = "Cannot read the quarantine " + folder_ + ": " +
              (qfd < 0 ? why : std::string(std::strerror(errno)));
    return false;
  }
  std::vector<std::string> ids;
  while (dirent* de = ::readdir(d)) {
    std::string id;
    if (IsEntryName(de->d_name, "REC", id)) ids.push_back(id);
  }
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    QuarantineEntry e;
    ReadEntry(id, e);
    entries.push_back(std::move(e));
  }
  return true;
}

Quarantine::Result Quarantine::Restore(const std::string& id, std::string& message) {
  std::string rid;
  if (!IsEntryName((id + ".REC").c_str(), "REC", rid)) {
    message = "No quarantine entry " + id;
    return Result::kNotFound;
  }
  QuarantineEntry e;
  if (!ReadEntry(id, e)) {
    if (e.problem == std::strerror(ENOENT)) {
      message = "No quarantine entry " + id;
      return Result::kNotFound;
    }
    message = "Cannot restore " + id + " (" + e.problem + ")";
    return Result::kFailed;
  }
  const int qfd = fd_;
  const std::string shown = e.dosName.empty() ? e.origin : e.dosName;
  auto fail = [&](const std::string& why) {
    message = "Cannot restore " + shown + " (" + why + "); it stays in the quarantine";
    return Result::kFailed;
  };
  auto exists = [&] {
    message = shown + " exists; not overwritten, it stays in the quarantine";
    return Result::kExists;
  };

  // Down from the root one folder at a time, never through a link: a folder
  // swapped for a link since the move must not lead the file elsewhere.
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::size_t last = e.origin.rfind('/');
  const std::string name = e.origin.substr(last + 1);
  int err = 0;
  for (std::size_t at = 1; dir >= 0 && at <= last;) {
    const std::size_t end = e.origin.find('/', at);
    const std::string part = e.origin.substr(at, end - at);
    int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    err = errno;
    ::close(dir);
    dir = next;
    at = end + 1;
  }
  if (dir < 0)
    return fail(err == ENOTDIR || err == ELOOP ? "a folder on its way is a link now"
                                               : "its folder is gone");
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closeDir{dir};
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exists();

  int in = ::openat(qfd, (id + ".DAT").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return fail(Why("open copy", errno));
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return fail("the quarantined copy is damaged");
  }
  if (beforePlace) beforePlace();
  NewFile out;
  err = Injected(Step::kCreateRestore);
  if (!err) err = out.Create(dir, ".kqrestore-");
  if (err) {
    ::close(in);
    return fail(Why("create", err));
  }
  auto undo = [&](const std::string& why) {
    out.Discard();
    ::close(in);
    return fail(why);
  };
  checksum::Sha256Digest digest{};
  int64_t total = 0;
  if (!CopyHashed(
          in, out.fd(), digest, total, [&] { return Injected(Step::kWriteRestore); }, err))
    return undo(Why("copy", err));
  if (total != e.size || digest != e.sha256) return undo("the quarantined copy is damaged");
  // The owner a record names is believed only from a quarantine no one but
  // root could have written; otherwise the file is the restorer's.
  struct stat q {};
  if (::geteuid() == 0 && ::fstat(qfd, &q) == 0 && q.st_uid == 0 &&
      !(q.st_mode & (S_IWGRP | S_IWOTH)))
    (void)!::fchown(out.fd(), e.uid, e.gid);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  int64_t secs = e.mtimeNs / 1000000000, ns = e.mtimeNs % 1000000000;
  if (ns < 0) ns += 1000000000, --secs;
  times[1].tv_sec = static_cast<time_t>(secs);
  times[1].tv_nsec = static_cast<long>(ns);
  // Permission bits only: setuid, setgid and sticky never come back.
  if (::fchmod(out.fd(), e.mode & 0777) != 0 || ::futimens(out.fd(), times) != 0)
    return undo(Why("set date and mode", errno));
  if ((err = Injected(Step::kSyncRestore)) != 0 || (::fsync(out.fd()) != 0 && (err = errno)))
    return undo(Why("flush", err));
  if ((err = Injected(Step::kPlaceRestore)) == 0) err = out.Place(name);
  if (err == EEXIST) {
    undo("");
    return exists();
  }
  if (err) return undo(Why("place", err));
  out.Close();
  ::close(in);
  ::fsync(dir);

  // The record goes first: an entry without its record is never listed.
  const std::string rec = id + ".REC";
  if ((err = Injected(Step::kRemoveEntry)) != 0 ||
      (::unlinkat(qfd, rec.c_str(), 0) != 0 && (err = errno))) {
    message = "Restored " + shown + ", but its quarantine entry " + id + " could not be removed (" +
              std::strerror(err) + ")";
    return Result::kOk;
  }
  ::unlinkat(qfd, (id + ".DAT").c_str(), 0);
  ::fsync(qfd);
  message = "Restored " + shown;
  return Result::kOk;
}

bool InQuarantine(const std::string& hostPath, const std::string& quarantineFolder) {
  struct stat in {
  }, q{};
  return ::stat(hostPath.substr(0, hostPath.rfind('/') + 1).c_str(), &in) == 0 &&
         ::stat(quarantineFolder.c_str(), &q) == 0 && in.st_dev == q.st_dev &&
         in.st_ino == q.st_ino;
}

bool InQuarantineFolder(int dirFd, const std::string& quarantineFolder) {
  struct stat in {
  }, q{};
  return ::fstat(dirFd, &in) == 0 && ::stat(quarantineFolder.c_str(), &q) == 0 &&
         in.st_dev == q.st_dev && in.st_ino == q.st_ino;
}

}  // namespace quarantine
