/*
 * Presents host directories as DOS drives: a DOS path is split into components, each is matched
 * against its folder's table of DOS names, and the resulting host path goes to ordinary POSIX
 * calls. Names that do not fit 8.3 get "~n" aliases, remembered by folder identity in a store that
 * outlives the table cache and can be shared between processes. Searches walk a snapshot of such a
 * table. Open files share one buffer between reading and writing, and a replacing write fills a
 * temporary file that Close renames over the target, so a failed write leaves the old contents in
 * place.
 */
#include "platform/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/aliasshare.h"
#include "platform/dosnames.h"
#include "platform/process.h"

namespace plat {

namespace dosfs_internal {

// The "~n" aliases a folder has handed out. The program keeps DOS paths for
// the whole run, so an alias stays with its host name for the life of the
// DosFs and is never given to another entry, even after its entry is gone.
struct HeldAliases {
  struct Entry {
    std::string host, alias;
  };
  // Sorted by host name, so a rebuild meets them in one merge pass.
  std::vector<Entry> byHost;
  std::unordered_set<std::string> given;           // every alias handed out, never freed
  std::unordered_map<std::string, uint32_t> next;  // per alias prefix: where numbering goes on
};

// A folder by identity, so every host path leading to it sees the same aliases.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};
struct FolderIdHash {
  std::size_t operator()(const FolderId& f) const {
    // The multiplication spreads neighbouring inode numbers over the whole word before the device
    // is mixed in.
    return std::hash<uint64_t>()(static_cast<uint64_t>(f.ino) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<uint64_t>(f.dev));
  }
};
using HeldMap = std::unordered_map<FolderId, HeldAliases, FolderIdHash>;

// The DOS names of one host folder. Built from one readdir pass; the first
// table numbers aliases in sorted host-name order so they do not depend on
// readdir order; later ones keep the aliases already handed out.
struct NameTable {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  off_t size = 0;
  bool racy = false;              // changed too close to the build to trust the timestamps
  std::vector<std::string> host;  // readdir order
  std::vector<std::string> dos;   // per host entry; empty when it got no name
  // Sorting indices instead of the names leaves `host` in readdir order, which is the order
  // searches list.
  std::vector<uint32_t> sorted;   // host indices in byte order
  // From DOS name to index in `host`. Its uniqueness decides every contest for a name: whoever
  // inserts first keeps it.
  std::unordered_map<std::string, uint32_t> byDos;

  // Binary search through `sorted`. Null means that the entry is absent or got no DOS name;
  // otherwise the pointer lives as long as the table.
  const std::string* DosOf(std::string_view hostName) const {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), hostName,
                               [&](uint32_t i, std::string_view n) { return host[i] < n; });
    if (it == sorted.end() || host[*it] != hostName || dos[*it].empty()) return nullptr;
    return &dos[*it];
  }
};

}  // namespace dosfs_internal

using dosfs_internal::FolderId;
using dosfs_internal::HeldAliases;
using dosfs_internal::HeldMap;
using dosfs_internal::NameTable;

// One running search. It shares ownership of the table, so it goes on over the same snapshot even
// when the cache is cleared or the folder's table is rebuilt meanwhile.
struct SearchState {
  std::shared_ptr<const NameTable> table;
  std::string folder;
  // The pattern in 11-character form, compared only while `literal` is empty.
  char fcb[11] = {};
  std::string literal;  // "." or "..": the pattern names a dot entry
  uint8_t mask = 0;
  // Index of the next entry to look at; -2 stands for "." and -1 for "..", so a search that starts
  // at 0 lists neither.
  long next = 0;
};

namespace {

// A full cache is emptied as a whole. That costs only rebuilds, since the aliases themselves live
// in `held`.
constexpr std::size_t kMaxTables = 64;

// Takes aliases other programs of the run handed out into `held`.
void HoldShared(HeldMap& held, const std::vector<SharedAlias>& records) {
  // Folders that gained entries. Sorting each once at the end restores the host-name order that
  // BuildTable's merge pass relies on.
  std::unordered_set<HeldAliases*> touched;
  std::string prefix, ext;
  for (const SharedAlias& r : records) {
    if (r.alias.empty() || r.host.empty()) continue;
    HeldAliases& h = held[FolderId{static_cast<dev_t>(r.dev), static_cast<ino_t>(r.ino)}];
    // The first record for an alias wins, so reading the same records again changes nothing.
    if (!h.given.insert(r.alias).second) continue;  // known already
    h.byHost.push_back({r.host, r.alias});
    touched.insert(&h);
    AliasParts(r.host, prefix, ext);
    uint32_t& next = h.next[prefix];
    // Local numbering goes on behind foreign numbers: when AliasNumber gives 3, the counter
    // becomes at least 4, and a higher counter stays.
    next = std::max(next, AliasNumber(r.alias) + 1);
  }
  for (HeldAliases* h : touched)
    std::stable_sort(h->byHost.begin(), h->byHost.end(),
                     [](const auto& a, const auto& b) { return a.host < b.host; });
}

long long Nanos(const timespec& t) {
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool SameStamp(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// `handedOut` (when given) gets the aliases handed out by this build.
std::shared_ptr<const NameTable> BuildTable(const std::string& dir, const struct stat& st,
                                            HeldMap& held, int& err,
                                            std::vector<SharedAlias>* handedOut) {
  // The clock is read before the folder, so a change made during the reading counts as close to
  // the build.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  DIR* d = opendir(dir.c_str());
  if (!d) {
    err = errno;
    return nullptr;
  }
  auto t = std::make_shared<NameTable>();
  t->dev = st.st_dev;
  t->ino = st.st_ino;
  t->mtime = st.st_mtim;
  t->ctime = st.st_ctim;
  t->size = st.st_size;
  // A change within the timestamp granularity after the build would leave the
  // stamps unchanged; such tables are rebuilt on next use. Whole-second stamps
  // hint at a coarse file system.
  long long changed = std::max(Nanos(st.st_mtim), Nanos(st.st_ctim));
  bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  long long slack = coarse ? 3000000000LL : 100000000LL;
  // With fine stamps the slack is 0.1 s: a folder changed at 10.00 and read at 10.05 gives 10.10
  // >= 10.05 and is racy, while one read at 10.20 is trusted.
  t->racy = changed + slack >= Nanos(now);

  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    t->host.emplace_back(n);
  }
  closedir(d);

  const std::size_t count = t->host.size();
  t->dos.resize(count);
  t->sorted.resize(count);
  for (std::size_t i = 0; i < count; ++i) t->sorted[i] = static_cast<uint32_t>(i);
  // Byte order makes the outcome repeatable: it settles who keeps a contested name and in which
  // order numbers are given.
  std::sort(t->sorted.begin(), t->sorted.end(),
            [&](uint32_t a, uint32_t b) { return t->host[a] < t->host[b]; });
  t->byDos.reserve(count);

  const FolderId id{st.st_dev, st.st_ino};
  auto h = held.find(id);
  HeldAliases* kept = h == held.end() ? nullptr : &h->second;
  // Aliases already handed out keep their entries ahead of any other claim.
  if (kept) {
    // Both lists are in host-name order, so one walk pairs them. Held names whose host entry is
    // gone are stepped over but stay in `byHost`, and get their alias back if the entry returns.
    auto m = kept->byHost.begin(), end = kept->byHost.end();
    for (uint32_t i : t->sorted) {
      while (m != end && m->host < t->host[i]) ++m;
      if (m == end) break;
      // The insertion fails when another entry already holds the alias in this table; this entry
      // then goes on to the passes below.
      if (m->host == t->host[i] && t->byDos.emplace(m->alias, i).second) t->dos[i] = m->alias;
    }
  }
  // Real 8.3 names next: the first in byte order keeps a contested name.
  for (uint32_t i : t->sorted) {
    if (!t->dos[i].empty()) continue;
    // With both README.TXT and readme.txt present, the capitals sort first and take README.TXT;
    // the second insertion fails, and readme.txt goes on to get an alias.
    std::string u = DosUpper(t->host[i]);
    if (IsValid83(u) && t->byDos.emplace(u, i).second) t->dos[i] = std::move(u);
  }
  std::unordered_map<std::string, uint32_t> nextNumber;
  std::vector<HeldAliases::Entry> added;  // in host-name order, as handed out
  std::string prefix, ext;
  for (uint32_t i : t->sorted) {
    if (!t->dos[i].empty()) continue;
    AliasParts(t->host[i], prefix, ext);
    // A new key starts at 0, which means that this build has not looked at the prefix yet. Being a
    // reference, it carries the count from one entry to the next.
    uint32_t& n = nextNumber[prefix];
    if (n == 0) {
      n = 1;
      // Going on from the last number handed out keeps the rebuild linear.
      if (kept)
        if (auto p = kept->next.find(prefix); p != kept->next.end()) n = p->second;
    }
    for (;; ++n) {
      std::string num = "~" + std::to_string(n);
      // A tilde and seven digits fill the eight characters of the base name, so 9999999 is the
      // last usable number.
      if (num.size() > 8) break;  // out of numbers: the entry stays unnamed
      // The prefix gives way to the number: LONGNA with "~1" makes LONGNA~1, but with "~12" only 8
      // - 3 = 5 characters remain, giving LONGN~12.
      std::string alias = prefix.substr(0, std::min(prefix.size(), 8 - num.size())) + num;
      if (!ext.empty()) alias += "." + ext;
      if (kept && kept->given.count(alias)) continue;  // its entry has gone: never reused
      if (t->byDos.emplace(alias, i).second) {
        if (!kept) {
          // The record is created with the first alias, so a folder of plain 8.3 names adds
          // nothing to `held`. References into an unordered_map survive later insertions, so
          // `kept` stays valid.
          kept = &held[id];
          // The count of entries still without a name is an upper bound for the aliases this build
          // can add.
          kept->given.reserve(std::count(t->dos.begin(), t->dos.end(), std::string()));
        }
        kept->given.insert(alias);
        added.push_back({t->host[i], alias});
        t->dos[i] = std::move(alias);
        // Leaves the counter at the first untried number, where the next entry with this prefix
        // begins.
        ++n;
        break;
      }
    }
  }
  if (!added.empty()) {
    // Only new aliases are reported, so the caller does not publish again what others can already
    // read.
    if (handedOut)
      for (const auto& a : added)
        handedOut->push_back(
            {static_cast<uint64_t>(id.dev), static_cast<uint64_t>(id.ino), a.alias, a.host});
    // `added` came out in host-name order, so a merge keeps `byHost` sorted without sorting it all
    // again. `kept` cannot be null here, because adding an alias set it.
    std::vector<HeldAliases::Entry>& old = kept->byHost;
    if (old.empty()) {
      old = std::move(added);
    } else {
      std::vector<HeldAliases::Entry> merged;
      merged.reserve(old.size() + added.size());
      std::merge(std::make_move_iterator(old.begin()), std::make_move_iterator(old.end()),
                 std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()),
                 std::back_inserter(merged),
                 [](const auto& a, const auto& b) { return a.host < b.host; });
      old = std::move(merged);
    }
    // Saved for the next build, which then need not try the used numbers from 1 again.
    for (const auto& [p, n] : nextNumber) kept->next[p] = n;
  }
  return t;
}

// A folder that already ends in a slash, such as the root, gets no second one: "/" and "etc" give
// "/etc".
std::string Join(const std::string& dir, std::string_view name) {
  std::string r = dir;
  if (r.empty() || r.back() != '/') r += '/';
  r.append(name);
  return r;
}

// lstat does not follow links, so a symlink with a missing target counts as existing and its name
// as taken.
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Unlike Exists, this follows links, so a symlink to a folder serves as a folder.
bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT can mean a missing file or a missing folder, so the caller says which one to report.
// Errors not listed end as access denied.
int MapErrno(int e, int notFound) {
  switch (e) {
    case ENOENT:
      return notFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    default:
      return kDosAccessDenied;
  }
}

// Read-only for DOS: we cannot write it, or nobody may (so root sees it too).
bool IsReadOnly(const std::string& p, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return access(p.c_str(), W_OK) != 0;
}

uint8_t AttrOf(const std::string& path, std::string_view hostName, const struct stat& st) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
  if (S_ISREG(st.st_mode)) a |= kAttrArchive;
  // Hidden is judged by the host name's leading dot, so callers must pass the host name and not
  // the DOS one.
  if (!hostName.empty() && hostName[0] == '.') a |= kAttrHidden;
  if (IsReadOnly(path, st)) a |= kAttrReadOnly;
  return a;
}

// A packed DOS time as local host time.
time_t DosTimeToHost(uint32_t packed) {
  DosDateTime d = UnpackDosTime(packed);
  struct tm tm {};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  // -1 lets mktime find out itself whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

uint32_t HostTimeToDos(time_t t) {
  struct tm tm {};
  DosDateTime d;
  if (!localtime_r(&t, &tm)) return PackDosTime(d);
  // A DOS date counts years from 1980 in seven bits, so 1980 + 127 = 2107 is the last one. Earlier
  // times, or ones that cannot be converted, give the default date; later ones are held at the end
  // of the range, whose last two-second step is 58.
  int year = tm.tm_year + 1900;
  if (year < 1980) return PackDosTime(d);
  if (year > 2107) return PackDosTime({2107, 12, 31, 23, 59, 58});
  return PackDosTime({year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

// Makes a path absolute by its text alone: "/a/./b//../c" becomes "/a/c". Nothing need exist and
// symlinks stay as they are. Returns an empty string for an empty path, an embedded NUL or an
// unreadable working directory.
std::string NormalizeHost(std::string_view p) {
  if (p.empty() || p.find('\0') != std::string_view::npos) return {};
  std::string full;
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return {};
    full = cwd;
    full += '/';
  }
  full.append(p);
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    std::size_t s = rest.find('/');
    std::string_view part = rest.substr(0, s);
    rest = s == std::string_view::npos ? std::string_view() : rest.substr(s + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root stays at the root, as it does on the host.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string r;
  for (auto part : parts) {
    r += '/';
    r.append(part);
  }
  return r.empty() ? "/" : r;
}

// Works only for a path that exists; an empty result means that it could not be resolved. realpath
// allocates its result, so it is freed here after copying.
std::string RealPath(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string s = r;
  std::free(r);
  return s;
}

bool IsHostPrefix(const std::string& root, const std::string& p) {
  if (root == "/") return !p.empty() && p[0] == '/';
  // The match must end at a component: "/home/a" holds "/home/a/x" but not "/home/ab". The root
  // has its own case above, because its slash is already part of it.
  return p.compare(0, root.size(), root) == 0 && (p.size() == root.size() || p[root.size()] == '/');
}

// One target for the whole process, built at first use and empty until SetPrinterTarget is called.
std::string& PrinterTarget() {
  static std::string target;
  return target;
}

// While null, no faults are injected. The context is handed back to the hook unchanged.
IoFaultHook gIoFaultHook = nullptr;
void* gIoFaultContext = nullptr;

// Returns an errno value for the step to fail with, or 0 to let it go ahead.
int InjectedFault(IoStep step, const std::string& hostPath) {
  return gIoFaultHook ? gIoFaultHook(step, hostPath, gIoFaultContext) : 0;
}

// Searches the folders of PATH in order for a regular file we may execute, and returns its full
// path or an empty string. Empty PATH entries are skipped, so the working directory is not
// searched by way of them.
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    std::size_t s = rest.find(':');
    std::string dir(rest.substr(0, s));
    if (!dir.empty()) {
      std::string full = Join(dir, name);
      struct stat st;
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
        return full;
    }
    if (s == std::string_view::npos) return {};
    rest.remove_prefix(s + 1);
  }
}

// Writes everything; a printer whose reader has gone must not kill us with SIGPIPE.
bool WriteGuarded(int fd, const char* p, std::size_t n, bool guardPipe) {
  // A regular file raises no SIGPIPE, so it is spared the signal calls.
  if (!guardPipe) return WriteAll(fd, p, n);
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  // While blocked, a SIGPIPE raised by the write stays pending on this thread. It must be
  // collected before the old mask returns, or it would be delivered then; WriteAll's errno tells
  // whether there is one.
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool ok = WriteAll(fd, p, n);
  if (!ok && errno == EPIPE && !wasPending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

bool IsPrinterName(std::string_view p) {
  if (!p.empty() && p.back() == ':') p.remove_suffix(1);
  // Folder and drive are dropped, so "D:\WORK\lpt1" is the printer as well, while "LPT1.TXT"
  // remains a file.
  std::size_t s = p.find_last_of("\\/:");
  if (s != std::string_view::npos) p.remove_prefix(s + 1);
  return DosUpper(p) == "LPT1";
}

}  // namespace

// ---------------------------------------------------------------------------

struct Drive {
  bool mounted = false;
  std::string host;  // normalized
  // Left empty when it equals `host` or the folder could not be resolved; MatchMount skips empty
  // ones.
  std::string real;  // symlinks resolved, when it exists
  std::string label;
  // Empty at the root. Parse puts these in front of a path that does not begin with a slash.
  std::vector<std::string> cur;  // DOS names from the root
};

struct DosFs::Impl {
  Drive drives[26];
  // Letter of the current drive, or 0 when there is none, as after UnmountAll.
  char current = 0;
  // Keyed by host path. Mutable, because const lookups fill it.
  mutable std::unordered_map<std::string, std::shared_ptr<const NameTable>> cache;
  mutable HeldMap held;  // outlives the cache
  // The aliases of the whole run, shared with the programs above and below.
  mutable AliasShare share;

  // Takes in what other programs of the run have handed out since.
  void SyncShared() const {
    if (!share.Attached() || !share.Changed()) return;
    std::vector<SharedAlias> records;
    share.Read(records);
    if (records.empty()) return;
    HoldShared(held, records);
    // The cached tables were built without these aliases and may use one of them for a different
    // entry, so all are rebuilt on demand.
    cache.clear();
  }

  // Accepts either case and returns null for a non-letter as well as for an unmounted drive, so
  // callers need only one check.
  Drive* Get(char letter) {
    letter = DosUp(letter);
    if (letter < 'A' || letter > 'Z') return nullptr;
    Drive& d = drives[letter - 'A'];
    return d.mounted ? &d : nullptr;
  }
  const Drive* Get(char letter) const { return const_cast<Impl*>(this)->Get(letter); }

  // Tells a drive whose folder is gone or unreadable from a bad path on a good drive; the two get
  // different DOS errors.
  bool RootOk(char letter) const {
    const Drive* d = Get(letter);
    return d && IsDir(d->host) && access(d->host.c_str(), R_OK | X_OK) == 0;
  }

  // Returns the folder's table, from the cache when the folder is unchanged, or null with `err`
  // set to an errno value. The result is shared, so it stays valid for the caller whatever happens
  // to the cache.
  std::shared_ptr<const NameTable> Table(const std::string& dir, int& err) const {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      err = errno;
      return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
      err = ENOTDIR;
      return nullptr;
    }
    // Must come before the cache lookup, since it may clear the cache and would leave the iterator
    // dangling.
    SyncShared();
    auto it = cache.find(dir);
    if (it != cache.end()) {
      const NameTable& t = *it->second;
      // The identity check catches a path that now leads to another folder; size and both times
      // catch entries that came or went.
      if (!t.racy && t.dev == st.st_dev && t.ino == st.st_ino && t.size == st.st_size &&
          SameStamp(t.mtime, st.st_mtim) && SameStamp(t.ctime, st.st_ctim))
        return it->second;
    }
    std::vector<SharedAlias> handedOut;
    // The lock spans reading, building and appending, so two programs cannot give the same alias
    // to different entries. The second sync takes in what was added between the first one and the
    // lock.
    share.Lock();
    SyncShared();
    auto t = BuildTable(dir, st, held, err, share.Attached() ? &handedOut : nullptr);
    share.Append(handedOut);
    share.Unlock();
    if (!t) return nullptr;
    if (cache.size() >= kMaxTables) cache.clear();
    cache[dir] = t;
    return t;
  }

  // The host entry in `dir` whose DOS name is `comp`; falls back to an exact
  // host name so settings may name long folders.
  bool Lookup(const std::string& dir, const std::string& comp, std::string& host,
              std::string& dos) const {
    // Lookup ignores case by searching for the capitals. The shortcut below needs only an lstat
    // for a name found directly, which spares reading a large folder.
    std::string u = DosUpper(comp);
    // An existing all-capitals 8.3 name owns its DOS name, unless another
    // entry may hold it as an alias.
    if (IsValid83(u) && Exists(Join(dir, u)) && !WasAlias(dir, u)) {
      host = dos = u;
      return true;
    }
    int err = 0;
    auto t = Table(dir, err);
    if (t) {
      auto it = t->byDos.find(u);
      if (it != t->byDos.end()) {
        host = t->host[it->second];
        dos = u;
        return true;
      }
    }
    // "." and ".." exist in every host folder but are no entries here; Parse has already resolved
    // them.
    if (comp.empty() || comp == "." || comp == ".." || !Exists(Join(dir, comp))) return false;
    host = comp;
    const std::string* d = t ? t->DosOf(comp) : nullptr;
    // An entry that got no DOS name is shown under its host name in capitals.
    dos = d ? *d : u;
    return true;
  }

  // True when `name` was handed out as an alias in `dir`; the table then
  // knows whether that entry still holds it.
  bool WasAlias(const std::string& dir, const std::string& name) const {
    SyncShared();
    // Every alias holds a tilde, so most names are answered without a stat.
    if (held.empty() || name.find('~') == std::string::npos) return false;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return false;
    auto f = held.find(FolderId{st.st_dev, st.st_ino});
    return f != held.end() && f->second.given.count(name) != 0;
  }

  // The DOS name of host entry `name` in `dir`; empty when it has none.
  std::string DosNameOf(const std::string& dir, const std::string& name) const {
    // The same shortcut as in Lookup: a name already in 8.3 capitals is its own DOS name, unless
    // it was handed out as an alias in this folder.
    if (IsValid83(name) && DosUpper(name) == name && !WasAlias(dir, name)) return name;
    int err = 0;
    auto t = Table(dir, err);
    const std::string* d = t ? t->DosOf(name) : nullptr;
    return d ? *d : std::string();
  }

  // Splits a DOS path into its drive and the components from that drive's root.
  int Parse(std::string_view path, char& drive, std::vector<std::string>& comps) const {
    // Works on text and does not look at the host. With D: standing in A\B, "D:..\SRC\MAIN.C."
    // gives the components A, SRC and MAIN.C.
    if (path.find('\0') != std::string_view::npos) return kDosPathNotFound;
    drive = current;
    if (path.size() >= 2 && path[1] == ':') {
      drive = DosUp(path[0]);
      path.remove_prefix(2);
    }
    const Drive* d = Get(drive);
    if (!d) return kDosInvalidDrive;
    comps.clear();
    // Each drive has its own current folder, so "D:FILE" starts from D's, even when C is the
    // current drive.
    if (path.empty() || (path[0] != '\\' && path[0] != '/')) comps = d->cur;
    while (!path.empty()) {
      std::size_t s = path.find_first_of("\\/");
      std::string_view part = path.substr(0, s);
      path = s == std::string_view::npos ? std::string_view() : path.substr(s + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!comps.empty()) comps.pop_back();
        continue;
      }
      while (!part.empty() && part.back() == '.') part.remove_suffix(1);  // "NAME." is NAME
      // A component made of three or more dots has nothing left after the trimming and is refused.
      if (part.empty()) return kDosPathNotFound;
      comps.emplace_back(part);
    }
    return kDosOk;
  }

  // Host path of the components. With `create`, a missing last component is
  // kept as typed (its folder must exist). `dosNames` gets the canonical names.
  int Walk(char drive, const std::vector<std::string>& comps, bool create, std::string& host,
           std::vector<std::string>* dosNames) const {
    // The drive must come from a successful Parse, as it is not checked here again. `host` grows
    // by one component per step and is left partly built on an error.
    host = Get(drive)->host;
    std::string h, dn;
    for (std::size_t i = 0; i < comps.size(); ++i) {
      bool last = i + 1 == comps.size();
      if (Lookup(host, comps[i], h, dn)) {
        host = Join(host, h);
        if (dosNames) dosNames->push_back(dn);
        continue;
      }
      if (!last) return kDosPathNotFound;
      // A missing last name is "file not found" only if its folder is really there.
      if (!create) return IsDir(host) ? kDosFileNotFound : kDosPathNotFound;
      // Wildcards and control characters must not end up in a new host file name.
      for (char c : comps[i])
        if (c == '*' || c == '?' || static_cast<unsigned char>(c) < 0x20) return kDosPathNotFound;
      if (!IsDir(host)) return kDosPathNotFound;
      // The host file keeps the case as typed, while DOS callers see capitals.
      host = Join(host, comps[i]);
      if (dosNames) dosNames->push_back(DosUpper(comps[i]));
    }
    return kDosOk;
  }

  // For calls that need an existing entry: a missing last component is an error here, while
  // Resolve accepts it.
  int ResolveExisting(std::string_view path, std::string& host) const {
    char drive;
    std::vector<std::string> comps;
    int e = Parse(path, drive, comps);
    if (e) return e;
    return Walk(drive, comps, false, host, nullptr);
  }

  // The mount holding a normalized host path: longest prefix, then the current
  // drive, then the lowest letter.
  bool MatchMount(const std::string& p, char& letter, std::string& root) const {
    // With C on "/" and D on "/home", "/home/x" matches both, and D wins with 5 characters against
    // 1. On equal lengths the current drive replaces an earlier match; otherwise the lowest letter
    // stays.
    std::size_t best = 0;
    bool found = false;
    for (int i = 0; i < 26; ++i) {
      const Drive& d = drives[i];
      if (!d.mounted) continue;
      // Trying the resolved folder too lets a path match when the mount was given through a
      // symlink.
      for (const std::string* r : {&d.host, &d.real}) {
        if (r->empty() || !IsHostPrefix(*r, p)) continue;
        char l = static_cast<char>('A' + i);
        if (!found || r->size() > best || (r->size() == best && l == current)) {
          found = true;
          best = r->size();
          letter = l;
          root = *r;
        }
      }
    }
    return found;
  }

  // Drive and DOS names of a host path; `strict` requires every component to
  // exist with a DOS name.
  bool HostToNames(const std::string& hostPath, bool strict, char& letter,
                   std::vector<std::string>& names, std::string& host) const {
    std::string p = NormalizeHost(hostPath);
    if (p.empty()) return false;
    std::string root;
    if (!MatchMount(p, letter, root)) {
      // The path as written is under no mount, but it may lead into one through a symlink. This
      // works only if it exists.
      p = RealPath(p);
      if (p.empty() || !MatchMount(p, letter, root)) return false;
    }
    names.clear();
    host = root;
    // For the root only the one slash is cut. For other mounts the rest starts with a slash, and
    // the empty part that gives is skipped.
    std::string_view rest = std::string_view(p).substr(root == "/" ? 1 : root.size());
    while (!rest.empty()) {
      std::size_t s = rest.find('/');
      std::string part(rest.substr(0, s));
      rest = s == std::string_view::npos ? std::string_view() : rest.substr(s + 1);
      if (part.empty()) continue;
      std::string dn = DosNameOf(host, part);
      if (dn.empty()) {
        if (strict) return false;
        dn = DosUpper(part);
      }
      names.push_back(dn);
      // The next name is looked up in the real folder, so the host name is appended here and not
      // the DOS one.
      host = Join(host, part);
    }
    return true;
  }
};

// C starts on the host root, so every absolute host path has a drive until the mounts are changed.
DosFs::DosFs() : impl_(std::make_unique<Impl>()) {
  Mount('C', "/");
  impl_->current = 'C';
  // A program started by another of the run takes its aliases.
  if (impl_->share.AttachFromEnv()) impl_->SyncShared();
}

// The first call creates the share and publishes the aliases handed out so far, so that a program
// started with the returned environment entry sees the same names. Later calls only return the
// entry, as Table appends new aliases itself. Empty when the share cannot be created.
std::string DosFs::ShareAliases() {
  AliasShare& share = impl_->share;
  if (!share.Attached()) {
    if (!share.Create()) return {};
    std::vector<SharedAlias> all;
    for (const auto& [id, h] : impl_->held)
      for (const auto& e : h.byHost)
        all.push_back(
            {static_cast<uint64_t>(id.dev), static_cast<uint64_t>(id.ino), e.alias, e.host});
    share.Lock();
    share.Append(all);
    share.Unlock();
  }
  return share.EnvEntry();
}

DosFs::~DosFs() = default;

// Replaces whatever the letter held and puts it back at its root. The folder need not exist:
// RootOk reports that later as a drive that is not ready.
bool DosFs::Mount(char letter, const std::string& hostDir, const std::string& label) {
  letter = DosUp(letter);
  if (letter < 'A' || letter > 'Z') return false;
  std::string host = NormalizeHost(hostDir);
  if (host.empty()) return false;
  Drive& d = impl_->drives[letter - 'A'];
  d.mounted = true;
  d.host = host;
  d.real = RealPath(host);
  // When both are equal, MatchMount need not test the same prefix twice.
  if (d.real == d.host) d.real.clear();
  d.label.clear();
  for (char c : label) {
    // A DOS volume label has at most 11 characters; the rest is cut off.
    if (d.label.size() == 11) break;
    d.label += DosUp(c);
  }
  d.cur.clear();
  if (!impl_->current) impl_->current = letter;
  return true;
}

// `held` is kept on purpose, so a folder mounted again shows the same aliases. With no current
// drive left, the next Mount makes its own letter current.
void DosFs::UnmountAll() {
  for (Drive& d : impl_->drives) d = Drive();
  impl_->current = 0;
  impl_->cache.clear();
}

// Reads entries such as "D=/data|DATA; E=/src": a letter, a folder and an optional label after the
// bar, divided by semicolons. Later entries replace earlier ones for the same letter.
void DosFs::MountFromSetting(std::string_view setting) {
  while (!setting.empty()) {
    std::size_t s = setting.find(';');
    std::string_view entry = setting.substr(0, s);
    setting = s == std::string_view::npos ? std::string_view() : setting.substr(s + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    // The shortest entry is a letter, the equals sign and one character of path; anything else is
    // skipped without stopping the rest.
    if (entry.size() < 3 || entry[1] != '=') continue;
    std::string_view rest = entry.substr(2);
    std::size_t bar = rest.find('|');
    std::string label = bar == std::string_view::npos ? "" : std::string(rest.substr(bar + 1));
    Mount(entry[0], std::string(rest.substr(0, bar)), label);
  }
}

bool DosFs::DriveExists(char letter) const {
  return impl_->Get(letter) != nullptr;
}

char DosFs::CurrentDrive() const {
  return impl_->current;
}

bool DosFs::SetCurrentDrive(char letter) {
  if (!impl_->Get(letter)) return false;
  impl_->current = DosUp(letter);
  return true;
}

// A drive of 0 means the current one. The root comes out as "C:\" and a folder as "C:\A\B" without
// a closing backslash; an unmounted drive gives an empty string.
std::string DosFs::CurrentDir(char drive) const {
  if (!drive) drive = impl_->current;
  const Drive* d = impl_->Get(drive);
  if (!d) return {};
  std::string r(1, DosUp(drive));
  r += ":\\";
  for (std::size_t i = 0; i < d->cur.size(); ++i) {
    if (i) r += '\\';
    r += d->cur[i];
  }
  return r;
}

int DosFs::ChangeDir(std::string_view dosPath) {
  if (dosPath.empty()) return kDosPathNotFound;
  char drive;
  std::vector<std::string> comps;
  int e = impl_->Parse(dosPath, drive, comps);
  if (e) return e;
  // Checked before the walk, which would otherwise report a missing mount folder as a bad path.
  if (!impl_->RootOk(drive)) return kDosDriveNotReady;
  std::string host;
  std::vector<std::string> names;
  if (impl_->Walk(drive, comps, false, host, &names) != kDosOk || !IsDir(host))
    return kDosPathNotFound;
  // Nothing is changed until all checks have passed, so a failed call leaves drive and folder as
  // they were.
  impl_->Get(drive)->cur = std::move(names);
  impl_->current = drive;
  return kDosOk;
}

bool DosFs::ChangeDirHost(const std::string& hostPath) {
  char letter;
  std::vector<std::string> names;
  std::string host;
  // Strict, because `cur` may hold only names that Walk can find again later.
  if (!impl_->HostToNames(hostPath, true, letter, names, host) || !IsDir(host)) return false;
  impl_->Get(letter)->cur = std::move(names);
  impl_->current = letter;
  return true;
}

bool DosFs::Resolve(std::string_view dosPath, std::string& hostPath, int* error) const {
  char drive;
  std::vector<std::string> comps;
  int e = impl_->Parse(dosPath, drive, comps);
  // A missing last component is accepted so that new files can be named; success does not mean
  // that the file exists.
  if (!e) e = impl_->Walk(drive, comps, true, hostPath, nullptr);
  if (error) *error = e;
  return e == kDosOk;
}

std::string DosFs::HostToDos(const std::string& hostPath) const {
  char letter;
  std::vector<std::string> names;
  std::string host;
  // Not strict: a component without a DOS name, such as a file not yet created, appears in
  // capitals.
  if (!impl_->HostToNames(hostPath, false, letter, names, host)) return {};
  std::string r(1, letter);
  r += ":\\";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) r += '\\';
    r += names[i];
  }
  return r;
}

// Finds the first match and leaves the state for FindNext in `rec`. The state is dropped first, so
// after any failure FindNext has nothing to go on with.
int DosFs::FindFirst(std::string_view pattern, uint8_t attrMask, SearchRec& rec) {
  rec.state.reset();
  if (pattern.find('\0') != std::string_view::npos) return kDosPathNotFound;
  std::string_view rest = pattern;
  std::string folder;
  if (rest.size() >= 2 && rest[1] == ':') {
    folder = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  std::size_t sep = rest.find_last_of("\\/");
  std::string_view name = rest;
  if (sep != std::string_view::npos) {
    // The folder keeps its separator: "C:\*.TXT" splits into "C:\" and "*.TXT". Without it, "C:"
    // would mean that drive's current folder.
    folder.append(rest.substr(0, sep + 1));
    name = rest.substr(sep + 1);
  }
  char drive;
  std::vector<std::string> comps;
  if (impl_->Parse(folder, drive, comps) != kDosOk) return kDosPathNotFound;
  if (!impl_->RootOk(drive)) return kDosDriveNotReady;
  std::string host;
  if (impl_->Walk(drive, comps, false, host, nullptr) != kDosOk) return kDosPathNotFound;

  // A mask of exactly the volume bit asks for the label, which only the root has. No state is
  // stored, so FindNext then reports the end.
  if (attrMask == kAttrVolumeId) {
    const Drive* d = impl_->Get(drive);
    if (!comps.empty() || d->label.empty()) return kDosNoMoreFiles;
    std::string label = d->label;
    // The label is matched and returned like a file name: BACKUPDISK1 becomes BACKUPDI.SK1.
    if (label.size() > 8) label.insert(8, ".");
    if (!DosWildcardMatch(name, label)) return kDosNoMoreFiles;
    struct stat st;
    std::memset(rec.name, 0, sizeof rec.name);
    std::memcpy(rec.name, label.data(), label.size());
    rec.attr = kAttrVolumeId;
    rec.size = 0;
    rec.time = stat(host.c_str(), &st) == 0 ? HostTimeToDos(st.st_mtime) : PackDosTime({});
    return kDosOk;
  }

  int err = 0;
  auto table = impl_->Table(host, err);
  // A folder we may not read is not an empty one.
  if (!table) return err == EACCES || err == EPERM ? kDosAccessDenied : kDosPathNotFound;
  auto s = std::make_shared<SearchState>();
  s->table = std::move(table);
  s->folder = std::move(host);
  s->mask = attrMask;
  s->next = comps.empty() ? 0 : -2;  // subfolders list "." and ".." first
  // A pattern of dots alone is compared as it stands, since it names "." or ".." and no file in
  // the table.
  if (!name.empty() && name.find_first_not_of('.') == std::string_view::npos)
    s->literal = name;
  else if (name.empty())
    s->literal = "/";  // matches nothing
  else
    PatternToFcb(name, s->fcb);
  rec.state = std::move(s);
  return FindNext(rec);
}

// Walks the snapshot from the stored index and returns the first entry that passes both name and
// attributes. Names come from the snapshot, while size, time and attributes are read afresh.
int DosFs::FindNext(SearchRec& rec) {
  SearchState* s = rec.state.get();
  if (!s) return kDosNoMoreFiles;
  const NameTable& t = *s->table;
  std::string path;
  char fcb[11];
  while (true) {
    // Advanced before any test, so each `continue` goes on with the next entry.
    long i = s->next++;
    if (i >= static_cast<long>(t.host.size())) {
      // Dropping the state frees the table and makes further calls end at once.
      rec.state.reset();
      return kDosNoMoreFiles;
    }
    std::string_view name, hostName;
    if (i < 0) {
      name = hostName = i == -2 ? "." : "..";
      path = i == -2 ? s->folder : Join(s->folder, "..");
    } else {
      name = t.dos[i];
      if (name.empty()) continue;
      hostName = t.host[i];
      path = Join(s->folder, hostName);
    }
    if (!s->literal.empty()) {
      if (name != s->literal) continue;
    } else {
      NameToFcb(name, fcb);
      if (!FcbMatch(s->fcb, fcb)) continue;
    }
    struct stat st;
    // lstat steps in for a symlink without a target, which is still listed. An entry deleted since
    // the snapshot fails both and is passed over.
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
    uint8_t attr = i < 0 ? static_cast<uint8_t>(kAttrDirectory) : AttrOf(path, hostName, st);
    // Hidden, system and directory entries show up only if the mask asks for them: with a mask of
    // 0 a dot file is skipped. Read-only and archive never exclude an entry.
    if (attr & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~s->mask) continue;
    std::memset(rec.name, 0, sizeof rec.name);
    // One byte less than the field is copied at most, so the zeroes set before always end the
    // name.
    std::memcpy(rec.name, name.data(), std::min(name.size(), sizeof rec.name - 1));
    rec.attr = attr;
    rec.time = HostTimeToDos(st.st_mtime);
    rec.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    return kDosOk;
  }
}

std::string DosFs::VolumeLabel(char drive) const {
  const Drive* d = impl_->Get(drive ? drive : impl_->current);
  return d ? d->label : std::string();
}

int DosFs::GetAttr(std::string_view path, uint8_t& attr) const {
  std::string host;
  int e = impl_->ResolveExisting(path, host);
  if (e) return e;
  struct stat st;
  // A symlink with a missing target still has attributes of its own.
  if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0)
    return MapErrno(errno, kDosFileNotFound);
  std::size_t slash = host.rfind('/');
  attr = AttrOf(host, std::string_view(host).substr(slash + 1), st);
  return kDosOk;
}

int DosFs::SetAttr(std::string_view path, uint8_t attr) {
  std::string host;
  int e = impl_->ResolveExisting(path, host);
  if (e) return e;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return MapErrno(errno, kDosFileNotFound);
  if (!S_ISREG(st.st_mode)) return kDosOk;  // the host keeps no DOS bits on these
  // Only read-only can be kept, as write permission: 0664 becomes 0444 when it is set, and 0644
  // when it is cleared again, since only the owner's bit is given back. A file that already has
  // some write bit is left alone.
  mode_t mode = st.st_mode & 07777;
  mode_t want = mode;
  if (attr & kAttrReadOnly)
    want &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    want |= S_IWUSR;
  if (want != mode && chmod(host.c_str(), want) != 0) return MapErrno(errno, kDosFileNotFound);
  return kDosOk;
}

int DosFs::GetFileTime(std::string_view path, uint32_t& packed) const {
  std::string host;
  int e = impl_->ResolveExisting(path, host);
  if (e) return e;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return MapErrno(errno, kDosFileNotFound);
  packed = HostTimeToDos(st.st_mtime);
  return kDosOk;
}

int DosFs::SetFileTime(std::string_view path, uint32_t packed) {
  std::string host;
  int e = impl_->ResolveExisting(path, host);
  if (e) return e;
  time_t when = DosTimeToHost(packed);
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) return MapErrno(errno, kDosFileNotFound);
  return kDosOk;
}

int DosFs::Remove(std::string_view path) {
  std::string host;
  int e = impl_->ResolveExisting(path, host);
  if (e) return e;
  struct stat st;
  // unlink removes a symlink and not its target, so the link itself is examined. Its target's
  // permissions have no say, and a link leading nowhere can be removed too.
  if (lstat(host.c_str(), &st) != 0) return MapErrno(errno, kDosFileNotFound);
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (!S_ISLNK(st.st_mode) && IsReadOnly(host, st)) return kDosAccessDenied;
  if (int e = InjectedFault(kIoRemove, host)) return MapErrno(e, kDosFileNotFound);
  if (unlink(host.c_str()) != 0) return MapErrno(errno, kDosFileNotFound);
  return kDosOk;
}

int DosFs::Rename(std::string_view from, std::string_view to) {
  std::string src, dst;
  int e = impl_->ResolveExisting(from, src);
  if (e) return e;
  if (!Resolve(to, dst, &e)) return e;
  // The host's rename would silently replace an existing file, so a taken name is refused first.
  if (Exists(dst)) return kDosAccessDenied;
  if (rename(src.c_str(), dst.c_str()) != 0) return MapErrno(errno, kDosPathNotFound);
  return kDosOk;
}

// Compares device and inode, so two names for one file through hard links, symlinks or different
// drives count as the same. A path that cannot be resolved is never the same as another.
bool DosFs::SameFile(std::string_view a, std::string_view b) const {
  std::string ha, hb;
  if (impl_->ResolveExisting(a, ha) != kDosOk || impl_->ResolveExisting(b, hb) != kDosOk)
    return false;
  struct stat sa, sb;
  if (stat(ha.c_str(), &sa) != 0 || stat(hb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int64_t DosFs::DiskFree(char drive) const {
  const Drive* d = impl_->Get(drive ? drive : impl_->current);
  struct statvfs v;
  if (!d || statvfs(d->host.c_str(), &v) != 0) return -1;
  // f_bavail counts what an unprivileged user may still fill, without the blocks reserved for
  // root. The cap below keeps a huge value from turning negative; -1 means unknown.
  unsigned long long b = static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
  return static_cast<int64_t>(std::min<unsigned long long>(b, INT64_MAX));
}

int64_t DosFs::DiskSize(char drive) const {
  const Drive* d = impl_->Get(drive ? drive : impl_->current);
  struct statvfs v;
  if (!d || statvfs(d->host.c_str(), &v) != 0) return -1;
  unsigned long long b = static_cast<unsigned long long>(v.f_blocks) * v.f_frsize;
  return static_cast<int64_t>(std::min<unsigned long long>(b, INT64_MAX));
}

// Asks about the folder itself and not its drive's root, because another file system may be
// mounted below it. Both values stay -1 on failure.
void DosFs::DiskSpaceOf(std::string_view dosFolder, int64_t& freeBytes, int64_t& totalBytes) const {
  freeBytes = totalBytes = -1;
  std::string host;
  struct statvfs v;
  if (impl_->ResolveExisting(dosFolder, host) != kDosOk || statvfs(host.c_str(), &v) != 0) return;
  unsigned long long f = static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
  unsigned long long t = static_cast<unsigned long long>(v.f_blocks) * v.f_frsize;
  freeBytes = static_cast<int64_t>(std::min<unsigned long long>(f, INT64_MAX));
  totalBytes = static_cast<int64_t>(std::min<unsigned long long>(t, INT64_MAX));
}

// ---------------------------------------------------------------------------

void SetPrinterTarget(std::string_view hostPathOrDevice) {
  PrinterTarget() = std::string(hostPathOrDevice);
}

void SetIoFaultHook(IoFaultHook hook, void* context) {
  gIoFaultHook = hook;
  gIoFaultContext = context;
}

bool DosFile::Fault(int step) {
  // Printer output is exempt from injected faults.
  if (!gIoFaultHook || printer_) return false;
  int e = InjectedFault(static_cast<IoStep>(step), hostPath_);
  if (e == 0) return false;
  // Leaves the same traces as a real failure, errno and the lasting flag, so callers need no
  // separate path.
  errno = e;
  failed_ = true;
  return true;
}

// An open replacing write is committed here like by Close; Discard must be called first to abandon
// it.
DosFile::~DosFile() {
  if (IsOpen()) Close();
}

int DosFile::OpenPrinter() {
  const std::string& target = PrinterTarget();
  if (!target.empty()) {
    if (target.find('\0') != std::string::npos) return kDosAccessDenied;
    // Non-blocking so a FIFO without a reader fails instead of hanging.
    int fd = open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                  0666);
    if (fd < 0) return kDosAccessDenied;
    int fl = fcntl(fd, F_GETFL);
    // Later writes should wait for a busy device, so the flag serves the opening alone.
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    fd_ = fd;
    printer_ = true;
    return kDosOk;
  }
  std::string prog = FindProgram("lpr");
  if (prog.empty()) prog = FindProgram("lp");
  if (prog.empty()) return kDosAccessDenied;
  // The spooler must not draw on our screen.
  ChildSpec spec(prog, {prog.substr(prog.rfind('/') + 1)});
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return kDosAccessDenied;
  int nul = open("/dev/null", O_WRONLY | O_CLOEXEC);
  spec.SetFd(0, p[0]);
  spec.SetFd(1, nul);
  spec.SetFd(2, nul);
  pid_t pid = Spawn(spec, nullptr);
  if (nul >= 0) close(nul);
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return kDosAccessDenied;
  }
  // Only the child may hold the read end; otherwise its death would go unnoticed by our writes.
  close(p[0]);
  fd_ = p[1];
  // Holds the child's process id, which Close waits for.
  printerPipe_ = pid;
  printer_ = true;
  return kDosOk;
}

// Closes a file still open, resets all state and opens the new one. Reading, appending and
// updating use the file itself; replacing goes to a temporary file, so readers of the old file see
// no half-written contents.
int DosFile::Open(DosFs& fs, std::string_view dosPath, Mode mode) {
  if (IsOpen()) Close();
  mode_ = mode;
  failed_ = false;
  pos_ = end_ = 0;
  eof_ = false;
  finalPath_.clear();
  tempPath_.clear();
  hostPath_.clear();
  unwritten_ = 0;
  printer_ = false;
  printerPipe_ = -1;
  const bool reading = mode == kReadText || mode == kReadBlock;
  const bool replacing = mode == kWriteText || mode == kWriteBlock;

  // Comes before the path is resolved, so the printer's name never creates or opens a file.
  if (IsPrinterName(dosPath)) return reading ? kDosAccessDenied : OpenPrinter();

  std::string host;
  int err = 0;
  if (!fs.Resolve(dosPath, host, &err)) return err;
  struct stat st;
  bool exists = stat(host.c_str(), &st) == 0;
  // Folders, devices and FIFOs are refused; opening a FIFO could hang.
  if (exists && !S_ISREG(st.st_mode)) return kDosAccessDenied;
  hostPath_ = host;

  if (!replacing) {
    if (!exists) return kDosFileNotFound;
    if (!reading && IsReadOnly(host, st)) return kDosAccessDenied;
    int flags = reading ? O_RDONLY : mode == kAppendText ? (O_WRONLY | O_APPEND) : O_RDWR;
    int fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return MapErrno(errno, kDosFileNotFound);
    fd_ = fd;
    return kDosOk;
  }

  if (exists && IsReadOnly(host, st)) return kDosAccessDenied;
  std::string target = host;
  if (exists) {
    std::string real = RealPath(host);  // replace the file a symlink points at
    if (!real.empty()) target = real;
  }
  std::size_t slash = target.rfind('/');
  std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  // Creating the temporary file and renaming it both need write permission on the folder.
  if (access(dir.c_str(), W_OK) != 0) return kDosAccessDenied;
  // The cut keeps the temporary name within the usual limit of 255 bytes: a dot, 200 bytes and a
  // 10-byte suffix make 211.
  std::string base = target.substr(slash + 1, 200);
  static unsigned counter = 0;
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The mix only makes clashes rare; O_EXCL is what guarantees a new file. A clash leads to
    // another try, and any other error ends the loop.
    unsigned mix = static_cast<unsigned>(getpid()) * 2654435761u ^
                   static_cast<unsigned>(time(nullptr)) ^ (++counter * 40503u);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp%06x", mix & 0xFFFFFF);
    temp = dir + (dir == "/" ? "." : "/.") + base + suffix;
    // 0666 before the umask, as a plain create would give.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return kDosAccessDenied;
  if (exists) {
    // The new file takes the place of the old one, so it takes over its permissions and, where
    // allowed, its owner.
    fchmod(fd, st.st_mode & 07777);
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Not ours to give away; the copy stays ours.
    }
  }
  fd_ = fd;
  finalPath_ = target;
  tempPath_ = temp;
  hostPath_ = target;
  return kDosOk;
}

// Throws away the buffer and reads the next piece, so it may be called only when everything
// buffered is used up. False means the end or an error, and `failed_` tells them apart. Once set,
// `eof_` stops further reads.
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
  // Tells the end of the file from an empty line: false comes only when not one byte is left.
  if (pos_ >= end_ && !Fill()) return false;
  // A null buffer skips the line while still consuming it.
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
    // The whole run is passed even if only part of it fitted, so the rest of a long line does not
    // come back as the next one.
    pos_ += take;
    if (take == avail) continue;
    if (buf_[pos_++] == '\r') {
      // LF, CR and CR LF each end one line. When CR is the last buffered byte, more must be read
      // to see whether an LF belongs to it.
      if (pos_ >= end_) Fill();
      if (pos_ < end_ && buf_[pos_] == '\n') ++pos_;
    }
    break;
  }
  // A line that fills the buffer gets no terminator: with a `cap` of 80, 80 or more characters
  // give a `len` of 80. Callers must go by `len`.
  if (len < cap) buf[len] = '\0';
  return true;
}

bool DosFile::Eof() {
  if (fd_ < 0) return true;
  // May have to read ahead to know, but the bytes stay in the buffer for the next read.
  if (mode_ == kReadText || mode_ == kReadBlock) return pos_ >= end_ && !Fill();
  if (mode_ == kUpdateBlock) {
    off_t at = lseek(fd_, 0, SEEK_CUR);
    struct stat st;
    return at < 0 || fstat(fd_, &st) != 0 || at >= st.st_size;
  }
  return true;
}

bool DosFile::Flush() {
  // In the writing modes `pos_` counts the bytes waiting in the buffer.
  if (pos_ == 0) return !failed_;
  if (Fault(kIoWrite)) {
    pos_ = 0;
    return false;
  }
  bool ok = WriteGuarded(fd_, buf_, pos_, printer_);
  // The bytes are dropped even after a failure, so they are not written a second time.
  pos_ = 0;
  if (!ok) failed_ = true;
  return ok;
}

bool DosFile::Write(std::string_view bytes) {
  if (fd_ < 0 || mode_ == kReadText || mode_ == kReadBlock || failed_) return false;
  // Update mode bypasses the buffer, so reads and writes share the descriptor's one position.
  if (mode_ == kUpdateBlock) {
    if (Fault(kIoWrite) || !WriteAll(fd_, bytes.data(), bytes.size())) failed_ = true;
    return !failed_;
  }
  if (pos_ + bytes.size() > sizeof buf_) {
    // What is waiting must go first to keep the order. A piece at least as large as the buffer is
    // then written directly, without a copy.
    if (!Flush()) return false;
    if (bytes.size() >= sizeof buf_) {
      if (Fault(kIoWrite) || !WriteGuarded(fd_, bytes.data(), bytes.size(), printer_))
        failed_ = true;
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
  // ReadLine may have read ahead of what it returned; those bytes come first, so both calls can be
  // mixed.
  if (mode_ != kUpdateBlock && pos_ < end_) {
    got = std::min(n, end_ - pos_);
    std::memcpy(out, buf_ + pos_, got);
    pos_ += got;
  }
  while (got < n) {
    // Bytes already delivered are reported before the error, which `failed_` keeps. Fewer bytes
    // than asked for without an error mean the end of the file.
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
  // In the reading modes `pos_` is a reading position and must not be added to the size.
  bool buffered = mode_ == kWriteText || mode_ == kAppendText || mode_ == kWriteBlock;
  return static_cast<int64_t>(S_ISREG(st.st_mode) ? st.st_size : 0) +
         static_cast<int64_t>(buffered ? pos_ : 0);
}

// A large replacing write goes to the disk while it is being written, so the
// wait for it at the end is short.
void DosFile::StartWriteback(std::size_t justWritten) {
  constexpr int64_t kKickBytes = 8 << 20;
  // Pieces are saved up until they reach 8 MiB: of three writes of 3 MiB each, the third starts
  // the transfer for all 9 MiB.
  unwritten_ += static_cast<int64_t>(justWritten);
  if (unwritten_ < kKickBytes) return;
  off_t end = lseek(fd_, 0, SEEK_CUR);
  // Only starts the transfer and does not wait for it, so Sync is still needed to have the data on
  // the disk.
  if (end >= unwritten_) sync_file_range(fd_, end - unwritten_, unwritten_, SYNC_FILE_RANGE_WRITE);
  unwritten_ = 0;
}

// Only for replacing writes. Called before Close, it puts the data on the disk before the rename
// makes it visible under the final name.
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
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = DosTimeToHost(packed);
  times[1].tv_nsec = 0;
  // The time is set on the open file, so it stays with it through the rename in Close.
  return futimens(fd_, times) == 0;
}

void DosFile::Discard() {
  if (fd_ < 0) return;
  failed_ = true;  // so Close leaves the old file in place
  Close();
}

// The order matters: flush, close, wait for the spooler, and rename last, when everything before
// has succeeded. True means that the data arrived under its final name or was accepted by the
// spooler.
bool DosFile::Close() {
  if (fd_ < 0) return false;
  bool writing = mode_ == kWriteText || mode_ == kAppendText || mode_ == kWriteBlock;
  bool ok = writing ? Flush() : true;
  ok = ok && !failed_;
  // Some file systems report a write error only on closing, so this counts before the rename.
  if (close(fd_) != 0) ok = false;
  fd_ = -1;
  if (printerPipe_ > 0) {
    // The descriptor is closed by now; the spooler reads until the pipe ends, and waiting earlier
    // would block both sides.
    int status = WaitFor(printerPipe_);
    // A wait that fails tells nothing against the print.
    if (status >= 0 && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) ok = false;
    printerPipe_ = -1;
  }
  if (!tempPath_.empty()) {
    if (ok && Fault(kIoCommit)) ok = false;
    // rename replaces the target in one step, so others see either the old file or the complete
    // new one. On failure the temporary file is removed and the old one stays.
    if (!ok || rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
      unlink(tempPath_.c_str());
      ok = false;
    }
    tempPath_.clear();
    finalPath_.clear();
  }
  // Cleared so that the object can be opened again without traces of this file.
  printer_ = false;
  pos_ = end_ = 0;
  eof_ = false;
  failed_ = false;
  return ok;
}

}  // namespace plat
