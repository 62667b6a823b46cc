/*
 * Builds a SQLite database under a temporary name and links it into place once it is complete and
 * flushed, tells by its first bytes what a path holds, and clears temporary files left by
 * processes that have ended. The creating process puts its id in the temporary name and the sweep
 * reads it back, so both depend on the same name layout.
 */
#include "scanners/storefile/storefile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace storefile {

namespace {

std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string TempPrefix(const std::string& path) {
  return path + ".new-";
}

}  // namespace

bool Create(const std::string& path, int applicationId, int layout, const char* schema,
            std::string& message) {
  std::string tmp = TempPrefix(path) + std::to_string(::getpid()) + "-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    message = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  ::close(fd);
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                            nullptr) == SQLITE_OK;
  // The switch to WAL follows COMMIT because SQLite cannot make it inside a transaction. COMMIT
  // comes straight after `schema`, whose last statement must therefore end in a semicolon.
  const std::string setup = "PRAGMA application_id = " + std::to_string(applicationId) +
                            "; PRAGMA user_version = " + std::to_string(layout) + "; BEGIN; " +
                            schema + " COMMIT; PRAGMA journal_mode = WAL;";
  char* err = nullptr;
  ok = ok && sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
  if (!ok) message = std::string("cannot create: ") + (err ? err : sqlite3_errmsg(db));
  sqlite3_free(err);
  ok = sqlite3_close(db) == SQLITE_OK && ok;  // also folds a write-ahead log back in
  ok = ok && SyncPath(tmp, O_RDONLY);
  // link() fails when the name is taken, where rename() would replace the other run's database.
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    // EEXIST: another run made one meanwhile; that one is used.
    message = std::string("cannot create: ") + std::strerror(errno);
    ok = false;
  }
  ::unlink(tmp.c_str());
  ::unlink((tmp + "-wal").c_str());
  ::unlink((tmp + "-shm").c_str());
  if (ok) SyncPath(Folder(path), O_RDONLY | O_DIRECTORY);
  return ok;
}

Head ReadHead(const std::string& path, bool followLink) {
  char head[16] = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return Head::kUnopened;
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n == 0) return Head::kEmpty;
  // The 16 bytes compared include the literal's closing NUL. A file of 1 to 15 bytes, or a failed
  // read, gives kOther.
  return n == sizeof head && std::memcmp(head, "SQLite format 3", 16) == 0 ? Head::kDatabase
                                                                           : Head::kOther;
}

// For "/d/s.db" and process 4711 the lead is "s.db.new-" and the digits up to the next dash are
// "4711". Without a slash, npos + 1 wraps to 0 and the whole path is the name.
void SweepDeadRuns(const std::string& path) {
  const std::string lead = TempPrefix(path.substr(path.rfind('/') + 1));
  DIR* d = ::opendir(Folder(path).c_str());
  if (!d) return;
  std::vector<std::string> gone;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, lead.size(), lead) != 0) continue;
    const std::size_t dash = name.find('-', lead.size());
    if (dash == std::string::npos || dash == lead.size()) continue;
    const std::string digits = name.substr(lead.size(), dash - lead.size());
    // At most nine digits keeps the value within range for std::stol and a 32-bit pid.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only tests whether the process exists. EPERM means it runs under another user, so
    // only ESRCH counts as ended.
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    gone.push_back(name);
  }
  for (const std::string& name : gone) ::unlinkat(dirfd(d), name.c_str(), 0);
  ::closedir(d);
}

}  // namespace storefile
