// The short-name cache of the drive namespace: the DOS names of each host
// folder (real 8.3 names and "~n" aliases for the rest), built from one
// readdir pass and kept while the folder is unchanged. It is its own piece
// because of what it promises: an alias, once handed out, stays with its host
// name in every program and every later run (through namestore.*) and is
// never given to another entry, even after its entry is gone.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dos/aliasshare.h"
#include "platform/dos/dosnames.h"
#include "platform/dos/namestore.h"

namespace plat {

namespace dosfs_internal {

// The "~n" aliases a folder has handed out.
struct HeldAliases {
  struct Entry {
    std::string host, alias;
  };
  // Sorted by host name, so a rebuild meets them in one merge pass.
  std::vector<Entry> byHost;
  std::unordered_set<std::string> given;           // every alias handed out, never freed
  std::unordered_map<std::string, uint32_t> next;  // per alias prefix: where numbering goes on
  // Prefixes several entries shared when the folder was first named.
  std::vector<std::string> ambiguous;
};

// By the folder's real host path, so every path leading to it sees the same
// aliases.
using HeldMap = std::unordered_map<std::string, HeldAliases>;

// A host name that is its own DOS name whatever else the folder holds: an
// 8.3 name in capitals without '~' (no alias can spell it, and it sorts
// before every other spelling of it).
bool OwnDosName(std::string_view host);
// A host name in lower case that spells an 8.3 name without '~'
// ("readme.txt"): its DOS name is that spelling in capitals, unless another
// spelling of it sorts first or it keeps an alias once given.
bool LowerDosName(std::string_view host);

// The DOS names of one host folder. Aliases are numbered in sorted host-name
// order so they do not depend on readdir order; the aliases already handed
// out stay with their entries. A table that is not `complete` leaves out the
// entries named by their own spelling in capitals: those that are their own
// DOS names, and those in lower case that no other spelling contests and that
// keep no alias. A folder of 100,000 such files costs nothing to keep.
struct NameTable {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  off_t size = 0;
  bool racy = false;      // changed too close to the build to trust the timestamps
  bool settled = false;   // changed long enough before it that any later change moves them
  bool complete = false;  // every entry is kept
  // The kept entries in readdir order, packed: a folder of 100,000 costs a
  // few bytes over its names, not an allocation for each.
  std::string names;                      // host names, each ended by '\0'
  std::vector<uint32_t> at;               // where each begins in `names`
  std::vector<std::array<char, 13>> dos;  // per entry, '\0'-ended; empty when it got no name
  std::vector<uint32_t> sorted;           // entry indices in byte order of their host names
  std::vector<uint32_t> byDos;            // open addressing by DOS name: entry index + 1, 0 free

  std::size_t Count() const { return at.size(); }
  std::string_view Host(std::size_t i) const {
    std::size_t end = i + 1 < at.size() ? at[i + 1] : names.size();
    return std::string_view(names).substr(at[i], end - at[i] - 1);
  }
  std::string_view Dos(std::size_t i) const { return dos[i].data(); }
  void Add(std::string_view hostName);
  void Truncate(std::size_t count);  // keeps the first `count` entries
  // Names entry `i` (unnamed) `name` unless another entry has that name.
  bool Claim(std::string_view name, uint32_t i);
  // The entry named `name`; -1 when none is.
  long FindDos(std::string_view name) const;

  // The DOS name of a kept entry; empty when it has none or is not kept.
  std::string_view DosOf(std::string_view hostName) const;
  bool Keeps(std::string_view hostName) const;
  // True when host entry `hostName`, there when the table was read, was left
  // out: its DOS name is its own spelling in capitals.
  bool LeftOut(std::string_view hostName) const {
    return !complete && (OwnDosName(hostName) || LowerDosName(hostName)) && !Keeps(hostName);
  }
  // True while the folder's stamps are those it was read with.
  bool SameStamps(const struct stat& st) const;
};

}  // namespace dosfs_internal

class NameCache {
 public:
  using NameTable = dosfs_internal::NameTable;

  // The names of host folder `dir`; null with `err` (an errno) when it cannot
  // be read. `complete` asks for every entry, also those that are their own
  // DOS names.
  std::shared_ptr<const NameTable> Table(const std::string& dir, int& err, bool complete = false);
  // The host entry in `dir` whose DOS name is `comp`; falls back to an exact
  // host name so settings may name long folders. `dos` gets its DOS name.
  bool Lookup(const std::string& dir, const std::string& comp, std::string& host, std::string& dos);
  // The DOS name of host entry `name` in `dir`; empty when it has none.
  std::string DosNameOf(const std::string& dir, const std::string& name);
  // True when `comp` is an alias once given in `dir` (its entry gone when
  // the name was not found).
  bool Retired(const std::string& dir, const std::string& comp) {
    std::string u = DosUpper(comp);
    return IsValid83(u) && WasAlias(dir, u);
  }
  // True when `comp` is an alias of folder `dir` that a name saved before
  // the folder's aliases were kept could have meant for another entry.
  bool Uncertain(const std::string& dir, const std::string& comp);
  // When the table of kept aliases began (seconds since the epoch).
  int64_t NamesKeptSince();

  // Forgets the tables (the aliases handed out stay held).
  void Clear() { tables_.clear(); }

  // Joins the run's own table when the environment names one.
  void JoinRun();
  // The environment entry a child needs to share this run's aliases; empty
  // when the child finds them in the user's table by itself.
  std::string ShareAliases();

 private:
  // True when `name` was handed out as an alias in `dir`; the table then
  // knows whether that entry still holds it.
  bool WasAlias(const std::string& dir, const std::string& name);
  std::shared_ptr<const NameTable> Cached(const std::string& dir, const struct stat& st,
                                          bool complete) const;
  std::shared_ptr<const NameTable> Build(const std::string& dir, const struct stat& st, int& err,
                                         bool complete);
  // The table the aliases are kept in: the run's when the environment names
  // one of ours, else the user's, else one in memory for this program alone.
  NameStore& Store();
  // The aliases of folder `key`, from the store when others may have added.
  dosfs_internal::HeldAliases& Held(const std::string& key);
  dosfs_internal::HeldAliases Load(const std::string& key);

  std::unordered_map<std::string, std::shared_ptr<const NameTable>> tables_;
  dosfs_internal::HeldMap held_;  // outlives the tables
  NameStore store_;
  uint64_t storeVersion_ = 0;
  AliasShare share_;  // when the user's table cannot be used: the run's
};

}  // namespace plat
