/*
 * Moves files into a numbered holding folder and puts them back, checking contents by SHA-256 in
 * both directions. Move copies, flushes, rereads, writes a record and only then unlinks the
 * source; Restore runs the other way, removing the entry after the file is back. Both stream
 * through CopyHashed, end in PlaceNoReplace and undo their partial work through a local lambda.
 * Record and ParseRecord are the two halves of the text format, and List and Restore read it
 * through ReadEntry. The state that links calls is on disk, in pairs of .DAT and .REC files under
 * folder_.
 */
#include "scanners/quarantine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace scanners {

namespace {

constexpr std::size_t kBlock = 256 * 1024;
// ParseRecord compares the first line with this exactly, so changing it turns existing records
// into damaged ones.
const char kRecordHead[] = "KESTRANE QUARANTINE 1";

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".", so the result can be opened as a
// folder in each case.
std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the folder itself, because fsync on a file does not make its new, renamed or removed
// name durable. It is best effort: a failure is not reported.
void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// One write may take fewer bytes than asked, so the loop advances by what was taken. On false,
// errno still holds the reason, which callers read at once.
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

// Gives `from` the name `to` unless `to` exists; 0 or an errno (EEXIST).
int PlaceNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only errors that mean the flag is unsupported reach the hard link below; EEXIST and real
  // failures go straight back to the caller.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // File systems without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  return errno;
}

// Keeps a value on one line of the record, since a file name may contain line breaks. The percent
// sign is escaped too, or Unescape could not tell it from an escape: "a%b" becomes "a%25b" and a
// newline becomes "%0A".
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
    // Two digits must follow the percent sign: for "%41" at i = 0 the test is 2 >= 3 and passes
    // on, while "%4" gives 2 >= 2 and is refused.
    if (i + 2 >= s.size()) return false;
    if (!ParseHex(s.substr(i + 1, 2), &b, 1)) return false;
    out += static_cast<char>(b);
    i += 2;
  }
  return true;
}

// Accepts a value only if the whole text is a number that fits T: "12x", an empty value and an
// overflowing one all fail.
template <typename T>
bool Number(std::string_view s, T& v, int base = 10) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// Each field written here has its bit in ParseRecord, which refuses a record lacking one, so the
// two must change together. The mode is written in octal and read back with base 8; a regular file
// with permissions 0644 gives "mode=100644".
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
  r += "sha256=" + Hex(e.sha256) + "\n";
  r += "quarantined=" + std::to_string(e.quarantinedAt) + "\n";
  return r;
}

// Reads the lines back in whatever order they come and marks each known field with a bit in
// `seen`. A last line without its newline is not read, so a record cut inside its final field ends
// up with that bit missing. A repeated field overwrites the earlier value.
bool ParseRecord(const std::string& text, QuarantineEntry& e) {
  std::size_t pos = 0;
  auto line = [&](std::string_view& out) {
    if (pos >= text.size()) return false;
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return false;  // cut short
    out = std::string_view(text).substr(pos, nl - pos);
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
      ok = ParseHex(v, e.sha256.data(), e.sha256.size()), bit = 256;
    else if (k == "quarantined")
      ok = Number(v, e.quarantinedAt), bit = 512;
    else
      ok = true;  // a later field this version does not know
    if (!ok) return false;
    seen |= bit;
  }
  // The ten bits 1 to 512 add up to 1023, so all ten fields must have been present. The origin
  // must also be an absolute path and the mode that of a regular file.
  return seen == 1023 && !e.origin.empty() && e.origin[0] == '/' && S_ISREG(e.mode);
}

// The length is tested first, which makes the fixed indexes that follow valid. `id` receives the
// first eight characters, such as "Q0000001", and is left untouched when the name does not match.
bool IsEntryName(const char* name, const char* ext, std::string& id) {
  // Qnnnnnnn.EXT
  if (std::strlen(name) != 12 || name[0] != 'Q' || name[8] != '.' || std::strcmp(name + 9, ext))
    return false;
  for (int i = 1; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  id.assign(name, 8);
  return true;
}

// Pads to seven digits, so 42 gives "Q0000042". Above 9999999 the name would grow and IsEntryName
// would no longer match it; Move stops before that.
std::string IdOf(unsigned n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "Q%07u", n);
  return buf;
}

// Copies `in` to `out` from the start, hashing what was read. The step
// hook runs before each block is written.
bool CopyHashed(int in, int out, Sha256Digest& digest, int64_t& total,
                const std::function<int()>& beforeWrite, int& err) {
  // Kept between calls so that each copy does not allocate again; one per thread, so parallel
  // copies do not share it.
  thread_local std::vector<char> buf;
  if (buf.size() < kBlock) buf.resize(kBlock);
  Sha256 sha;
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
    // A negative `out` means hash only, which is how Move rereads its finished copy.
    if (out >= 0 && !WriteAll(out, buf.data(), static_cast<std::size_t>(n))) {
      err = errno;
      return false;
    }
    sha.Update(buf.data(), static_cast<std::size_t>(n));
    total += n;
  }
  // Set only when the end of the input was reached; after a false return the digest holds nothing
  // of this copy.
  digest = sha.Final();
  return true;
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string Why(const char* step, int err) {
  return std::string(step) + ": " + std::strerror(err);
}

}  // namespace

// Trailing slashes are dropped first: "/prog/" gives "/prog/QUARANTN", and "/" gives "/QUARANTN"
// rather than a double slash.
std::string QuarantinePath(const std::string& progDirHost) {
  std::string dir = progDirHost;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return (dir == "/" ? "" : dir) + "/QUARANTN";
}

// `src` stays open until the end, so the later checks compare against the very file that was
// opened, whatever happens to its name meanwhile.
Quarantine::Result Quarantine::Move(const std::string& hostPath, const std::string& dosName,
                                    const std::string& finding, QuarantineEntry& entry,
                                    std::string& message) {
  auto fail = [&](const std::string& why) {
    message = why;
    return Result::kFailed;
  };

  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
  // waiting on a FIFO before fstat can reject it.
  int src = ::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (src < 0) return fail(Why("open", errno));
  struct stat st {};
  if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(src);
    return fail("not a regular file");
  }

  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    // Saved before close, which may change errno.
    int e = errno;
    ::close(src);
    return fail(Why("quarantine folder", e));
  }

  // The next free number after the highest in use; a name that is taken
  // (even by a stray file) is passed over, never reused.
  unsigned next = 1;
  {
    if (DIR* d = ::opendir(folder_.c_str())) {
      while (dirent* de = ::readdir(d)) {
        std::string id;
        if (de->d_name[0] == 'Q' && std::strlen(de->d_name) == 12)
          if (IsEntryName(de->d_name, "DAT", id) || IsEntryName(de->d_name, "REC", id))
            next = std::max(next, static_cast<unsigned>(std::stoul(id.substr(1))) + 1);
      }
      ::closedir(d);
    }
  }
  std::string id, dat, rec;
  int out = -1;
  int err = Injected(Step::kCreateCopy);
  for (int tries = 0; !err && out < 0 && tries < 1000; ++tries, ++next) {
    if (next > 9999999) {
      err = ENOSPC;
      break;
    }
    id = IdOf(next);
    dat = folder_ + "/" + id + ".DAT";
    rec = folder_ + "/" + id + ".REC";
    struct stat ignored {};
    // A record left without its copy still blocks its number; otherwise the new copy would be
    // paired with the old record.
    if (::lstat(rec.c_str(), &ignored) == 0) continue;
    // O_EXCL makes the create itself claim the number, so two runs that picked the same one cannot
    // both get it. The loser sees EEXIST and tries the next.
    out = ::open(dat.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) err = errno;
  }
  if (out < 0) {
    ::close(src);
    // `err` is still 0 when all 1000 tries met taken names, hence the EEXIST.
    return fail(Why("create copy", err ? err : EEXIST));
  }

  // From here a failure takes the partial entry away again.
  bool recordPlaced = false;
  // Removes the record before the copy, so that no record is left naming a missing copy. `out`
  // must be -1 once closed, or it would be closed twice.
  auto undo = [&](const std::string& why) {
    if (out >= 0) ::close(out);
    ::close(src);
    if (recordPlaced) ::unlink(rec.c_str());
    ::unlink(dat.c_str());
    SyncDir(folder_);
    return fail(why);
  };

  Sha256Digest copied{};
  int64_t total = 0;
  if (!CopyHashed(
          src, out, copied, total, [&] { return Injected(Step::kWriteCopy); }, err))
    return undo(Why("copy", err));
  if ((err = Injected(Step::kSyncCopy)) != 0 || (::fsync(out) != 0 && (err = errno)))
    return undo(Why("flush copy", err));
  ::close(out);
  out = -1;

  // Verify: the original did not change under the copy, and the copy reads
  // back with the same contents.
  {
    struct stat now {};
    if (::fstat(src, &now) != 0 || now.st_size != st.st_size || MtimeNs(now) != MtimeNs(st) ||
        total != st.st_size)
      return undo("the file changed while it was copied");
    // `out` was opened for writing only, so the reread needs its own descriptor.
    int back = ::open(dat.c_str(), O_RDONLY | O_CLOEXEC);
    Sha256Digest reread{};
    int64_t n = -1;
    err = Injected(Step::kVerifyCopy);
    bool ok = !err && back >= 0 &&
              CopyHashed(
                  back, -1, reread, n, [] { return 0; }, err);
    if (back < 0 && !err) err = errno;
    if (back >= 0) ::close(back);
    if (!ok) return undo(Why("verify copy", err ? err : EIO));
    if (n != total || reread != copied) return undo("verify copy: contents differ");
  }

  entry = QuarantineEntry{};
  entry.id = id;
  entry.origin = hostPath;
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
    // Made in the quarantine folder because neither rename nor link crosses file systems. The
    // longer name fails IsEntryName, so List passes over a record still being written.
    std::string tmp = folder_ + "/" + id + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return undo(Why("write record", errno));
    std::string text = Record(entry);
    err = Injected(Step::kWriteRecord);
    if (!err && (!WriteAll(fd, text.data(), text.size()) || ::fsync(fd) != 0)) err = errno;
    ::close(fd);
    if (!err) err = PlaceNoReplace(tmp, rec);
    if (err) {
      ::unlink(tmp.c_str());
      return undo(Why("write record", err));
    }
    recordPlaced = true;
    SyncDir(folder_);
  }

  // The path must still name the file that was copied.
  struct stat again {};
  // lstat looks at the name itself, so a link put in the file's place counts as a replacement.
  // Device and inode together identify the file.
  if (::lstat(hostPath.c_str(), &again) != 0 || again.st_dev != st.st_dev ||
      again.st_ino != st.st_ino)
    return undo("the file was replaced while it was copied");
  // The last step that can fail: once the unlink succeeds, undo must not run, as the quarantined
  // copy is then the one to keep.
  if ((err = Injected(Step::kRemoveOriginal)) != 0 ||
      (::unlink(hostPath.c_str()) != 0 && (err = errno)))
    return undo(Why("remove original", err));
  ::close(src);
  SyncDir(Folder(hostPath));
  message.clear();
  return Result::kOk;
}

// On failure `e` still carries the id and a `problem`, which lets List show entries whose record
// cannot be read.
bool Quarantine::ReadEntry(const std::string& id, QuarantineEntry& e) const {
  e = QuarantineEntry{};
  e.id = id;
  std::string text;
  int fd = ::open((folder_ + "/" + id + ".REC").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    e.problem = std::strerror(errno);
    return false;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // Parsed into a separate entry so that fields from a half-read record do not reach the caller.
  QuarantineEntry parsed;
  if (n < 0 || !ParseRecord(text, parsed)) {
    e.problem = "damaged record";
    return false;
  }
  parsed.id = id;
  e = parsed;
  return true;
}

bool Quarantine::List(std::vector<QuarantineEntry>& entries, std::string& message) const {
  entries.clear();
  DIR* d = ::opendir(folder_.c_str());
  if (!d) {
    if (errno == ENOENT) return true;  // nothing quarantined yet
    message = "Cannot read the quarantine " + folder_ + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> ids;
  while (dirent* de = ::readdir(d)) {
    std::string id;
    if (IsEntryName(de->d_name, "REC", id)) ids.push_back(id);
  }
  ::closedir(d);
  // The numbers have a fixed width, so text order is number order.
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    QuarantineEntry e;
    // The result is ignored on purpose: an unreadable record is listed too, with `problem` set.
    ReadEntry(id, e);
    entries.push_back(std::move(e));
  }
  return true;
}

Quarantine::Result Quarantine::Restore(const std::string& id, std::string& message) {
  std::string rid;
  // The id becomes part of path names below, so anything but Q and seven digits is turned away
  // here.
  if (!IsEntryName((id + ".REC").c_str(), "REC", rid)) {
    message = "No quarantine entry " + id;
    return Result::kNotFound;
  }
  QuarantineEntry e;
  if (!ReadEntry(id, e)) {
    // ReadEntry reports the reason only as text, so a missing record is recognised by that text;
    // rewording it there would turn kNotFound into kFailed.
    if (e.problem == std::strerror(ENOENT)) {
      message = "No quarantine entry " + id;
      return Result::kNotFound;
    }
    message = "Cannot restore " + id + " (" + e.problem + ")";
    return Result::kFailed;
  }
  const std::string shown = e.dosName.empty() ? e.origin : e.dosName;
  auto fail = [&](const std::string& why) {
    message = "Cannot restore " + shown + " (" + why + "); it stays in the quarantine";
    return Result::kFailed;
  };
  auto exists = [&] {
    message = shown + " exists; not overwritten, it stays in the quarantine";
    return Result::kExists;
  };
  struct stat st {};
  // Catches the common case before any copying, and lstat counts a dangling link as present.
  // PlaceNoReplace decides again at the end.
  if (::lstat(e.origin.c_str(), &st) == 0) return exists();
  const std::string dir = Folder(e.origin);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("its folder is gone");

  const std::string dat = folder_ + "/" + id + ".DAT";
  int in = ::open(dat.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(Why("open copy", errno));
  // Built in the destination folder, so that placing it is a rename within one file system and the
  // final name appears only with complete contents.
  std::string tmp = dir + "/.kqrestore-XXXXXX";
  int err = Injected(Step::kCreateRestore);
  int out = err ? -1 : ::mkstemp(tmp.data());
  if (out < 0) {
    if (!err) err = errno;
    ::close(in);
    return fail(Why("create", err));
  }
  auto undo = [&](const std::string& why) {
    if (out >= 0) ::close(out);
    ::close(in);
    ::unlink(tmp.c_str());
    return fail(why);
  };
  Sha256Digest digest{};
  int64_t total = 0;
  if (!CopyHashed(
          in, out, digest, total, [&] { return Injected(Step::kWriteRestore); }, err))
    return undo(Why("copy", err));
  // Checked before the file gets its real name, so a copy that no longer matches its record is not
  // put back.
  if (total != e.size || digest != e.sha256) return undo("the quarantined copy is damaged");
  if (::getuid() == 0) (void)!::fchown(out, e.uid, e.gid);  // only root can give files away
  // Set after the last write, since writing would change the modification time again.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(e.mtimeNs / 1000000000);
  times[1].tv_nsec = static_cast<long>(e.mtimeNs % 1000000000);
  if (::fchmod(out, e.mode & 07777) != 0 || ::futimens(out, times) != 0)
    return undo(Why("set date and mode", errno));
  if ((err = Injected(Step::kSyncRestore)) != 0 || (::fsync(out) != 0 && (err = errno)))
    return undo(Why("flush", err));
  ::close(out);
  out = -1;
  if ((err = Injected(Step::kPlaceRestore)) == 0) err = PlaceNoReplace(tmp, e.origin);
  // Something took the name after the lstat above. undo removes the temporary file but also sets
  // the failure message, so exists() must come after it to replace that text.
  if (err == EEXIST) {
    undo("");
    return exists();
  }
  if (err) return undo(Why("place", err));
  ::close(in);
  SyncDir(dir);

  // The record goes first: an entry without its record is never listed.
  const std::string rec = folder_ + "/" + id + ".REC";
  // The file is already back, so a failure here still returns kOk; the message tells that the
  // entry remains.
  if ((err = Injected(Step::kRemoveEntry)) != 0 || (::unlink(rec.c_str()) != 0 && (err = errno))) {
    message = "Restored " + shown + ", but its quarantine entry " + id + " could not be removed (" +
              std::strerror(err) + ")";
    return Result::kOk;
  }
  ::unlink(dat.c_str());
  SyncDir(folder_);
  message = "Restored " + shown;
  return Result::kOk;
}

// Compares the folder part, slash included, so "/p/QUARANTN/Q0000001.DAT" is judged by
// "/p/QUARANTN/". A file in a subfolder does not count, and if either stat fails the answer is
// false.
bool InQuarantine(const std::string& hostPath, const std::string& quarantineFolder) {
  struct stat in {
  }, q{};
  return ::stat(hostPath.substr(0, hostPath.rfind('/') + 1).c_str(), &in) == 0 &&
         ::stat(quarantineFolder.c_str(), &q) == 0 && in.st_dev == q.st_dev &&
         in.st_ino == q.st_ino;
}

}  // namespace scanners
