// The real SCAN.EXE from ZELK20's SCAN/CLEAN FILE menu on the demo folder of
// the program directory: the warning, SCAN's own report and the shell's block.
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

// The last line with text on it: where SCAN's output stands.
std::string LastLine(const std::string& screen) {
  std::string last;
  std::size_t start = 0;
  while (start < screen.size()) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    std::string line = screen.substr(start, end - start);
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
    start = end + 1;
  }
  return last;
}

TEST(ScanDemoE2E, TaggedDemoFilesAreFoundAndReported) {
  ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
  ProgramDir dir(kProgDir);
  ASSERT_TRUE(fs::exists(dir.path() / "SCAN.EXE")) << "SCAN.EXE is not in the program directory";
  for (const char* folder : {"VIRDB", "DEMO"})
    fs::copy(kProgDir / folder, dir.path() / folder, fs::copy_options::recursive);
  const std::string progDos = DosPath(dir.path()), demoDos = DosPath(dir.path() / "DEMO");
  e2e::WriteConfig(dir.path(), progDos, demoDos);
  Tmux t(80, 25, dir.path().string(),
         // The project's database even where freshclam has filled the system's.
         "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES LINES "
         "COLUMNS; KESTRANE_DB='" +
             (dir.path() / "VIRDB").string() + "' ./ZELK20; exec sleep 600");
  ReachMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"1"}); }, [&] { return t.TextAt(32, 3, 15) == "1. SCAN FILE(S)"; }))
      << t.Capture();
  // REPORTS on (ALT-8), then the browser on the demo folder; tag every file.
  ASSERT_TRUE(Answer(
      t,
      [&] {
        t.Literal(
            "\x1b"
            "8");
      },
      [&] { return t.TextAt(59, 15, 7) == "  ON!  "; }))
      << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"1"}); },
      [&] { return t.Capture().find("<ESC>= GO!") != std::string::npos; }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForText("EICAR.COM")) << t.Capture();
  t.Literal("*");
  t.Keys({"Escape"});
  // SCAN stops at each finding for a key, the question standing on the last
  // line until answered; keys typed now reach it. One key per finding (all
  // fit on the screen): a spare one would answer the shell's closing prompt.
  int answered = 0;
  bool done = t.WaitUntil(
      [&] {
        std::string screen = t.Capture();
        if (screen.find("FINISHED! -- PRESS Any Key to Continue") != std::string::npos) return true;
        int findings = 0;
        for (std::size_t at = 0; (at = screen.find("  found ", at)) != std::string::npos; ++at)
          ++findings;
        if (LastLine(screen).find("any key to go on") != std::string::npos && findings > answered) {
          t.Keys({"Space"});
          ++answered;
        }
        return false;
      },
      60000);
  std::string screen = t.Capture();
  ASSERT_TRUE(done) << screen;
  EXPECT_NE(screen.find("WARNING!-ONE OR MORE VIRUSES FOUND"), std::string::npos) << screen;
  EXPECT_NE(screen.find("One or more viruses found."), std::string::npos) << screen;

  std::string report = ReadFile(dir.path() / "rpt_1.txt");
  EXPECT_EQ(report.rfind("SCAN.EXE report\r\n", 0), 0u) << report;
  for (const char* finding :
       {"EICAR.COM  found Kestrane.Test.Eicar", "CLAMUPX.EXE  found Kestrane.Test.ClamExe",
        "CLAM.EXE  found Kestrane.Test.ClamExe"})
    EXPECT_NE(report.find(demoDos + finding), std::string::npos) << finding << "\n" << report;
  std::size_t scanPart = report.find("One or more viruses found.\r\n");
  std::size_t block = report.find("VIRUS KESTRANE APPENDED REPORT INFO.\r\n");
  ASSERT_NE(block, std::string::npos) << report;
  EXPECT_LT(scanPart, block) << "the shell's block follows SCAN's report";
  EXPECT_NE(report.find("PRGM.FUNCTION: SCAN - " + demoDos + "*.*\r\n"), std::string::npos)
      << report;
  EXPECT_TRUE(fs::exists(dir.path() / "DEMO" / "EICAR.COM")) << "no /d, nothing deleted";
}

}  // namespace
