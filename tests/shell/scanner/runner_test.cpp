/*
 * Runs the scanner launcher against a scripted backend and checks the command lines it builds, the
 * screens it draws, the reports it extends and the key prompts it waits at. A run test sets the
 * program defaults, queues child results and keys, starts a drive or file operation, and then
 * reads what the backend recorded: children, tones and a copy of the screen for each pause. The
 * text builders, the report counter and the exit code mapping are also called directly. Keys are
 * consumed in the order they are queued, so a test must list the answer to a confirmation before
 * the key for the closing prompt.
 */
#include "shell/scanner/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/rig.h"

namespace zelk {
namespace {

using testing_rig::Lines;
using testing_rig::Rig;
using Argv = std::vector<std::string>;

// '1' ON, '0' OFF, '-' N/A, slot 1 first.
SwitchBar Bar(std::string_view slots) {
  // The bar is numbered from 1 and the text from 0. "010-0011" turns slots 2, 7 and 8 on, marks
  // slot 4 not applicable and leaves the rest off. The text needs at least eight characters,
  // because the loop reads all eight without a length check.
  SwitchBar b;
  for (int i = 1; i <= 8; ++i)
    b[i] = slots[i - 1] == '1'   ? Switch::kOn
           : slots[i - 1] == '0' ? Switch::kOff
                                 : Switch::kNotApplicable;
  return b;
}

// With these defaults no optional parameter reaches a command line: "NONE" stands for an empty
// entry, and expFile has no effect while expSwitch is "OFF". Tests name only the fields they
// change, in the order declared here, as designated initializers require.
struct Settings {
  const char* overlay = "NONE";
  const char* expFile = "NONE";
  const char* expSwitch = "OFF";
  const char* extraScan = "NONE";
  const char* extraClean = "NONE";
  const char* chosen = "JERU-B";
  bool noPause = false;
  bool noBreak = false;
};

// A program with its scanners in C:\KEST.
struct ScanRig : Rig {
  // Empty program files are enough, since the backend plays the child from its script. They still
  // have to exist: FileLaunchFailureStopsTheBatch deletes SCAN.EXE to make a launch fail.
  explicit ScanRig(const Settings& s = {}) {
    Use(s);
    for (const char* f : {"KEST/SCAN.EXE", "KEST/CLEAN.EXE", "KEST/VALIDATE.COM"}) tmp.Write(f, "");
  }
  Program& prog() { return *p; }
  // Writes every setting, so a case in a loop inherits nothing from the one before it. The report
  // counter is not part of this; loops that expect rpt_1 set it back to 0 themselves.
  void Use(const Settings& s) {
    p->defaults[kProgramDir] = "C:\\KEST\\";
    p->defaults[kOverlayExt] = s.overlay;
    p->defaults[kExpVirusDataFile] = s.expFile;
    p->defaults[kExpVirusDataSwitch] = s.expSwitch;
    p->defaults[kExtraScanParams] = s.extraScan;
    p->defaults[kExtraCleanParams] = s.extraClean;
    p->chosenVirusId = s.chosen;
    p->con.noPause = s.noPause;
    p->con.noBreak = s.noBreak;
  }
  void EnableMouse() {
    m->MouseReset();
    p->con.mouseEnabled = true;
  }
  // Searches the whole screen, so it proves that a text is there but not where. Positions are
  // checked with Text.
  bool Shows(std::string_view text) const { return Screen().find(text) != std::string::npos; }
  // Every PressAnyKey clicks at 220 Hz.
  int Prompts() const {
    // Counting tones also finds prompts that have since been wiped from the screen. Nothing here
    // clears the list, so the count covers the whole life of the rig.
    int n = 0;
    for (const auto& t : be.tones) n += t.hz == 220;
    return n;
  }
  // Leaves out argv[0], the path of the program itself. The checked at() turns a child that never
  // ran into an exception instead of a read past the end.
  Argv Args(std::size_t child) const {
    const auto& a = be.children.at(child).argv;
    return Argv(a.begin() + 1, a.end());
  }
  // A child run that leaves its report file behind, as the scanners do.
  plat::TestBackend::ChildScript Child(int exitCode = 0, bool signaled = false) {
    plat::TestBackend::ChildScript cs;
    cs.exitCode = exitCode;
    cs.signaled = signaled;
    // Runs when the child is started, long after Child has returned. It holds a pointer to this
    // rig, so the rig has to outlive the script.
    cs.effect = [this](const plat::ChildRequest& req, uint8_t*) {
      // Starts after the program name and stops one short of the end, because "/report" needs a
      // file name behind it. Without that switch no file is written.
      for (std::size_t i = 1; i + 1 < req.argv.size(); ++i) {
        if (req.argv[i] != "/report") continue;
        std::string host;
        m->fs().Resolve(req.argv[i + 1], host);
        // Write takes names relative to the temp directory, so the directory and the slash behind
        // it are cut from the host path: C:\KEST\rpt_1.txt ends up as KEST/rpt_1.txt. This works
        // for reports on C: only.
        tmp.Write(host.substr(tmp.path().size() + 1), "SCANNER REPORT\r\n");
      }
    };
    return cs;
  }
  // Runs are used up in the order given. A batch that stops early leaves the rest in the queue,
  // and ScriptEmpty is still expected to hold then, so it says nothing about unused child runs.
  void Script(std::initializer_list<plat::TestBackend::ChildScript> runs) {
    for (const auto& c : runs) be.childScripts.push_back(c);
  }
  // Files A.COM, B.EXE, C.COM, ... in C:\DOS.
  void MakeDos(int files) {
    for (int i = 0; i < files; ++i)
      tmp.Write(std::string("DOS/") + static_cast<char>('A' + i) + (i % 2 ? ".EXE" : ".COM"), "");
  }
  // C:\DOS as the browser lists it (directory order).
  std::vector<std::string> Listed() {
    // The host decides the directory order, so A, B, C cannot be assumed. Tests that tag the first
    // entries compare with this list to know which files those were.
    std::vector<std::string> out;
    plat::SearchRec rec;
    for (int e = m->fs().FindFirst("C:\\DOS\\*.*", plat::kAttrArchive, rec); e == plat::kDosOk;
         e = m->fs().FindNext(rec))
      out.push_back(rec.name);
    return out;
  }
  // The report numbers whose file got the appended block.
  std::vector<int> Blocks() const {
    // A report that the child wrote but that never received the block is left out, which is how
    // the tests tell an abnormal run from a completed one. Nine numbers cover the largest batch
    // here.
    std::vector<int> out;
    for (int n = 1; n <= 9; ++n) {
      std::string name = "KEST/rpt_" + std::to_string(n) + ".txt";
      if (tmp.Exists(name) && tmp.Read(name).find("APPENDED REPORT INFO.") != std::string::npos)
        out.push_back(n);
    }
    return out;
  }
  // Throws away keys left over from one case, so that they cannot answer a prompt of the next.
  void DrainKeys() {
    while (m->KeyPressed()) m->ReadKey();
  }
};

// All cases of a loop in one test share this rig. Tests that count prompts per case or need unused
// report numbers build a ScanRig of their own inside the loop.
struct RunnerTest : ::testing::Test {
  Program& p() { return r.prog(); }
  ScanRig r;
};

// --- switch texts

TEST_F(RunnerTest, ScanSwitches) {
  // Slot 2 gives /fr, 3 /nlz, 6 /d, 7 /a and 8 /report. Slot 1 gives /MANY and slot 5 /e with the
  // overlay extension, both in the drive variant only, and /e needs an extension to be set. Slot 4
  // works the other way round: OFF adds /nomem, while ON and N/A add nothing.
  struct Case {
    const char* name;
    int variant;
    const char* bar;
    Settings s;
    const char* expected;
  } cases[] = {
      {"file example", kFileVariant, "010-0011", {}, " /fr /a /report C:\\KEST\\rpt_1.txt"},
      {"drive example", kDriveVariant, "011-0110", {}, " /fr /nlz /d /a"},
      {"all on, drive",
       kDriveVariant,
       "11111111",
       {.overlay = ".OVL"},
       " /MANY /fr /nlz /e .OVL /d /a /report C:\\KEST\\rpt_1.txt"},
      {"all on, file",
       kFileVariant,
       "11111111",
       {.overlay = ".OVL"},
       " /fr /nlz /d /a /report C:\\KEST\\rpt_1.txt"},
      {"memory off, no overlay", kDriveVariant, "00001000", {}, " /nomem"},
      {"memory N/A", kFileVariant, "--------", {}, ""},
      {"tail of defaults and flags",
       kFileVariant,
       "---1----",
       {.expFile = "C:\\X.DAT",
        .expSwitch = "ON",
        .extraScan = "/sub /chklst",
        .noPause = true,
        .noBreak = true},
       " /ext C:\\X.DAT /sub /chklst /nopause /nobreak"},
      {"external data off",
       kFileVariant,
       "---1----",
       {.expFile = "C:\\X.DAT", .noBreak = true},
       " /nobreak"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    r.Use(k.s);
    // Building the text creates no file but does advance the counter. Without the reset the second
    // case with a report would get rpt_2.txt.
    p().reportCounter = 0;
    // The marker shows that the builder leaves the number alone when slot 8 is not on; an empty
    // string could not tell "untouched" from "cleared".
    std::string number = "unset";
    EXPECT_EQ(BuildScanSwitches(p(), Bar(k.bar), k.variant, number).str(), k.expected);
    EXPECT_EQ(number, k.bar[7] == '1' ? "1" : "unset");
  }
}

TEST_F(RunnerTest, CleanSwitches) {
  // Extra clean parameters come first and push out /nopause and /nobreak; brackets in them also
  // replace the chosen virus key, and "USER-DEFINED" yields no key at all. File texts end in /a
  // whatever slot 7 says. On a drive, the line with everything on has /a but no /e, although an
  // overlay is set; /e appears in the case where slot 7 is off. The double and trailing spaces in
  // the expected texts are real output.
  struct Case {
    const char* name;
    bool drive;
    const char* bar;
    Settings s;
    const char* expected;
  } cases[] = {
      {"plain file", false, "00000000", {}, " [JERU-B] /NOMEM /a"},
      {"french and report",
       false,
       "010-0001",
       {.chosen = "CASC"},
       " /fr [CASC] /report C:\\KEST\\rpt_1.txt /a"},
      {"flags",
       false,
       "---1----",
       {.noPause = true, .noBreak = true},
       " /nopause /nobreak [JERU-B] /a"},
      {"bracketed extra wins, flags dropped",
       false,
       "01-1----",
       {.extraClean = "[JERU]", .chosen = "CASC", .noPause = true, .noBreak = true},
       "[JERU]  /fr /a"},
      {"extra without brackets",
       false,
       "---1----",
       {.extraClean = "/mem", .noPause = true},
       "/mem  [JERU-B] /a"},
      {"user defined", false, "---1----", {.chosen = "USER-DEFINED"}, " /a"},
      {"drive, all on",
       true,
       "11111111",
       {.overlay = ".OVL"},
       " /fr [JERU-B] /MANY /a /report C:\\KEST\\rpt_1.txt"},
      {"drive, overlay without ALL", true, "0001100-", {.overlay = ".OVL"}, " [JERU-B] /e .OVL"},
      {"drive, no overlay set", true, "00001000", {.extraScan = "/sub"}, " [JERU-B] /NOMEM /sub"},
      {"drive, bracket in scan params", true, "---1----", {.extraScan = "[X] /sub"}, " [JERU-B]"},
      {"drive, flags",
       true,
       "---1----",
       {.noPause = true, .noBreak = true},
       " /nopause /nobreak [JERU-B]"},
      {"drive, extra clean",
       true,
       "---1----",
       {.extraClean = "[JERU] /x", .noPause = true},
       "[JERU] /x "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    r.Use(k.s);
    p().reportCounter = 0;
    std::string number;
    // Drives and files have separate builders because their switches come in a different order:
    // with everything on, a drive line puts /a before /report, and a file line puts it last.
    SwitchesText t = k.drive ? BuildCleanDriveSwitches(p(), Bar(k.bar), number)
                             : BuildCleanFileSwitches(p(), Bar(k.bar), number);
    EXPECT_EQ(t.str(), k.expected);
  }
}

TEST_F(RunnerTest, ValidationSwitches) {
  // File texts place the operation before /nomem and drive texts place it after. The report, when
  // asked for, comes ahead of both.
  struct Case {
    ScanOperation operation;
    bool drive;
    bool report;
    const char* expected;
  } cases[] = {
      {kAddValidationFiles, false, false, " /av /nomem"},
      {kCheckValidationFiles, false, true, " /report C:\\KEST\\rpt_1.txt /cv /nomem"},
      {kRemoveValidationFiles, false, false, " /rv /nomem"},
      {kAddValidationDrive, true, true, " /report C:\\KEST\\rpt_1.txt /nomem /av"},
      {kCheckValidationDrive, true, false, " /nomem /cv"},
      {kRemoveValidationDrive, true, false, " /nomem /rv"},
  };
  r.Use({.noPause = true, .noBreak = true});  // not used by the validation texts
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expected);
    p().reportCounter = 0;
    // For validation the report sits in slot 3, not in slot 8 as for scanning. The other bar turns
    // slots 1 and 2 on to show that they add nothing to the text.
    SwitchBar bar = Bar(k.report ? "00100000" : "11000000");
    std::string number;
    SwitchesText t = BuildValidationSwitches(p(), k.operation, bar, number);
    EXPECT_EQ(t.str(), k.expected);
  }
}

// --- report numbers

TEST(ScannerReportNumber, CountsWrapsAndPassesOverOldReports) {
  // Numbers run from 1 to 9999 and then start again at 1. From 9998 with rpt_9999 and rpt_1
  // present, the search tries 9999, wraps to 1 and settles on 2. Names match in either case, so
  // RPT_2.TXT blocks number 2.
  struct Case {
    int counter;
    std::vector<const char*> existing;
    const char* expected;
  } cases[] = {
      {0, {}, "1"},
      {41, {}, "42"},
      {9999, {}, "1"},
      {0, {"KEST/rpt_1.txt", "KEST/RPT_2.TXT"}, "3"},
      {2, {"KEST/rpt_3.txt", "KEST/rpt_5.txt"}, "4"},
      {9998, {"KEST/rpt_9999.txt", "KEST/rpt_1.txt"}, "2"},
      {0, {"rpt_1.txt", "KEST/rpt_1.txt.bak"}, "1"},  // only ProgramDir counts
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expected);
    // Needs a fresh directory per case, because report files from an earlier one would count as
    // taken.
    ScanRig rig;
    for (const char* f : k.existing) rig.tmp.Write(f, "");
    rig.p->reportCounter = k.counter;
    EXPECT_EQ(NextReportNumber(*rig.p), k.expected);
    // The counter ends on the number handed out, not merely one higher, so numbers that were
    // passed over are not tried again on the next call.
    EXPECT_EQ(std::to_string(rig.p->reportCounter), k.expected);
  }
}

// With all 9999 names in use the search has to end after one full round. It then returns the plain
// successor of the counter, 1 after 9999 and 2 after that, even though those files exist.
TEST(ScannerReportNumber, EveryNumberTakenFallsBackToTheCounter) {
  ScanRig rig;
  for (int n = 1; n <= 9999; ++n) rig.tmp.Write("KEST/rpt_" + std::to_string(n) + ".txt", "");
  rig.p->reportCounter = 9999;
  EXPECT_EQ(NextReportNumber(*rig.p), "1");
  EXPECT_EQ(NextReportNumber(*rig.p), "2");
}

// --- confirmation box

TEST_F(RunnerTest, ConfirmationTexts) {
  struct Case {
    ScanOperation code;
    const char* row8;
    const char* row9;
  } cases[] = {
      {kScanFiles, "   SCAN WILL DELETE ALL FILES   ", "      FOUND TO BE INFECTED !"},
      {kCleanFiles, "   CLEAN Will DISINFECT- Using:  ", "     VIRUS KEY  >JERU-B      <"},
      {kAddValidationDrive, "   SCAN WILL ATTEMPT TO ADD THE  ", "         VALIDATION  DATA!    "},
      {kAddValidationFiles, "   SCAN WILL ATTEMPT TO ADD THE  ", "         VALIDATION  DATA!    "},
      {kRemoveValidationDrive, "   SCAN WILL ATTEMPT TO REMOVE!  ",
       "         VALIDATION  DATA!    "},
      {kRemoveValidationFiles, "   SCAN WILL ATTEMPT TO REMOVE!  ",
       "         VALIDATION  DATA!    "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    // No key is scripted, so the call goes idle at the question and the box is still on the screen
    // when it is read.
    ASSERT_TRUE(r.RunUntilIdle([&] { ConfirmOperation(p(), k.code); }));
    EXPECT_EQ(r.Text(8, 24, static_cast<int>(std::strlen(k.row8))), k.row8);
    EXPECT_EQ(r.Text(9, 23, static_cast<int>(std::strlen(k.row9))), k.row9);
    EXPECT_EQ(r.Rect(7, 20, 1, 41), Lines(R"(
╒═══════════════════════════════════════╕)"));
    EXPECT_EQ(r.Rect(10, 20, 3, 41), Lines(R"(
│                                       │
│   Do You Wish To Continue   (Y/N) ?   │
╘═══════════════════════════════════════╛)"));
    // the blinking "?" ('B')
    EXPECT_EQ(r.Attrs(10, 20, 3, 41,
                      {{'r', testing_rig::A(15, 4)},
                       {'B', testing_rig::Blinking(testing_rig::A(15, 4))}}),
              Lines(R"(
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrBrrrr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr)"));
    EXPECT_EQ(r.Text(1, 1, 80), std::string(80, ' '));
  }
}

// The key is taken from the text between brackets. An opening bracket without a closing one does
// not count, so "[JERU" shows the chosen virus instead. The field is 12 columns wide and padded
// with spaces, so the short key JERU is followed by eight of them.
TEST_F(RunnerTest, ConfirmationKeyFromBracketsOfExtraCleanParams) {
  struct Case {
    const char* extra;
    const char* shown;
  } cases[] = {
      {"/x [JERU] /y", "JERU        "}, {"[JERU", "JERU-B      "}, {"NONE", "JERU-B      "}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.extra);
    p().defaults[kExtraCleanParams] = k.extra;
    ASSERT_TRUE(r.RunUntilIdle([&] { ConfirmOperation(p(), kCleanFiles); }));
    EXPECT_EQ(r.Text(9, 40, 12), k.shown);
  }
}

TEST(ScannerConfirm, Answers) {
  // Y, N and Esc are answers; other keys are read and dropped. In "a\r q y" five keys pass without
  // effect before the y is accepted.
  struct Case {
    const char* keys;
    bool answer;
  } cases[] = {{"y", true},     {"Y", true},       {"n", false},  {"N", false},
               {"\x1b", false}, {"a\r q y", true}, {"1 n", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.keys);
    Rig rig;
    rig.be.Keys(k.keys);
    EXPECT_EQ(ConfirmOperation(*rig.p, kScanFiles), k.answer);
    EXPECT_TRUE(rig.be.ScriptEmpty());
    // The box is taken down after the last key has been read, so the screen is presented once more
    // before its rows are checked.
    rig.m->Present();
    EXPECT_EQ(rig.Text(11, 1, 80), std::string(80, ' '));
    // Attr takes the column first and then the row, the reverse of Text. This is column 40 of row
    // 11, where the question stood.
    EXPECT_EQ(rig.Attr(40, 11), testing_rig::A(3, 0));
  }
}

TEST(ScannerConfirm, ClickOnTheLetters) {
  // The columns follow from the box: its edge is in column 20 and the Y is 31 cells further on, so
  // Y, slash and N are at 51, 52 and 53 of row 11.
  struct Case {
    int col;
    bool answer;
  } cases[] = {{51, true}, {53, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.col);
    ScanRig rig;
    rig.EnableMouse();
    rig.be.Click(52, 11).Click(k.col, 11);  // the "/" between them is no answer
    EXPECT_EQ(ConfirmOperation(*rig.p, kCleanFiles), k.answer);
  }
}

// --- drive runs

TEST_F(RunnerTest, DriveScanCommandLine) {
  // Slot 6 is on, so even a scan asks first. Only that answer is scripted, which leaves the run
  // waiting at its closing prompt with the screen intact.
  r.be.Keys("y");
  ASSERT_TRUE(r.RunUntilIdle([&] { RunDriveOperation(p(), kScanDrive, "C:", Bar("011-0110")); }));
  ASSERT_EQ(r.be.children.size(), 1u);
  EXPECT_EQ(r.be.children[0].program, r.tmp / "KEST/SCAN.EXE");
  // The program is started through its host path, but argv[0] carries the DOS path with a
  // lower-case file name.
  EXPECT_EQ(r.be.children[0].argv[0], "C:\\KEST\\scan.exe");
  EXPECT_EQ(r.Args(0), (Argv{"C:", "/fr", "/nlz", "/d", "/a"}));
  // The child works in the root of the drive it scans, and the shell's own current directory moves
  // there too.
  EXPECT_EQ(r.be.children[0].workDir, r.tmp.path());
  EXPECT_EQ(r.m->fs().CurrentDir(), "C:\\");
  EXPECT_EQ(r.Text(1, 1, 16), "PROCESSING - C: ");
  EXPECT_TRUE(r.Shows("PRESS Any Key To Continue . . ."));
}

TEST_F(RunnerTest, DriveOperationsRunTheirProgramWithTheirSwitches) {
  struct Case {
    ScanOperation operation;
    const char* bar;
    Settings s;
    // Holds the confirmation answer only; the key for the closing prompt is added in the loop.
    // Cleaning, adding and removing ask first, while checking and a scan with slot 6 not on do
    // not.
    const char* keys;
    const char* program;
    Argv args;
  } cases[] = {
      {kScanDrive, "1--1--0-", {.noPause = true}, "", "SCAN.EXE", {"D:", "/MANY", "/nopause"}},
      {kCleanDrive,
       "---1--0-",
       {.noPause = true, .noBreak = true},
       "y",
       "CLEAN.EXE",
       {"D:", "/nopause", "/nobreak", "[JERU-B]"}},
      {kAddValidationDrive,
       "11000000",
       {.noPause = true},
       "y",
       "SCAN.EXE",
       {"D:", "/nomem", "/av"}},
      {kCheckValidationDrive, "11000000", {}, "", "SCAN.EXE", {"D:", "/nomem", "/cv"}},
      {kRemoveValidationDrive, "11000000", {}, "Y", "SCAN.EXE", {"D:", "/nomem", "/rv"}},
  };
  // Gives D: its own directory, so the work directory check can tell it from C:.
  plat::TempDir d;
  r.m->fs().Mount('D', d.path());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.operation);
    // The rig is shared by the cases, so the list is emptied to make child 0 the one of this case.
    r.be.children.clear();
    r.DrainKeys();
    r.Use(k.s);
    r.be.Keys(k.keys).Keys("x");
    RunDriveOperation(p(), k.operation, "D:", Bar(k.bar));
    ASSERT_EQ(r.be.children.size(), 1u);
    EXPECT_EQ(r.be.children[0].program, r.tmp / "KEST/" + k.program);
    EXPECT_EQ(r.Args(0), k.args);
    EXPECT_EQ(r.be.children[0].workDir, d.path());
    EXPECT_TRUE(r.be.ScriptEmpty());
  }
}

TEST(ScannerDrive, ExitCodes) {
  // Code 2 and a killed child both count as abnormal, and code 3 means that files were left
  // unchecked. With noPause set neither warning appears. Code 1 draws no warning of its own on a
  // drive run, and 7 is treated like a normal end.
  struct Case {
    const char* name;
    int exitCode;
    bool signaled;
    bool noPause;
    bool warning;
    bool notAllChecked = false;
  } cases[] = {
      {"clean", 0, false, false, false},
      {"viruses", 1, false, false, false},
      {"abnormal", 2, false, false, true},
      {"killed", 137, true, false, true},
      {"other", 7, false, false, false},
      {"abnormal, nopause", 2, false, true, false},
      {"not every file checked", 3, false, false, false, true},
      {"not every file checked, nopause", 3, false, true, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScanRig rig({.noPause = k.noPause});
    rig.Script({rig.Child(k.exitCode, k.signaled)});
    rig.be.Keys("x");
    RunDriveOperation(*rig.p, kScanDrive, "C:", Bar("-------1"));
    EXPECT_EQ(rig.Shows("WARNING!-ABNORMAL PRG. TERMINATION"), k.warning);
    if (k.warning) {
      EXPECT_EQ(rig.Text(4, 24, 34), "WARNING!-ABNORMAL PRG. TERMINATION");
      EXPECT_EQ(rig.Attr(24, 4), testing_rig::A(12, 0));
    }
    EXPECT_EQ(rig.Shows("WARNING!-NOT ALL FILES CHECKED"), k.notAllChecked);
    if (k.notAllChecked) {
      EXPECT_EQ(rig.Text(4, 24, 30), "WARNING!-NOT ALL FILES CHECKED");
      EXPECT_EQ(rig.Attr(24, 4), testing_rig::A(12, 0));
    }
    // The block is withheld only when the abnormal warning is shown. Code 2 under noPause
    // therefore still gets its block, and so does code 3.
    bool appended =
        rig.tmp.Read("KEST/rpt_1.txt").find("PRGM.FUNCTION: SCAN - C:\r\n") != std::string::npos;
    EXPECT_EQ(appended, !k.warning);
    // A warning shares the closing prompt and does not ask for a key of its own.
    EXPECT_EQ(rig.Prompts(), 1);
    EXPECT_TRUE(rig.be.ScriptEmpty());
  }
}

TEST_F(RunnerTest, DriveLaunchFailure) {
  r.Script({r.Child(0)});
  // The child is refused before it starts, so its effect never writes a report. The later check
  // for a missing file shows that the block is not put into a new file either.
  r.be.childScripts.front().startError = 8;
  r.be.Keys("x");
  RunDriveOperation(p(), kScanDrive, "C:", Bar("-------1"));
  EXPECT_EQ(r.Text(2, 13, 56), "! ERROR ! ...Check PATH / DIRECTORY / FILE / MEMORY FREE");
  EXPECT_EQ(r.Text(4, 26, 31), "PRESS Any Key To Continue . . .");
  EXPECT_EQ(r.Prompts(), 1);
  EXPECT_FALSE(r.tmp.Exists("KEST/rpt_1.txt"));
}

TEST_F(RunnerTest, DriveDeclinedOrNotReady) {
  // Declined: nothing runs and nothing waits.
  r.be.Keys("n");
  RunDriveOperation(p(), kCleanDrive, "C:", Bar("--------"));
  EXPECT_TRUE(r.be.children.empty());
  EXPECT_EQ(r.Prompts(), 0);
  // A drive that is not there or cannot be read: nothing runs, the device
  // error box says why, and no key prompt follows.
  plat::TempDir gone;
  // R: is mounted on a directory that does not exist, while Q: is not mounted at all. Both have to
  // end in the same error box.
  r.m->fs().Mount('R', gone.path() + "/missing");
  for (const char* drive : {"Q:", "R:"}) {
    SCOPED_TRACE(drive);
    // Starts away from the root, so that a directory change made before the drive check would be
    // noticed.
    r.m->fs().ChangeDir("C:\\KEST");
    r.be.pauses.clear();
    RunDriveOperation(p(), kScanDrive, drive, Bar("--------"));
    EXPECT_TRUE(r.be.children.empty());
    EXPECT_EQ(r.m->fs().CurrentDir(), "C:\\KEST");
    // The box is gone once the call returns, so it is read from the page saved at the last pause.
    // The list was emptied above so that this page belongs to the current drive.
    ASSERT_FALSE(r.be.pauses.empty());
    // RowText takes the first and the last column, where Text takes a start and a length: 24 to 58
    // is 35 cells.
    EXPECT_EQ(plat::RowText(r.be.pauses.back().page, 5, 24, 58),
              "      **** DEVICE ERROR! ****      ");
    EXPECT_EQ(r.Prompts(), 0);
    EXPECT_FALSE(r.Shows("PRESS Any Key"));
  }
}

TEST_F(RunnerTest, OddCharactersStayLiteralArguments) {
  plat::TempDir d;
  r.m->fs().Mount('D', d.path());
  // Nothing here goes through a shell. The tail is split at spaces alone: quotes do not hold "a b"
  // together, a tab does not separate words, and $(rm), | and > arrive as plain characters.
  r.Use({.extraScan = "\"a b\";$(rm) `x`|y>z", .extraClean = "[JE;RU] &&\t'q'"});
  r.be.Keys("yx");
  RunDriveOperation(p(), kCleanDrive, "D:", Bar("--------"));
  ASSERT_EQ(r.be.children.size(), 1u);
  EXPECT_EQ(r.Args(0), (Argv{"D:", "[JE;RU]", "&&\t'q'", "\"a", "b\";$(rm)", "`x`|y>z"}));
}

// --- file runs

TEST_F(RunnerTest, EveryFilePickedRunsOnceOverStarDotStar) {
  r.MakeDos(3);
  // Moved away from KEST to show that the program and the report both follow the configured
  // directory.
  p().defaults[kProgramDir] = "C:\\SCAN\\";
  r.tmp.Write("SCAN/SCAN.EXE", "");
  r.Script({r.Child(0)});
  // The star tags every file and Esc leaves the list; x answers the closing prompt.
  r.be.Keys("*\x1b").Keys("x");
  RunFileOperation(p(), kScanFiles, "C:\\DOS\\", Bar("010-0011"));
  ASSERT_EQ(r.be.children.size(), 1u);
  EXPECT_EQ(r.be.children[0].program, r.tmp / "SCAN/SCAN.EXE");
  EXPECT_EQ(r.Args(0), (Argv{"C:\\DOS\\*.*", "/fr", "/a", "/report", "C:\\SCAN\\rpt_1.txt"}));
  ASSERT_EQ(r.be.pauses.size(), 1u);
  const uint8_t* run = r.be.pauses[0].page;
  EXPECT_EQ(plat::RowText(run, 1, 1, 22), "SCAN - C:\\DOS\\*.*     ");
  EXPECT_EQ(plat::RowText(run, 2, 1, 20), "ALL SELECTED FILES! ");
  // A single run over *.* has no later file to stop before, so neither the Esc hint nor an "n of
  // m" line is drawn.
  EXPECT_EQ(plat::RowText(run, 3, 1, 80), std::string(80, ' '));
  std::string report = r.tmp.Read("SCAN/rpt_1.txt");
  // Position 0 proves that the block was appended: the child's own text is still in front,
  // followed by a line holding one space.
  EXPECT_EQ(report.find("SCANNER REPORT\r\n \r\nVIRUS KESTRANE APPENDED REPORT INFO."), 0u);
  EXPECT_NE(report.find("UTILITY      : scan.exe\r\n"), std::string::npos);
  EXPECT_NE(report.find("PARAMETER(s) : /fr /a /report C:\\SCAN\\rpt_1.txt\r\n"),
            std::string::npos);
  EXPECT_NE(report.find("PRGM.FUNCTION: SCAN - C:\\DOS\\*.*\r\n"), std::string::npos);
  EXPECT_TRUE(r.Shows("FINISHED! -- PRESS Any Key to Continue"));
  // The mark for "all files" must not outlive the run, or it would carry over into the next
  // selection.
  EXPECT_FALSE(p().selection.allFiles);
  EXPECT_TRUE(r.be.ScriptEmpty());
}

TEST_F(RunnerTest, TaggedFilesRunOneByOneWithTheirOwnReports) {
  r.MakeDos(3);
  auto listed = r.Listed();
  r.Script({r.Child(0), r.Child(0)});
  // Each Enter tags the entry under the bar and moves down, so two of them pick the first two of
  // three files. Tagging all three would turn the batch into one run over *.*.
  r.be.Keys("\r\r\x1b").Keys("x");
  RunFileOperation(p(), kScanFiles, "C:\\DOS\\", Bar("-------1"));
  ASSERT_EQ(r.be.children.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    std::string n = std::to_string(i + 1);
    EXPECT_EQ(r.Args(i), (Argv{"C:\\DOS\\" + listed[i], "/report", "C:\\KEST\\rpt_" + n + ".txt"}));
    EXPECT_NE(r.tmp.Read("KEST/rpt_" + n + ".txt")
                  .find("PRGM.FUNCTION: SCAN - C:\\DOS\\" + listed[i] + "\r\n"),
              std::string::npos);
  }
  ASSERT_EQ(r.be.pauses.size(), 2u);
  const uint8_t* second = r.be.pauses[1].page;
  EXPECT_EQ(plat::RowText(second, 1, 1, 56),
            std::string(24, ' ') + "Press <ESC> To ABORT Processing!");
  // A cell takes two bytes, the character and then its colour. The hint starts in column 25, which
  // is index 24, so its colour is byte 49.
  EXPECT_EQ(second[24 * 2 + 1], testing_rig::A(14, 0));
  EXPECT_EQ(plat::RowText(second, 2, 1, 80), std::string(80, ' '));
  EXPECT_EQ(plat::RowText(second, 3, 1, 26), "SCAN - C:\\DOS\\" + listed[1] + "       ");
  EXPECT_EQ(plat::RowText(second, 4, 1, 9), "  2 of 2 ");
  // Files that end normally follow each other without a wait; the one prompt is the closing one.
  EXPECT_EQ(r.Prompts(), 1);
}

TEST(ScannerFiles, ExitCodes) {
  // An abnormal end stops the batch, and its warning takes the place of the closing prompt. Codes
  // 1, 3 and 5 wait for a key and then go on, which makes two prompts. Under noPause even code 2
  // neither waits nor stops, and its report gets the block.
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> runs;  // exit code, killed
    bool noPause;
    std::size_t ran;
    int prompts;  // the closing one included
    std::vector<int> blocks;
    const char* firstWait;  // what the screen shows when the user is first asked
  } cases[] = {
      {"all clean", {{0, false}, {0, false}, {0, false}}, false, 3, 1, {1, 2, 3}, "FINISHED!"},
      {"viruses in the middle",
       {{0, false}, {1, false}, {0, false}},
       false,
       3,
       2,
       {1, 2, 3},
       "WARNING!-ONE OR MORE VIRUSES FOUND"},
      {"abnormal ends the batch",
       {{2, false}, {0, false}, {0, false}},
       false,
       1,
       1,
       {},
       "WARNING!-ABNORMAL PRG. TERMINATION"},
      {"killed ends the batch",
       {{0, false}, {9, true}, {0, false}},
       false,
       2,
       1,
       {1},
       "WARNING!-ABNORMAL PRG. TERMINATION"},
      {"not every file checked in the middle",
       {{0, false}, {3, false}, {0, false}},
       false,
       3,
       2,
       {1, 2, 3},
       "WARNING!-NOT ALL FILES CHECKED"},
      {"other code waits silently",
       {{5, false}, {0, false}, {0, false}},
       false,
       3,
       2,
       {1, 2, 3},
       "PRESS Any Key To Continue"},
      {"nopause passes all",
       {{1, false}, {2, false}, {0, false}},
       true,
       3,
       1,
       {1, 2, 3},
       "FINISHED!"},
      // The warning waits for a key on the last file too.
      {"last file abnormal",
       {{0, false}, {0, false}, {2, false}},
       false,
       3,
       1,
       {1, 2},
       "WARNING!-ABNORMAL PRG. TERMINATION"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case runs twice on a fresh rig: once with every prompt answered, to count children,
    // prompts and blocks, and once with none answered, to see the screen at the first wait.
    for (bool answer : {true, false}) {
      ScanRig rig({.noPause = k.noPause});
      for (int i = 1; i <= 4; ++i) rig.tmp.Write("DOS/F" + std::to_string(i) + ".COM", "");
      for (auto [code, killed] : k.runs) rig.Script({rig.Child(code, killed)});
      rig.be.Keys("\r\r\r\x1b");  // three of four: not every file
      if (!answer) {
        // Stop at the first question and look at the screen.
        rig.RunUntilIdle(
            [&] { RunFileOperation(*rig.p, kScanFiles, "C:\\DOS\\", Bar("-------1")); });
        rig.m->Present();
        EXPECT_TRUE(rig.Shows(k.firstWait));
        // The offer to abort is made only when the batch may pause.
        EXPECT_EQ(rig.Shows("Press <ESC> To ABORT"), !k.noPause);
        continue;
      }
      rig.be.Keys(std::string(static_cast<std::size_t>(k.prompts), 'x'));
      RunFileOperation(*rig.p, kScanFiles, "C:\\DOS\\", Bar("-------1"));
      EXPECT_EQ(rig.be.children.size(), k.ran);
      EXPECT_EQ(rig.Prompts(), k.prompts);
      EXPECT_TRUE(rig.be.ScriptEmpty());
      EXPECT_EQ(rig.Blocks(), k.blocks);
    }
  }
}

TEST_F(RunnerTest, VirusWarningLayout) {
  r.MakeDos(3);
  // One scripted run is enough, because the batch stops at the first warning and no key is there
  // to carry it on.
  r.Script({r.Child(1)});
  r.be.Keys("\r\r\x1b");
  ASSERT_TRUE(
      r.RunUntilIdle([&] { RunFileOperation(p(), kScanFiles, "C:\\DOS\\", Bar("--------")); }));
  EXPECT_EQ(r.Text(8, 24, 34), "WARNING!-ONE OR MORE VIRUSES FOUND");
  EXPECT_EQ(r.Attr(24, 8), testing_rig::A(12, 0));
  EXPECT_EQ(r.Text(10, 26, 31), "PRESS Any Key To Continue . . .");
}

TEST_F(RunnerTest, EscWhileAFileRunsMakesItTheLast) {
  r.MakeDos(8);
  auto listed = r.Listed();
  for (int i = 1; i <= 7; ++i) {
    // Seven of the eight files are tagged, so the batch goes file by file and there are four left
    // for Esc to cancel.
    auto cs = r.Child(0);
    if (i == 3) {
      // Keeps the original effect, so that file 3 still leaves its report before the key is typed.
      auto write = cs.effect;
      cs.effect = [this, write](const plat::ChildRequest& req, uint8_t* page) {
        write(req, page);
        r.be.KeysDuringPause("\x1b");  // typed while file 3 is scanned
        // The zero-length sleep gives the backend the pause in which it delivers the key, while
        // the child is still running.
        r.be.SleepMs(0);
      };
    }
    r.be.childScripts.push_back(cs);
  }
  r.be.Keys("\r\r\r\r\r\r\r\x1b");
  ASSERT_TRUE(
      r.RunUntilIdle([&] { RunFileOperation(p(), kScanFiles, "C:\\DOS\\", Bar("-------1")); }));
  EXPECT_EQ(r.be.children.size(), 3u);
  EXPECT_EQ(r.Args(2)[0], "C:\\DOS\\" + listed[2]);
  EXPECT_EQ(plat::RowText(r.be.pauses.back().page, 4, 1, 8), "  3 of 7");
  // Esc does not cut the current file short: its block is still added, and the batch ends with the
  // usual closing line.
  EXPECT_EQ(r.Blocks(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(r.Shows("FINISHED! -- PRESS Any Key to Continue"));
}

TEST_F(RunnerTest, FileLaunchFailureStopsTheBatch) {
  r.MakeDos(3);
  std::remove((r.tmp / "KEST/SCAN.EXE").c_str());
  r.be.Keys("\r\r\x1b").Keys("x");
  RunFileOperation(p(), kScanFiles, "C:\\DOS\\", Bar("-------1"));
  // The failed attempt is recorded as a child too. One entry means that the second tagged file was
  // never tried.
  EXPECT_EQ(r.be.children.size(), 1u);
  EXPECT_EQ(r.Text(2, 13, 56), "! ERROR ! ...Check PATH / DIRECTORY / FILE / MEMORY FREE");
  EXPECT_EQ(r.Prompts(), 1);
  EXPECT_FALSE(r.Shows("FINISHED!"));
  EXPECT_TRUE(r.be.ScriptEmpty());
}

TEST(ScannerFiles, Confirmation) {
  // Scanning asks only when slot 6 is on. Cleaning, adding and removing ask with that slot off or
  // not applicable, and checking does not ask.
  struct Case {
    ScanOperation operation;
    const char* bar;
    const char* answer;  // "" when no box is expected
    std::size_t ran;
  } cases[] = {
      {kScanFiles, "-----1--", "y", 1},
      {kScanFiles, "-----1--", "n", 0},
      {kScanFiles, "-----0--", "", 1},
      {kCleanFiles, "--------", "\x1b", 0},
      {kCleanFiles, "--------", "Y", 1},
      {kAddValidationFiles, "00000000", "y", 1},
      {kCheckValidationFiles, "00000000", "", 1},
      {kRemoveValidationFiles, "00000000", "N", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.operation) + k.bar + k.answer);
    ScanRig rig;
    rig.tmp.Write("DOS/ONE.EXE", "");
    rig.tmp.Write("DOS/TWO.EXE", "");
    // One of two files is tagged. The closing key is queued only when something runs, because a
    // declined box returns without a further prompt; a key left over would fail the ScriptEmpty
    // check.
    rig.be.Keys("\r\x1b").Keys(k.answer).Keys(k.ran ? "x" : "");
    RunFileOperation(*rig.p, k.operation, "C:\\DOS\\", Bar(k.bar));
    EXPECT_EQ(rig.be.children.size(), k.ran);
    EXPECT_TRUE(rig.be.ScriptEmpty());
    EXPECT_EQ(rig.Prompts(), k.ran ? 1 : 0);
  }
}

TEST_F(RunnerTest, CleanFilesCommandLine) {
  r.MakeDos(2);
  auto listed = r.Listed();
  r.Use({.extraClean = "[JERU]", .noPause = true});
  r.be.Keys("\r\x1b").Keys("y").Keys("x");
  RunFileOperation(p(), kCleanFiles, "C:\\DOS\\", Bar("01-0-0-0"));
  ASSERT_EQ(r.be.children.size(), 1u);
  EXPECT_EQ(r.be.children[0].program, r.tmp / "KEST/CLEAN.EXE");
  // /nopause is missing because the extra clean parameters replace the flags, and /a is present
  // although slot 7 is not applicable.
  EXPECT_EQ(r.Args(0), (Argv{"C:\\DOS\\" + listed[0], "[JERU]", "/fr", "/NOMEM", "/a"}));
}

TEST_F(RunnerTest, NothingPickedDoesNothing) {
  r.MakeDos(2);
  r.be.Keys("\x1b");
  // Cleaning would normally ask first, but an empty selection returns before the question.
  RunFileOperation(p(), kCleanFiles, "C:\\DOS\\", Bar("-----1--"));
  EXPECT_TRUE(r.be.children.empty());
  EXPECT_EQ(r.Prompts(), 0);
}

TEST_F(RunnerTest, PathWithoutDriveRunsNothingButStillCloses) {
  r.MakeDos(2);
  r.be.Keys("\r\x1b").Keys("x");
  RunFileOperation(p(), kScanFiles, "\\DOS\\", Bar("--------"));
  // Unlike a failed launch, this ends with the normal closing line.
  EXPECT_TRUE(r.be.children.empty());
  EXPECT_TRUE(r.Shows("FINISHED! -- PRESS Any Key to Continue"));
}

// A command tail longer than 255 characters is never cut and run: the end of
// it may be an option's file name. It is not run at all, and the box says why.
TEST(ScannerCommandTail, TooLongIsRefusedNotCut) {
  const std::string deep =
      "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\";
  // Settings keeps only pointers, so this string has to stay alive for as long as the cases that
  // refer to it.
  const std::string exclude = "/exclude=" + deep + "EXCL.LST";  // 78 characters
  // In the long file case the path takes 71 characters, /report with its name 26, /ext with its
  // file 79 and the extra parameters 84, spaces included. That makes 260, just over the limit,
  // without any single part being too long.
  struct Case {
    const char* what;
    bool drive;
    Settings s;
    const char* bar;
    bool runs;
  } cases[] = {
      {"files, short", false, {.extraScan = "/x"}, "-------1", true},
      {"files, long path and parameters",
       false,
       {.expFile =
            "C:\\VIRUSDAT\\EXTERNAL\\SIGNATUR\\UPDATES\\DAILY\\NEWEST\\EXTRA\\MORE\\NEWSIGS.DAT",
        .expSwitch = "ON",
        .extraScan = exclude.c_str()},
       "-------1",
       false},
      {"drive, long switches",
       true,
       {.overlay = ".OVL .BIN .DRV .SYS .OV1 .OV2 .OV3 .OV4 .OV5 .OV6 .OV7 .OV8 .OV9 .OVA .OVB",
        .expFile =
            "C:\\VIRUSDAT\\EXTERNAL\\SIGNATUR\\UPDATES\\DAILY\\NEWEST\\EXTRA\\MORE\\NEWSIGS.DAT",
        .expSwitch = "ON",
        .extraScan = exclude.c_str()},
       "1---1--1",
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ScanRig rig(k.s);
    rig.tmp.Write("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/A.COM", "");
    if (k.runs) rig.Script({rig.Child(0)});
    if (k.drive) {
      rig.be.Keys("x");
      rig.RunUntilIdle([&] { RunDriveOperation(*rig.p, kScanDrive, "C:", Bar(k.bar)); });
    } else {
      rig.be.Keys("\r\x1b").Keys("x");
      rig.RunUntilIdle([&] { RunFileOperation(*rig.p, kScanFiles, deep, Bar(k.bar)); });
    }
    EXPECT_EQ(rig.be.children.size(), k.runs ? 1u : 0u);
    if (k.runs) {
      EXPECT_EQ(rig.Args(0).back(), "/x");
      continue;
    }
    // The box does not stay up, so the saved page of each pause is searched for it.
    bool boxShown = false;
    for (const auto& pause : rig.be.pauses)
      boxShown =
          boxShown || plat::RowText(pause.page, 5, 24, 58) == "COMMAND TOO LONG! SHORTEN PATH/PARM";
    EXPECT_TRUE(boxShown);
    // A refused run must not leave a report that holds nothing but the appended block.
    EXPECT_FALSE(rig.tmp.Exists("KEST/rpt_1.txt"));
  }
}

// The user may end a scanner run that hangs, unless the line says /nobreak.
TEST(ScannerBreak, RunsWithoutNobreakCanBeEnded) {
  // What counts is the line that is really built, not the noBreak setting: the last case sets it,
  // yet the child stays breakable.
  struct Case {
    const char* what;
    ScanOperation operation;
    Settings s;
    bool breakable;
  } cases[] = {
      {"scan", kScanDrive, {}, true},
      {"scan, NOBREAK", kScanDrive, {.noBreak = true}, false},
      {"clean, NOBREAK", kCleanDrive, {.noBreak = true}, false},
      // Free CLEAN parameters replace the flags: no /nobreak on the line.
      {"clean, NOBREAK, own parameters", kCleanDrive, {.extraClean = "/q", .noBreak = true}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ScanRig rig(k.s);
    // These keys serve both kinds of run. Cleaning takes y as its confirmation and x at the end;
    // the scan asks nothing, so y already answers its closing prompt.
    rig.be.Keys("yx");
    rig.RunUntilIdle([&] { RunDriveOperation(*rig.p, k.operation, "C:", Bar("--------")); });
    ASSERT_EQ(rig.be.children.size(), 1u);
    EXPECT_TRUE(rig.be.children[0].console);
    EXPECT_EQ(rig.be.children[0].breakable, k.breakable);
  }
}

// A report the block cannot be added to (the disk is full) is said so on the
// run screen, where the user waits anyway.
TEST(ScannerReport, BlockThatCannotBeAddedIsShown) {
  struct Case {
    const char* what;
    bool drive;
  } cases[] = {{"drive", true}, {"files", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ScanRig rig;
    rig.MakeDos(2);
    auto cs = rig.Child(0);
    auto write = cs.effect;
    // The file is made read-only after the child has written it, since the child itself could not
    // write it otherwise. The mode holds back an ordinary user; a process running as root could
    // still write.
    cs.effect = [&, write](const plat::ChildRequest& req, uint8_t* page) {
      write(req, page);
      chmod((rig.tmp / "KEST/rpt_1.txt").c_str(), 0444);  // cannot take the block
    };
    rig.Script({cs});
    // A drive scan with slot 6 not applicable asks nothing, so it needs no keys. For files, one of
    // two is tagged.
    rig.be.Keys(k.drive ? "" : "\r\x1b");
    rig.RunUntilIdle([&] {
      if (k.drive)
        RunDriveOperation(*rig.p, kScanDrive, "C:", Bar("-------1"));
      else
        RunFileOperation(*rig.p, kScanFiles, "C:\\DOS\\", Bar("-------1"));
    });
    rig.m->Present();
    EXPECT_TRUE(rig.Shows(std::string(23, ' ') + "WARNING!-REPORT BLOCK NOT WRITTEN!"))
        << rig.Screen();
    EXPECT_TRUE(rig.Shows(k.drive ? "PRESS Any Key To Continue" : "FINISHED!")) << rig.Screen();
  }
}

TEST(ScannerFiles, CrcChecksumsRunPerFileAndWaitForSpace) {
  // Checksums run once per file even when all are tagged, unlike a scan, which would use *.*.
  // Three files have two waits between them. With "q\r \x1b" the q and Enter are ignored, the
  // space starts file 2 and Esc ends the batch there, without a closing prompt.
  struct Case {
    const char* name;
    bool click;
    const char* waits;  // keys at the SPACE prompts
    std::size_t ran;
    bool closing;
  } cases[] = {
      {"space twice", false, "  ", 3, true},
      {"other keys ignored", false, "q\r \x1b", 2, false},
      {"esc at the first wait", false, "\x1b", 1, false},
      {"clicks", true, "", 3, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScanRig rig;
    for (const char* f : {"DOS/A.COM", "DOS/B.EXE", "DOS/C.TXT"}) rig.tmp.Write(f, "");
    auto listed = rig.Listed();
    if (k.click) rig.EnableMouse();
    rig.be.Keys("*\x1b");
    // A click counts as the space bar, and it need not hit the prompt: this cell is nowhere near
    // row 20.
    if (k.click)
      rig.be.Click(10, 10).Click(10, 10);
    else
      rig.be.Keys(k.waits);
    rig.be.Keys(k.closing ? "x" : "");
    RunFileOperation(*rig.p, kCrcChecksumFiles, "C:\\DOS\\", Bar("11100000"));
    ASSERT_EQ(rig.be.children.size(), k.ran);
    EXPECT_EQ(rig.be.children[0].program, rig.tmp / "KEST/VALIDATE.COM");
    // The argument list is exactly the program and the file. The slots that are on in the bar add
    // no switches here.
    for (std::size_t i = 0; i < k.ran; ++i)
      EXPECT_EQ(rig.be.children[i].argv, (Argv{"C:\\KEST\\validate.com", "C:\\DOS\\" + listed[i]}));
    // Waiting for a key replaces a timed stop, so no sleep of a full second may occur between
    // files.
    for (uint32_t ms : rig.be.sleeps) EXPECT_NE(ms, 1000u);
    EXPECT_TRUE(rig.be.ScriptEmpty());
    EXPECT_EQ(rig.Prompts(), k.closing ? 1 : 0);
    if (!k.closing) {
      EXPECT_EQ(rig.Text(20, 26, 28), "PRESS <SPACE> To Continue...");
      EXPECT_EQ(rig.Attr(26, 20), testing_rig::A(11, 0));
      EXPECT_EQ(rig.Text(4, 1, 8), "  " + std::to_string(k.ran) + " of 3");
    }
  }
}

TEST(ScannerExitCode, SignalsCountAsAbnormal) {
  // A child ended by a signal yields 2, the abnormal code, whatever its status was. Otherwise only
  // the low byte of the status is kept, so 0x1FF becomes 0xFF.
  struct Case {
    plat::ChildResult r;
    int code;
  } cases[] = {{{0, 0, false}, 0},
               {{1, 0, false}, 1},
               {{255, 0, false}, 255},
               {{137, 0, true}, 2},
               {{0x1FF, 0, false}, 0xFF}};
  for (const auto& k : cases) EXPECT_EQ(ChildExitCode(k.r), k.code);
}

}  // namespace
}  // namespace zelk
