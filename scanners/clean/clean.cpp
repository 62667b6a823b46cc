/*
 * Moves infected files into a quarantine folder and puts them back on request. A session reads the
 * virus list once, when it is built; for each infected outcome OnInfected then settles whether the
 * finding is the wanted virus, whether the file already lies in the quarantine and whether it can
 * be moved by name. What it decides goes into counters that MoreSummary prints and into failed_.
 * RunRestore needs no session: it opens a quarantine at the path derived from the same program
 * folder and either obeys its words or asks at a prompt.
 */
#include "scanners/clean/clean.h"

#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <limits>
#include <memory>

#include "formats/virlist.h"
#include "scanners/base/progdir.h"
#include "scanners/kit/output.h"
#include "scanners/kit/texts.h"

namespace clean {

using scankit::Format;

namespace {

// Works byte by byte; the cast to unsigned char is needed because std::tolower is undefined for
// negative values, which accented letters would give where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The part of a finding after its last dot, without a closing dash and number: "Win.Test.Abc-12"
// gives "Abc". A dash with nothing or with other characters than digits after it stays, so "Abc-x"
// is returned whole, and a name without a dot is taken from its start.
std::string LastPart(const std::string& name) {
  std::string last = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
  std::size_t dash = last.rfind('-');
  if (dash != std::string::npos && dash + 1 < last.size() &&
      last.find_first_not_of("0123456789", dash + 1) == std::string::npos)
    last.resize(dash);
  return last;
}

// CLEAN's own texts; the scan's are the kit's.
enum class CleanMsg {
  kTitle,
  kReportTitle,
  kOtherVirus,
  kAlreadyInQuarantine,
  kLinkNotMoved,
  kMoved,
  kOtherNames,
  kNotMoved,
  kSumMoved,
  kSumOtherVirus,
  kSumNotMoved,
  // Stays last, so that its value is the number of messages before it.
  kCount
};

constexpr scankit::TextEntry<CleanMsg> kTexts[] = {
    {CleanMsg::kTitle,
     {"CLEAN - virus remover (infected files go into the quarantine)",
      "CLEAN - nettoyeur de virus (les fichiers infectés vont en quarantaine)"}},
    {CleanMsg::kReportTitle, {"CLEAN.EXE report", "Rapport de CLEAN.EXE"}},
    {CleanMsg::kOtherVirus, {"  not cleaned: not [%s]", "  non nettoyé : pas [%s]"}},
    {CleanMsg::kAlreadyInQuarantine, {"  already in the quarantine", "  déjà en quarantaine"}},
    {CleanMsg::kLinkNotMoved,
     {"  NOT quarantined (a link: the infected file is elsewhere)",
      "  PAS mis en quarantaine (un lien : le fichier infecté est ailleurs)"}},
    {CleanMsg::kMoved, {"  moved into the quarantine as %s", "  mis en quarantaine sous %s"}},
    {CleanMsg::kOtherNames,
     {"  still under %lu other name(s)", "  encore sous %lu autre(s) nom(s)"}},
    {CleanMsg::kNotMoved, {"  NOT quarantined (%s)", "  PAS mis en quarantaine (%s)"}},
    {CleanMsg::kSumMoved, {"Quarantined         : %lu", "Mis en quarantaine  : %lu"}},
    {CleanMsg::kSumOtherVirus,
     {"Other viruses       : %lu (not touched)", "Autres virus        : %lu (non touchés)"}},
    {CleanMsg::kSumNotMoved,
     {"NOT quarantined     : %lu (left where they are)",
      "NON mis en quarantaine : %lu (laissés en place)"}},
};
static_assert(scankit::WellFormed(kTexts),
              "one text for each message, in the order of CleanMsg, the same fields in both "
              "languages");

const char* Text(CleanMsg id, bool french) {
  return scankit::TextOf(kTexts, id, french);
}

// Takes nanoseconds since the epoch and shows local time to the minute; the fraction of a second
// is dropped.
std::string When(int64_t ns) {
  time_t secs = static_cast<time_t>(ns / 1000000000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m-%d-%Y %H:%M", &tm);
  return buf;
}

}  // namespace

// Pairs of virus name and code. The list is empty when the path can't be expressed as a DOS path;
// CodeMatches then still compares a code with the finding itself.
std::vector<std::pair<std::string, std::string>> ReadVirusList(plat::DosFs& fs,
                                                               const std::string& hostPath) {
  std::vector<std::pair<std::string, std::string>> list;
  // Read as DUNSKELP reads it, so each code it offers is one found here.
  plat::DosFs* through = &fs;
  std::string dos = fs.HostToDos(hostPath);
  // Declared out here because `through` may point into it until the list has been read.
  std::unique_ptr<plat::DosFs> own;
  if (dos.empty()) {
    // The program folder is on none of the run's drives: on one of its own.
    const std::size_t slash = hostPath.rfind('/');
    own = std::make_unique<plat::DosFs>();
    own->UnmountAll();
    // The slash is kept in the mounted path, so a file directly under the root mounts "/" and not
    // an empty string.
    if (slash == std::string::npos || !own->Mount('C', hostPath.substr(0, slash + 1))) return list;
    through = own.get();
    dos = own->HostToDos(hostPath);
    if (dos.empty()) return list;
  }
  formats::ReadVirusList(*through, dos, std::numeric_limits<int>::max(),
                         [&](const formats::VirusListEntry& e) {
                           if (!e.name.empty()) list.emplace_back(e.name, e.code);
                         });
  return list;
}

// Decides whether a finding is the virus the user asked for, ignoring case. No code means any
// virus. Otherwise the code may be the full finding, its last part, or a code the virus list gives
// for that finding: with "Abc" asked for, "Win.Test.Abc-12" matches without any list.
bool CodeMatches(const std::string& code, const std::string& finding,
                 const std::vector<std::pair<std::string, std::string>>& virusList) {
  if (code.empty()) return true;
  const std::string c = Lower(code);
  if (c == Lower(finding) || c == Lower(LastPart(finding))) return true;
  // The shell hands over a code as it offers it: 12 characters, no blanks.
  for (const auto& [name, listed] : virusList)
    if (Lower(name) == Lower(finding) &&
        (Lower(listed) == c || Lower(formats::VirusIdAsOffered(listed)) == c))
      return true;
  return false;
}

// The virus list is read through fs_, so fs_ has to be ready before virusList_ is initialised.
CleanSession::CleanSession(std::vector<std::string> words, const std::string& progDir,
                           std::FILE* out)
    : Session(std::move(words), out),
      quarantine_(quarantine::QuarantinePath(progDir)),
      virusList_(ReadVirusList(fs_, scanbase::BesideProgram(progDir, "VIRLIST.TXT"))) {}

std::string CleanSession::TitleLine() const {
  return Text(CleanMsg::kTitle, request_.french);
}

std::string CleanSession::ReportTitle() const {
  return Text(CleanMsg::kReportTitle, request_.french);
}

// The order of the checks decides what is counted: another virus counts as not touched, a file
// already in the quarantine counts nowhere, and only a file that should have moved but did not
// sets failed_.
void CleanSession::OnInfected(const scankit::Outcome& o) {
  const bool fr = request_.french;
  if (o.job.memory) return;  // a running program's file is reported, never moved
  if (!CodeMatches(request_.virusCode, o.verdict().detail, virusList_)) {
    ++otherVirus_;
    SayAbout(o, Format(Text(CleanMsg::kOtherVirus, fr), request_.virusCode.c_str()));
    return;
  }
  // A drive run passes the quarantine itself: its copies stay where they are.
  if (o.job.folder ? quarantine::InQuarantineFolder(o.job.folder->fd(), quarantine_.folder())
                   : quarantine::InQuarantine(o.job.hostPath, quarantine_.folder())) {
    SayAbout(o, Text(CleanMsg::kAlreadyInQuarantine, fr));
    return;
  }
  // Runs only for files that are to be moved, but before the link check, so it also sees those
  // that then turn out to be links.
  if (beforeAction) beforeAction(o);
  // A named link leads to the infected file: moving the link would leave
  // that file where it is.
  if (o.id.viaLink || !o.job.folder || !o.id.named) {
    ++notMoved_;
    failed_ = true;
    SayAbout(o, Text(CleanMsg::kLinkNotMoved, fr));
    return;
  }
  // The file is named relative to its open folder, not by its full path; dev and ino say which
  // file the outcome was about, since a name alone can come to mean another one.
  quarantine::Quarantine::Source source;
  source.dirFd = o.job.folder->fd();
  source.name = o.job.name;
  source.origin = o.job.hostPath;
  source.dev = o.id.dev;
  source.ino = o.id.ino;
  quarantine::QuarantineEntry entry;
  std::string message;
  if (quarantine_.Move(source, o.job.shown, o.verdict().detail, entry, message) ==
      quarantine::Quarantine::Result::kOk) {
    // The link count dates from before the move, hence the minus one below: 3 links leave 2 other
    // names.
    ++moved_;
    // The entry's name is what /restore asks for: the path gives way to it.
    SayAbout(o, Format(Text(CleanMsg::kMoved, fr), entry.id.c_str()));
    // Only this name went: the file's other names still hold the contents.
    if (o.id.links > 1)
      SayAbout(o,
               Format(Text(CleanMsg::kOtherNames, fr), static_cast<unsigned long>(o.id.links) - 1));
  } else {
    ++notMoved_;
    failed_ = true;
    SayAbout(o, Format(Text(CleanMsg::kNotMoved, fr), message.c_str()));
  }
}

void CleanSession::SayAbout(const scankit::Outcome& o, const std::string& tail) {
  Say(scankit::FileLine{o.job.shown, tail});
}

// The moved count is printed even when it is zero, the other two only when there is something to
// tell.
void CleanSession::MoreSummary() {
  const bool fr = request_.french;
  Say(Format(Text(CleanMsg::kSumMoved, fr), moved_));
  if (otherVirus_) Say(Format(Text(CleanMsg::kSumOtherVirus, fr), otherVirus_));
  if (notMoved_) Say(Format(Text(CleanMsg::kSumNotMoved, fr), notMoved_));
}

// Returns 0 when everything asked for was put back or nothing was asked, and 2 when the list could
// not be read or an entry failed. words[1], if present, is an entry's id or "all" in any case;
// without it the prompt loop runs.
int RunRestore(const std::vector<std::string>& words, const std::string& progDir, std::FILE* in,
               std::FILE* out) {
  quarantine::Quarantine q(quarantine::QuarantinePath(progDir));
  auto line = [&](const std::string& s) { std::fprintf(out, "%s\n", scankit::Visible(s).c_str()); };
  auto put = [&](const std::string& id) {
    std::string message;
    quarantine::Quarantine::Result r = q.Restore(id, message);
    line(scankit::FitLine(message));
    return r == quarantine::Quarantine::Result::kOk;
  };
  line("CLEAN - quarantine");
  std::vector<quarantine::QuarantineEntry> entries;
  std::string message;
  if (!q.List(entries, message)) {
    line(scankit::FitLine(message));
    return 2;
  }
  if (words.size() > 1) {
    std::string what = words[1];
    if (Lower(what) != "all") return put(what) ? 0 : 2;
    if (entries.empty()) line("The quarantine is empty.");
    bool ok = true;
    // put comes first in the expression: with `ok &&` in front, one failure would keep the
    // remaining entries from being tried.
    for (const quarantine::QuarantineEntry& e : entries) ok = put(e.id) && ok;
    return ok ? 0 : 2;
  }

  // Once false it stays false, so a failed entry still gives 2 after later ones succeed.
  bool ok = true;
  for (;;) {
    if (entries.empty()) {
      line("The quarantine is empty.");
      break;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const quarantine::QuarantineEntry& e = entries[i];
      std::string head = Format("%3zu  ", i + 1);
      std::string tail =
          e.problem.empty() ? "  " + When(e.mtimeNs) + "  " + e.finding : "  (" + e.problem + ")";
      std::string name = e.dosName.empty() ? e.origin : e.dosName;
      // The name gets what the number and the tail leave, but at least 16 columns. If the line
      // were 80 wide and the head 5, a tail of 30 would leave 45, and a tail of 70 would be
      // counted as 59 and leave 16.
      std::size_t room = scankit::kLineWidth - head.size() -
                         std::min(scankit::kLineWidth - head.size() - 16, scankit::Columns(tail));
      line(head + scankit::FitPath(name, room) + scankit::FitLine(tail, scankit::kLineWidth));
    }
    std::fprintf(out, "Entry to put back (1-%zu), A for all, Enter to end: ", entries.size());
    std::fflush(out);
    char buf[64];
    // End of input finishes the loop like Enter does; the empty line closes the prompt's own line.
    if (!std::fgets(buf, sizeof buf, in)) {
      line("");
      break;
    }
    std::string answer(buf);
    while (!answer.empty() &&
           (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
      answer.pop_back();
    if (answer.empty()) break;
    if (Lower(answer) == "a") {
      for (const quarantine::QuarantineEntry& e : entries) ok = put(e.id) && ok;
    } else {
      char* end = nullptr;
      unsigned long n = std::strtoul(answer.c_str(), &end, 10);
      // The whole answer must be a number: "2x" stops at the x and is refused. Words give 0 and
      // "-1" wraps to a huge value, so both fall outside the range.
      if (*end != '\0' || n < 1 || n > entries.size()) {
        line("No such entry: " + answer);
        // Shows the same list again; a mistyped number does not change the return value.
        continue;
      }
      ok = put(entries[n - 1].id) && ok;
    }
    // Read again after each attempt, so that the numbers of the next round fit what is left.
    if (!q.List(entries, message)) {
      line(scankit::FitLine(message));
      return 2;
    }
  }
  return ok ? 0 : 2;
}

}  // namespace clean
