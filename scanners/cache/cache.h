// The clean-result cache: one SQLite file per user that remembers the
// contents the engine checked completely and found clean, so a later run of
// SCAN or CLEAN (or several at once) skips them. A row is the SHA-256 of the
// contents bound to the "terms" of the run (engine version, the exact
// database set, the scan options and limits): other terms find nothing.
// The store is private to its user; a damaged, foreign or unreadable store
// is rebuilt empty, never read as it is.
#pragma once
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace scancache {

using Digest = std::array<uint8_t, 32>;

// Where the store lives, or why there is none. KESTRANE_SCAN_CACHE decides
// first ("off", "no" or "0": none; a path: that file), then the settings
// file's `cache` value (off: none), then $XDG_CACHE_HOME/kestrane, then
// $HOME/.cache/kestrane.
struct Place {
  bool use = false;
  std::string path;
  std::string whyNot;  // when !use: "switched off", "no home folder"
};
Place FindPlace(const char* envValue, bool settingOff, const char* xdgCacheHome, const char* home);

// The store's file name inside its folder.
inline constexpr const char* kFileName = "SCANCACH.DB";

class CleanCache {
 public:
  static constexpr int kLayout = 1;
  // Terms in use at once that keep their rows; older ones are pruned.
  static constexpr int kKeepTerms = 4;

  enum class OpenStatus { kOpened, kRebuilt, kFailed };

  CleanCache() = default;
  ~CleanCache();
  CleanCache(const CleanCache&) = delete;
  CleanCache& operator=(const CleanCache&) = delete;

  // terms: everything that decides a verdict, as text. kRebuilt: the store
  // was damaged or not private and starts empty (`message` says why);
  // kFailed: no cache for this run (`message` says why).
  OpenStatus Open(const std::string& path, const std::string& terms, std::string& message);
  bool IsOpen() const { return db_ != nullptr; }

  // Whether contents with this digest were found clean under the terms.
  // Safe from several threads.
  bool Knows(const Digest& contents);
  // Remembers contents found clean; written in batches. Safe from several threads.
  void Remember(const Digest& contents);
  // Writes what is remembered; called at the end of a run.
  void Flush();
  void Close();

  // Set when the store broke during the run (it is then left alone).
  std::string Trouble() const;

 private:
  enum class Attempt;
  Attempt OpenFound(const struct stat& st, std::string& why);
  // The steps of OpenFound.
  Attempt CheckFile(const struct stat& st, std::string& why) const;
  Attempt Connect(std::string& why);
  Attempt CheckLayout(std::string& why);
  Attempt Prepare(std::string& why);
  Attempt TakeTerms(std::string& why);
  Attempt Failed(int rc, std::string& why);
  Digest Key(const Digest& contents) const;
  bool FlushLocked();
  void Broke(const char* what);
  bool Exec(const char* sql);
  void Drop();          // closes the connection, forgets what is pending
  void RemoveIfSame();  // removes the store if its name still leads to ours

  mutable std::mutex lock_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  Digest terms_{};
  int64_t gen_ = 0;
  std::vector<Digest> pending_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string trouble_;
};

// SHA-256 of a block of bytes.
Digest DigestBytes(const void* data, std::size_t size);

}  // namespace scancache
