// The mouse and the bell in a real terminal: a click that starts a companion
// program leaves ZELK20 listening to keys afterwards, and a refusal is heard.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/e2e/zelk.h"

namespace {

namespace fs = std::filesystem;
using e2e::Answer;
using e2e::kProgDir;
using e2e::ProgramDir;
using e2e::ReachMenu;
using e2e::Tmux;

class MouseBellE2E : public ::testing::Test {
 protected:
  ProgramDir dir{kProgDir};

  void SetUp() override {
    ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
  }

  std::string Command(const std::string& env = "") const {
    return "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES LINES "
           "COLUMNS COMSPEC; exec env " +
           env + " ./ZELK20";
  }
};

// The press on F10-HELP starts the help viewer; its release goes to the viewer.
// Back in the menu, keys must work at once, without another click.
TEST_F(MouseBellE2E, KeysWorkAfterACompanionStartedByAClick) {
  Tmux t(80, 25, dir.path().string(), Command());
  ReachMenu(t);
  ASSERT_EQ(t.Format("#{mouse_any_flag} #{mouse_sgr_flag}"), "1 1");
  t.Literal("\x1b[<0;69;24M");
  ASSERT_TRUE(t.WaitForTextAt(39, 3, "HELP")) << t.Capture();
  t.Literal("\x1b[<0;69;24m");
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"Escape"}); }, [&] { return t.TextAt(30, 15, 7) == "6. QUIT"; }))
      << t.Capture();
  EXPECT_TRUE(Answer(
      t, [&] { t.Keys({"6"}); }, [&] { return t.TextAt(32, 14, 21) == "QUIT Program  (Y/N) ?"; }))
      << t.Capture();
}

// F1 with the help viewer missing is refused with the error sound: a terminal
// without a speaker hears the bell.
TEST_F(MouseBellE2E, RefusalRingsTheTerminalBell) {
  fs::remove(dir.path() / "ZELKHELP.EXE");
  Tmux t(80, 25, dir.path().string(), Command());
  ReachMenu(t);
  ASSERT_EQ(t.Format("#{window_bell_flag}"), "0");
  t.Keys({"F1"});
  EXPECT_TRUE(t.WaitUntil([&] { return t.Format("#{window_bell_flag}") == "1"; })) << t.Capture();
}

}  // namespace
