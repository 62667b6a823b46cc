// ZELK20 running the stand-in scanner from its menus in a real terminal: the
// command lines the scanner receives, where it runs, the report block the
// shell appends and the prompts around a run.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/zelk.h"

namespace {

namespace fs = std::filesystem;
using e2e::Answer;
using e2e::kProgDir;
using e2e::ProgramDir;
using e2e::ReachMenu;
using e2e::ReadFile;
using e2e::Tmux;
// The browser's total and the tag counter are checked against these three names, so adding one
// means changing the expected 3s. No name contains a space, which lets the tests cut a screen
// column at its first blank.
const std::vector<std::string> kFixtures = {"ALPHA.COM", "BETA.EXE", "GAMMA.TXT"};

using e2e::DosPath;

// One run of the stand-in: its working directory and argv.
struct Record {
  std::string cwd;
  // The program path comes first, as the scanner received it, so the first real argument is at
  // index 1.
  std::vector<std::string> argv;
};

// Turns each %XX back into the byte with that hex code: "A%09B" becomes A, a tab, B. A percent
// sign with fewer than two characters after it is copied as it stands; two characters that do not
// start a hex number make stoi throw.
std::string Unescape(const std::string& f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 2 < f.size()) {
      out += static_cast<char>(std::stoi(f.substr(i + 1, 2), nullptr, 16));
      // Together with the loop's own step this passes the percent sign and both digits.
      i += 2;
    } else {
      out += f[i];
    }
  }
  return out;
}

// Reads one run per line, its fields separated by tabs: the working directory, then argv. A log
// that does not exist yet gives an empty list, so tests can poll this before the first run.
std::vector<Record> ReadLog(const fs::path& log) {
  std::vector<Record> records;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    // The line is split before its fields are decoded, so a tab escaped inside an argument does
    // not cut that argument in two.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(Unescape(line.substr(start, tab - start)));
    // The rest after the last tab is always added, even when empty, so fields[0] below exists for
    // any line.
    fields.push_back(Unescape(line.substr(start)));
    Record r;
    r.cwd = fields[0];
    r.argv.assign(fields.begin() + 1, fields.end());
    records.push_back(r);
  }
  return records;
}

// The brackets keep argument borders visible in a comparison: one argument "a b" gives [a b], two
// give [a][b].
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& a : v) s += "[" + a + "]";
  return s;
}

// Lines ended by CR LF; false when some line ends otherwise.
bool SplitCrLf(const std::string& text, std::vector<std::string>& lines) {
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    // A line feed at the very start of a line has no CR of its own, and testing for it first keeps
    // lf - 1 from reaching back into the previous line. Text after the last line feed also gives
    // false; lines found up to then stay in the vector.
    if (lf == std::string::npos || lf == start || text[lf - 1] != '\r') return false;
    // The length leaves out the CR: in "A\r\n" the line feed is at 2, so one character is taken. A
    // bare CR LF gives an empty line.
    lines.push_back(text.substr(start, lf - 1 - start));
    start = lf + 1;
  }
  return true;
}

struct LocalDay {
  std::string date;  // M/D/YYYY
  int seconds;       // since midnight
};

// Date and seconds come from a single clock reading, so they cannot fall on different sides of
// midnight. 3 February 2001 at 04:05:06 gives "2/3/2001", without leading zeros, and 14400 + 300 +
// 6 = 14706.
LocalDay Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" +
              std::to_string(tm.tm_year + 1900),
          tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec};
}

// Runs ZELK20 with scanrec in place of its scanner programs. A test writes the defaults, starts
// Command() in a pane, goes through the menus and then reads SCAN.LOG, where each run has left its
// directory and arguments. The screen shows what the user was told and the log shows what was
// really started, so most checks need both.
class ScannerE2E : public ::testing::Test {
 protected:
  ProgramDir dir{kProgDir};
  // These three paths are built from dir, and members are initialized in the order they are
  // declared, so dir has to stay above them.
  fs::path files = dir.path() / "FILES";
  fs::path ddrive = dir.path() / "DDRIVE";
  fs::path log = dir.path() / "SCAN.LOG";

  void SetUp() override {
    ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
    // The stand-in takes the place of the real scanner programs.
    for (const char* name : {"SCAN.EXE", "CLEAN.EXE", "VALIDATE.COM"})
      fs::remove(dir.path() / name);
    // The capital spellings are removed first because on a case-sensitive file system both would
    // stand side by side. The lower-case spelling is the one expected later in argv and in the
    // UTILITY line of the report.
    for (const char* name : {"scan.exe", "clean.exe", "validate.com"})
      fs::copy_file(SCANREC_PATH, dir.path() / name);
    fs::create_directory(files);
    fs::create_directory(ddrive);
    for (const std::string& name : kFixtures) std::ofstream(files / name) << name;
  }

  std::string ProgDos() const { return DosPath(dir.path()); }
  std::string FilesDos() const { return DosPath(files); }

  // The defaults file read at start-up; every switch off.
  void WriteConfig(const std::string& driveSpec) {
    e2e::WriteConfig(dir.path(), ProgDos(), FilesDos(), driveSpec);
  }

  // The program with the scanner's log (and `env`) set; the exit code lands in rc.txt.
  std::string Command(const std::string& env) const {
    // Settings inherited from the caller are cleared first, so only those in `env` count. They
    // stand as assignments before ./ZELK20 and reach the scanner through its environment.
    return "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES LINES COLUMNS "
           "SCANREC_EXIT SCANREC_SLEEP_MS; SCANREC_LOG='" +
           log.string() + "' " + env + " ./ZELK20; echo $? > rc.txt; exec sleep 600";
  }

  // Quits and checks the exit code.
  void Quit(Tmux& t) {
    ASSERT_NO_FATAL_FAILURE(e2e::Quit(t, [&] { return fs::exists(dir.path() / "rc.txt"); }));
    // The shell creates rc.txt before echo writes to it, so the file can exist and still be empty.
    // Hence the second wait, for its content.
    EXPECT_TRUE(t.WaitUntil([&] { return ReadFile(dir.path() / "rc.txt") == "0\n"; }))
        << ReadFile(dir.path() / "rc.txt");
  }

  // From the main menu into the FILE menu, then into its browser with "1".
  void OpenFileBrowser(Tmux& t, bool reports) {
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({"1"}); }, [&] { return t.TextAt(32, 3, 15) == "1. SCAN FILE(S)"; }))
        << t.Capture();
    ASSERT_EQ(t.TextAt(33, 1, 17), " SCAN/CLEAN FILE ") << t.Capture();
    // Reports must be off on entry, since ALT-8 switches them and would otherwise turn them off.
    ASSERT_EQ(t.TextAt(59, 15, 7), "  OFF  ") << t.Capture();
    if (reports) {
      // ALT-8 as the terminal sends it: ESC then the digit.
      ASSERT_TRUE(Answer(
          t,
          [&] {
            // The string is in two pieces because a hex escape takes in every hex digit after it:
            // written as one, the 8 would become part of the escape.
            t.Literal(
                "\x1b"
                "8");
          },
          [&] { return t.TextAt(59, 15, 7) == "  ON!  "; }))
          << t.Capture();
    }
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({"1"}); },
        [&] { return t.Capture().find("<ESC>= GO!") != std::string::npos; }))
        << t.Capture();
    // " DIRECTORY PATH: " is 17 characters long, and the folder's own length is added to read
    // exactly up to its end.
    EXPECT_EQ(t.TextAt(15, 1, 17 + static_cast<int>(FilesDos().size())),
              " DIRECTORY PATH: " + FilesDos())
        << t.Capture();
    // The names are looked for only once the total stands, so that the capture holds the finished
    // listing.
    ASSERT_TRUE(t.WaitForText("TOTAL FILES=  3")) << t.Capture();
    std::string screen = t.Capture();
    for (const std::string& name : kFixtures)
      EXPECT_NE(screen.find(name), std::string::npos) << name << "\n" << screen;
  }

  // Tags the first two entries of the browser's page and starts the batch;
  // returns the first one's name.
  std::string RunFirstTwo(Tmux& t) {
    // Twelve cells hold the longest 8.3 name. It is read now because the browser is gone once the
    // batch starts.
    const std::string first = t.TextAt(20, 5, 12);
    t.Keys({"Enter"});
    // Waiting for the counter after each Enter makes sure the first tag has been taken before the
    // next key. The second Enter tags the next entry, so the bar moves on by itself.
    EXPECT_TRUE(t.WaitForTextAt(47, 14, "  1")) << t.Capture();
    t.Keys({"Enter"});
    EXPECT_TRUE(t.WaitForTextAt(47, 14, "  2")) << t.Capture();
    t.Keys({"Escape"});
    return first.substr(0, first.find(' '));
  }

  // Waits for `text` while watching that the second file's header never shows.
  bool WaitWithoutSecondRun(Tmux& t, const std::string& text, bool& sawSecond) {
    // sawSecond is only ever set, never cleared, so one flag can be carried through several waits.
    // The screen is sampled and a short-lived header could slip by, which is why callers also
    // count the runs in the log.
    return t.WaitUntil(
        [&] {
          std::string screen = t.Capture();
          if (screen.find("  2 of 2") != std::string::npos) sawSecond = true;
          return screen.find(text) != std::string::npos;
        },
        20000);
  }
};

TEST_F(ScannerE2E, ScanOfEveryFileGetsOneRunAndAnAppendedReport) {
  WriteConfig("C:");
  Tmux t(80, 25, dir.path().string(), Command(""));
  ReachMenu(t);
  // This reading and the one after the run enclose the moment at which the shell stamps the
  // report.
  LocalDay before = Today();
  OpenFileBrowser(t, true);
  t.Literal("*");
  ASSERT_TRUE(t.WaitForTextAt(47, 14, "  3")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitForText("FINISHED! -- PRESS Any Key to Continue")) << t.Capture();
  LocalDay after = Today();
  std::string screen = t.Capture();
  EXPECT_NE(screen.find("SCAN - " + FilesDos() + "*.*"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ALL SELECTED FILES!"), std::string::npos) << screen;
  // What the scanner wrote stands below those lines, as on a console.
  EXPECT_EQ(t.TextAt(1, 4, 9), "scanrec: ") << screen;
  EXPECT_NE(t.TextAt(1, 4, 80).find(FilesDos() + "*.*"), std::string::npos) << screen;

  const std::string report = ProgDos() + "rpt_1.txt";
  std::vector<Record> runs = ReadLog(log);
  ASSERT_EQ(runs.size(), 1u);
  // With C: as the drive, the scanner's working directory is the root.
  EXPECT_EQ(runs[0].cwd, "/");
  // Tagging every file gives a single run on *.*, not one run for each of the three files.
  EXPECT_EQ(Joined(runs[0].argv), Joined({ProgDos() + "scan.exe", FilesDos() + "*.*", "/a",
                                          "/report", report, "/nomem"}));

  // The stand-in's own report first, then the shell's block.
  std::string text = ReadFile(dir.path() / "rpt_1.txt");
  EXPECT_EQ(text.rfind("SCANREC stand-in report\r\n", 0), 0u) << text;
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(text, lines)) << text;
  const std::string dashes(36, '-');
  const std::string params = "/a /report " + report + " /nomem";
  std::vector<std::string> block = {" ", "VIRUS KESTRANE APPENDED REPORT INFO.", dashes,
                                    "UTILITY      : scan.exe"};
  // Up to 50 characters stay on one line. Longer text is cut at 55 and goes on beneath, indented
  // by the 15 characters of "PARAMETER(s) : ". Lengths 51 to 55 still get a second line, holding
  // just the indent; for 52, min gives 52 and substr returns an empty string, where 55 would
  // throw.
  if (params.size() <= 50) {
    block.push_back("PARAMETER(s) : " + params);
  } else {
    block.push_back("PARAMETER(s) : " + params.substr(0, 55));
    block.push_back(std::string(15, ' ') + params.substr(std::min<size_t>(55, params.size())));
  }
  block.push_back("PRGM.FUNCTION: SCAN - " + FilesDos() + "*.*");
  // Marks the place of the two empty entries added next, which stand for the date and time lines.
  const size_t dateAt = block.size();
  block.insert(block.end(), {"", "", "DISK VOLUME  : NONE FOUND!", dashes, " "});
  // Besides the block there must be at least four lines from the scanner itself; this also keeps
  // the tail below within the vector.
  ASSERT_GE(lines.size(), block.size() + 4) << text;
  std::vector<std::string> tail(lines.end() - static_cast<long>(block.size()), lines.end());
  const std::string date = tail[dateAt], time = tail[dateAt + 1];
  // Date and time have been copied out, so these lines can be blanked to match the empty entries
  // in block. They are checked separately below.
  tail[dateAt].clear();
  tail[dateAt + 1].clear();
  EXPECT_EQ(Joined(tail), Joined(block)) << text;

  std::smatch m;
  ASSERT_TRUE(std::regex_match(date, m, std::regex(R"(SYSTEM DATE  : (\d{1,2}/\d{1,2}/\d{4}))")))
      << date;
  // Either date will do, so a run that passes midnight does not fail.
  EXPECT_TRUE(m[1] == before.date || m[1] == after.date) << date << " vs " << before.date;
  // The hour has no leading zero while minutes and seconds have two digits: 9:05:00 matches,
  // 09:05:00 does not.
  ASSERT_TRUE(std::regex_match(
      time, m, std::regex(R"(SYSTEM TIME  : ([1-9]|1\d|2[0-3]|0):([0-5]\d):([0-5]\d))")))
      << time;
  // Seconds since midnight can be compared only within one day. One second of slack is allowed at
  // each end.
  if (before.date == after.date) {
    int at = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    EXPECT_GE(at, before.seconds - 1) << time;
    EXPECT_LE(at, after.seconds + 1) << time;
  }

  // A key gives back the submenu as it was.
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"x"}); }, [&] { return t.TextAt(32, 3, 15) == "1. SCAN FILE(S)"; }))
      << t.Capture();
  EXPECT_EQ(t.TextAt(59, 15, 7), "  ON!  ") << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"4"}); }, [&] { return t.TextAt(30, 15, 7) == "6. QUIT"; }))
      << t.Capture();
  Quit(t);
  EXPECT_EQ(ReadLog(log).size(), 1u);
}

TEST_F(ScannerE2E, CheckValidationOfADriveRunsOnThatDrive) {
  WriteConfig("D:");
  // KESTRANE_DRIVES makes the DDRIVE folder stand for drive D:, with MYLABEL after the bar.
  Tmux t(80, 25, dir.path().string(),
         Command("KESTRANE_DRIVES='D=" + ddrive.string() + "|MYLABEL'"));
  ReachMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"3"}); }, [&] { return t.TextAt(30, 1, 23) == " VALIDATION  FUNCTIONS "; }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForTextAt(7, 20, "*")) << t.Capture();
  // ALT-2: the target becomes the drive; the star moves to the DRIVE SPEC line.
  ASSERT_TRUE(Answer(
      t,
      [&] {
        t.Literal(
            "\x1b"
            "2");
      },
      [&] { return t.TextAt(7, 20, 1) == " " && t.TextAt(7, 21, 1) == "*"; }))
      << t.Capture();
  EXPECT_EQ(t.TextAt(35, 21, 2), "D:") << t.Capture();
  // The log is watched here instead of the screen, as a record in it proves that the scanner was
  // started.
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"2"}); }, [&] { return !ReadLog(log).empty(); }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForText("PRESS Any Key To Continue . . .")) << t.Capture();
  EXPECT_NE(t.Capture().find("PROCESSING - D:"), std::string::npos) << t.Capture();

  std::vector<Record> runs = ReadLog(log);
  ASSERT_EQ(runs.size(), 1u);
  // The path is resolved with canonical because a process sees its working directory without
  // symbolic links, while the temporary folder may be reached through one.
  EXPECT_EQ(runs[0].cwd, fs::canonical(ddrive).string());
  // The target is the bare drive, and /cv asks for the check. There is no /a and, with reports
  // off, no /report.
  EXPECT_EQ(Joined(runs[0].argv), Joined({ProgDos() + "scan.exe", "D:", "/nomem", "/cv"}));

  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"x"}); }, [&] { return t.TextAt(31, 4, 19) == "2. CHECK VALIDATION"; }))
      << t.Capture();
  EXPECT_EQ(t.TextAt(7, 21, 1), "*") << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"5"}); }, [&] { return t.TextAt(30, 15, 7) == "6. QUIT"; }))
      << t.Capture();
  Quit(t);
  EXPECT_EQ(ReadLog(log).size(), 1u);
}

TEST_F(ScannerE2E, VirusFoundWarnsAndWaitsBeforeTheNextFile) {
  WriteConfig("C:");
  // Exit code 1 from the scanner is what brings up the virus warning.
  Tmux t(80, 25, dir.path().string(), Command("SCANREC_EXIT=1"));
  ReachMenu(t);
  OpenFileBrowser(t, false);
  // The first two entries of the page, tagged in that order.
  const std::string first = t.TextAt(20, 5, 12), second = t.TextAt(36, 5, 12);
  auto trimmed = [](std::string s) { return s.substr(0, s.find(' ')); };
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForTextAt(47, 14, "  1")) << t.Capture();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForTextAt(47, 14, "  2")) << t.Capture();
  t.Keys({"Escape"});

  ASSERT_TRUE(t.WaitForText("WARNING!-ONE OR MORE VIRUSES FOUND")) << t.Capture();
  ASSERT_TRUE(t.WaitForText("PRESS Any Key To Continue . . .")) << t.Capture();
  std::string screen = t.Capture();
  EXPECT_NE(screen.find("Press <ESC> To ABORT Processing!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("SCAN - " + FilesDos() + trimmed(first)), std::string::npos) << screen;
  EXPECT_NE(screen.find("  1 of 2"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("FINISHED!"), std::string::npos) << screen;
  std::vector<Record> runs = ReadLog(log);
  // The prompt is on the screen at this point, so a second record would mean that the batch had
  // not waited.
  ASSERT_EQ(runs.size(), 1u) << "the second file ran without waiting for a key";
  EXPECT_EQ(Joined(runs[0].argv),
            Joined({ProgDos() + "scan.exe", FilesDos() + trimmed(first), "/a", "/nomem"}));

  // Any key but ESC goes on with the second file. After the last one the closing prompt is
  // FINISHED!, not the one between files.
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"x"}); },
      [&] {
        return t.Capture().find("FINISHED! -- PRESS Any Key to Continue") != std::string::npos;
      }))
      << t.Capture();
  screen = t.Capture();
  EXPECT_NE(screen.find("  2 of 2"), std::string::npos) << screen;
  EXPECT_NE(screen.find("WARNING!-ONE OR MORE VIRUSES FOUND"), std::string::npos) << screen;
  runs = ReadLog(log);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(Joined(runs[1].argv),
            Joined({ProgDos() + "scan.exe", FilesDos() + trimmed(second), "/a", "/nomem"}));
  EXPECT_FALSE(fs::exists(dir.path() / "rpt_1.txt"));

  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"x"}); }, [&] { return t.TextAt(32, 3, 15) == "1. SCAN FILE(S)"; }))
      << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"4"}); }, [&] { return t.TextAt(30, 15, 7) == "6. QUIT"; }))
      << t.Capture();
  Quit(t);
}

TEST_F(ScannerE2E, EscTypedDuringARunEndsTheBatchAfterThatFile) {
  WriteConfig("C:");
  // Three seconds of sleep leave time to type ESC while the first file is still being scanned.
  Tmux t(80, 25, dir.path().string(), Command("SCANREC_SLEEP_MS=3000"));
  ReachMenu(t);
  OpenFileBrowser(t, true);
  const std::string first = RunFirstTwo(t);
  bool sawSecond = false;
  // The scanner's own output shows that it has started, so the key that follows falls within the
  // run.
  ASSERT_TRUE(WaitWithoutSecondRun(t, "scanrec: ", sawSecond)) << t.Capture();
  ASSERT_NE(t.Capture().find("  1 of 2"), std::string::npos) << t.Capture();
  // The scanner sleeps now and reads nothing: the key waits on its terminal.
  t.Keys({"Escape"});
  // The pending ESC is noticed after the file is done: the batch closes with its normal FINISHED!
  // prompt, but without the second file.
  ASSERT_TRUE(WaitWithoutSecondRun(t, "FINISHED! -- PRESS Any Key to Continue", sawSecond))
      << t.Capture();
  EXPECT_FALSE(sawSecond) << t.Capture();
  std::vector<Record> runs = ReadLog(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv.at(1), FilesDos() + first);
  // The last file's report still gets its block.
  std::string text = ReadFile(dir.path() / "rpt_1.txt");
  EXPECT_NE(text.find("VIRUS KESTRANE APPENDED REPORT INFO.\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PRGM.FUNCTION: SCAN - " + FilesDos() + first + "\r\n"), std::string::npos)
      << text;

  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"x"}); }, [&] { return t.TextAt(32, 3, 15) == "1. SCAN FILE(S)"; }))
      << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"4"}); }, [&] { return t.TextAt(30, 15, 7) == "6. QUIT"; }))
      << t.Capture();
  Quit(t);
  EXPECT_EQ(ReadLog(log).size(), 1u);
}

TEST_F(ScannerE2E, CtrlCDuringARunIsAnAbnormalEndOfTheBatch) {
  WriteConfig("C:");
  // The sleep is long enough for Ctrl-C to arrive in the middle of the run, yet well under the 20
  // seconds of each wait.
  Tmux t(80, 25, dir.path().string(), Command("SCANREC_SLEEP_MS=8000"));
  ReachMenu(t);
  OpenFileBrowser(t, false);
  RunFirstTwo(t);
  bool sawSecond = false;
  ASSERT_TRUE(WaitWithoutSecondRun(t, "scanrec: ", sawSecond)) << t.Capture();
  t.Keys({"C-c"});
  // Ctrl-C ends the scanner but not ZELK20, which reports the abnormal end and waits for a key.
  ASSERT_TRUE(WaitWithoutSecondRun(t, "WARNING!-ABNORMAL PRG. TERMINATION", sawSecond))
      << t.Capture();
  ASSERT_TRUE(WaitWithoutSecondRun(t, "PRESS Any Key To Continue . . .", sawSecond)) << t.Capture();
  EXPECT_EQ(ReadLog(log).size(), 1u);

  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"x"}); }, [&] { return t.TextAt(32, 3, 15) == "1. SCAN FILE(S)"; }))
      << t.Capture();
  // Checked only after the key has been answered, since that is when a batch that went on would
  // start the second file. Unlike the ESC case, the way back to the menu shows no FINISHED!
  // prompt.
  EXPECT_FALSE(sawSecond) << t.Capture();
  EXPECT_EQ(t.Capture().find("FINISHED!"), std::string::npos) << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"4"}); }, [&] { return t.TextAt(30, 15, 7) == "6. QUIT"; }))
      << t.Capture();
  Quit(t);
  EXPECT_EQ(ReadLog(log).size(), 1u);
}

}  // namespace
