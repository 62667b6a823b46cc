#include "scanners/valstore/valstore.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "scanners/base/progdir.h"
#include "scanners/storefile/storefile.h"

namespace valstore {

namespace {

// "KSTV" in the header: a SQLite file of ours, not any other.
constexpr int kApplicationId = 0x4B535456;
// Rows written per transaction: large enough that commits cost little,
// small enough that the write-ahead log stays small.
constexpr int kBatch = 2000;
constexpr int kBusyMs = 10000;

const char kSchema[] =
    "CREATE TABLE files("
    " path TEXT PRIMARY KEY NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " crc32 INTEGER NOT NULL,"
    " sha256 BLOB NOT NULL CHECK(length(sha256) = 32),"
    " mode INTEGER,"  // st_mode; NULL (with uid, gid) in rows of layout 1
    " uid INTEGER,"
    " gid INTEGER"
    ") WITHOUT ROWID;";

// Layout 1 to 2: type, mode, owner and group, not recorded in the old rows.
const char kUpgrade1[] =
    "ALTER TABLE files ADD COLUMN mode INTEGER;"
    " ALTER TABLE files ADD COLUMN uid INTEGER;"
    " ALTER TABLE files ADD COLUMN gid INTEGER;"
    " PRAGMA user_version = 2;";

int PragmaInt(sqlite3* db, const char* sql, bool& ok) {
  sqlite3_stmt* st = nullptr;
  int v = 0;
  ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
  if (ok) v = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return v;
}

// The store at `path`: there as a file, or (adding) made now. kOpened to go on.
ValidationStore::OpenStatus Locate(const std::string& path, ValidationStore::OpenMode mode,
                                   std::string& message) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return ValidationStore::OpenStatus::kOpened;
    message = "not a file";
    return ValidationStore::OpenStatus::kFailed;
  }
  if (errno != ENOENT) {
    message = std::strerror(errno);
    return ValidationStore::OpenStatus::kFailed;
  }
  if (mode == ValidationStore::OpenMode::kExisting) {
    message = "no validation data yet";
    return ValidationStore::OpenStatus::kAbsent;
  }
  return storefile::Create(path, kApplicationId, ValidationStore::kLayout, kSchema, message)
             ? ValidationStore::OpenStatus::kOpened
             : ValidationStore::OpenStatus::kFailed;
}

ValidationStore::OpenStatus CheckHeader(const std::string& path, std::string& message) {
  switch (storefile::ReadHead(path, true)) {
    case storefile::Head::kDatabase:
      return ValidationStore::OpenStatus::kOpened;
    case storefile::Head::kUnopened:
      message = std::strerror(errno);
      return ValidationStore::OpenStatus::kFailed;
    case storefile::Head::kEmpty:
      message = "empty file";
      break;
    case storefile::Head::kOther:
      message = "not a database";
      break;
  }
  return ValidationStore::OpenStatus::kDamaged;
}

}  // namespace

std::string ValidationStorePath(const std::string& progDirHost) {
  return scanbase::BesideProgram(progDirHost, ValidationStore::kFileName);
}

ValidationStore::~ValidationStore() {
  Close();
}

void ValidationStore::Close() {
  if (!db_) return;
  if (inBatch_) Commit();
  sqlite3_finalize(get_);
  sqlite3_finalize(put_);
  sqlite3_finalize(del_);
  get_ = put_ = del_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

ValidationStore::OpenStatus ValidationStore::Open(const std::string& path, OpenMode mode,
                                                  std::string& message) {
  Close();
  message.clear();
  storefile::SweepDeadRuns(path);
  // Each step says kOpened to go on.
  OpenStatus s = Locate(path, mode, message);
  if (s == OpenStatus::kOpened) s = CheckHeader(path, message);
  if (s == OpenStatus::kOpened) s = Connect(path, message);
  if (s == OpenStatus::kOpened) s = CheckIntegrity(message);
  if (s == OpenStatus::kOpened) s = CheckLayout(message);
  if (s == OpenStatus::kOpened) s = Settle(message);
  if (s != OpenStatus::kOpened) Close();
  return s;
}

ValidationStore::OpenStatus ValidationStore::Connect(const std::string& path,
                                                     std::string& message) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return OpenStatus::kFailed;
  }
  sqlite3_busy_timeout(db_, kBusyMs);
  sqlite3_extended_result_codes(db_, 1);
  return OpenStatus::kOpened;
}

// The whole file is read once before it is trusted; a cut or damaged store
// shows here rather than as a wrong answer later. The full check, not the
// quick one: only it sees paths stored out of order, which read fine but
// hide rows from every look-up (a little slower).
ValidationStore::OpenStatus ValidationStore::CheckIntegrity(std::string& message) {
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &q, nullptr);
  std::string verdict;
  if (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(q, 0);
    verdict = t ? reinterpret_cast<const char*>(t) : "";
  }
  std::string err = sqlite3_errmsg(db_);
  sqlite3_finalize(q);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    message = "in use by another run";
    return OpenStatus::kFailed;
  }
  if (verdict == "ok") return OpenStatus::kOpened;
  // The first finding is enough; the report may run to many lines.
  std::string first = verdict.empty() ? err : verdict;
  if (first.rfind("*** ", 0) == 0 && first.find('\n') != std::string::npos)
    first = first.substr(first.find('\n') + 1);
  first = first.substr(0, first.find('\n'));
  message = "damaged: " + first.substr(0, 60);
  return OpenStatus::kDamaged;
}

// Ours, and of a layout this program reads; an older one is brought up to date.
ValidationStore::OpenStatus ValidationStore::CheckLayout(std::string& message) {
  bool ok1 = false, ok2 = false;
  int app = PragmaInt(db_, "PRAGMA application_id", ok1);
  int layout = PragmaInt(db_, "PRAGMA user_version", ok2);
  if (!ok1 || !ok2) {
    message = std::string("damaged: ") + sqlite3_errmsg(db_);
    return OpenStatus::kDamaged;
  }
  if (app != kApplicationId) {
    message = "not a validation store";
    return OpenStatus::kDamaged;
  }
  if (layout < 1 || layout > kLayout) {
    message = "layout " + std::to_string(layout) + "; this program reads layout " +
              std::to_string(kLayout);
    return OpenStatus::kOtherLayout;
  }
  if (layout < kLayout && !Upgrade(layout, message)) return OpenStatus::kFailed;
  return OpenStatus::kOpened;
}

// The journal and flush settings every connection sets, and the statements.
ValidationStore::OpenStatus ValidationStore::Settle(std::string& message) {
  if (!Exec("PRAGMA journal_mode = WAL") || !Exec("PRAGMA synchronous = FULL")) {
    message = error_;
    return OpenStatus::kFailed;
  }
  if (!Prepare()) {
    message = error_;
    return OpenStatus::kDamaged;
  }
  return OpenStatus::kOpened;
}

bool ValidationStore::Upgrade(int from, std::string& message) {
  // One transaction: a kill or a full disk leaves the old layout whole. A
  // run that upgraded meanwhile is seen once the write lock is held.
  if (!Exec("BEGIN IMMEDIATE")) {
    message = "cannot upgrade from layout " + std::to_string(from) + ": " + error_;
    return false;
  }
  bool ok = false;
  int now = PragmaInt(db_, "PRAGMA user_version", ok);
  ok = ok && (now == kLayout || (now == 1 && Exec(kUpgrade1))) && Exec("COMMIT");
  if (!ok) {
    message = "cannot upgrade from layout " + std::to_string(from) + ": " + error_;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return ok;
}

bool ValidationStore::Prepare() {
  return sqlite3_prepare_v3(
             db_, "SELECT size, mtime_ns, crc32, sha256, mode, uid, gid FROM files WHERE path = ?",
             -1, SQLITE_PREPARE_PERSISTENT, &get_, nullptr) == SQLITE_OK &&
                 sqlite3_prepare_v3(db_,
                                    "INSERT OR REPLACE INTO files(path, size, mtime_ns, crc32, "
                                    "sha256, mode, uid, gid) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                                    -1, SQLITE_PREPARE_PERSISTENT, &put_, nullptr) == SQLITE_OK &&
                 sqlite3_prepare_v3(db_, "DELETE FROM files WHERE path = ?", -1,
                                    SQLITE_PREPARE_PERSISTENT, &del_, nullptr) == SQLITE_OK
             ? true
             : Fail("prepare");
}

bool ValidationStore::Fail(const char* what) {
  error_ = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "not open");
  if (db_ && inBatch_) {
    // A failed statement may already have ended the transaction (a full disk
    // does); the rollback is then a no-op.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    inBatch_ = false;
    batchWrites_ = 0;
  }
  return false;
}

bool ValidationStore::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  error_ = err ? err : sqlite3_errmsg(db_);
  sqlite3_free(err);
  return false;
}

bool ValidationStore::BeginWrite() {
  if (!db_) return Fail("store");
  if (inBatch_ && batchWrites_ >= kBatch && !Commit()) return false;
  if (!inBatch_) {
    if (!Exec("BEGIN IMMEDIATE")) return Fail("begin");
    inBatch_ = true;
    batchWrites_ = 0;
  }
  ++batchWrites_;
  return true;
}

bool ValidationStore::Commit() {
  if (!db_ || !inBatch_) return db_ != nullptr;
  if (!Exec("COMMIT")) return Fail("commit");
  inBatch_ = false;
  batchWrites_ = 0;
  ++commits_;
  return true;
}

bool ValidationStore::StepDone(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return rc == SQLITE_DONE;
}

namespace {

struct Stored {
  int64_t size = 0, mtimeNs = 0;
  uint32_t crc32 = 0;
  checksum::Sha256Digest sha{};
  bool recorded = false;  // mode, uid and gid known
  uint32_t mode = 0, uid = 0, gid = 0;
};

// 1 found, 0 no row, -1 failure or a malformed row.
int Lookup(sqlite3_stmt* get, const std::string& path, Stored& s) {
  sqlite3_bind_text(get, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
  int rc = sqlite3_step(get);
  int result = rc == SQLITE_DONE ? 0 : -1;
  if (rc == SQLITE_ROW && sqlite3_column_bytes(get, 3) == 32) {
    s.size = sqlite3_column_int64(get, 0);
    s.mtimeNs = sqlite3_column_int64(get, 1);
    s.crc32 = static_cast<uint32_t>(sqlite3_column_int64(get, 2));
    std::memcpy(s.sha.data(), sqlite3_column_blob(get, 3), 32);
    s.recorded = sqlite3_column_type(get, 4) == SQLITE_INTEGER &&
                 sqlite3_column_type(get, 5) == SQLITE_INTEGER &&
                 sqlite3_column_type(get, 6) == SQLITE_INTEGER;
    if (s.recorded) {
      s.mode = static_cast<uint32_t>(sqlite3_column_int64(get, 4));
      s.uid = static_cast<uint32_t>(sqlite3_column_int64(get, 5));
      s.gid = static_cast<uint32_t>(sqlite3_column_int64(get, 6));
    }
    result = 1;
  }
  sqlite3_reset(get);
  sqlite3_clear_bindings(get);
  return result;
}

constexpr uint32_t kPermissions = 07777;

// Rows of the older layout were made of regular files only; their mode
// bits and owner are unknown and not compared.
unsigned Differences(const Stored& s, const checksum::FileDigest& d,
                     ValidationStore::Changes* detail = nullptr) {
  unsigned c = 0;
  if (s.size != d.size) c |= ValidationStore::kSizeChanged;
  if (s.mtimeNs != d.mtimeNs) c |= ValidationStore::kTimeChanged;
  if (s.crc32 != d.crc32 || s.sha != d.sha256) c |= ValidationStore::kCheckChanged;
  const uint32_t oldType = s.recorded ? s.mode & S_IFMT : S_IFREG;
  if (oldType != (d.mode & S_IFMT) && (s.recorded || (d.mode & S_IFMT) != 0))
    c |= ValidationStore::kTypeChanged;
  if (s.recorded) {
    if ((s.mode & kPermissions) != (d.mode & kPermissions)) c |= ValidationStore::kModeChanged;
    if (s.uid != d.uid) c |= ValidationStore::kOwnerChanged;
    if (s.gid != d.gid) c |= ValidationStore::kGroupChanged;
  }
  if (detail) {
    *detail = ValidationStore::Changes{};
    detail->bits = c;
    detail->recorded = s.recorded;
    detail->oldMode = s.recorded ? s.mode : S_IFREG;
    detail->newMode = d.mode;
    detail->oldUid = s.uid;
    detail->newUid = d.uid;
    detail->oldGid = s.gid;
    detail->newGid = d.gid;
  }
  return c;
}

}  // namespace

bool ValidationStore::Add(const std::string& path, const checksum::FileDigest& d,
                          RowResult& result) {
  if (!BeginWrite()) return false;
  Stored s;
  int found = Lookup(get_, path, s);
  if (found < 0) return Fail("read");
  // A row without mode and owner is written again to record them.
  if (found == 1 && Differences(s, d) == 0 && s.recorded) {
    result = RowResult::kUnchanged;
    return true;
  }
  sqlite3_bind_text(put_, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
  sqlite3_bind_int64(put_, 2, d.size);
  sqlite3_bind_int64(put_, 3, d.mtimeNs);
  sqlite3_bind_int64(put_, 4, d.crc32);
  sqlite3_bind_blob(put_, 5, d.sha256.data(), 32, SQLITE_STATIC);
  sqlite3_bind_int64(put_, 6, d.mode);
  sqlite3_bind_int64(put_, 7, d.uid);
  sqlite3_bind_int64(put_, 8, d.gid);
  if (!StepDone(put_)) return Fail("write");
  result = found == 1 ? RowResult::kRefreshed : RowResult::kAdded;
  return true;
}

bool ValidationStore::Check(const std::string& path, const checksum::FileDigest& d,
                            RowResult& result, unsigned& changes, Changes* detail) {
  if (!db_) return Fail("store");
  Stored s;
  int found = Lookup(get_, path, s);
  if (found < 0) return Fail("read");
  if (detail) *detail = Changes{};
  changes = found ? Differences(s, d, detail) : 0;
  result = !found ? RowResult::kNew : changes ? RowResult::kChanged : RowResult::kMatches;
  return true;
}

bool ValidationStore::CheckNotAFile(const std::string& path, unsigned mode, RowResult& result,
                                    Changes* detail) {
  if (!db_) return Fail("store");
  Stored s;
  int found = Lookup(get_, path, s);
  if (found < 0) return Fail("read");
  if (detail) {
    *detail = Changes{};
    detail->bits = found ? unsigned{kTypeChanged} : 0u;
    detail->recorded = !found || s.recorded;
    detail->oldMode = s.recorded ? s.mode : S_IFREG;
    detail->newMode = mode;
  }
  result = found ? RowResult::kChanged : RowResult::kNew;
  return true;
}

bool ValidationStore::Remove(const std::string& path, RowResult& result) {
  if (!BeginWrite()) return false;
  sqlite3_bind_text(del_, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
  if (!StepDone(del_)) return Fail("remove");
  result = sqlite3_changes(db_) > 0 ? RowResult::kRemoved : RowResult::kNotStored;
  return true;
}

namespace {

// What is at `path` now, looked up below the open folder `dir` without
// following a symbolic link there (the last part is not followed either).
// 0 with errno when nothing can be found; `behindLink` when a folder on the
// way is now a link.
unsigned EntryMode(int dir, const std::string& path, std::size_t below, bool& behindLink) {
  behindLink = false;
  struct stat st {};
  if (dir >= 0) {
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* rel = path.c_str() + below;
    int fd = static_cast<int>(::syscall(SYS_openat2, dir, rel, &how, sizeof how));
    if (fd >= 0) {
      int rc = ::fstat(fd, &st);
      int err = errno;
      ::close(fd);
      errno = err;
      return rc == 0 ? st.st_mode : 0;
    }
    if (errno == ELOOP || errno == EXDEV) {
      // A link on the way: what the stored path reaches now is not the file.
      behindLink = true;
      return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : S_IFLNK;
    }
    if (errno != ENOSYS && errno != EPERM) return 0;
  }
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

bool ValidationStore::ForEachGone(const std::string& folder, bool recursive, bool remove,
                                  const std::function<void(const GoneEntry&)>& found) {
  if (!db_) return Fail("store");
  std::string prefix = folder;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix != "/") prefix += '/';
  // Every path under the folder sorts between "dir/" and "dir0" ('0' follows '/').
  std::string end = prefix.substr(0, prefix.size() - 1) + '0';
  const char* sql =
      "SELECT path FROM files WHERE path > ?1 AND path >= ?2 AND path < ?3"
      " AND (?4 OR instr(substr(path, ?5), '/') = 0) ORDER BY path LIMIT 256";
  sqlite3_stmt* page = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &page, nullptr) != SQLITE_OK) return Fail("read");
  // Pages of paths, each page read to its end before any row is removed,
  // so the walk never looks at a table it is changing.
  std::string after;
  std::vector<std::string> batch;
  bool ok = true;
  const int dir = ::open(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (;;) {
    batch.clear();
    sqlite3_bind_text(page, 1, after.data(), static_cast<int>(after.size()), SQLITE_STATIC);
    sqlite3_bind_text(page, 2, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    sqlite3_bind_text(page, 3, end.data(), static_cast<int>(end.size()), SQLITE_STATIC);
    sqlite3_bind_int(page, 4, recursive ? 1 : 0);
    sqlite3_bind_int64(page, 5, static_cast<int64_t>(prefix.size()) + 1);
    int rc;
    while ((rc = sqlite3_step(page)) == SQLITE_ROW)
      batch.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(page, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(page, 0)));
    sqlite3_reset(page);
    if (rc != SQLITE_DONE) {
      ok = Fail("read");
      break;
    }
    if (batch.empty()) break;
    after = batch.back();
    for (const std::string& p : batch) {
      GoneEntry e;
      e.path = p;
      e.mode = EntryMode(dir, p, prefix.size(), e.behindLink);
      if (e.mode == 0 && errno != ENOENT && errno != ENOTDIR) continue;  // cannot tell
      if (S_ISREG(e.mode) && !e.behindLink) continue;
      if (remove) {
        RowResult ignored;
        if (!Remove(p, ignored)) {
          ok = false;
          break;
        }
      }
      found(e);
    }
    if (!ok) break;
  }
  if (dir >= 0) ::close(dir);
  sqlite3_finalize(page);
  return ok;
}

}  // namespace valstore
