#include "platform/dos/aliasshare.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace plat {

namespace {

// "kestrane-names-PID-XXXXXX": the maker's pid in the name lets a start-up
// sweep tell a dead run's folder even when the kill came before its table.
constexpr const char* kFolderPrefix = "kestrane-names-";
constexpr const char* kFileName = "aliases.db";
constexpr const char* kJournal = "aliases.db-journal";
constexpr const char* kCreator = "creator";

// The table this process made, for removal from a signal handler.
char g_ownFile[PATH_MAX];
char g_ownJournal[PATH_MAX];
char g_ownDir[PATH_MAX];

bool UsableDir(const char* dir) {
  struct stat st;
  return dir && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         access(dir, W_OK | X_OK) == 0;
}

// Where run tables are made, first usable first.
struct Bases {
  const char* dirs[3] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp"};
};

// The maker's pid when `name` is named as our run folders are; else 0.
pid_t RunFolderMaker(std::string_view name) {
  std::string_view prefix = kFolderPrefix;
  if (name.substr(0, prefix.size()) != prefix) return 0;
  name.remove_prefix(prefix.size());
  std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash != 7) return 0;
  long pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return static_cast<pid_t>(pid);
}

// A folder a run of ours made: named as we name them, ours, 0700, no link.
// `maker` gets the pid its name holds.
bool IsRunFolder(const std::string& dir, pid_t& maker) {
  std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return false;
  maker = RunFolderMaker(std::string_view(dir).substr(slash + 1));
  if (maker <= 0) return false;
  struct stat st;
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == 0700;
}

bool IsPrivateFile(const std::string& file) {
  struct stat st;
  return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// The parent of process `pid`; 0 when unknown.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 4 >= line.size()) return 0;
  // ") S ppid ..."
  return static_cast<pid_t>(std::atol(line.c_str() + close + 4));
}

// True when `pid` is this process or one it descends from.
bool IsOurRun(pid_t pid) {
  if (pid <= 0) return false;
  for (pid_t p = getpid(); p > 1; p = ParentOf(p))
    if (p == pid) return true;
  return false;
}

void RemoveRunFolder(const std::string& dir) {
  unlink((dir + "/" + kJournal).c_str());
  unlink((dir + "/" + kFileName).c_str());
  rmdir(dir.c_str());
}

}  // namespace

void RemoveOwnAliasTableNow() {
  if (g_ownFile[0]) unlink(g_ownFile);
  if (g_ownJournal[0]) unlink(g_ownJournal);
  if (g_ownDir[0]) rmdir(g_ownDir);
  g_ownFile[0] = g_ownJournal[0] = g_ownDir[0] = '\0';
}

AliasShare::~AliasShare() {
  if (!owner_) return;
  if (std::strcmp(g_ownFile, path_.c_str()) == 0)
    g_ownFile[0] = g_ownJournal[0] = g_ownDir[0] = '\0';
  RemoveRunFolder(path_.substr(0, path_.rfind('/')));
}

bool AliasShare::Join(NameStore& store) {
  const char* v = std::getenv(kVar);
  return v && *v && JoinPath(v, store);
}

// Only a table of ours that a program of this run made: the environment must
// neither let anyone decide what our DOS names mean nor make us write into a
// file that is not our table.
bool AliasShare::JoinPath(const std::string& path, NameStore& store) {
  if (Attached()) return false;
  std::size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos ||
      path.compare(slash + 1, std::string::npos, kFileName) != 0)
    return false;
  pid_t maker = 0;
  if (!IsRunFolder(path.substr(0, slash), maker) || !IsPrivateFile(path)) return false;
  if (!store.OpenFile(path, false)) return false;
  if (std::atol(store.Note(kCreator).c_str()) != maker || !IsOurRun(maker)) {
    store.Close();
    return false;
  }
  path_ = path;
  return true;
}

bool AliasShare::Create(NameStore& store) {
  if (Attached()) return true;
  SweepDeadRunTables();
  const char* base = nullptr;
  for (const char* c : Bases().dirs) {
    if (UsableDir(c)) {
      base = c;
      break;
    }
  }
  if (!base) return false;
  std::string dir = std::string(base) + "/" + kFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (!mkdtemp(dir.data())) return false;  // mode 0700
  std::string file = dir + "/" + kFileName;
  std::string journal = dir + "/" + kJournal;
  if (journal.size() >= PATH_MAX || !store.SetNote(kCreator, std::to_string(getpid())) ||
      !store.MoveTo(file)) {
    RemoveRunFolder(dir);
    return false;
  }
  // The signal path removes the table made last (a program makes one).
  std::memcpy(g_ownFile, file.c_str(), file.size() + 1);
  std::memcpy(g_ownJournal, journal.c_str(), journal.size() + 1);
  std::memcpy(g_ownDir, dir.c_str(), dir.size() + 1);
  path_ = file;
  owner_ = true;
  return true;
}

std::string AliasShare::EnvEntry() const {
  return Attached() ? std::string(kVar) + "=" + path_ : std::string();
}

void SweepDeadRunTables() {
  for (const char* c : Bases().dirs) {
    if (!c || c[0] != '/') continue;
    DIR* d = opendir(c);
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      if (RunFolderMaker(e->d_name) <= 0) continue;
      std::string dir = std::string(c) + "/" + e->d_name;
      pid_t maker = 0;
      if (!IsRunFolder(dir, maker) || kill(maker, 0) == 0 || errno != ESRCH) continue;
      // Only what a table of ours is made of; anything else there stays.
      bool onlyOurs = true;
      if (DIR* in = opendir(dir.c_str())) {
        while (dirent* f = readdir(in)) {
          std::string_view n = f->d_name;
          if (n != "." && n != ".." && n != kFileName && n != kJournal) onlyOurs = false;
        }
        closedir(in);
      }
      if (onlyOurs) RemoveRunFolder(dir);
    }
    closedir(d);
  }
}

}  // namespace plat
