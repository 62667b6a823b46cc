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
  kOwnSettings,     // /nlz, /ext or /max... given
  kLeft,            // %s: the daemon, %s: why
  kLimits,          // the report's limits
  kCount
};
const char* DaemonText(DaemonMsg id, bool french);

// Files in flight for one daemon when the settings do not say: twice its
// scanning threads, at most this many.
inline constexpr int kMostInFlight = 64;

// One or several daemons. Files go to the daemon with the fewest in flight
// for its size; a daemon that dies or stops answering leaves the run (said
// in Notices), and its files go to another. No answer from a daemon ever
// counts as clean; when none is left, the file is a failure.
class DaemonScanner : public ContentScanner {
 public:
  // Asks each daemon for its version (and its thread count, when the
  // settings do not fix the connections); the ones that do not answer are
  // named in Notices. nullptr and `error` set when none answers.
  // runSettings: the run was given settings of its own (/nlz, /ext,
  // /max...), which the daemon's replace; the header says so.
  static std::unique_ptr<DaemonScanner> Connect(const clamd::Settings& settings, bool runSettings,
                                                std::string& error);
  ~DaemonScanner() override;

  Verdict ScanFile(int fd, const std::string& hostPath) override;
  // "ClamAV 1.4.6 (daemon at /run/clamav/clamd.ctl)"
  std::string EngineVersion() const override;
  // The daemon's database version ("27000/Tue Dec 16 ..."), or what it has.
  std::string DatabaseVersion() const override;
  // The daemon does not tell.
  unsigned long SignatureCount() const override { return 0; }
  // The daemons in use and the first one's version; the limits are theirs.
  std::vector<HeaderLine> Header(bool french, const ShowPath& shown) const override;
  // The daemons that left the run (or never answered) since the last call.
  std::vector<std::string> TakeNotices(bool french) override;
  // Files in flight at once over all the daemons.
  int Capacity() const override;
  bool OwnCache() const override { return true; }

  // The daemons in use, joined by ", ".
  std::string Where() const;
  // The first daemon's version text.
  const std::string& VersionText() const;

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
  bool runSettings_ = false;
};

}  // namespace engine
