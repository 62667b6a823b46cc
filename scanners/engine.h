// The content-scanner seam: what the scanner programs ask of a virus engine.
// One engine is loaded once per run and then shared by every worker thread,
// so ScanFile must be safe to call from several threads at once.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace scankit {

struct Verdict {
  enum Kind {
    kClean,
    kFound,       // detail: the virus (signature) name
    kUnreadable,  // detail: why the file could not be read
    kFailure,     // detail: the engine broke down (abnormal end of the run)
  };
  Kind kind = kClean;
  std::string detail;

  static Verdict Clean() { return {}; }
  static Verdict Found(std::string name) { return {kFound, std::move(name)}; }
  static Verdict Unreadable(std::string why) { return {kUnreadable, std::move(why)}; }
  static Verdict Failure(std::string why) { return {kFailure, std::move(why)}; }
};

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
};

struct EngineOptions {
  // Database files or folders, loaded in this order (at least one).
  std::vector<std::string> databases;
  // Unpacking of compressed executables (the engine's executable parsing);
  // archives are opened either way.
  bool unpackExecutables = true;
};

// Loads and compiles a libclamav engine. nullptr and `error` set when the
// library cannot start or a database is missing, broken or holds nothing.
std::unique_ptr<ContentScanner> LoadClamEngine(const EngineOptions& options, std::string& error);

}  // namespace scankit
