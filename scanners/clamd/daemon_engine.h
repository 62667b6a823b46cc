// The content-scanner seam served by a running ClamAV daemon: the scanner
// programs keep their walk, selection, output and report, and only the
// scanning of file contents goes to the daemon.
#pragma once
#include <memory>
#include <string>

#include "scanners/clamd/clamd.h"
#include "scanners/engine.h"

namespace scankit {

enum class DaemonMsg {
  kSettingsWrong,   // %s: the reason
  kNotAnswering,    // %s: the reason
  kDatabase,        // %s: where, %s: the daemon's version text
  kReportDatabase,  // the same for the report
  kOwnSettings,     // /nlz or /ext given
  kNotFinished,     // summary after a failure
  kCount
};
const char* DaemonText(DaemonMsg id, bool french);

// Where the daemon is, from KESTRANE_CLAMD and clamd.cfg beside the program.
clamd::Lookup FindDaemon();

class DaemonScanner : public ContentScanner {
 public:
  // Asks the daemon for its version first, so a daemon that is not there
  // ends the run before any file. nullptr and `error` set on failure.
  static std::unique_ptr<DaemonScanner> Connect(const clamd::Settings& settings,
                                                std::string& error);

  Verdict ScanFile(int fd, const std::string& hostPath) override;
  // "ClamAV 1.4.6 (daemon at /run/clamav/clamd.ctl)"
  std::string EngineVersion() const override;
  // The daemon's database version ("27000/Tue Dec 16 ..."), or what it has.
  std::string DatabaseVersion() const override;
  // The daemon does not tell.
  unsigned long SignatureCount() const override { return 0; }

  std::string Where() const { return client_.settings().address.Text(); }
  const std::string& VersionText() const { return version_; }

 private:
  explicit DaemonScanner(const clamd::Settings& settings) : client_(settings) {}
  clamd::Client client_;
  std::string version_;
};

}  // namespace scankit
