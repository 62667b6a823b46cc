// The programs ZELK20 starts from its main menu, run for real in a tmux pane of
// 80 x 25: the help viewer, the list builder and the command interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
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
const char* const kPrograms[] = {"ZELK20", "ZELKHELP.EXE", "DUNSKELP.EXE", "COMMAND.COM"};

std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class CompanionE2E : public ::testing::Test {
 protected:
  ProgramDir dir{kProgDir};

  void SetUp() override {
    ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
    // Only the programs: the build folder may hold lists left by hand runs.
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (std::find(std::begin(kPrograms), std::end(kPrograms), name) == std::end(kPrograms))
        fs::remove(e.path());
    }
    for (const char* p : kPrograms) ASSERT_TRUE(fs::exists(File(p))) << p;
  }

  fs::path File(const std::string& name) const { return dir.path() / name; }

  // The folder's entries whose names match `name` in any letter case.
  std::vector<std::string> Named(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (Upper(e.path().filename().string()) == Upper(name))
        found.push_back(e.path().filename().string());
    return found;
  }

  // ZELK20 in the pane, with settings that change the picture cleared and `env` added.
  std::string Command(const std::string& env = "") const {
    return "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES LINES "
           "COLUMNS COMSPEC; exec env " +
           env + " ./ZELK20";
  }

  // The pane once two captures in a row agree.
  std::string Stable(Tmux& t) {
    std::string last = t.Looks(), now;
    t.WaitUntil([&] {
      now = t.Looks();
      bool same = now == last;
      last = now;
      return same;
    });
    return now;
  }

  // The main menu as it looks (with colours) once it stands still.
  std::string ReachMenuLooks(Tmux& t) {
    ReachMenu(t);
    std::string menu = Stable(t);
    EXPECT_NE(t.Capture().find("F10-HELP"), std::string::npos) << t.Capture();
    return menu;
  }

  bool MenuBack(Tmux& t, const std::string& menu, const std::string& key) {
    return Answer(
        t, [&] { t.Keys({key}); }, [&] { return t.Looks() == menu; });
  }
};

TEST_F(CompanionE2E, HelpBoxOverTheMenuPagesAndGivesTheMenuBack) {
  Tmux t(80, 25, dir.path().string(), Command());
  std::string menu = ReachMenuLooks(t);
  std::vector<std::string> menuLines = t.Lines();
  ASSERT_EQ(menuLines.size(), 25u);

  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"F1"}); }, [&] { return t.TextAt(39, 3, 4) == "HELP"; }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForTextAt(17, 20, "  <PGUP/PGDN>                      <ESC = EXIT>  "))
      << t.Capture();
  const std::string title = "*               GENERAL HELP                *";
  EXPECT_EQ(t.TextAt(19, 5, static_cast<int>(title.size())), title) << t.Capture();
  EXPECT_EQ(t.TextAt(16, 3, 1), "╒");
  EXPECT_EQ(t.TextAt(66, 21, 1), "╛");
  Stable(t);
  // Text only: blanks of the first page keep the colour they were cleared with.
  std::string page1 = t.Capture();
  // Every cell outside columns 16..66 x rows 3..21 is still the menu's.
  std::vector<std::string> lines = t.Lines();
  ASSERT_EQ(lines.size(), 25u);
  for (int row = 1; row <= 25; ++row) {
    std::vector<std::string> now = e2e::Cells(lines[row - 1]);
    std::vector<std::string> was = e2e::Cells(menuLines[row - 1]);
    now.resize(80, " ");
    was.resize(80, " ");
    for (int col = 1; col <= 80; ++col) {
      if (row >= 3 && row <= 21 && col >= 16 && col <= 66) continue;
      EXPECT_EQ(now[col - 1], was[col - 1]) << "column " << col << " row " << row;
    }
  }
  EXPECT_EQ(t.TextAt(7, 1, 5), " QYN ");

  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"PgDn"}); },
      [&] { return t.Capture().find("GENERAL HELP") == std::string::npos; }))
      << t.Capture();
  std::string text;
  for (int row = 5; row <= 19; ++row) text += t.TextAt(19, row, 46);
  EXPECT_NE(text.find_first_not_of(' '), std::string::npos) << t.Capture();
  EXPECT_EQ(t.TextAt(17, 20, 13), "  <PGUP/PGDN>");
  EXPECT_EQ(t.TextAt(39, 3, 4), "HELP");

  EXPECT_TRUE(Answer(
      t, [&] { t.Keys({"PgUp"}); }, [&] { return t.Capture() == page1; }))
      << t.Capture();
  EXPECT_TRUE(MenuBack(t, menu, "Escape")) << t.Capture() << e2e::FirstDifference(menu, t.Looks());
}

// The help text is built in: the viewer starts without the names table or
// any other state of the user's, so F1 costs little more than a program start.
TEST_F(CompanionE2E, HelpViewerLeavesTheUsersStateAlone) {
  const fs::path state = dir.path() / "state";
  fs::create_directories(state);
  const std::string in = "XDG_STATE_HOME=" + state.string() + " XDG_RUNTIME_DIR=" + state.string() +
                         " TMPDIR=" + state.string();
  Tmux t(80, 25, dir.path().string(),
         "unset KESTRANE_DRIVES KESTRANE_ALIASES; env " + in +
             " ./ZELKHELP.EXE 3 1 '**main**' KESTREL");
  ASSERT_TRUE(t.WaitForTextAt(17, 20, "  <PGUP/PGDN>                      <ESC = EXIT>  "))
      << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"Escape"}); },
      [&] { return t.Capture().find("Pane is dead (status 0") != std::string::npos; }))
      << t.Capture();
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(state)) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(CompanionE2E, ListBuilderWritesSortedCodesAndNoLeavesTheListAlone) {
  // Codes are the text between the first "[" and the first "]"; CR LF and LF
  // lines, and a last line with no end.
  WriteFile(File("VIRLIST.TXT"),
            "List of viruses\r\n"
            "Jerusalem-B [Jeru-B]\r\n"
            "Stoned [Stoned]\r\n"
            "[]\r\n"
            "]x[\r\n"
            "no brackets at all\r\n"
            "\r\n"
            "Two [Dark-A] and [Dark-B]\r\n"
            "Open [only\n"
            "X [Jeru-B]\n"
            "Cascade [1701]\r\n"
            "lower [stoned]\r\n"
            "Again [Jeru-B]\r\n"
            "Stoned again [Stoned]\r\n"
            "Last [Zz]");
  const std::string expected = "1701\r\nDark-A\r\nJeru-B\r\nStoned\r\nZz\r\nstoned\r\n";
  Tmux t(80, 25, dir.path().string(), Command());
  std::string menu = ReachMenuLooks(t);

  auto start = [&] {
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({"5"}); },
        [&] { return t.TextAt(25, 11, 29) == "Do You wish to CONTINUE Y/N ?"; }))
        << t.Capture();
    EXPECT_EQ(t.TextAt(17, 3, 48), "DUNSKELP  --  VIRUS CLEAN ID LIST BUILDER  V2.0A");
  };
  auto build = [&] {
    start();
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({"y"}); },
        [&] { return t.Capture().find("READING/SEARCHING") != std::string::npos; }))
        << t.Capture();
    ASSERT_TRUE(t.WaitForText("FINISHED!....Press Any Key to Continue!")) << t.Capture();
    EXPECT_TRUE(MenuBack(t, menu, "x")) << t.Capture();
  };

  build();
  std::vector<std::string> lists = Named("VCLEAN.LST");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(ReadFile(File(lists[0])), expected);

  const std::string old = "OLD\r\n";
  WriteFile(File(lists[0]), old);
  start();
  EXPECT_TRUE(MenuBack(t, menu, "n")) << t.Capture();
  EXPECT_EQ(ReadFile(File(lists[0])), old);

  // A new run replaces the list in place: no second file beside it.
  WriteFile(File("VIRLIST.TXT"), "B [Beta]\r\nA [Alpha]\r\n");
  build();
  EXPECT_EQ(Named("VCLEAN.LST"), lists);
  EXPECT_EQ(ReadFile(File(lists[0])), "Alpha\r\nBeta\r\n");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(CompanionE2E, DosShellRunsCommandsInTheRootAndExitGivesTheMenuBack) {
  // HOME without a profile, so only the system's login files run.
  Tmux t(80, 25, dir.path().string(), Command("SHELL=/bin/sh HOME='" + dir.path().string() + "'"));
  std::string menu = ReachMenuLooks(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"F3"}); },
      [&] { return t.Capture().find("MEMORY AVAILABLE FOR DOS SHELL") != std::string::npos; }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForTextGone("MEMORY AVAILABLE")) << t.Capture();
  ASSERT_TRUE(Answer(
      t,
      [&] {
        t.Literal("echo MARK-$((6*7))-$(pwd)");
        t.Keys({"Enter"});
      },
      [&] { return t.Capture().find("MARK-42-/\n") != std::string::npos; }))
      << t.Capture();
  // The shell has the plain screen, a cursor and no mouse reports.
  EXPECT_EQ(t.Format("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
  t.Literal("exit");
  t.Keys({"Enter"});
  EXPECT_TRUE(t.WaitUntil([&] { return t.Looks() == menu; })) << t.Capture();
  EXPECT_EQ(t.Format("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "1 0 1");
}

TEST_F(CompanionE2E, MissingCommandInterpreterShowsTheRunError) {
  Tmux t(80, 25, dir.path().string(), Command("COMSPEC='" + File("NOPE.COM").string() + "'"));
  std::string menu = ReachMenuLooks(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"F3"}); },
      [&] { return t.Capture().find("MEMORY AVAILABLE FOR DOS SHELL") != std::string::npos; }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForTextAt(13, 2, "! ERROR ! ...Check PATH / DIRECTORY / FILE / MEMORY FREE"))
      << t.Capture();
  ASSERT_TRUE(t.WaitForTextAt(26, 4, "PRESS Any Key To Continue . . .")) << t.Capture();
  EXPECT_TRUE(MenuBack(t, menu, "x")) << t.Capture();
}

}  // namespace
