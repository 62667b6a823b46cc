/*
 * Decides whether a run may use the clean cache and opens its store. The checks run in order, and
 * the first obstacle returns with `whyNot` set and `cache` null, so the user gets a single reason.
 */
#include "scanners/kit/cacheuse.h"

#include <cstdlib>

#include "scanners/kit/texts.h"

namespace scankit {

CacheUse OpenCache(bool switchOff, bool settingOff, bool daemon,
                   const engine::ContentScanner& engine, bool french) {
  CacheUse use;
  if (switchOff) {
    use.whyNot = Text(Msg::kCacheNoSwitch, french);
    return use;
  }
  if (daemon) {
    use.whyNot = Text(Msg::kCacheDaemon, french);
    return use;
  }
  // The store is opened under these terms, so an engine that gives none goes without a cache.
  const std::string terms = engine.VerdictTerms();
  if (terms.empty()) {
    use.whyNot = Text(Msg::kCacheNoTerms, french);
    return use;
  }
  scancache::Place place = scancache::FindPlace(std::getenv("KESTRANE_SCAN_CACHE"), settingOff,
                                                std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
  if (!place.use) {
    use.whyNot = place.whyNot;
    return use;
  }
  auto cache = std::make_unique<scancache::CleanCache>();
  std::string message;
  switch (cache->Open(place.path, terms, message)) {
    case scancache::CleanCache::OpenStatus::kFailed:
      use.whyNot = place.path + ": " + message;
      return use;
    // A rebuilt store is still used; its message goes to `rebuilt`, not `whyNot`.
    case scancache::CleanCache::OpenStatus::kRebuilt:
      use.rebuilt = message;
      break;
    case scancache::CleanCache::OpenStatus::kOpened:
      break;
  }
  use.cache = std::move(cache);
  use.path = place.path;
  return use;
}

}  // namespace scankit
