#include "scanners/engine/daemon_engine.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "scanners/base/text.h"

namespace engine {

namespace {

// In the order of DaemonMsg.
constexpr scanbase::TextPair kTexts[] = {
    {"ClamAV daemon settings: %s", "Réglages du démon ClamAV : %s"},
    {"ClamAV daemon: %s", "Démon ClamAV : %s"},
    {"Database: the ClamAV daemon's at %s (%s)", "Base : celle du démon ClamAV sur %s (%s)"},
    {"Database            : the ClamAV daemon's at %s (%s)",
     "Base                : celle du démon ClamAV sur %s (%s)"},
    {"/nlz, /ext and /max... do not apply: the ClamAV daemon's own settings apply.",
     "/nlz, /ext et /max... sans effet : les réglages du démon ClamAV s'appliquent."},
    {"ClamAV daemon %s left the run: %s", "Le démon ClamAV %s a quitté l'analyse : %s"},
    {"Limits              : the ClamAV daemon's own",
     "Limites             : celles du démon ClamAV"},
};
static_assert(scanbase::WellFormed<DaemonMsg>(kTexts), "the same fields in both languages");

}  // namespace

const char* DaemonText(DaemonMsg id, bool french) {
  return scanbase::TextOf(kTexts, id, french);
}

struct DaemonScanner::Member {
  explicit Member(const clamd::Settings& s) : client(s) {}
  clamd::Client client;
  std::string version;
  int connections = 1;
  int inFlight = 0;
  bool gone = false;
};

DaemonScanner::~DaemonScanner() = default;

std::unique_ptr<DaemonScanner> DaemonScanner::Connect(const clamd::Settings& settings,
                                                      bool runSettings, std::string& error) {
  std::unique_ptr<DaemonScanner> d(new DaemonScanner);
  d->runSettings_ = runSettings;
  std::vector<clamd::Address> where = settings.daemons;
  if (where.empty()) where.push_back(settings.address);
  for (const clamd::Address& a : where) {
    clamd::Settings one = settings;
    one.address = a;
    one.daemons = {a};
    // Room for every connection of ours; the count is kept here.
    one.connections = 256;
    auto m = std::make_unique<Member>(one);
    clamd::Result v = m->client.Version();
    if (v.answer != clamd::Answer::kClean) {
      if (error.empty()) error = v.text;
      d->notices_.push_back({DaemonMsg::kNotAnswering, v.text, ""});
      continue;
    }
    m->version = v.text;
    // Twice as many files in flight as the daemon scans at once: a thread
    // that is done finds the next file queued even when our answer to the
    // last one comes late (a busy machine delays our workers), as with a
    // client that queues the whole tree; the daemon's queue (MaxQueue, by
    // default 100, at least twice the threads as its manual asks) holds them.
    int threads = settings.connections_given ? 0 : m->client.MaxThreads();
    m->connections = threads > 0 ? std::min(2 * threads, kMostInFlight) : settings.connections;
    d->members_.push_back(std::move(m));
  }
  if (d->members_.empty()) return nullptr;
  error.clear();
  return d;
}

std::vector<std::string> DaemonScanner::TakeNotices(bool french) {
  std::vector<Notice> taken;
  {
    std::lock_guard<std::mutex> hold(lock_);
    taken.swap(notices_);
  }
  std::vector<std::string> out;
  for (const Notice& n : taken)
    out.push_back(scanbase::Format(DaemonText(n.msg, french), n.a.c_str(), n.b.c_str()));
  return out;
}

std::vector<HeaderLine> DaemonScanner::Header(bool french, const ShowPath&) const {
  using scanbase::Format;
  std::vector<HeaderLine> lines = {
      {HeaderLine::kScreen,
       Format(DaemonText(DaemonMsg::kDatabase, french), Where().c_str(), VersionText().c_str())},
      {HeaderLine::kReport, Format(DaemonText(DaemonMsg::kReportDatabase, french), Where().c_str(),
                                   VersionText().c_str())},
      {HeaderLine::kReport, DaemonText(DaemonMsg::kLimits, french)},
  };
  // Unpacking, the database and the limits are the daemon's to decide.
  if (runSettings_)
    lines.push_back({HeaderLine::kBoth, DaemonText(DaemonMsg::kOwnSettings, french)});
  return lines;
}

int DaemonScanner::Capacity() const {
  std::lock_guard<std::mutex> hold(lock_);
  int n = 0;
  for (const auto& m : members_)
    if (!m->gone) n += m->connections;
  return n;
}

std::string DaemonScanner::Where() const {
  std::string out;
  for (const auto& m : members_) {
    if (!out.empty()) out += ", ";
    out += m->client.settings().address.Text();
  }
  return out;
}

const std::string& DaemonScanner::VersionText() const {
  return members_.front()->version;
}

// The daemon with the most room for its size, waiting while all are full;
// null when none is left (or only `avoid`).
DaemonScanner::Member* DaemonScanner::Take(const Member* avoid) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    Member* best = nullptr;
    bool any = false;
    for (const auto& m : members_) {
      if (m->gone || m.get() == avoid) continue;
      any = true;
      if (m->inFlight >= m->connections) continue;
      // fewest in flight for its size: a * d < b * c compares a/c with b/d
      if (!best || m->inFlight * best->connections < best->inFlight * m->connections)
        best = m.get();
    }
    if (best) {
      ++best->inFlight;
      return best;
    }
    if (!any) return nullptr;
    freed_.wait(hold);
  }
}

void DaemonScanner::Give(Member* m) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    --m->inFlight;
  }
  freed_.notify_all();
}

void DaemonScanner::Leave(Member* m, const std::string& why) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (m->gone) return;
    m->gone = true;
    notices_.push_back({DaemonMsg::kLeft, m->client.settings().address.Text(), why});
  }
  freed_.notify_all();
}

Verdict DaemonScanner::ScanFile(int fd, const std::string&) {
  // A failed file goes to another daemon; one that failed on a daemon
  // still there goes to one other at most.
  const Member* tried = nullptr;
  std::string last;
  for (int attempt = 0; attempt < 64; ++attempt) {
    Member* m = Take(tried);
    if (!m) break;
    clamd::Result r = m->client.Scan(fd);
    if (r.answer == clamd::Answer::kFailure) {
      last = r.text;
      // Still there? A daemon that does not answer PING has left. With one
      // daemon there is no other to go to: its failure ends the run.
      const bool alive = members_.size() == 1 || m->client.Ping().answer == clamd::Answer::kClean;
      Give(m);
      if (!alive) {
        Leave(m, r.text);
        continue;
      }
      if (tried) break;
      tried = m;
      continue;
    }
    Give(m);
    return Judge(r);
  }
  return Verdict::Failure(last.empty() ? "no ClamAV daemon left" : last);
}

Verdict DaemonScanner::Judge(const clamd::Result& r) {
  switch (r.answer) {
    case clamd::Answer::kClean:
      return Verdict::Clean();
    case clamd::Answer::kFound: {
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
    case clamd::Answer::kUnreadable:
      // The daemon's own refusal of a file too long for its stream.
      if (r.text.rfind("larger than the daemon's stream limit", 0) == 0)
        return Verdict::Skipped(NotChecked::kSizeLimit);
      // "... ERROR": the daemon did not check it, whatever the reason.
      return Verdict::Skipped(NotChecked::kEngineError, r.text);
    case clamd::Answer::kFailure:
      break;
  }
  return Verdict::Failure(r.text);
}

std::string DaemonScanner::EngineVersion() const {
  const std::string& version = VersionText();
  std::string engine = version.substr(0, version.find('/'));
  return engine + " (daemon at " + Where() + ")";
}

std::string DaemonScanner::DatabaseVersion() const {
  const std::string& version = VersionText();
  auto slash = version.find('/');
  if (slash == std::string::npos) return "the daemon's own";
  return version.substr(slash + 1);
}

}  // namespace engine
