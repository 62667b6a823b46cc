// The engine a run scans with, chosen before the run starts: a ClamAV
// daemon when KESTRANE_CLAMD or the settings file beside the program names
// one, else libclamav with the databases this machine has.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scanners/engine/engine.h"

namespace engine {

struct Request {
  std::string programFolder;  // the settings file and the own database are here
  // The /ext databases: as the user named them, and their host path
  // (empty when there is no readable file of that name).
  struct Extra {
    std::string named, host;
  };
  std::vector<Extra> extDatabases;
  bool unpackExecutables = true;  // not /nlz
  EngineLimits limits;
  bool limitsGiven = false;  // one of /max... was given
  bool french = false;
  int workers = 1;  // files scanned at once: room the engine's folder needs
  // Shows a text while the engine loads; called with "" when it is done.
  std::function<void(const std::string&)> busy;
};

struct Opened {
  std::unique_ptr<ContentScanner> engine;  // null: `error` says why
  std::string error;                       // a line for the user
  bool cacheOff = false;                   // the settings file says `cache = off`
};

Opened Open(const Request& request);

}  // namespace engine
