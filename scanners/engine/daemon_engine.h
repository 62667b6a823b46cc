// The content-scanner seam served by a running ClamAV daemon: the scanner
// programs keep their walk, selection, output and report, and only the
// scanning of file contents goes to the daemon.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scanners/clamd/clamd.h"
#include "scanners/engine/engine.h"

namespace engine {

enum class DaemonMsg {
  kSettingsWrong,   // %s: the reason
  kNotAnswering,    // %s: the reason
  kDatabase,        // %s: where, %s: the daemon's version text
  kReportDatabase,  // the same for the report
  kOwnSettings,     // /nlz or /ext given
  kNotFinished,     // summary after a failure
  kLeft,            // %s: the daemon, %s: why
  kCount
};
const char* DaemonText(DaemonMsg id, bool french);

// Where the daemon is, from KESTRANE_CLAMD and clamd.cfg beside the program.
clamd::Lookup FindDaemon();

// One or several daemons. Files go to the daemon with the fewest in flight
// for its size; a daemon that dies or stops answering leaves the run (said
// in Notices), and its files go to another. No answer from a daemon ever
// counts as clean; when none is left, the file is a failure.
class DaemonScanner : public ContentScanner {
 public:
  // Asks each daemon for its version (and its thread count, when the
  // settings do not fix the connections); the ones that do not answer are
  // named in Notices. nullptr and `error` set when none answers.
  static std::unique_ptr<DaemonScanner> Connect(const clamd::Settings& settings,
                                                std::string& error);
  ~DaemonScanner() override;

  Verdict ScanFile(int fd, const std::string& hostPath) override;
  // "ClamAV 1.4.6 (daemon at /run/clamav/clamd.ctl)"
  std::string EngineVersion() const override;
  // The daemon's database version ("27000/Tue Dec 16 ..."), or what it has.
  std::string DatabaseVersion() const override;
  // The daemon does not tell.
  unsigned long SignatureCount() const override { return 0; }

  // The daemons in use, joined by ", ".
  std::string Where() const;
  // The first daemon's version text.
  const std::string& VersionText() const;
  // Files in flight at once over all the daemons.
  int Capacity() const;
  // What happened to the daemons since the last call, one line each.
  std::vector<std::string> TakeNotices(bool french);

 private:
  struct Member;
  struct Notice {
    DaemonMsg msg;
    std::string a, b;
  };
  DaemonScanner() = default;
  static Verdict Judge(const clamd::Result& r);
  Member* Take(const Member* avoid);
  void Give(Member* m);
  void Leave(Member* m, const std::string& why);

  std::vector<std::unique_ptr<Member>> members_;
  mutable std::mutex lock_;
  std::condition_variable freed_;
  std::vector<Notice> notices_;
};

}  // namespace engine
