// The content-scanner seam: what the scanner programs ask of a virus engine.
// One engine is loaded once per run and then shared by every worker thread,
// so ScanFile must be safe to call from several threads at once. A run
// gets its engine from engine::Open (open.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// What became of one file. Only kClean means "looked at whole and nothing
// found"; a file the engine stopped short on is kNotChecked with its reason,
// never clean. Every count, line and exit code is taken from this.
enum class NotChecked {
  kNone,
  kSizeLimit,      // larger than the largest file the engine reads
  kScanSizeLimit,  // more data inside than the engine reads of one file
  kDepthLimit,     // archives nested deeper than the engine opens
  kFilesLimit,     // more files in an archive than the engine opens
  kTimeLimit,      // the engine's time for one file ran out
  kOtherLimit,     // another of the engine's limits (mail parts, ...)
  kUnreadable,     // the file could not be opened or read
  kChanged,        // the file changed while it was read
  kEngineError,    // the engine or the daemon failed on this file
  kCount
};

struct Verdict {
  enum Kind {
    kClean,       // checked whole, nothing found
    kFound,       // detail: the virus (signature) name
    kNotChecked,  // reason says why; detail may add the engine's words
  };
  Kind kind = kClean;
  NotChecked reason = NotChecked::kNone;
  std::string detail;
  // The engine or daemon cannot be trusted with more files: the run ends.
  bool fatal = false;

  static Verdict Clean() { return {}; }
  static Verdict Found(std::string name) { return {kFound, NotChecked::kNone, std::move(name)}; }
  static Verdict Skipped(NotChecked why, std::string detail = {}) {
    return {kNotChecked, why, std::move(detail)};
  }
  static Verdict Unreadable(std::string why) {
    return Skipped(NotChecked::kUnreadable, std::move(why));
  }
  static Verdict Failure(std::string why) {
    Verdict v = Skipped(NotChecked::kEngineError, std::move(why));
    v.fatal = true;
    return v;
  }
};

// The one test of "clean": checked whole with nothing found.
inline bool IsFullyCheckedClean(const Verdict& v) {
  return v.kind == Verdict::kClean;
}

// The name a finding of one of the engine's limit heuristics carries
// ("Heuristics.Limits.Exceeded.MaxFileSize"): the limit it stands for, or
// kNone for a real finding. The daemon's answers go through it as well.
NotChecked LimitOfFinding(const std::string& name);

struct EngineLimits;

// A line of a run's header about the engine: on the screen, in the report,
// or both.
struct HeaderLine {
  enum Where { kScreen = 1, kReport = 2, kBoth = kScreen | kReport };
  Where where;
  std::string text;
};
// Names a host path as the user knows it: its DOS path on a drive, else the
// host path itself.
using ShowPath = std::function<std::string(const std::string& hostPath)>;

class ContentScanner {
 public:
  virtual ~ContentScanner() = default;
  // Scans the open file `fd` (read from its current offset; not closed).
  // `hostPath` names it in messages and for engines that want a name.
  virtual Verdict ScanFile(int fd, const std::string& hostPath) = 0;
  // Scans bytes already read (a whole file's contents). Engines that cannot
  // say false in ScansBytes.
  virtual bool ScansBytes() const { return false; }
  virtual Verdict ScanBytes(const void* data, std::size_t size, const std::string& hostPath) {
    (void)data, (void)size, (void)hostPath;
    return Verdict::Failure("cannot scan bytes");
  }
  // Everything that decides a verdict, as text: the engine's version, the
  // exact database set, the options and limits. Two runs with the same
  // terms judge the same contents the same way. Empty: the engine cannot
  // tell (its verdicts are not kept).
  virtual std::string VerdictTerms() const { return ""; }
  // For the report: "libclamav 1.4.6" and what was loaded ("KESTRANE.HDB,
  // daily.cvd 27000, ..."), with the signature count.
  virtual std::string EngineVersion() const = 0;
  virtual std::string DatabaseVersion() const = 0;
  virtual unsigned long SignatureCount() const = 0;
  // The limits the engine works with (it may cap what it was asked for);
  // false when they are not ours to tell (a daemon's).
  virtual bool Limits(EngineLimits&) const { return false; }
  // The header lines after the engine's version: what it judges with (its
  // database, its limits) and what of the run's own settings does not apply.
  virtual std::vector<HeaderLine> Header(bool french, const ShowPath& shown) const {
    (void)french, (void)shown;
    return {};
  }
  // What happened to the engine since the last call that the run should
  // say (a daemon that left), one line each. Safe from any thread.
  virtual std::vector<std::string> TakeNotices(bool french) {
    (void)french;
    return {};
  }
  // Files the engine takes at once when it knows (a daemon's threads);
  // 0: as many as the machine has workers for.
  virtual int Capacity() const { return 0; }
  // The engine keeps a clean cache of its own (a daemon): the run's is not used.
  virtual bool OwnCache() const { return false; }
  // Called in a worker process forked from this engine (workers.h), before
  // its first scan: what must not be shared between processes (the folder
  // the engine unpacks into, its random names) becomes this one's own.
  virtual void InWorkerProcess(int index) { (void)index; }
};

// The engine's limits, set on every run. A file past one is reported "not
// checked" with the limit's name, never clean. The defaults read at least
// as much as the engine's own command-line scanner does by default.
struct EngineLimits {
  std::uint64_t maxFileSize = std::uint64_t{512} << 20;   // bytes of one file
  std::uint64_t maxScanSize = std::uint64_t{2048} << 20;  // bytes read in one file, inner ones too
  std::uint32_t maxDepth = 20;                            // archives inside archives
  std::uint32_t maxFiles = 10000;                         // files taken out of one file
  std::uint32_t maxSeconds = 120;                         // time for one file
};

// "file 512 MB, scan 2048 MB, depth 20, 10000 files, 120 s" (French with
// `french`), for the report header.
std::string DescribeLimits(const EngineLimits& limits, bool french);

struct EngineOptions {
  // Database files or folders, loaded in this order (at least one).
  std::vector<std::string> databases;
  // Unpacking of compressed executables (the engine's executable parsing);
  // archives are opened either way.
  bool unpackExecutables = true;
  EngineLimits limits;
  // Where the engine unpacks archives: a folder of this run alone.
  std::string tempDir;
  // The folder is the engine's: removed with it, whether it loaded or not.
  bool removeTempDir = false;
};

// Loads and compiles a libclamav engine. nullptr and `error` set when the
// library cannot start or a database is missing, broken or holds nothing.
std::unique_ptr<ContentScanner> LoadClamEngine(const EngineOptions& options, std::string& error);

// For tests: called on the scanning thread with the file's descriptor once
// the engine has it open and before it reads it. Null: none.
void SetScanHookForTest(std::function<void(int fd)> hook);

}  // namespace engine
