// How a run of SCAN or CLEAN uses the clean cache: whether it may (the
// /nocache switch, KESTRANE_SCAN_CACHE, the settings file, the engine), the
// store opened for it, and why not.
#pragma once
#include <memory>
#include <string>

#include "scanners/cache/cache.h"
#include "scanners/engine/engine.h"

namespace scankit {

// Columns the count takes in the report header, filled in at the end.
inline constexpr int kCachedCountWidth = 10;

struct CacheUse {
  std::unique_ptr<scancache::CleanCache> cache;  // null: not used
  std::string path;
  std::string whyNot;   // when not used
  std::string rebuilt;  // when the store was made again, why
};

// switchOff: /nocache; settingOff: the settings file's `cache = off`;
// daemon: a ClamAV daemon scans (it keeps a cache of its own).
CacheUse OpenCache(bool switchOff, bool settingOff, bool daemon,
                   const engine::ContentScanner& engine, bool french);

}  // namespace scankit
