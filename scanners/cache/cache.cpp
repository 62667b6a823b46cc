/*
 * Keeps keys for contents found clean in a private SQLite file, so that a later run under the same
 * terms can recognise them. FindPlace decides where the file lives or why there is none; Open
 * checks, connects and prepares it, making it again once when it is damaged. Knows reads the
 * store, while Remember queues keys that FlushLocked writes in batches. lock_ guards the
 * connection and the queue, and a failing read or write goes through Broke, which closes the store
 * so that later calls find nothing and carry on.
 */
#include "scanners/cache/cache.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "scanners/checksum/checksum.h"
#include "scanners/storefile/storefile.h"

namespace scancache {

namespace {

// "KSTC" in the header: a SQLite file of ours, not any other.
constexpr int kApplicationId = 0x4B535443;
// Rows written per transaction: few enough that another run waits little.
constexpr std::size_t kBatch = 256;
constexpr int kBusyMs = 5000;

// Each clean row carries the gen of the terms it was made under, so old terms can be deleted
// together with their rows.
const char kSchema[] =
    "CREATE TABLE terms("
    " gen INTEGER PRIMARY KEY,"
    " digest BLOB NOT NULL UNIQUE CHECK(length(digest) = 32),"
    " used INTEGER NOT NULL);"
    "CREATE TABLE clean("
    " key BLOB PRIMARY KEY NOT NULL CHECK(length(key) = 32),"
    " gen INTEGER NOT NULL"
    ") WITHOUT ROWID;";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the missing folders of `dir`, each private to the user.
bool MakeFolders(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  std::string parent = Folder(dir);
  // Parents come first; the recursion stops at "/" or ".", which are their own Folder.
  if (parent != dir && !MakeFolders(parent)) return false;
  // EEXIST counts as success, since another run may make the folder between the check and this
  // call.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool Private(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool Damage(int rc) {
  // Extended codes are switched on, and their low byte is the primary code compared here.
  rc &= 0xFF;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_FORMAT ||
         rc == SQLITE_SCHEMA || rc == SQLITE_MISMATCH || rc == SQLITE_CONSTRAINT;
}

// The -wal and -shm files belong to this database; left behind, they could be taken for part of
// the next one made at the path.
void RemoveStore(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
}

}  // namespace

// The variable beats the settings file, which beats the default place. A variable that is set but
// empty counts as on. With no variable, no XDG folder and home "/home/u/", the path is
// "/home/u/.cache/kestrane/" plus kFileName.
Place FindPlace(const char* envValue, bool settingOff, const char* xdgCacheHome, const char* home) {
  Place p;
  if (envValue) {
    std::string v = Lower(Trim(envValue));
    if (v == "off" || v == "no" || v == "0") {
      p.whyNot = "switched off (KESTRANE_SCAN_CACHE)";
      return p;
    }
    if (!v.empty() && v[0] == '/') {
      p.use = true;
      // Taken from envValue again because v is lower-cased and paths are case-sensitive.
      p.path = Trim(envValue);
      return p;
    }
    if (!v.empty() && v != "on" && v != "yes" && v != "1") {
      p.whyNot = "KESTRANE_SCAN_CACHE is not off, on or a full path";
      return p;
    }
    settingOff = false;  // "on" wins over the settings file
  }
  if (settingOff) {
    p.whyNot = "switched off (settings file)";
    return p;
  }
  auto folder = [](std::string d) {
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d == "/" ? std::string() : d;
  };
  std::string dir;
  if (xdgCacheHome && xdgCacheHome[0] == '/')
    dir = folder(xdgCacheHome);
  else if (home && home[0] == '/')
    dir = folder(home) + "/.cache";
  if (dir.empty()) {
    p.whyNot = "no home folder to keep it in";
    return p;
  }
  p.use = true;
  p.path = dir + "/kestrane/" + kFileName;
  return p;
}

Digest DigestBytes(const void* data, std::size_t size) {
  checksum::Sha256 sha;
  sha.Update(data, size);
  return sha.Final();
}

CleanCache::~CleanCache() {
  Close();
}

void CleanCache::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!db_) return;
  FlushLocked();
  Drop();
}

bool CleanCache::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// What one attempt at opening the store found.
enum class CleanCache::Attempt { kOpened, kDamaged, kFailed };

// Callers hold lock_. The statements go first, as sqlite3_close refuses while one is open, and
// rows still in pending_ are lost.
void CleanCache::Drop() {
  sqlite3_finalize(get_);
  sqlite3_finalize(put_);
  get_ = put_ = nullptr;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  pending_.clear();
}

CleanCache::OpenStatus CleanCache::Open(const std::string& path, const std::string& terms,
                                        std::string& message) {
  // Before the lock, since Close takes lock_ itself and a std::mutex cannot be locked twice by one
  // thread.
  Close();
  std::lock_guard<std::mutex> hold(lock_);
  message.clear();
  trouble_.clear();
  terms_ = DigestBytes(terms.data(), terms.size());
  path_ = path;

  const std::string dir = Folder(path);
  struct stat st {};
  if (!MakeFolders(dir) || ::stat(dir.c_str(), &st) != 0) {
    message = dir + ": " + std::strerror(errno);
    return OpenStatus::kFailed;
  }
  // Anyone who could write here could make an infected file "clean".
  if (!Private(st)) {
    message = dir + ": others may write there";
    return OpenStatus::kFailed;
  }
  storefile::SweepDeadRuns(path);
  std::string rebuilt;  // why the store was made again
  // A damaged store is removed in the first round and created afresh in the second; damage found
  // again gives up rather than looping. A store that is merely missing is created and opened
  // within one round.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        message = std::strerror(errno);
        return OpenStatus::kFailed;
      }
      if (!storefile::Create(path, kApplicationId, CleanCache::kLayout, kSchema, message))
        return OpenStatus::kFailed;
      if (::lstat(path.c_str(), &st) != 0) {
        message = std::strerror(errno);
        return OpenStatus::kFailed;
      }
    }
    // Kept so that RemoveIfSame can tell this file from one that another run has since put in its
    // place.
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    std::string why;
    switch (OpenFound(st, why)) {
      case Attempt::kOpened:
        message = rebuilt;
        return rebuilt.empty() ? OpenStatus::kOpened : OpenStatus::kRebuilt;
      case Attempt::kFailed:
        Drop();
        message = why;
        return OpenStatus::kFailed;
      case Attempt::kDamaged:
        Drop();
        RemoveIfSame();
        if (rebuilt.empty()) rebuilt = why;
        break;
    }
  }
  message = rebuilt + ", and cannot be made again";
  return OpenStatus::kFailed;
}

// Each step says kOpened to go on.
CleanCache::Attempt CleanCache::OpenFound(const struct stat& st, std::string& why) {
  Attempt a = CheckFile(st, why);
  if (a == Attempt::kOpened) a = Connect(why);
  if (a == Attempt::kOpened) a = CheckLayout(why);
  if (a == Attempt::kOpened) a = Prepare(why);
  if (a == Attempt::kOpened) a = TakeTerms(why);
  return a;
}

// What a failed SQLite call says: damage makes the store again, anything
// else leaves this run without a cache.
CleanCache::Attempt CleanCache::Failed(int rc, std::string& why) {
  // Read before the ROLLBACK, which would replace the connection's error message.
  why = Damage(rc) ? "damaged" : sqlite3_errmsg(db_);
  if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
  return Damage(rc) ? Attempt::kDamaged : Attempt::kFailed;
}

// Runs before SQLite touches the file. A link, or a file others can write, counts as damaged, so
// Open tries to replace it instead of doing without a cache.
CleanCache::Attempt CleanCache::CheckFile(const struct stat& st, std::string& why) const {
  if (!S_ISREG(st.st_mode) || !Private(st)) {
    why = "not a private file";
    return Attempt::kDamaged;
  }
  if (storefile::ReadHead(path_, false) != storefile::Head::kDatabase) {
    why = "damaged";
    return Attempt::kDamaged;
  }
  return Attempt::kOpened;
}

CleanCache::Attempt CleanCache::Connect(std::string& why) {
  // lock_ already serialises the use of db_, so SQLite's own mutexes are left off. A failed open
  // may still hand back a handle, which Open closes through Drop.
  if (sqlite3_open_v2(path_.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return Attempt::kFailed;
  }
  sqlite3_busy_timeout(db_, kBusyMs);
  sqlite3_extended_result_codes(db_, 1);
  return Attempt::kOpened;
}

namespace {

// SQLITE_OK with the value, or the failing code.
int PragmaValue(sqlite3* db, const char* sql, int64_t& v) {
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(q);
  if (rc == SQLITE_ROW) v = sqlite3_column_int64(q, 0);
  sqlite3_finalize(q);
  return rc == SQLITE_ROW ? SQLITE_OK : rc;
}

}  // namespace

CleanCache::Attempt CleanCache::CheckLayout(std::string& why) {
  int64_t app = 0, layout = 0;
  int rc = PragmaValue(db_, "PRAGMA application_id", app);
  if (rc == SQLITE_OK) rc = PragmaValue(db_, "PRAGMA user_version", layout);
  if (rc != SQLITE_OK) return Failed(rc, why);
  if (app != kApplicationId || layout != kLayout) {
    why = app != kApplicationId ? "not a cache store" : "another layout";
    return Attempt::kDamaged;
  }
  return Attempt::kOpened;
}

// The journal and flush settings, and the statements of every look-up and write.
CleanCache::Attempt CleanCache::Prepare(std::string& why) {
  // With WAL, NORMAL syncs less often: a power cut can lose the last commits but leaves the file
  // consistent, and a lost row only means a fresh scan.
  if (!Exec("PRAGMA journal_mode = WAL") || !Exec("PRAGMA synchronous = NORMAL"))
    return Failed(sqlite3_extended_errcode(db_), why);
  int rc = sqlite3_prepare_v3(db_, "SELECT 1 FROM clean WHERE key = ?", -1,
                              SQLITE_PREPARE_PERSISTENT, &get_, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v3(db_, "INSERT OR IGNORE INTO clean(key, gen) VALUES(?, ?)", -1,
                            SQLITE_PREPARE_PERSISTENT, &put_, nullptr);
  return rc == SQLITE_OK ? Attempt::kOpened : Failed(rc, why);
}

// This run's terms: a row of their own, marked used now; the terms unused
// the longest go, with their rows.
CleanCache::Attempt CleanCache::TakeTerms(std::string& why) {
  if (!Exec("BEGIN IMMEDIATE")) return Failed(sqlite3_extended_errcode(db_), why);
  sqlite3_stmt* q = nullptr;
  // New terms get a new gen, while known terms keep theirs and only have used refreshed; RETURNING
  // gives the gen either way.
  int rc = sqlite3_prepare_v2(db_,
                              "INSERT INTO terms(digest, used) VALUES(?1, ?2)"
                              " ON CONFLICT(digest) DO UPDATE SET used = ?2 RETURNING gen",
                              -1, &q, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_blob(q, 1, terms_.data(), 32, SQLITE_STATIC);
    sqlite3_bind_int64(q, 2, static_cast<int64_t>(std::time(nullptr)));
    rc = sqlite3_step(q);
    if (rc == SQLITE_ROW) {
      gen_ = sqlite3_column_int64(q, 0);
      rc = sqlite3_step(q);
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(q);
  if (rc != SQLITE_OK) return Failed(rc, why);
  // Skips the kKeepTerms most recently used rows and selects the rest: were it 3, the two oldest
  // of five would go. The clean rows are deleted first because the subquery needs the terms rows
  // still there.
  const std::string stale = "(SELECT gen FROM terms ORDER BY used DESC, gen DESC LIMIT -1 OFFSET " +
                            std::to_string(kKeepTerms) + ")";
  if (!Exec(("DELETE FROM clean WHERE gen IN " + stale).c_str()) ||
      !Exec(("DELETE FROM terms WHERE gen IN " + stale).c_str()) || !Exec("COMMIT"))
    return Failed(sqlite3_extended_errcode(db_), why);
  return Attempt::kOpened;
}

void CleanCache::RemoveIfSame() {
  struct stat now {};
  if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_)
    RemoveStore(path_);
}

// Hashing terms and contents together means that changed terms give other keys, so rows stored
// under old terms no longer match.
Digest CleanCache::Key(const Digest& contents) const {
  uint8_t both[64];
  std::memcpy(both, terms_.data(), 32);
  std::memcpy(both + 32, contents.data(), 32);
  return DigestBytes(both, sizeof both);
}

// Looks only at stored rows: contents remembered but still waiting in pending_ answer false. A
// read error also answers false, after closing the store.
bool CleanCache::Knows(const Digest& contents) {
  const Digest key = Key(contents);
  std::lock_guard<std::mutex> hold(lock_);
  if (!db_) return false;
  sqlite3_bind_blob(get_, 1, key.data(), 32, SQLITE_STATIC);
  int rc = sqlite3_step(get_);
  sqlite3_reset(get_);
  // key is bound without a copy, so the binding is dropped before key goes out of scope.
  sqlite3_clear_bindings(get_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) Broke("read");
  return false;
}

void CleanCache::Remember(const Digest& contents) {
  const Digest key = Key(contents);
  std::lock_guard<std::mutex> hold(lock_);
  if (!db_) return;
  pending_.push_back(key);
  if (pending_.size() >= kBatch) FlushLocked();
}

void CleanCache::Flush() {
  std::lock_guard<std::mutex> hold(lock_);
  FlushLocked();
}

// The caller holds lock_. False means that Broke has closed the store; rows given up because it
// was busy still count as true.
bool CleanCache::FlushLocked() {
  if (!db_ || pending_.empty()) return true;
  if (!Exec("BEGIN IMMEDIATE")) {
    // Another run holds the store longer than we wait: these rows are
    // only lost work, scanned again next time.
    int rc = sqlite3_extended_errcode(db_) & 0xFF;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      pending_.clear();
      return true;
    }
    Broke("write");
    return false;
  }
  for (const Digest& key : pending_) {
    sqlite3_bind_blob(put_, 1, key.data(), 32, SQLITE_STATIC);
    sqlite3_bind_int64(put_, 2, gen_);
    int rc = sqlite3_step(put_);
    sqlite3_reset(put_);
    sqlite3_clear_bindings(put_);
    if (rc != SQLITE_DONE) {
      // Broke empties pending_ through Drop, so the loop must be left at once.
      Broke("write");
      return false;
    }
  }
  pending_.clear();
  if (!Exec("COMMIT")) {
    Broke("write");
    return false;
  }
  return true;
}

void CleanCache::Broke(const char* what) {
  // Code and message are taken before the ROLLBACK changes them and Drop closes db_.
  int rc = sqlite3_extended_errcode(db_);
  trouble_ = std::string(what) + ": " + sqlite3_errmsg(db_);
  if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
  Drop();
  // A damaged store is not read again: the next run makes a new one.
  if (Damage(rc)) RemoveIfSame();
}

std::string CleanCache::Trouble() const {
  std::lock_guard<std::mutex> hold(lock_);
  return trouble_;
}

}  // namespace scancache
