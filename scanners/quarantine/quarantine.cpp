#include "scanners/quarantine/quarantine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "scanners/base/progdir.h"
#include "scanners/quarantine/newfile.h"

namespace quarantine {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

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

using FailHook = std::function<int(Quarantine::Step)>;
using Step = Quarantine::Step;

int Injected(const FailHook& failAt, Step s) {
  return failAt ? failAt(s) : 0;
}

bool Failed(std::string& why, std::string text) {
  why = std::move(text);
  return false;
}

// A descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// An entry in the making. What of it has been placed is taken away again,
// the record before the copy, unless the move is committed.
class PartialEntry {
 public:
  explicit PartialEntry(int folderFd) : folder_(folderFd) {}
  ~PartialEntry() {
    if (committed_) return;
    if (!record_.empty()) ::unlinkat(folder_, record_.c_str(), 0);
    if (!copy_.empty()) ::unlinkat(folder_, copy_.c_str(), 0);
    ::fsync(folder_);
  }
  PartialEntry(const PartialEntry&) = delete;
  PartialEntry& operator=(const PartialEntry&) = delete;
  void CopyPlaced(std::string name) { copy_ = std::move(name); }
  void RecordPlaced(std::string name) { record_ = std::move(name); }
  void Commit() { committed_ = true; }

 private:
  int folder_;
  std::string copy_, record_;
  bool committed_ = false;
};

const char kChanged[] = "changed since it was scanned, left alone";

// The scanned file opened again, never through a link: a regular file and
// still the one that was scanned. -1 with `why`.
int OpenScanned(const Quarantine::Source& source, struct stat& st, std::string& why) {
  int fd = ::openat(source.dirFd, source.name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = errno == ELOOP || errno == ENOENT ? kChanged : Why("open", errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != source.dev ||
      st.st_ino != source.ino) {
    ::close(fd);
    why = kChanged;
    return -1;
  }
  return fd;
}

// The file copied into a new file of the quarantine folder that has no name
// yet, and flushed; then verified: the original did not change under the
// copy, and the copy reads back with the same contents.
bool CopyAndVerify(int src, const struct stat& st, int qfd, const FailHook& failAt, NewFile& copy,
                   checksum::Sha256Digest& digest, std::string& why) {
  int err = Injected(failAt, Step::kCreateCopy);
  if (!err) err = copy.Create(qfd, "Q.tmp-");
  if (err) return Failed(why, Why("create copy", err));
  int64_t total = 0;
  if (!CopyHashed(
          src, copy.fd(), digest, total, [&] { return Injected(failAt, Step::kWriteCopy); }, err))
    return Failed(why, Why("copy", err));
  if ((err = Injected(failAt, Step::kSyncCopy)) != 0 || (::fsync(copy.fd()) != 0 && (err = errno)))
    return Failed(why, Why("flush copy", err));

  struct stat now {};
  if (::fstat(src, &now) != 0 || now.st_size != st.st_size || MtimeNs(now) != MtimeNs(st) ||
      total != st.st_size)
    return Failed(why, "the file changed while it was copied");
  checksum::Sha256Digest reread{};
  int64_t n = -1;
  err = Injected(failAt, Step::kVerifyCopy);
  if (err || !CopyHashed(
                 copy.fd(), -1, reread, n, [] { return 0; }, err))
    return Failed(why, Why("verify copy", err ? err : EIO));
  if (n != total || reread != digest) return Failed(why, "verify copy: contents differ");
  return true;
}

// The highest entry number in use in the folder, 0 when there is none.
unsigned HighestNumber(int qfd) {
  unsigned highest = 0;
  int dup = ::openat(qfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!d) {
    if (dup >= 0) ::close(dup);
    return highest;
  }
  while (dirent* de = ::readdir(d)) {
    std::string n;
    if (IsEntryName(de->d_name, "DAT", n) || IsEntryName(de->d_name, "REC", n))
      highest = std::max(highest, static_cast<unsigned>(std::stoul(n.substr(1))));
  }
  ::closedir(d);
  return highest;
}

// The verified copy given the next free number after the highest in use; a
// name that is taken (even by a stray file) is passed over, never reused.
bool PlaceCopy(int qfd, NewFile& copy, PartialEntry& partial, std::string& id, std::string& why) {
  unsigned next = HighestNumber(qfd) + 1;
  int err = EEXIST;
  for (int tries = 0; err == EEXIST && tries < 1000; ++tries, ++next) {
    if (next > 9999999) {
      err = ENOSPC;
      break;
    }
    id = IdOf(next);
    struct stat ignored {};
    if (::fstatat(qfd, (id + ".REC").c_str(), &ignored, AT_SYMLINK_NOFOLLOW) == 0) continue;
    err = copy.Place(id + ".DAT");
  }
  if (err) return Failed(why, Why("create copy", err));
  partial.CopyPlaced(id + ".DAT");
  copy.Close();
  return true;
}

QuarantineEntry EntryFor(const Quarantine::Source& source, const struct stat& st,
                         const std::string& id, const std::string& dosName,
                         const std::string& finding, const checksum::Sha256Digest& digest) {
  QuarantineEntry e;
  e.id = id;
  // The folder's own path, so a restore finds it without links on the way.
  const std::string folder = PathOf(source.dirFd, "");
  e.origin = folder.empty()  ? source.origin
             : folder == "/" ? "/" + source.name
                             : folder + "/" + source.name;
  e.dosName = dosName;
  e.size = st.st_size;
  e.mtimeNs = MtimeNs(st);
  e.mode = st.st_mode;
  e.uid = st.st_uid;
  e.gid = st.st_gid;
  e.finding = finding;
  e.sha256 = digest;
  e.quarantinedAt = static_cast<int64_t>(::time(nullptr));
  return e;
}

// The record written under no name, flushed and linked beside its copy as
// pending (.MOV): the entry is listed only once the original is gone and the
// record takes its .REC name. A run killed in between leaves the pending
// record for the next run's sweep to settle.
bool PlaceRecord(int qfd, const QuarantineEntry& entry, const FailHook& failAt,
                 PartialEntry& partial, std::string& why) {
  NewFile record;
  int err = Injected(failAt, Step::kWriteRecord);
  if (!err) err = record.Create(qfd, "Q.tmp-");
  const std::string text = RecordText(entry);
  if (!err && (!WriteAll(record.fd(), text.data(), text.size()) || ::fsync(record.fd()) != 0))
    err = errno;
  if (!err) err = record.Place(entry.id + ".MOV");
  if (err) return Failed(why, Why("write record", err));
  partial.RecordPlaced(entry.id + ".MOV");
  record.Close();
  ::fsync(qfd);
  return true;
}

// The original goes last, and only while its name still leads to the file
// that was copied.
bool RemoveOriginal(const Quarantine::Source& source, const struct stat& st, const FailHook& failAt,
                    std::string& why) {
  struct stat again {};
  if (::fstatat(source.dirFd, source.name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      again.st_dev != st.st_dev || again.st_ino != st.st_ino)
    return Failed(why, kChanged);
  int err = Injected(failAt, Step::kRemoveOriginal);
  if (err || (::unlinkat(source.dirFd, source.name.c_str(), 0) != 0 && (err = errno)))
    return Failed(why, Why("remove original", err));
  return true;
}

// One record file of the quarantine folder, read and parsed; false with
// `e.problem`.
bool ReadRecordAt(int qfd, const std::string& file, QuarantineEntry& e) {
  // A FIFO or device under a record's name must not hang or feed us.
  int fd = ::openat(qfd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
  e = parsed;
  return true;
}

// The folder a file came from, reached down from the root one folder at a
// time and never through a link: a folder swapped for a link since the move
// must not lead the file elsewhere. -1 with `why`.
int OpenOriginFolder(const std::string& origin, std::string& why) {
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::size_t last = origin.rfind('/');
  int err = 0;
  for (std::size_t at = 1; dir >= 0 && at <= last;) {
    const std::size_t end = origin.find('/', at);
    const std::string part = origin.substr(at, end - at);
    int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    err = errno;
    ::close(dir);
    dir = next;
    at = end + 1;
  }
  if (dir < 0)
    why =
        err == ENOTDIR || err == ELOOP ? "a folder on its way is a link now" : "its folder is gone";
  return dir;
}

// The quarantined copy written into a new file of the folder `dir` that has
// no name yet, checked against its record, given the record's date and
// permission bits (and owner, see below), and flushed.
bool CopyBack(int in, const QuarantineEntry& e, int qfd, int dir, const FailHook& failAt,
              NewFile& out, std::string& why) {
  int err = Injected(failAt, Step::kCreateRestore);
  if (!err) err = out.Create(dir, ".kqrestore-");
  if (err) return Failed(why, Why("create", err));
  checksum::Sha256Digest digest{};
  int64_t total = 0;
  if (!CopyHashed(
          in, out.fd(), digest, total, [&] { return Injected(failAt, Step::kWriteRestore); }, err))
    return Failed(why, Why("copy", err));
  if (total != e.size || digest != e.sha256) return Failed(why, "the quarantined copy is damaged");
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
    return Failed(why, Why("set date and mode", errno));
  if ((err = Injected(failAt, Step::kSyncRestore)) != 0 ||
      (::fsync(out.fd()) != 0 && (err = errno)))
    return Failed(why, Why("flush", err));
  return true;
}

}  // namespace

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

// A pending record, left by a run killed in a move (.MOV: between placing the
// record and removing the original) or a restore (.RST: around putting the
// file back). Either way the file is where it came from, with the contents
// the record names, or it is not: if it is, the entry goes (the move is taken
// back, the restore finished); if not, the entry stays and is listed again.
// A record we cannot read is left as it is.
bool Quarantine::SettlePending(const std::string& id, const char* ext) const {
  const std::string pending = id + "." + ext;
  QuarantineEntry e;
  struct stat st {};
  if (::fstatat(fd_, pending.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || !ReadRecordAt(fd_, pending, e))
    return false;
  std::string why;
  bool originThere = false;
  const Fd dir(OpenOriginFolder(e.origin, why));
  if (dir.get() >= 0) {
    const std::string base = e.origin.substr(e.origin.rfind('/') + 1);
    const Fd in(::openat(dir.get(), base.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    checksum::FileDigest d;
    originThere = in.get() >= 0 && ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                  checksum::DigestFd(in.get(), checksum::kDigestSha256, d, why) &&
                  d.sha256 == e.sha256;
  }
  if (originThere) {
    ::unlinkat(fd_, (id + ".DAT").c_str(), 0);
    return ::unlinkat(fd_, pending.c_str(), 0) == 0;
  }
  return ::renameat(fd_, pending.c_str(), fd_, (id + ".REC").c_str()) == 0;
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
    if (IsEntryName(name.c_str(), "MOV", id)) removed = SettlePending(id, "MOV") || removed;
    if (IsEntryName(name.c_str(), "RST", id)) removed = SettlePending(id, "RST") || removed;
  }
  for (const std::string& name : names) {
    std::string id;
    bool leftover = TemporaryName(name.c_str());
    if (!leftover && IsEntryName(name.c_str(), "DAT", id)) {
      // A copy whose record never came (or went first on the way out).
      struct stat rec {};
      leftover = ::fstatat(fd_, (id + ".REC").c_str(), &rec, AT_SYMLINK_NOFOLLOW) != 0 &&
                 errno == ENOENT &&
                 ::fstatat(fd_, (id + ".MOV").c_str(), &rec, AT_SYMLINK_NOFOLLOW) != 0 &&
                 errno == ENOENT &&
                 ::fstatat(fd_, (id + ".RST").c_str(), &rec, AT_SYMLINK_NOFOLLOW) != 0 &&
                 errno == ENOENT;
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
  struct stat st {};
  const Fd src(OpenScanned(source, st, message));
  if (src.get() < 0) return Result::kFailed;
  const int qfd = Open(true, message);
  if (qfd < 0) return Result::kFailed;
  PartialEntry partial(qfd);
  NewFile copy;
  checksum::Sha256Digest digest{};
  std::string id;
  if (!CopyAndVerify(src.get(), st, qfd, failAt, copy, digest, message) ||
      !PlaceCopy(qfd, copy, partial, id, message))
    return Result::kFailed;
  entry = EntryFor(source, st, id, dosName, finding, digest);
  if (!PlaceRecord(qfd, entry, failAt, partial, message) ||
      !RemoveOriginal(source, st, failAt, message))
    return Result::kFailed;
  // The original is gone: the entry stays whatever happens next.
  partial.Commit();
  ::fsync(source.dirFd);
  ::renameat(qfd, (id + ".MOV").c_str(), qfd, (id + ".REC").c_str());
  ::fsync(qfd);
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
  if (!ReadRecordAt(qfd, id + ".REC", e)) return false;
  e.id = id;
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

  std::string why;
  const Fd dir(OpenOriginFolder(e.origin, why));
  if (dir.get() < 0) return fail(why);
  const std::string name = e.origin.substr(e.origin.rfind('/') + 1);
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exists();
  const Fd in(::openat(qfd, (id + ".DAT").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return fail(Why("open copy", errno));
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("the quarantined copy is damaged");
  if (beforePlace) beforePlace();
  NewFile out;
  if (!CopyBack(in.get(), e, qfd, dir.get(), failAt, out, why)) return fail(why);
  // While the file is put back its record waits as pending (.RST): a run
  // killed with the file back and the entry still there leaves it for the
  // next run's sweep, which takes the entry away once the file is back.
  const std::string rec = id + ".REC", pending = id + ".RST";
  int err = Injected(Step::kPlaceRestore);
  if (!err && ::renameat(qfd, rec.c_str(), qfd, pending.c_str()) != 0) err = errno;
  if (!err) {
    ::fsync(qfd);
    err = out.Place(name);
    if (err) ::renameat(qfd, pending.c_str(), qfd, rec.c_str());
  }
  if (err == EEXIST) return exists();
  if (err) return fail(Why("place", err));
  out.Close();
  ::fsync(dir.get());

  // The record goes first: an entry without its record is never listed.
  if ((err = Injected(Step::kRemoveEntry)) != 0 ||
      (::unlinkat(qfd, pending.c_str(), 0) != 0 && (err = errno))) {
    // Listed again, so the user sees what is left to remove.
    ::renameat(qfd, pending.c_str(), qfd, rec.c_str());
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
