// One run of a scanner program, from its command tail to its exit code:
// 0 nothing found and every file checked, 1 one or more infected files,
// 2 abnormal end, 3 nothing found but some files not checked.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dosfs.h"
#include "scanners/engine/engine.h"
#include "scanners/kit/cacheuse.h"
#include "scanners/kit/keys.h"
#include "scanners/kit/output.h"
#include "scanners/kit/pool.h"
#include "scanners/kit/tail.h"
#include "scanners/kit/texts.h"
#include "scanners/kit/validation_tally.h"
#include "scanners/kit/walk.h"

namespace scankit {

// The exit codes of the scanner programs; the documents are checked for
// each code below kExitCodeEnd, so a new one goes above that line.
enum ExitCode {
  kExitClean = 0,
  kExitInfected = 1,
  kExitAbnormal = 2,
  kExitNotAllChecked = 3,
  kExitCodeEnd
};

// Counted from the verdicts only. scanned: files checked (clean or
// infected); notChecked: files and folders of the target that were not.
// The programs in memory are counted apart: other users' programs cannot be
// read by an ordinary user, and they are not the target.
struct Totals {
  unsigned long scanned = 0, infected = 0, deleted = 0, notChecked = 0;
  unsigned long memoryScanned = 0, memoryNotChecked = 0;
  unsigned long cached = 0;  // clean by the clean cache, among the above
};

class Session : public WalkSink {
 public:
  // words: the arguments after the program name; out: where the console goes.
  Session(std::vector<std::string> words, std::FILE* out = stdout);
  ~Session() override;
  int Run();

  const Totals& totals() const { return totals_; }

  // Test seam: called after a file was scanned and found infected, just
  // before the action on it (delete, quarantine) is taken.
  std::function<void(const Outcome&)> beforeAction;

 protected:
  // What happens to an infected file of the target once it is shown and
  // reported (not for programs in memory). SCAN deletes it under /d.
  virtual void OnInfected(const Outcome& o);
  // The program's first line and its report's first line.
  virtual std::string TitleLine() const { return T(Msg::kTitle); }
  virtual std::string ReportTitle() const { return T(Msg::kReportTitle); }
  // Lines of the program's own before the summary's last line.
  virtual void MoreSummary() {}

  // Shows a line and writes it into the report.
  void Say(const std::string& text);
  void Say(const FileLine& line);
  std::string T(Msg id) const { return Text(id, request_.french); }
  std::string Shown(const std::string& hostPath) const;
  void RequestStop(bool interrupted);

  std::vector<std::string> words_;
  ScanRequest request_;
  plat::DosFs fs_;
  Screen screen_;
  Report report_;
  Totals totals_;
  bool failed_ = false;  // an abnormal end: exit 2 after the run

 private:
  // WalkSink
  void Folder(const std::string& hostDir) override;
  void FolderUnreadable(const std::string& hostDir, int err) override;
  void Skipped(const std::string& hostDir, SkipReason why, const std::string& detail) override;
  void File(const FolderRef& folder, const std::string& name, const std::string& hostPath) override;
  bool Stop() override;

  int Abort(const std::string& text);
  bool LoadEngine();
  void WriteHeader();
  // The file rule and the workers (scanning or digesting), with the key and
  // progress checks while they are busy; `deliver` gets each file's result
  // in the order the files went in.
  void StartWorkers(std::unique_ptr<Pool> pool, Pool::Deliver deliver);
  int ScanWorkers() const;
  static std::size_t Window(int workers);
  void ScanMemory();
  // The target's files into the workers and their results delivered: the
  // step the scan and the validation run share.
  void WalkTarget();
  void DeliverVerdict(Outcome& o);
  void CheckKeys();
  // Says what the engine has to tell (a daemon that left or never answered).
  void EngineNotices();
  void ShowProgress(bool force);
  void Summary();
  // /av /cv /rv: the same walk and workers, digests instead of the engine.
  int RunValidation();
  void DeliverDigest(Outcome& o);
  std::unique_ptr<valstore::ValidationStore> store_;
  std::unique_ptr<scankit::ValidationTally> validation_;

  std::unique_ptr<Keys> keys_;
  std::unique_ptr<engine::ContentScanner> engine_;
  std::unique_ptr<Pool> pool_;
  Pool::Deliver deliver_;
  CacheUse cache_;
  bool cacheSettingOff_ = false;  // the settings file's `cache = off`
  long cachedAt_ = -1;            // the count in the report header
  std::unique_ptr<ProgramRule> rule_;
  Target target_;
  std::string currentFolder_;
  bool stopped_ = false, interrupted_ = false;
  std::chrono::steady_clock::time_point start_, lastKeyCheck_;
};

}  // namespace scankit
