#include "platform/dos/namecache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/dos/dosfs_host.h"
#include "platform/dos/dosnames.h"

namespace plat {

using dosfs_internal::HeldAliases;
using dosfs_internal::HeldMap;
using dosfs_internal::NameTable;
using dosfs_internal::OwnDosName;

const std::string* NameTable::DosOf(std::string_view hostName) const {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), hostName,
                             [&](uint32_t i, std::string_view n) { return host[i] < n; });
  if (it == sorted.end() || host[*it] != hostName || dos[*it].empty()) return nullptr;
  return &dos[*it];
}

bool dosfs_internal::OwnDosName(std::string_view host) {
  return IsValid83(host) && host.find('~') == std::string_view::npos;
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

bool SameStamp(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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

// A few lookups settle whether a kept entry is another spelling of one left
// out; past this many the table keeps every entry instead.
constexpr std::size_t kMaxSpellingChecks = 64;

// One pass over the folder (no "." or ".."); false with `err` when it cannot
// be read. Entries that are their own DOS names are kept only when
// `complete` (else counted in `left`); `contested` tells when a kept entry
// may be another spelling of one left out ("readme.txt" beside
// "README.TXT"), which a table without it could not name right.
bool ReadEntries(const std::string& dir, bool complete, std::vector<std::string>& host,
                 std::size_t& left, bool& contested, int& err) {
  FolderReader d(dir);
  if (!d.Ok()) {
    err = d.Error();
    return false;
  }
  contested = false;
  left = 0;
  while (const char* n = d.Next()) {
    if (complete || !OwnDosName(n))
      host.emplace_back(n);
    else
      ++left;
  }
  if (left == 0 || host.empty()) return true;
  if (host.size() > kMaxSpellingChecks) {
    contested = true;
    return true;
  }
  struct stat other;
  for (const std::string& h : host) {
    std::string u = DosUpper(h);
    if (OwnDosName(u) && fstatat(d.Fd(), u.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0) {
      contested = true;
      break;
    }
  }
  return true;
}

// The folder's host entries, none named yet.
std::shared_ptr<NameTable> ReadFolder(const std::string& dir, const struct stat& st, int& err,
                                      bool complete) {
  const bool racy = IsRacy(st);
  auto t = std::make_shared<NameTable>();
  bool contested = false;
  std::size_t left = 0;
  if (!ReadEntries(dir, complete, t->host, left, contested, err)) return nullptr;
  if (contested) {
    // Named from every entry instead (also a folder that ignores case).
    t->host.clear();
    if (!ReadEntries(dir, true, t->host, left, contested, err)) return nullptr;
    complete = true;
  }
  // Nothing left out: the table is whole.
  complete = complete || left == 0;
  t->dev = st.st_dev;
  t->ino = st.st_ino;
  t->mtime = st.st_mtim;
  t->ctime = st.st_ctim;
  t->size = st.st_size;
  t->racy = racy;
  t->complete = complete;

  const std::size_t count = t->host.size();
  t->dos.resize(count);
  t->sorted.resize(count);
  for (std::size_t i = 0; i < count; ++i) t->sorted[i] = static_cast<uint32_t>(i);
  std::sort(t->sorted.begin(), t->sorted.end(),
            [&](uint32_t a, uint32_t b) { return t->host[a] < t->host[b]; });
  t->byDos.reserve(count);
  return t;
}

// Aliases already handed out keep their entries ahead of any other claim.
void KeepHeld(NameTable& t, const HeldAliases& kept) {
  auto m = kept.byHost.begin(), end = kept.byHost.end();
  for (uint32_t i : t.sorted) {
    while (m != end && m->host < t.host[i]) ++m;
    if (m == end) break;
    if (m->host == t.host[i] && t.byDos.emplace(m->alias, i).second) t.dos[i] = m->alias;
  }
}

// Real 8.3 names next: the first in byte order keeps a contested name. A
// host name spelling an alias once given elsewhere gets an alias itself: the
// old alias names nothing now, not this newcomer.
void NameReal83(NameTable& t, const HeldAliases* kept) {
  for (uint32_t i : t.sorted) {
    if (!t.dos[i].empty()) continue;
    std::string u = DosUpper(t.host[i]);
    if (!IsValid83(u)) continue;
    if (kept && u.find('~') != std::string::npos && kept->given.count(u)) continue;
    if (t.byDos.emplace(u, i).second) t.dos[i] = std::move(u);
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
    if (t.byDos.emplace(alias, i).second) {
      t.dos[i] = std::move(alias);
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
      if (!t.dos[i].empty()) continue;
      AliasParts(t.host[i], prefix, ext);
      ++count[prefix];
    }
  }
  for (uint32_t i : t.sorted) {
    if (!t.dos[i].empty()) continue;
    AliasParts(t.host[i], prefix, ext);
    uint32_t& n = out.nextNumber[prefix];
    if (n == 0) {
      n = 1;
      if (auto p = kept.next.find(prefix); p != kept.next.end()) n = p->second;
      // Noted for the upgrade of saved paths: an older name with this
      // prefix could have meant any of these entries.
      if (first && count[prefix] > 1) out.added.push_back({"/" + prefix, "/" + prefix});
    }
    if (GiveAlias(t, i, prefix, ext, n, &kept)) out.added.push_back({t.host[i], t.dos[i]});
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
  t.byDos.clear();
  for (std::string& d : t.dos) d.clear();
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
  std::shared_ptr<NameTable> t = ReadFolder(dir, st, err, complete);
  if (!t) return nullptr;
  // Entries that are their own DOS names are never given an alias, so a
  // folder of only these needs no store.
  if (std::all_of(t->host.begin(), t->host.end(),
                  [](const std::string& h) { return OwnDosName(h); })) {
    NameReal83(*t, nullptr);
    return t;
  }
  const std::string key = RealFolder(dir);
  HeldAliases* kept = &Held(key);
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
  if ((complete && !t.complete) || t.racy || t.dev != st.st_dev || t.ino != st.st_ino ||
      t.size != st.st_size || !SameStamp(t.mtime, st.st_mtim) || !SameStamp(t.ctime, st.st_ctim))
    return nullptr;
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
    auto it = t->byDos.find(u);
    if (it != t->byDos.end()) {
      host = t->host[it->second];
      dos = u;
      return true;
    }
  }
  if (comp.empty() || comp == "." || comp == ".." || !Exists(Join(dir, comp))) return false;
  // An alias whose entry is gone names nothing, even a host name spelling it.
  if (IsValid83(u) && WasAlias(dir, u)) return false;
  host = comp;
  const std::string* d = t ? t->DosOf(comp) : nullptr;
  dos = d ? *d : u;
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
  const std::string* d = t ? t->DosOf(name) : nullptr;
  return d ? *d : std::string();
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
