// The real SCAN.EXE and CLEAN.EXE from ZELK20's menus: validation data
// added to a folder and checked after a change; a chosen code cleaned out of
// the demo folder into the quarantine, and put back from the DOS shell.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/e2e/zelk.h"

namespace {

namespace fs = std::filesystem;
using e2e::Answer;
using e2e::kProgDir;
using e2e::ProgramDir;
using e2e::ReachMenu;
using e2e::ReadFile;
using e2e::Tmux;

using e2e::DosPath;

// Both paths go through DosPath, which puts C: in front, turns slashes into backslashes,
// upper-cases the letters and ends with a backslash: /tmp/KSTE2E/ab/WORK becomes
// C:\TMP\KSTE2E\AB\WORK\. That final backslash is why COMMAND.COM can be appended directly.
void WriteConfig(const fs::path& dir, const std::string& filesPath) {
  e2e::WriteConfig(dir, DosPath(dir), filesPath, "C:", DosPath(dir) + "COMMAND.COM");
}

// Unsetting the variables keeps the developer's own environment from changing colours, size or
// drives. The relative ./ZELK20 works because Tmux starts the pane in the program directory, and
// the sleep keeps the pane's process alive after ZELK20 ends.
const char kStart[] =
    "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES KESTRANE_DB "
    "LINES COLUMNS; ./ZELK20; exec sleep 600";

// Runs the batch the runner started until its closing prompt, answering
// the scanner's pauses.
bool RunToEnd(Tmux& t) {
  // The closing prompt is tested before the pause, so a screen showing both ends the wait without
  // another Space. That prompt is left unanswered: callers first read the results off the screen,
  // then send Space themselves.
  return t.WaitUntil(
      [&] {
        std::string screen = t.Capture();
        if (screen.find("FINISHED! -- PRESS Any Key to Continue") != std::string::npos) return true;
        if (screen.find("any key to go on") != std::string::npos) t.Keys({"Space"});
        return false;
      },
      60000);
}

TEST(ValidationE2E, AddThenCheckAfterAChangeWarnsAndReports) {
  // When tmux can't be run, RunCapture returns an empty string and rfind gives npos instead of 0,
  // so the test stops here and not in a later wait.
  ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
  ProgramDir dir(kProgDir);
  ASSERT_TRUE(fs::exists(dir.path() / "SCAN.EXE")) << "SCAN.EXE is not in the program directory";
  const fs::path work = dir.path() / "WORK";
  fs::create_directory(work);
  // Each temporary stream closes at the end of its statement, so both files are complete on disk
  // before ZELK20 starts.
  std::ofstream(work / "TOOL.EXE", std::ios::binary) << "MZ a program";
  std::ofstream(work / "OTHER.COM", std::ios::binary) << "another program";
  WriteConfig(dir.path(), DosPath(work));

  Tmux t(80, 25, dir.path().string(), kStart);
  ReachMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"3"}); }, [&] { return t.TextAt(31, 3, 17) == "1. ADD VALIDATION"; }))
      << t.Capture();
  // REPORTS on (ALT-3).
  ASSERT_TRUE(Answer(
      t,
      [&] {
        // ESC and the digit go out in one write, which a terminal program reads as ALT plus the
        // key. The literal is split because "\x1b3" would be parsed as a single hex escape.
        t.Literal(
            "\x1b"
            "3");
      },
      [&] { return t.TextAt(46, 15, 7) == "  ON!  "; }))
      << t.Capture();

  auto pickAll = [&](const char* choice) {
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({choice}); },
        [&] { return t.Capture().find("<ESC>= GO!") != std::string::npos; }))
        << t.Capture();
    // The file name must be listed before "*" marks the files; Escape then starts the run, as the
    // picker's own prompt says.
    ASSERT_TRUE(t.WaitForText("TOOL.EXE")) << t.Capture();
    t.Literal("*");
    t.Keys({"Escape"});
  };
  pickAll("1");
  ASSERT_TRUE(t.WaitForText("Do You Wish To Continue")) << t.Capture();
  t.Literal("y");
  ASSERT_TRUE(RunToEnd(t)) << t.Capture();
  // The two files are TOOL.EXE and OTHER.COM.
  EXPECT_NE(t.Capture().find("Validation data added: 2"), std::string::npos) << t.Capture();
  t.Keys({"Space"});
  ASSERT_TRUE(t.WaitForTextAt(31, 3, "1. ADD VALIDATION")) << t.Capture();

  // The rewrite grows the file from 12 to 21 bytes, so the size differs as well as the content.
  std::ofstream(work / "TOOL.EXE", std::ios::binary) << "MZ a program, changed";
  pickAll("2");
  ASSERT_TRUE(RunToEnd(t)) << t.Capture();
  std::string screen = t.Capture();
  EXPECT_NE(screen.find("WARNING!-ONE OR MORE VIRUSES FOUND"), std::string::npos) << screen;
  // Capture gives one line per screen row, so this text is found only if it fits in 80 columns:
  // under /tmp it takes 26 for the path and 47 for the rest, 73 in all.
  const std::string line = DosPath(work) + "TOOL.EXE  CHANGED: size, date/time, check value";
  EXPECT_NE(screen.find(line), std::string::npos) << screen;
  std::string report = ReadFile(dir.path() / "rpt_2.txt");
  EXPECT_NE(report.find(line + "\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("PRGM.FUNCTION: CHECK VALIDATION DATA - " + DosPath(work) + "*.*\r\n"),
            std::string::npos)
      << report;
  // Checking only reports the change; the file keeps its new bytes.
  EXPECT_EQ(ReadFile(work / "TOOL.EXE"), "MZ a program, changed");
}

TEST(CleanE2E, AChosenCodeIsCleanedIntoTheQuarantineAndRestoredFromTheDosShell) {
  ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
  ProgramDir dir(kProgDir);
  ASSERT_TRUE(fs::exists(dir.path() / "CLEAN.EXE")) << "CLEAN.EXE is not in the program directory";
  // ProgramDir copies regular files only, so these folders have to be brought over separately.
  for (const char* folder : {"VIRDB", "DEMO"})
    fs::copy(kProgDir / folder, dir.path() / folder, fs::copy_options::recursive);
  const fs::path demo = dir.path() / "DEMO";
  // Taken before the run, to compare byte for byte afterwards.
  const std::string eicar = ReadFile(demo / "EICAR.COM"), clam = ReadFile(demo / "CLAM.EXE");
  // The list MAKE VCLEAN.LST makes from the installed VIRLIST.TXT.
  std::ofstream(dir.path() / "vclean.lst", std::ios::binary) << "CLAMTEST\r\nEICAR\r\n";
  WriteConfig(dir.path(), DosPath(demo));

  // The DOS shell: a plain sh with no profile of its own.
  Tmux t(80, 25, dir.path().string(),
         "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES KESTRANE_DB "
         "LINES COLUMNS COMSPEC; env SHELL=/bin/sh HOME='" +
             dir.path().string() + "' ./ZELK20; exec sleep 600");
  ReachMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"1"}); }, [&] { return t.TextAt(32, 3, 15) == "1. SCAN FILE(S)"; }))
      << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"2"}); },
      [&] { return t.Capture().find("VIRUS CODES IN:") != std::string::npos; }))
      << t.Capture();
  // The first code: the ClamAV test program's, under the name VIRLIST.TXT gives it.
  ASSERT_TRUE(t.WaitForText("CLAMTEST")) << t.Capture();
  // CLAMTEST comes first in the list written above, so Enter alone chooses it.
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForTextAt(32, 5, "3. CLEAN FILE(S)")) << t.Capture();
  // The code is padded to 12 cells, here and in the confirmation below.
  ASSERT_TRUE(t.WaitForText("CLAMTEST    │")) << t.Capture();

  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"3"}); },
      [&] { return t.Capture().find("<ESC>= GO!") != std::string::npos; }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForText("EICAR.COM")) << t.Capture();
  t.Literal("*");
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitForText("CLEAN Will DISINFECT- Using:")) << t.Capture();
  // Checked before "y", while the question still shows which code will be used.
  EXPECT_NE(t.Capture().find(">CLAMTEST    <"), std::string::npos) << t.Capture();
  t.Literal("y");
  ASSERT_TRUE(RunToEnd(t)) << t.Capture();
  std::string screen = t.Capture();
  EXPECT_NE(screen.find("WARNING!-ONE OR MORE VIRUSES FOUND"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Quarantined         : 4"), std::string::npos) << screen;
  for (const char* name : {"CLAM.EXE", "CLAM.ZIP", "CLAMUPX.EXE", "CLAMFSG.EXE"})
    EXPECT_FALSE(fs::exists(demo / name)) << name;
  // "*" marked this file too, but its code isn't the chosen one.
  EXPECT_EQ(ReadFile(demo / "EICAR.COM"), eicar) << "another virus: not touched";
  t.Keys({"Space"});
  ASSERT_TRUE(t.WaitForTextAt(32, 3, "1. SCAN FILE(S)")) << t.Capture();

  // F3: the DOS shell; put everything back, then leave it.
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"F3"}); },
      [&] { return t.Capture().find("MEMORY AVAILABLE FOR DOS SHELL") != std::string::npos; }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForTextGone("MEMORY AVAILABLE")) << t.Capture();
  ASSERT_TRUE(Answer(
      t,
      [&] {
        // The shell needs the host path, while the reply names the file by its DOS path.
        t.Literal((dir.path() / "CLEAN.EXE").string() + " /restore all");
        t.Keys({"Enter"});
      },
      [&] {
        return t.Capture().find("Restored " + DosPath(demo) + "CLAM.EXE") != std::string::npos;
      }))
      << t.Capture();
  t.Literal("exit");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForTextAt(32, 3, "1. SCAN FILE(S)", 15000)) << t.Capture();
  EXPECT_EQ(ReadFile(demo / "CLAM.EXE"), clam);
  for (const char* name : {"CLAM.ZIP", "CLAMUPX.EXE", "CLAMFSG.EXE"})
    EXPECT_TRUE(fs::exists(demo / name)) << name;
  // The folder itself must still exist, since is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(dir.path() / "QUARANTN"));
}

}  // namespace
