#include "platform/dos/namecache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/dos/dosfs_host.h"
#include "platform/dos/dosnames.h"

namespace plat {

using dosfs_internal::FolderId;
using dosfs_internal::HeldAliases;
using dosfs_internal::HeldMap;
using dosfs_internal::NameTable;

const std::string* NameTable::DosOf(std::string_view hostName) const {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), hostName,
                             [&](uint32_t i, std::string_view n) { return host[i] < n; });
  if (it == sorted.end() || host[*it] != hostName || dos[*it].empty()) return nullptr;
  return &dos[*it];
}

namespace {

constexpr std::size_t kMaxTables = 64;

bool ByHost(const HeldAliases::Entry& a, const HeldAliases::Entry& b) {
  return a.host < b.host;
}

// Takes aliases other programs of the run handed out into `held`.
void HoldShared(HeldMap& held, const std::vector<SharedAlias>& records) {
  std::unordered_set<HeldAliases*> touched;
  std::string prefix, ext;
  for (const SharedAlias& r : records) {
    if (r.alias.empty() || r.host.empty()) continue;
    HeldAliases& h = held[FolderId{static_cast<dev_t>(r.dev), static_cast<ino_t>(r.ino)}];
    if (!h.given.insert(r.alias).second) continue;  // known already
    h.byHost.push_back({r.host, r.alias});
    touched.insert(&h);
    AliasParts(r.host, prefix, ext);
    uint32_t& next = h.next[prefix];
    next = std::max(next, AliasNumber(r.alias) + 1);
  }
  for (HeldAliases* h : touched) std::stable_sort(h->byHost.begin(), h->byHost.end(), ByHost);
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

// The folder's host entries (no "." or ".."), none named yet.
std::shared_ptr<NameTable> ReadFolder(const std::string& dir, const struct stat& st, int& err) {
  const bool racy = IsRacy(st);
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
  t->racy = racy;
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

// Real 8.3 names next: the first in byte order keeps a contested name.
void NameReal83(NameTable& t) {
  for (uint32_t i : t.sorted) {
    if (!t.dos[i].empty()) continue;
    std::string u = DosUpper(t.host[i]);
    if (IsValid83(u) && t.byDos.emplace(u, i).second) t.dos[i] = std::move(u);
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
// handed out keeps the rebuild linear.
void HandOutAliases(NameTable& t, const HeldAliases* kept, Handout& out) {
  std::string prefix, ext;
  for (uint32_t i : t.sorted) {
    if (!t.dos[i].empty()) continue;
    AliasParts(t.host[i], prefix, ext);
    uint32_t& n = out.nextNumber[prefix];
    if (n == 0) {
      n = 1;
      if (kept)
        if (auto p = kept->next.find(prefix); p != kept->next.end()) n = p->second;
    }
    if (GiveAlias(t, i, prefix, ext, n, kept)) out.added.push_back({t.host[i], t.dos[i]});
  }
}

// Holds what a build handed out for the rest of the run.
void Hold(HeldAliases& kept, Handout& out) {
  kept.given.reserve(kept.given.size() + out.added.size());
  for (const auto& a : out.added) kept.given.insert(a.alias);
  std::vector<HeldAliases::Entry>& old = kept.byHost;
  if (old.empty()) {
    old = std::move(out.added);
  } else {
    std::vector<HeldAliases::Entry> merged;
    merged.reserve(old.size() + out.added.size());
    std::merge(std::make_move_iterator(old.begin()), std::make_move_iterator(old.end()),
               std::make_move_iterator(out.added.begin()), std::make_move_iterator(out.added.end()),
               std::back_inserter(merged), ByHost);
    old = std::move(merged);
  }
  for (const auto& [p, n] : out.nextNumber) kept.next[p] = n;
}

SharedAlias Record(const FolderId& id, const HeldAliases::Entry& e) {
  return {static_cast<uint64_t>(id.dev), static_cast<uint64_t>(id.ino), e.alias, e.host};
}

// `handedOut` (when given) gets the aliases handed out by this build.
std::shared_ptr<const NameTable> BuildTable(const std::string& dir, const struct stat& st,
                                            HeldMap& held, int& err,
                                            std::vector<SharedAlias>* handedOut) {
  std::shared_ptr<NameTable> t = ReadFolder(dir, st, err);
  if (!t) return nullptr;
  const FolderId id{st.st_dev, st.st_ino};
  auto h = held.find(id);
  const HeldAliases* kept = h == held.end() ? nullptr : &h->second;
  if (kept) KeepHeld(*t, *kept);
  NameReal83(*t);
  Handout out;
  HandOutAliases(*t, kept, out);
  if (!out.added.empty()) {
    if (handedOut)
      for (const auto& a : out.added) handedOut->push_back(Record(id, a));
    Hold(held[id], out);
  }
  return t;
}

}  // namespace

void NameCache::SyncShared() {
  if (!share_.Attached() || !share_.Changed()) return;
  std::vector<SharedAlias> records;
  share_.Read(records);
  if (records.empty()) return;
  HoldShared(held_, records);
  tables_.clear();
}

std::shared_ptr<const NameTable> NameCache::Cached(const std::string& dir,
                                                   const struct stat& st) const {
  auto it = tables_.find(dir);
  if (it == tables_.end()) return nullptr;
  const NameTable& t = *it->second;
  if (t.racy || t.dev != st.st_dev || t.ino != st.st_ino || t.size != st.st_size ||
      !SameStamp(t.mtime, st.st_mtim) || !SameStamp(t.ctime, st.st_ctim))
    return nullptr;
  return it->second;
}

std::shared_ptr<const NameTable> NameCache::Table(const std::string& dir, int& err) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    err = errno;
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    return nullptr;
  }
  SyncShared();
  if (auto t = Cached(dir, st)) return t;
  std::vector<SharedAlias> handedOut;
  share_.Lock();
  SyncShared();
  auto t = BuildTable(dir, st, held_, err, share_.Attached() ? &handedOut : nullptr);
  share_.Append(handedOut);
  share_.Unlock();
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
  host = comp;
  const std::string* d = t ? t->DosOf(comp) : nullptr;
  dos = d ? *d : u;
  return true;
}

bool NameCache::WasAlias(const std::string& dir, const std::string& name) {
  SyncShared();
  if (held_.empty() || name.find('~') == std::string::npos) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  auto f = held_.find(FolderId{st.st_dev, st.st_ino});
  return f != held_.end() && f->second.given.count(name) != 0;
}

std::string NameCache::DosNameOf(const std::string& dir, const std::string& name) {
  if (IsValid83(name) && DosUpper(name) == name && !WasAlias(dir, name)) return name;
  int err = 0;
  auto t = Table(dir, err);
  const std::string* d = t ? t->DosOf(name) : nullptr;
  return d ? *d : std::string();
}

void NameCache::JoinRun() {
  if (share_.AttachFromEnv()) SyncShared();
}

std::string NameCache::ShareAliases() {
  if (!share_.Attached()) {
    if (!share_.Create()) return {};
    std::vector<SharedAlias> all;
    for (const auto& [id, h] : held_)
      for (const auto& e : h.byHost) all.push_back(Record(id, e));
    share_.Lock();
    share_.Append(all);
    share_.Unlock();
  }
  return share_.EnvEntry();
}

}  // namespace plat
