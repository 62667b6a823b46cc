#include "scanners/clamd/daemon_engine.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "scanners/kit/progfolder.h"
#include "scanners/kit/texts.h"

namespace scankit {

namespace {

// In the order of DaemonMsg.
const TextPair kTexts[] = {
    {"ClamAV daemon settings: %s", "Réglages du démon ClamAV : %s"},
    {"ClamAV daemon: %s", "Démon ClamAV : %s"},
    {"Database: the ClamAV daemon's at %s (%s)", "Base : celle du démon ClamAV sur %s (%s)"},
    {"Database            : the ClamAV daemon's at %s (%s)",
     "Base                : celle du démon ClamAV sur %s (%s)"},
    {"/nlz, /ext and /max... do not apply: the ClamAV daemon's own settings apply.",
     "/nlz, /ext et /max... sans effet : les réglages du démon ClamAV s'appliquent."},
    {"Scan not finished: files not yet scanned are unknown.",
     "Analyse inachevée : les fichiers non analysés sont inconnus."},
};

}  // namespace

const char* DaemonText(DaemonMsg id, bool french) {
  return TextOf(kTexts, id, french);
}

clamd::Lookup FindDaemon() {
  return clamd::FindSettings(std::getenv("KESTRANE_CLAMD"), scankit::ProgramFolder());
}

std::unique_ptr<DaemonScanner> DaemonScanner::Connect(const clamd::Settings& settings,
                                                      std::string& error) {
  std::unique_ptr<DaemonScanner> d(new DaemonScanner(settings));
  clamd::Result v = d->client_.Version();
  if (v.verdict != clamd::Verdict::kClean) {
    error = v.text;
    return nullptr;
  }
  d->version_ = v.text;
  return d;
}

Verdict DaemonScanner::ScanFile(int fd, const std::string&) {
  clamd::Result r = client_.Scan(fd);
  switch (r.verdict) {
    case clamd::Verdict::kClean:
      return Verdict::Clean();
    case clamd::Verdict::kFound: {
      // A limit the daemon reached is a file it did not check.
      if (NotChecked limit = LimitOfFinding(r.text); limit != NotChecked::kNone)
        return Verdict::Skipped(limit);
      // Names as the embedded engine gives them: without the mark of an
      // unsigned database.
      static const std::string kMark = ".UNOFFICIAL";
      std::string v = r.text;
      if (v.size() > kMark.size() && v.compare(v.size() - kMark.size(), kMark.size(), kMark) == 0)
        v.resize(v.size() - kMark.size());
      return Verdict::Found(v);
    }
    case clamd::Verdict::kUnreadable:
      // The daemon's own refusal of a file too long for its stream.
      if (r.text.rfind("larger than the daemon's stream limit", 0) == 0)
        return Verdict::Skipped(NotChecked::kSizeLimit);
      // "... ERROR": the daemon did not check it, whatever the reason.
      return Verdict::Skipped(NotChecked::kEngineError, r.text);
    case clamd::Verdict::kFailure:
      break;
  }
  return Verdict::Failure(r.text);
}

std::string DaemonScanner::EngineVersion() const {
  std::string engine = version_.substr(0, version_.find('/'));
  return engine + " (daemon at " + Where() + ")";
}

std::string DaemonScanner::DatabaseVersion() const {
  auto slash = version_.find('/');
  if (slash == std::string::npos) return "the daemon's own";
  return version_.substr(slash + 1);
}

}  // namespace scankit
