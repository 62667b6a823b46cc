/*
 * Opens an SQLite file (or an in-memory database), makes sure it carries the expected header, and
 * reads and writes rows of folder, host name and alias through one connection. The ways of opening
 * it end in OpenFile, which closes what was open before, then tunes and checks the new connection.
 * Load reads one folder's rows; Add writes rows but opens no transaction, so a caller brackets it
 * with Begin and Commit or Rollback. Results that pass through Check can set a damage flag, which
 * lasts until Close and is what lets Rebuild replace the user's file.
 */
#include "platform/dos/namestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace plat {

namespace {

constexpr int kSchema = 1;
// Milliseconds a statement waits for another program's lock before it fails as busy.
constexpr int kBusyMs = 5000;

bool IsAbsolute(const char* p) {
  return p && p[0] == '/';
}

// Makes each missing folder of `path` (0700, as the XDG rules ask); true when
// the last one is a folder of ours that nobody else may write.
bool OwnFolder(const std::string& path) {
  // For "/a/b" this makes "/a" (at = 2), then "/a/b" (at = 4, the end). The end is tested first,
  // so the last part needs no closing slash.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    // EEXIST also covers a plain file or a link of that name; the lstat below settles what the
    // last part really is.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // lstat does not follow a link, so a link as last part is refused. Mode 0755 passes, 0775 does
  // not.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A relative or unset XDG_STATE_HOME falls through to HOME; the result is empty when neither is
// absolute, and OpenUser then gives up.
std::string StateFolder() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (IsAbsolute(xdg)) return std::string(xdg) + "/kestrane";
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return std::string(home) + "/.local/state/kestrane";
  return {};
}

}  // namespace

NameStore::~NameStore() {
  Close();
}

void NameStore::Close() {
  // Statements go before their connection: sqlite3_close_v2 would otherwise keep it alive until
  // the last one is finalized. Finalizing null does nothing, so Close may be called on a store
  // that never opened.
  for (sqlite3_stmt** s : {&load_, &folder_, &folderId_, &add_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  path_.clear();
  user_ = false;
  damaged_ = false;
  began_ = 0;
}

bool NameStore::IsDamage(int rc) {
  // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xFF is 11, SQLITE_CORRUPT.
  rc &= 0xFF;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

int NameStore::Check(int rc) {
  if (IsDamage(rc)) damaged_ = true;
  return rc;
}

bool NameStore::Exec(const char* sql) {
  return db_ && Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)) == SQLITE_OK;
}

// Compiles on first use and hands back the same statement afterwards, reset and unbound. Callers
// check db_ first. A failed compile leaves `cache` null, so the next call tries again.
sqlite3_stmt* NameStore::Prepare(sqlite3_stmt*& cache, const char* sql) {
  if (!cache &&
      sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &cache, nullptr) != SQLITE_OK)
    return nullptr;
  sqlite3_reset(cache);
  sqlite3_clear_bindings(cache);
  return cache;
}

// A new table gets our header and schema; an existing one must carry them.
bool NameStore::Setup(bool create) {
  // Set before the first read, which may already meet another program's lock.
  sqlite3_busy_timeout(db_, kBusyMs);
  sqlite3_stmt* s = nullptr;
  int app = 0, version = 0, tables = 0;
  // Opening a file reads nothing from it yet, so this is where a file that is no database first
  // fails. One statement gives the three values from the same state of the file.
  int rc = sqlite3_prepare_v2(db_,
                              "SELECT (SELECT application_id FROM pragma_application_id),"
                              " (SELECT user_version FROM pragma_user_version),"
                              " (SELECT count(*) FROM sqlite_schema)",
                              -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    app = sqlite3_column_int(s, 0);
    version = sqlite3_column_int(s, 1);
    tables = sqlite3_column_int(s, 2);
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW) return false;
  if (app == kApplicationId && version == kSchema) return true;
  // Someone else's database, or a newer schema: never written to.
  if (!create || app != 0 || tables != 0) return false;
  // Another program may have set up the same file since the read above, hence IF NOT EXISTS once
  // the lock is held. The application id is kApplicationId in decimal (0x4B4E414D = 1263419725).
  // When a step fails, OpenFile closes the connection, which undoes the unfinished transaction.
  return Exec("BEGIN IMMEDIATE") &&
         Exec(
             "CREATE TABLE IF NOT EXISTS folder(id INTEGER PRIMARY KEY, path BLOB NOT NULL "
             "UNIQUE);"
             "CREATE TABLE IF NOT EXISTS alias(folder INTEGER NOT NULL, host BLOB NOT NULL, "
             "name TEXT NOT NULL, PRIMARY KEY(folder, host), UNIQUE(folder, name)) WITHOUT "
             "ROWID;"
             "CREATE TABLE IF NOT EXISTS note(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
             "PRAGMA application_id = 1263419725; PRAGMA user_version = 1;") &&
         SetNote("began", std::to_string(time(nullptr))) && Exec("COMMIT");
}

// ZELK20 opens the table at start for most folders: its memory is kept to
// what a few folders' names need (no lookaside slots).
bool NameStore::Lean() {
  // SQLite refuses this while lookaside memory is in use, so it has to come right after opening,
  // before Setup runs a statement.
  return sqlite3_db_config(db_, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 0, 0) == SQLITE_OK;
}

bool NameStore::OpenFile(const std::string& path, bool create) {
  Close();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE |
              (create ? SQLITE_OPEN_CREATE : 0);
  // No page cache handed out in bulk ahead of use; only possible before the
  // library's first use in the process, so a refusal later is fine.
  static const int bulk = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  (void)bulk;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK || !Lean() ||
      !Setup(create)) {
    // A failed open usually still yields a handle that must be closed. `path_` is set only on
    // success, so it stays empty here.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  path_ = path;
  // Read while the pages are at hand, not later when the shell is up.
  Began();
  return true;
}

bool NameStore::OpenMemory() {
  return OpenFile(":memory:", true);
}

bool NameStore::OpenUser() {
  std::string folder = StateFolder();
  if (folder.empty() || !OwnFolder(folder)) return false;
  std::string file = folder + "/names.db";
  // Made private before SQLite sees it: the folder names the user's files.
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  // Closed before SQLite opens the file: closing a descriptor drops the process's POSIX locks on
  // that file, SQLite's among them.
  close(fd);
  if (!ours) return false;
  if (OpenFile(file, true)) {
    // Set after OpenFile, whose Close clears it.
    user_ = true;
    return true;
  }
  // Not a database at all, or a damaged one: kept aside for the user, and a
  // new table begun. Its first names follow the upgrade rule, which never
  // lets an old name reach a neighbour.
  sqlite3* probe = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &probe, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(probe, "PRAGMA quick_check(1)", nullptr, nullptr, nullptr);
  // OpenFile has closed its connection and lost the reason, so the file is probed afresh. A busy
  // file, or a readable one with another header, is not damage: the result is false and the file
  // stays where it is.
  bool damaged = IsDamage(rc) || IsDamage(sqlite3_errcode(probe));
  sqlite3_close_v2(probe);
  return damaged && SetAsideAndBegin(file);
}

bool NameStore::SetAsideAndBegin(const std::string& file) {
  Close();
  std::string aside = file + ".damaged";
  // Replaces a ".damaged" file left from an earlier time.
  if (rename(file.c_str(), aside.c_str()) != 0) return false;
  // A journal left under this name would belong to the old file, and SQLite could play it back
  // into the new one.
  unlink((file + "-journal").c_str());
  if (!OpenFile(file, true)) return false;
  user_ = true;
  return true;
}

bool NameStore::Rebuild() {
  if (!user_ || !damaged_) return false;
  // A copy, because Close clears `path_` while SetAsideAndBegin still needs the name.
  const std::string file = path_;
  return SetAsideAndBegin(file);
}

bool NameStore::MoveTo(const std::string& path) {
  if (!db_) return false;
  // O_EXCL makes an existing file a failure instead of overwriting it, so the unlink below only
  // removes a file made here.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  sqlite3* to = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                            nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", db_, "main");
    // -1 copies all pages in one step, the header included, which is why OpenFile can then be
    // called without `create`.
    ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
    // Finishing a null backup returns SQLITE_OK, so the earlier result has to be kept in the test.
    ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
  }
  sqlite3_close_v2(to);
  // A failed copy leaves the current table open; a failed OpenFile has already closed it.
  if (!ok || !OpenFile(path, false)) {
    unlink(path.c_str());
    return false;
  }
  return true;
}

// Appends to `out` without clearing it. An unknown folder gives true and no rows; after false,
// `out` may hold part of them.
bool NameStore::Load(const std::string& folder, std::vector<StoredAlias>& out) {
  if (!db_) return false;
  sqlite3_stmt* s = Prepare(load_,
                            "SELECT a.host, a.name FROM alias a JOIN folder f ON a.folder = f.id "
                            "WHERE f.path = ?1");
  if (!s) return false;
  // SQLITE_STATIC means the bytes are not copied, so `folder` must last through the steps. Prepare
  // drops the old pointer at the next use.
  sqlite3_bind_blob(s, 1, folder.data(), static_cast<int>(folder.size()), SQLITE_STATIC);
  int rc;
  while ((rc = Check(sqlite3_step(s))) == SQLITE_ROW) {
    const char* host = static_cast<const char*>(sqlite3_column_blob(s, 0));
    int hostLen = sqlite3_column_bytes(s, 0);
    const unsigned char* name = sqlite3_column_text(s, 1);
    // SQLite returns null for a blob of length zero, so an empty host name is skipped as well.
    if (!host || !name) continue;
    out.push_back({std::string(host, static_cast<std::size_t>(hostLen)),
                   reinterpret_cast<const char*>(name)});
  }
  sqlite3_reset(s);
  Shed();
  return rc == SQLITE_DONE;
}

void NameStore::Shed() {
  // Outside a transaction: the pages read are given back; the next folder's
  // names are read again from the file (or the system's cache).
  if (db_ && sqlite3_get_autocommit(db_)) sqlite3_db_release_memory(db_);
}

// The connection's own commits do not move this number, and values from different connections
// cannot be compared. 0 means closed or unreadable.
uint64_t NameStore::Version() {
  if (!db_) return 0;
  sqlite3_stmt* s = nullptr;
  uint64_t v = 0;
  if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    v = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  sqlite3_finalize(s);
  return v;
}

bool NameStore::Begin() {
  // IMMEDIATE takes the write lock at once, so what is read after it cannot be changed by another
  // program before the commit.
  return Exec("BEGIN IMMEDIATE");
}

bool NameStore::Commit() {
  if (Exec("COMMIT")) {
    Shed();
    return true;
  }
  // A COMMIT that fails can leave the transaction open, which would make the next Begin fail.
  Rollback();
  return false;
}

void NameStore::Rollback() {
  // Some errors make SQLite roll back by itself; ROLLBACK with no transaction open would then be
  // an error.
  if (db_ && !sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
  Shed();
}

bool NameStore::Add(const std::string& folder, const std::vector<StoredAlias>& records) {
  if (!db_) return false;
  if (records.empty()) return true;
  sqlite3_stmt* f = Prepare(folder_, "INSERT OR IGNORE INTO folder(path) VALUES(?1)");
  // The id is looked up because an ignored insert, for a folder already known, sets no new row id.
  sqlite3_stmt* id = Prepare(folderId_, "SELECT id FROM folder WHERE path = ?1");
  sqlite3_stmt* a = Prepare(add_, "INSERT INTO alias(folder, host, name) VALUES(?1, ?2, ?3)");
  if (!f || !id || !a) return false;
  sqlite3_bind_blob(f, 1, folder.data(), static_cast<int>(folder.size()), SQLITE_STATIC);
  if (Check(sqlite3_step(f)) != SQLITE_DONE) return false;
  sqlite3_bind_blob(id, 1, folder.data(), static_cast<int>(folder.size()), SQLITE_STATIC);
  if (Check(sqlite3_step(id)) != SQLITE_ROW) return false;
  sqlite3_int64 folderId = sqlite3_column_int64(id, 0);
  sqlite3_reset(id);
  for (const StoredAlias& r : records) {
    sqlite3_reset(a);
    sqlite3_bind_int64(a, 1, folderId);
    sqlite3_bind_blob(a, 2, r.host.data(), static_cast<int>(r.host.size()), SQLITE_STATIC);
    sqlite3_bind_text(a, 3, r.alias.data(), static_cast<int>(r.alias.size()), SQLITE_STATIC);
    // A host or alias already stored for this folder breaks a unique key and fails here. Records
    // added before it stay in the transaction until the caller rolls back.
    if (Check(sqlite3_step(a)) != SQLITE_DONE) {
      sqlite3_reset(a);
      return false;
    }
  }
  sqlite3_reset(a);
  return true;
}

bool NameStore::SetNote(const std::string& key, const std::string& value) {
  if (!db_) return false;
  sqlite3_stmt* s = nullptr;
  bool ok = sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO note(key, value) VALUES(?1, ?2)", -1,
                               &s, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(s) == SQLITE_DONE;
  }
  sqlite3_finalize(s);
  return ok;
}

int64_t NameStore::Began() {
  // Asked for each saved file read at start; the note never changes.
  if (began_ == 0) {
    std::string v = Note("began");
    // Without a readable note the current time is returned but not kept, so a later call looks
    // again.
    if (v.empty()) return static_cast<int64_t>(time(nullptr));
    began_ = std::atoll(v.c_str());
  }
  return began_;
}

// Empty both when the key is missing and when the read fails.
std::string NameStore::Note(const std::string& key) {
  std::string v;
  sqlite3_stmt* s = nullptr;
  if (db_ && sqlite3_prepare_v2(db_, "SELECT value FROM note WHERE key = ?1", -1, &s, nullptr) ==
                 SQLITE_OK) {
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW)
      if (const unsigned char* t = sqlite3_column_text(s, 0)) v = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(s);
  Shed();
  return v;
}

}  // namespace plat
