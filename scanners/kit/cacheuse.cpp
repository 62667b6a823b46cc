#include "scanners/kit/cacheuse.h"

#include <cstdlib>

#include "scanners/kit/texts.h"

namespace scankit {

namespace {

// In the order of CacheMsg.
const TextPair kTexts[] = {
    {"Cached verdicts     : %s (clean cache %s)", "Verdicts en cache   : %s (cache %s)"},
    {"Cached verdicts     : none, %s", "Verdicts en cache   : aucun, %s"},
    {"Clean cache made again (%s): every file is scanned.",
     "Cache refait (%s) : chaque fichier est analysé."},
    {"Clean, from cache   : %lu", "Sains, du cache     : %lu"},
    {"Clean cache not used further: %s", "Cache abandonné : %s"},
    {"switched off (/nocache)", "désactivé (/nocache)"},
    {"the ClamAV daemon keeps its own", "le démon ClamAV a le sien"},
    {"the engine does not say what decides its verdicts",
     "le moteur ne dit pas ce qui fonde ses verdicts"},
};

}  // namespace

const char* CacheText(CacheMsg id, bool french) {
  return TextOf(kTexts, id, french);
}

CacheUse OpenCache(bool switchOff, bool settingOff, bool daemon,
                   const engine::ContentScanner& engine, bool french) {
  CacheUse use;
  if (switchOff) {
    use.whyNot = CacheText(CacheMsg::kNoSwitch, french);
    return use;
  }
  if (daemon) {
    use.whyNot = CacheText(CacheMsg::kDaemon, french);
    return use;
  }
  const std::string terms = engine.VerdictTerms();
  if (terms.empty()) {
    use.whyNot = CacheText(CacheMsg::kNoTerms, french);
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
