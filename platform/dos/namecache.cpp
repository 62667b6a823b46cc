#include "platform/dos/namecache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>

#include "platform/dos/dosfs_host.h"
#include "platform/dos/dosnames.h"

namespace plat {

using dosfs_internal::HeldAliases;
using dosfs_internal::HeldMap;
using dosfs_internal::LowerDosName;
using dosfs_internal::NameTable;
using dosfs_internal::OwnDosName;

namespace {

// The index of kept entry `hostName`; null when it is not kept.
const uint32_t* FindHost(const NameTable& t, std::string_view hostName) {
  auto it = std::lower_bound(t.sorted.begin(), t.sorted.end(), hostName,
                             [&](uint32_t i, std::string_view n) { return t.Host(i) < n; });
  return it == t.sorted.end() || t.Host(*it) != hostName ? nullptr : &*it;
}

std::size_t HashOf(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

}  // namespace

void NameTable::Add(std::string_view hostName) {
  at.push_back(static_cast<uint32_t>(names.size()));
  names.append(hostName);
  names.push_back('\0');
}

void NameTable::Truncate(std::size_t count) {
  if (count >= at.size()) return;
  names.resize(at[count]);
  at.resize(count);
}

bool NameTable::Claim(std::string_view name, uint32_t i) {
  // One name an entry: a third of the slots stay free, so probes end.
  if (dos[i][0] != '\0' || name.empty() || name.size() >= dos[i].size() || byDos.empty())
    return false;
  const std::size_t mask = byDos.size() - 1;
  for (std::size_t s = HashOf(name) & mask;; s = (s + 1) & mask) {
    if (byDos[s] == 0) {
      byDos[s] = i + 1;
      name.copy(dos[i].data(), name.size());
      dos[i][name.size()] = '\0';
      return true;
    }
    if (Dos(byDos[s] - 1) == name) return false;
  }
}

long NameTable::FindDos(std::string_view name) const {
  if (name.empty() || byDos.empty()) return -1;
  const std::size_t mask = byDos.size() - 1;
  for (std::size_t s = HashOf(name) & mask; byDos[s] != 0; s = (s + 1) & mask)
    if (Dos(byDos[s] - 1) == name) return static_cast<long>(byDos[s] - 1);
  return -1;
}

std::string_view NameTable::DosOf(std::string_view hostName) const {
  const uint32_t* i = FindHost(*this, hostName);
  return i ? Dos(*i) : std::string_view();
}

bool NameTable::Keeps(std::string_view hostName) const {
  return FindHost(*this, hostName) != nullptr;
}

bool NameTable::SameStamps(const struct stat& st) const {
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return dev == st.st_dev && ino == st.st_ino && size == st.st_size && same(mtime, st.st_mtim) &&
         same(ctime, st.st_ctim);
}

namespace {

// What a host name's spelling in capitals is to it, in one look at each byte
// (it is asked for every entry of a folder read).
enum class Spelling {
  kOther,     // no 8.3 name, a '~' in it, or letters of both cases
  kCapitals,  // an 8.3 name as it stands
  kLower,     // an 8.3 name once its letters are capitals
};

// The bytes DOS allows in a name besides letters and digits.
constexpr std::array<bool, 256> MakeMarks() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("!#$%&'()-@^_`{}")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kMarks = MakeMarks();

Spelling SpellingOf(std::string_view h) {
  if (h.empty() || h.size() > 12) return Spelling::kOther;
  std::size_t dot = std::string_view::npos;
  bool upper = false, lower = false;
  for (std::size_t i = 0; i < h.size(); ++i) {
    char c = h[i];
    if (c == '.') {
      if (dot != std::string_view::npos) return Spelling::kOther;
      dot = i;
    } else if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if ((c < '0' || c > '9') && !kMarks[static_cast<unsigned char>(c)]) {
      return Spelling::kOther;  // '~' too
    }
  }
  const std::size_t base = dot == std::string_view::npos ? h.size() : dot;
  const std::size_t ext = dot == std::string_view::npos ? 1 : h.size() - dot - 1;
  if (base == 0 || base > 8 || ext == 0 || ext > 3) return Spelling::kOther;
  if (!lower) return Spelling::kCapitals;
  return upper ? Spelling::kOther : Spelling::kLower;
}

}  // namespace

bool dosfs_internal::OwnDosName(std::string_view host) {
  return SpellingOf(host) == Spelling::kCapitals;
}

bool dosfs_internal::LowerDosName(std::string_view host) {
  return SpellingOf(host) == Spelling::kLower;
}

namespace {

constexpr std::size_t kMaxTables = 64;

bool ByHost(const HeldAliases::Entry& a, const HeldAliases::Entry& b) {
  return a.host < b.host;
}

// Adds stored records to `h`. A prefix shared when the folder was first named
// is kept under a name no entry can have: "/" and the prefix.
void HoldRecords(HeldAliases& h, std::vector<StoredAlias>& records) {
  std::string prefix, ext;
  for (StoredAlias& r : records) {
    if (r.alias.empty() || r.host.empty()) continue;
    if (r.alias[0] == '/') {
      h.ambiguous.push_back(r.alias.substr(1));
      continue;
    }
    if (!h.given.insert(r.alias).second) continue;
    AliasParts(r.host, prefix, ext);
    uint32_t& next = h.next[prefix];
    next = std::max(next, AliasNumber(r.alias) + 1);
    h.byHost.push_back({std::move(r.host), std::move(r.alias)});
  }
  std::stable_sort(h.byHost.begin(), h.byHost.end(), ByHost);
}

long long Nanos(const timespec& t) {
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A change within the timestamp granularity after the build would leave the
// stamps unchanged; such tables are rebuilt on next use. Whole-second stamps
// hint at a coarse file system.
bool IsRacy(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  long long changed = std::max(Nanos(st.st_mtim), Nanos(st.st_ctim));
  bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  long long slack = coarse ? 3000000000LL : 100000000LL;
  return changed + slack >= Nanos(now);
}

// True when any change from now on moves the stamps: the clock the stamps
// are taken from (the coarse one, which lags the exact clock on a busy
// machine) has gone past them by more than their granularity.
bool IsSettled(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  long long changed = std::max(Nanos(st.st_mtim), Nanos(st.st_ctim));
  bool whole = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  return Nanos(now) > changed + (whole ? 3000000000LL : 1000000LL);
}

// A few lookups settle whether an entry left out is contested by another
// spelling of it; past this many the table keeps every entry instead.
constexpr std::size_t kMaxSpellingChecks = 64;

bool Present(int dirFd, const std::string& name) {
  struct stat st;
  return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The entries a pass left out, as far as the spelling checks need them.
struct LeftOut {
  std::size_t own = 0, lower = 0;
  std::vector<std::string> ownSeen, lowerSeen;  // the first kMaxSpellingChecks of each
};

// True when an entry left out may share its DOS spelling with another entry
// ("readme.txt" beside "README.TXT" or "Readme.txt"), which a table without
// it could not name right. Such spellings differ in case only, so a look for
// the other spelling settles it; in a folder that ignores case the look finds
// the entry itself, and the folder is named whole.
bool Contested(int dirFd, const NameTable& kept, const LeftOut& left) {
  if (left.own > 0 && left.lower > 0) {
    if (left.own <= kMaxSpellingChecks) {
      for (const std::string& o : left.ownSeen) {
        std::string l = DosLower(o);
        if (l != o && Present(dirFd, l)) return true;
      }
    } else if (left.lower <= kMaxSpellingChecks) {
      for (const std::string& l : left.lowerSeen)
        if (Present(dirFd, DosUpper(l))) return true;
    } else {
      return true;
    }
  }
  std::size_t checks = 0;
  for (std::size_t i = 0; i < kept.Count(); ++i) {
    std::string u = DosUpper(kept.Host(i));
    // An alias or a long name is no spelling of an entry left out.
    if (!IsValid83(u) || u.find('~') != std::string::npos) continue;
    if (++checks > kMaxSpellingChecks) return true;
    if (left.own > 0 && Present(dirFd, u)) return true;
    if (left.lower > 0 && Present(dirFd, DosLower(u))) return true;
  }
  return false;
}

// One pass over the folder (no "." or ".."); false with `err` when it cannot
// be read. Entries named by their own spelling in capitals are kept only when
// `complete` (else counted in `left`); `contested` tells when one of them may
// not be.
bool ReadEntries(const std::string& dir, bool complete, NameTable& t, LeftOut& left,
                 bool& contested, int& err) {
  alignas(8) char buf[32768];  // an eighth of the calls of the reader's own
  FolderReader d(dir, buf, sizeof buf);
  if (!d.Ok()) {
    err = d.Error();
    return false;
  }
  left = LeftOut();
  contested = false;
  while (const char* n = d.Next()) {
    Spelling kind = complete ? Spelling::kOther : SpellingOf(n);
    if (kind == Spelling::kCapitals) {
      if (++left.own <= kMaxSpellingChecks) left.ownSeen.emplace_back(n);
    } else if (kind == Spelling::kLower) {
      if (++left.lower <= kMaxSpellingChecks) left.lowerSeen.emplace_back(n);
    } else {
      t.Add(n);
    }
  }
  if (left.own + left.lower > 0) contested = Contested(d.Fd(), t, left);
  return true;
}

// The folder's host entries, none named yet; `lowerLeft` counts the entries
// in lower case left out.
std::shared_ptr<NameTable> ReadFolder(const std::string& dir, const struct stat& st, int& err,
                                      bool complete, std::size_t& lowerLeft) {
  const bool racy = IsRacy(st), settled = IsSettled(st);
  auto t = std::make_shared<NameTable>();
  bool contested = false;
  LeftOut left;
  if (!ReadEntries(dir, complete, *t, left, contested, err)) return nullptr;
  if (contested) {
    // Named from every entry instead.
    t->Truncate(0);
    if (!ReadEntries(dir, true, *t, left, contested, err)) return nullptr;
    complete = true;
  }
  // Nothing left out: the table is whole.
  complete = complete || left.own + left.lower == 0;
  lowerLeft = left.lower;
  t->dev = st.st_dev;
  t->ino = st.st_ino;
  t->mtime = st.st_mtim;
  t->ctime = st.st_ctim;
  t->size = st.st_size;
  t->racy = racy;
  t->settled = settled;
  t->complete = complete;
  return t;
}

// Entries in lower case that keep an alias once given are kept, to be named
// by it; false when there were none.
bool TakeBackHeld(NameTable& t, const std::string& dir, const HeldAliases& kept) {
  bool taken = false;
  for (const HeldAliases::Entry& e : kept.byHost) {
    if (!LowerDosName(e.host) || !Exists(Join(dir, e.host))) continue;
    t.Add(e.host);
    taken = true;
  }
  return taken;
}

// Sorts the kept entries, none named yet.
void Index(NameTable& t) {
  const std::size_t count = t.Count();
  t.dos.assign(count, {});
  t.sorted.resize(count);
  for (std::size_t i = 0; i < count; ++i) t.sorted[i] = static_cast<uint32_t>(i);
  std::sort(t.sorted.begin(), t.sorted.end(),
            [&](uint32_t a, uint32_t b) { return t.Host(a) < t.Host(b); });
  // A third of the slots or more stay free: probes stay short.
  std::size_t slots = 16;
  while (slots < count + count / 2) slots *= 2;
  t.byDos.assign(count ? slots : 0, 0);
}

// Aliases already handed out keep their entries ahead of any other claim.
void KeepHeld(NameTable& t, const HeldAliases& kept) {
  auto m = kept.byHost.begin(), end = kept.byHost.end();
  for (uint32_t i : t.sorted) {
    while (m != end && m->host < t.Host(i)) ++m;
    if (m == end) break;
    if (m->host == t.Host(i)) t.Claim(m->alias, i);
  }
}

// Real 8.3 names next: the first in byte order keeps a contested name. A
// host name spelling an alias once given elsewhere gets an alias itself: the
// old alias names nothing now, not this newcomer.
void NameReal83(NameTable& t, const HeldAliases* kept) {
  for (uint32_t i : t.sorted) {
    if (!t.Dos(i).empty()) continue;
    std::string u = DosUpper(t.Host(i));
    if (!IsValid83(u)) continue;
    if (kept && u.find('~') != std::string::npos && kept->given.count(u)) continue;
    t.Claim(u, i);
  }
}

// What one build hands out.
struct Handout {
  std::unordered_map<std::string, uint32_t> nextNumber;  // per alias prefix
  std::vector<HeldAliases::Entry> added;                 // in host-name order
};

// Names entry `i` with the first free alias from number `n` on; false when
// the numbers run out (the entry then stays unnamed).
bool GiveAlias(NameTable& t, uint32_t i, const std::string& prefix, const std::string& ext,
               uint32_t& n, const HeldAliases* kept) {
  for (;; ++n) {
    std::string num = "~" + std::to_string(n);
    if (num.size() > 8) return false;
    std::string alias = prefix.substr(0, std::min(prefix.size(), 8 - num.size())) + num;
    if (!ext.empty()) alias += "." + ext;
    if (kept && kept->given.count(alias)) continue;  // its entry has gone: never reused
    if (t.Claim(alias, i)) {
      ++n;
      return true;
    }
  }
}

// "~n" aliases for the entries still unnamed. Going on from the last number
// handed out keeps the naming linear. In a folder the store names for the
// first time, the numbering is the one a run used to make, so names saved
// then keep working where they can.
void HandOutAliases(NameTable& t, const HeldAliases& kept, Handout& out) {
  std::string prefix, ext;
  const bool first = kept.given.empty() && kept.ambiguous.empty();
  std::unordered_map<std::string, uint32_t> count;
  if (first) {
    for (uint32_t i : t.sorted) {
      if (!t.Dos(i).empty()) continue;
      AliasParts(t.Host(i), prefix, ext);
      ++count[prefix];
    }
  }
  for (uint32_t i : t.sorted) {
    if (!t.Dos(i).empty()) continue;
    AliasParts(t.Host(i), prefix, ext);
    uint32_t& n = out.nextNumber[prefix];
    if (n == 0) {
      n = 1;
      if (auto p = kept.next.find(prefix); p != kept.next.end()) n = p->second;
      // Noted for the upgrade of saved paths: an older name with this
      // prefix could have meant any of these entries.
      if (first && count[prefix] > 1) out.added.push_back({"/" + prefix, "/" + prefix});
    }
    if (GiveAlias(t, i, prefix, ext, n, &kept))
      out.added.push_back({std::string(t.Host(i)), std::string(t.Dos(i))});
  }
}

// Holds what a build handed out.
void Hold(HeldAliases& kept, Handout& out) {
  std::vector<StoredAlias> records;
  records.reserve(out.added.size());
  for (auto& a : out.added) records.push_back({std::move(a.host), std::move(a.alias)});
  HoldRecords(kept, records);
}

// Names every entry of `t` afresh.
void Assign(NameTable& t, const HeldAliases& kept, Handout& out) {
  std::fill(t.byDos.begin(), t.byDos.end(), 0);
  std::fill(t.dos.begin(), t.dos.end(), std::array<char, 13>{});
  out = Handout();
  KeepHeld(t, kept);
  NameReal83(t, &kept);
  HandOutAliases(t, kept, out);
}

std::string RealFolder(const std::string& dir) {
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return dir;
  std::string r(real);
  free(real);
  return r;
}

}  // namespace

void NameCache::JoinRun() {
  // A run whose maker could not use the user's table shares its own.
  if (!store_.IsOpen() && share_.Join(store_)) storeVersion_ = store_.Version();
}

NameStore& NameCache::Store() {
  if (!store_.IsOpen()) {
    if (!store_.OpenUser()) store_.OpenMemory();
    storeVersion_ = store_.Version();
  }
  return store_;
}

HeldAliases NameCache::Load(const std::string& key) {
  HeldAliases h;
  std::vector<StoredAlias> records;
  NameStore& store = Store();
  if (!store.Load(key, records) && store.Damaged()) {
    // Found damaged while in use: begun anew, as at opening.
    store.Rollback();
    records.clear();
    if (store.Rebuild())
      held_.clear();
    else
      store.OpenMemory();
    storeVersion_ = store.Version();
    store.Load(key, records);
  }
  HoldRecords(h, records);
  return h;
}

HeldAliases& NameCache::Held(const std::string& key) {
  NameStore& store = Store();
  uint64_t v = store.Version();
  if (v != storeVersion_) {
    // Another program wrote: what this one holds is read again.
    storeVersion_ = v;
    held_.clear();
  }
  auto it = held_.find(key);
  if (it == held_.end()) it = held_.emplace(key, Load(key)).first;
  return it->second;
}

std::shared_ptr<const NameTable> NameCache::Build(const std::string& dir, const struct stat& st,
                                                  int& err, bool complete) {
  std::size_t lowerLeft = 0;
  std::shared_ptr<NameTable> t = ReadFolder(dir, st, err, complete, lowerLeft);
  if (!t) return nullptr;
  // Entries that are their own DOS names are never given an alias, so a
  // folder of only these needs no store.
  bool allOwn = lowerLeft == 0;
  for (std::size_t i = 0; allOwn && i < t->Count(); ++i) allOwn = OwnDosName(t->Host(i));
  if (allOwn) {
    Index(*t);
    NameReal83(*t, nullptr);
    return t;
  }
  const std::string key = RealFolder(dir);
  HeldAliases* kept = &Held(key);
  const std::size_t read = t->Count();
  if (lowerLeft > 0) TakeBackHeld(*t, dir, *kept);
  Index(*t);
  Handout out;
  Assign(*t, *kept, out);
  if (out.added.empty()) return t;
  // Written under the store's lock, after reading again what others wrote
  // since: two programs never give one alias to two entries.
  NameStore& store = Store();
  if (store.Begin()) {
    HeldAliases now = Load(key);
    kept = &held_[key];  // loading may have begun a damaged table anew
    if (now.given.size() != kept->given.size() || now.ambiguous.size() != kept->ambiguous.size()) {
      *kept = std::move(now);
      if (lowerLeft > 0) {
        t->Truncate(read);
        TakeBackHeld(*t, dir, *kept);
        Index(*t);
      }
      Assign(*t, *kept, out);
    }
    std::vector<StoredAlias> records;
    records.reserve(out.added.size());
    for (const auto& a : out.added) records.push_back({a.host, a.alias});
    if (!store.Add(key, records) || !store.Commit()) store.Rollback();
    // Our own write is no news.
    storeVersion_ = store.Version();
  }
  Hold(*kept, out);
  return t;
}

std::shared_ptr<const NameTable> NameCache::Cached(const std::string& dir, const struct stat& st,
                                                   bool complete) const {
  auto it = tables_.find(dir);
  if (it == tables_.end()) return nullptr;
  const NameTable& t = *it->second;
  if ((complete && !t.complete) || t.racy || !t.SameStamps(st)) return nullptr;
  return it->second;
}

std::shared_ptr<const NameTable> NameCache::Table(const std::string& dir, int& err, bool complete) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    err = errno;
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    return nullptr;
  }
  if (auto t = Cached(dir, st, complete)) return t;
  auto t = Build(dir, st, err, complete);
  if (!t) return nullptr;
  if (tables_.size() >= kMaxTables) tables_.clear();
  tables_[dir] = t;
  return t;
}

bool NameCache::Lookup(const std::string& dir, const std::string& comp, std::string& host,
                       std::string& dos) {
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
    if (long i = t->FindDos(u); i >= 0) {
      host = t->Host(static_cast<std::size_t>(i));
      dos = u;
      return true;
    }
    // The spelling in lower case, when the table left it out, has this name.
    std::string lower = DosLower(u);
    if (LowerDosName(lower) && t->LeftOut(lower) && Exists(Join(dir, lower))) {
      host = std::move(lower);
      dos = u;
      return true;
    }
  }
  if (comp.empty() || comp == "." || comp == ".." || !Exists(Join(dir, comp))) return false;
  // An alias whose entry is gone names nothing, even a host name spelling it.
  if (IsValid83(u) && WasAlias(dir, u)) return false;
  host = comp;
  std::string_view d = t ? t->DosOf(comp) : std::string_view();
  dos = d.empty() ? u : std::string(d);
  return true;
}

bool NameCache::WasAlias(const std::string& dir, const std::string& name) {
  if (name.find('~') == std::string::npos) return false;
  return Held(RealFolder(dir)).given.count(name) != 0;
}

bool NameCache::Uncertain(const std::string& dir, const std::string& comp) {
  std::string u = DosUpper(comp);
  std::size_t tilde = u.rfind('~');
  if (tilde == std::string::npos || AliasNumber(u) == 0) return false;
  std::string_view prefix = std::string_view(u).substr(0, tilde);
  for (const std::string& p : Held(RealFolder(dir)).ambiguous)
    if (std::string_view(p).substr(0, prefix.size()) == prefix) return true;
  return false;
}

std::string NameCache::DosNameOf(const std::string& dir, const std::string& name) {
  if (IsValid83(name) && DosUpper(name) == name && !WasAlias(dir, name)) return name;
  int err = 0;
  auto t = Table(dir, err);
  if (!t) return {};
  if (std::string_view d = t->DosOf(name); !d.empty()) return std::string(d);
  if (t->LeftOut(name) && Exists(Join(dir, name))) return DosUpper(name);
  return {};
}

int64_t NameCache::NamesKeptSince() {
  return Store().Began();
}

std::string NameCache::ShareAliases() {
  NameStore& store = Store();
  if (!share_.Attached() && store.Path() == ":memory:" && !share_.Create(store)) return {};
  return share_.EnvEntry();
}

}  // namespace plat
