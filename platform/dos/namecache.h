// The short-name cache of the drive namespace: the DOS names of each host
// folder (real 8.3 names and "~n" aliases for the rest), built from one
// readdir pass and kept while the folder is unchanged. It is its own piece
// because of what it promises: an alias, once handed out, stays with its host
// name for the whole run (in every program of it, through aliasshare.*) and
// is never given to another entry, even after its entry is gone.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dos/aliasshare.h"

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
};

// A folder by identity, so every host path leading to it sees the same aliases.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};
struct FolderIdHash {
  std::size_t operator()(const FolderId& f) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(f.ino) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<uint64_t>(f.dev));
  }
};
using HeldMap = std::unordered_map<FolderId, HeldAliases, FolderIdHash>;

// The DOS names of one host folder. The first table numbers aliases in sorted
// host-name order so they do not depend on readdir order; later ones keep the
// aliases already handed out.
struct NameTable {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  off_t size = 0;
  bool racy = false;              // changed too close to the build to trust the timestamps
  std::vector<std::string> host;  // readdir order
  std::vector<std::string> dos;   // per host entry; empty when it got no name
  std::vector<uint32_t> sorted;   // host indices in byte order
  std::unordered_map<std::string, uint32_t> byDos;

  const std::string* DosOf(std::string_view hostName) const;
};

}  // namespace dosfs_internal

class NameCache {
 public:
  using NameTable = dosfs_internal::NameTable;

  // The names of host folder `dir`; null with `err` (an errno) when it cannot
  // be read.
  std::shared_ptr<const NameTable> Table(const std::string& dir, int& err);
  // The host entry in `dir` whose DOS name is `comp`; falls back to an exact
  // host name so settings may name long folders. `dos` gets its DOS name.
  bool Lookup(const std::string& dir, const std::string& comp, std::string& host, std::string& dos);
  // The DOS name of host entry `name` in `dir`; empty when it has none.
  std::string DosNameOf(const std::string& dir, const std::string& name);
  // Forgets the tables (the aliases handed out stay held).
  void Clear() { tables_.clear(); }

  // Joins the run's shared aliases when the environment names them.
  void JoinRun();
  // The environment entry a child needs to share this run's aliases; empty
  // when they cannot be shared.
  std::string ShareAliases();

 private:
  // True when `name` was handed out as an alias in `dir`; the table then
  // knows whether that entry still holds it.
  bool WasAlias(const std::string& dir, const std::string& name);
  // Takes in what other programs of the run have handed out since.
  void SyncShared();
  std::shared_ptr<const NameTable> Cached(const std::string& dir, const struct stat& st) const;

  std::unordered_map<std::string, std::shared_ptr<const NameTable>> tables_;
  dosfs_internal::HeldMap held_;  // outlives the tables
  AliasShare share_;              // the aliases of the whole run
};

}  // namespace plat
