/*
 * Gets a run its scanning engine, or one error line in the user's language. Open asks for the
 * daemon settings first: an error there ends the opening, otherwise the request goes either to
 * ThroughDaemon or to Embedded. Both fill the same Opened result, in which a null engine comes
 * with an error text.
 */
#include "scanners/engine/open.h"

#include <cstdint>
#include <cstdlib>

#include "scanners/base/text.h"
#include "scanners/clamd/clamd.h"
#include "scanners/engine/daemon_engine.h"
#include "scanners/engine/database.h"
#include "scanners/engine/enginetemp.h"
#include "scanners/engine/texts.h"
#include "scanners/engine/workers.h"

namespace engine {

namespace {

using scanbase::Format;

Opened ThroughDaemon(const Request& r, const clamd::Settings& settings) {
  Opened out;
  // True when the user asked for something other than the defaults; unpackExecutables starts out
  // true, so it counts when it is off.
  const bool runSettings = !r.unpackExecutables || !r.extDatabases.empty() || r.limitsGiven;
  std::string error;
  out.engine = DaemonScanner::Connect(settings, runSettings, error);
  if (!out.engine)
    out.error = Format(DaemonText(DaemonMsg::kNotAnswering, r.french), error.c_str());
  return out;
}

Opened Embedded(const Request& r) {
  Opened out;
  std::vector<std::string> ext;
  for (const Request::Extra& e : r.extDatabases) {
    // One extra database without a host path ends the opening before anything is loaded.
    if (e.host.empty()) {
      out.error = Format(EngineText(EngineMsg::kExtNotFound, r.french), e.named.c_str());
      return out;
    }
    ext.push_back(e.host);
  }
  EngineOptions options;
  options.databases = ChooseDatabases(MachinePlaces(ext, r.programFolder));
  options.unpackExecutables = r.unpackExecutables;
  options.limits = r.limits;
  if (options.databases.empty()) {
    out.error = EngineText(EngineMsg::kNoDatabase, r.french);
    return out;
  }
  // Room for what every worker's file may unpack at once: the engine reads
  // no more than its scan size limit of one file, unpacked files included.
  const std::uint64_t room =
      r.limits.maxScanSize * static_cast<std::uint64_t>(r.workers < 1 ? 1 : r.workers);
  // With a maxScanSize of 100 MiB and 4 workers, room is 400 MiB; a worker count under 1 counts as
  // 1.
  const std::string base = TempBase(room);
  // What killed runs of ours left behind goes first, wherever it is.
  for (const std::string& place : TempPlaces()) SweepDeadRunTempDirs(place);
  std::string error;
  options.tempDir = MakeRunTempDir(base, error);
  if (options.tempDir.empty()) {
    out.error = Format(EngineText(EngineMsg::kTempFailed, r.french), error.c_str());
    return out;
  }
  options.removeTempDir = true;
  if (r.busy) r.busy(EngineText(EngineMsg::kLoading, r.french));
  // Loading comes before forking so that the worker processes share the loaded signatures. A
  // failed load gives null, which InWorkerProcesses hands straight back for the check below.
  out.engine = InWorkerProcesses(LoadClamEngine(options, error), r.workers);
  if (r.busy) r.busy("");
  if (!out.engine)
    out.error = Format(EngineText(EngineMsg::kDatabaseBroken, r.french), error.c_str());
  return out;
}

}  // namespace

Opened Open(const Request& request) {
  const clamd::Lookup daemon =
      clamd::FindSettings(std::getenv("KESTRANE_CLAMD"), request.programFolder);
  Opened out;
  if (!daemon.error.empty()) {
    out.error = Format(DaemonText(DaemonMsg::kSettingsWrong, request.french), daemon.error.c_str());
  } else {
    out = daemon.use_daemon ? ThroughDaemon(request, daemon.settings) : Embedded(request);
  }
  // Set last, because the assignment from ThroughDaemon or Embedded replaces the whole of `out`.
  out.cacheOff = !daemon.settings.cache;
  return out;
}

}  // namespace engine
