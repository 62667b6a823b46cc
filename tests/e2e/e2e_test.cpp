// ZELK20 in a real terminal: tmux panes of 80 x 25, keys and mouse reports
// typed into them, the screen read back.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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

// The pane modes a program may change and must put back.
const std::string kModes =
    "alt=#{alternate_on} cursor=#{cursor_flag} keypad=#{keypad_flag} "
    "keypadcur=#{keypad_cursor_flag} any=#{mouse_any_flag} button=#{mouse_button_flag} "
    "std=#{mouse_standard_flag} sgr=#{mouse_sgr_flag} wrap=#{wrap_flag} "
    "origin=#{origin_flag} insert=#{insert_flag}";

// Clears settings that would change the picture, prints a marker, records the tty settings, waits
// for a line, runs `run`, then records the exit code and the tty settings again.
std::string Script(const std::string& run) {
  return "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES LINES COLUMNS; "
         "printf 'BEFORE-MARKER\\n'; stty -g > stty.before; read go; " +
         run + "; echo $? > rc.txt; stty -g > stty.after; printf 'AFTER-MARKER\\n'; exec sleep 600";
}

// Does any SGR sequence in a `capture-pane -e` dump set a colour?
bool HasColour(const std::string& dump) {
  for (size_t i = dump.find("\x1b["); i != std::string::npos; i = dump.find("\x1b[", i + 2)) {
    size_t end = dump.find_first_not_of("0123456789;:", i + 2);
    if (end == std::string::npos || dump[end] != 'm') continue;
    std::string params = dump.substr(i + 2, end - i - 2);
    size_t pos = 0;
    while (pos <= params.size()) {
      size_t next = params.find_first_of(";:", pos);
      if (next == std::string::npos) next = params.size();
      int v = next > pos ? std::stoi(params.substr(pos, next - pos)) : 0;
      if ((v >= 30 && v <= 38) || (v >= 40 && v <= 48) || (v >= 90 && v <= 97) ||
          (v >= 100 && v <= 107))
        return true;
      pos = next + 1;
    }
  }
  return false;
}

class ZelkE2E : public ::testing::Test {
 protected:
  ProgramDir dir{kProgDir};

  void SetUp() override {
    ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
    ASSERT_TRUE(fs::exists(dir.path() / "ZELK20")) << dir.path();
  }

  fs::path File(const std::string& name) const { return dir.path() / name; }

  // Waits for the shell, notes the pane modes, then lets the program start.
  std::string StartProgram(Tmux& t) {
    EXPECT_TRUE(t.WaitUntil([&] { return fs::exists(File("stty.before")); })) << t.Capture();
    EXPECT_TRUE(t.WaitForText("BEFORE-MARKER")) << t.Capture();
    EXPECT_EQ(t.Format("#{pane_width}x#{pane_height}"), "80x25");
    std::string modes = t.Format(kModes);
    t.Keys({"Enter"});
    return modes;
  }

  void ReachTitle(Tmux& t) {
    ASSERT_TRUE(t.WaitForTextAt(24, 1, "**** THE VIRUS KESTRANE V2.0A ****", 15000)) << t.Capture();
    ASSERT_TRUE(t.WaitForText("PRESS Any Key To Continue . . .")) << t.Capture();
  }

  // Title, a key, the credit box, the menu with its title and key bar.
  void ReachCheckedMenu(Tmux& t) {
    ASSERT_NO_FATAL_FAILURE(ReachMenu(t));
    EXPECT_EQ(t.TextAt(28, 6, 27), "THE VIRUS KESTRANE -- V2.0A") << t.Capture();
    EXPECT_EQ(t.TextAt(30, 10, 21), "1. SCAN/CLEAN FILE(S)") << t.Capture();
    std::string bar = t.Lines().size() >= 24 ? t.Lines()[23] : "";
    EXPECT_NE(bar.find("F3-DOS SHELL"), std::string::npos) << t.Capture();
    EXPECT_NE(bar.find("F5-CHG. DEFAULTS"), std::string::npos) << t.Capture();
    EXPECT_NE(bar.find("F10-HELP"), std::string::npos) << t.Capture();
  }

  void WaitQuitBox(Tmux& t) {
    ASSERT_TRUE(t.WaitForTextAt(30, 12, "Are You SURE You Wish To")) << t.Capture();
    ASSERT_TRUE(t.WaitForTextAt(32, 14, "QUIT Program  (Y/N) ?")) << t.Capture();
  }

  void QuitWith(Tmux& t, const std::function<void()>& give) {
    ASSERT_TRUE(Answer(t, give, [&] {
      return t.Capture().find("AFTER-MARKER") != std::string::npos;
    })) << t.Capture();
  }

  void WaitEnd(Tmux& t) { ASSERT_TRUE(t.WaitForText("AFTER-MARKER", 15000)) << t.Capture(); }

  // After a normal quit: exit code 0, the user's screen and tty back, pick list saved.
  void CheckCleanExit(Tmux& t, const std::string& modesBefore, bool alternateScreen) {
    std::string screen = t.Capture();
    EXPECT_EQ(ReadFile(File("rc.txt")), "0\n");
    EXPECT_EQ(ReadFile(File("stty.after")), ReadFile(File("stty.before")));
    EXPECT_EQ(t.Format(kModes), modesBefore);
    EXPECT_EQ(screen.find("6. QUIT"), std::string::npos) << screen;
    if (alternateScreen) {
      EXPECT_NE(screen.find("BEFORE-MARKER"), std::string::npos) << screen;
    }
    ASSERT_TRUE(fs::exists(File("zelk.pck")));
    EXPECT_EQ(fs::file_size(File("zelk.pck")), 0u);
  }
};

TEST_F(ZelkE2E, KeysReachMenuAndQuitPuttingTheTerminalBack) {
  Tmux t(80, 25, dir.path().string(), Script("./ZELK20"));
  std::string modes = StartProgram(t);
  ReachTitle(t);
  // While it runs it owns the screen: alternate page, hidden cursor, mouse reports.
  EXPECT_EQ(t.Format("#{alternate_on} #{cursor_flag} #{mouse_any_flag} #{mouse_sgr_flag}"),
            "1 0 1 1");
  EXPECT_EQ(t.Capture().find("BEFORE-MARKER"), std::string::npos);
  ReachCheckedMenu(t);
  EXPECT_TRUE(HasColour(t.Capture(true)));
  t.Keys({"6"});
  WaitQuitBox(t);
  QuitWith(t, [&] { t.Keys({"Y"}); });
  CheckCleanExit(t, modes, true);
}

TEST_F(ZelkE2E, AnswerOtherThanYesKeepsTheMenu) {
  Tmux t(80, 25, dir.path().string(), Script("./ZELK20"));
  std::string modes = StartProgram(t);
  ReachCheckedMenu(t);
  std::string menu = t.Capture();
  t.Keys({"6"});
  WaitQuitBox(t);
  EXPECT_TRUE(Answer(
      t, [&] { t.Keys({"n"}); }, [&] { return t.Capture() == menu; }))
      << t.Capture();
  t.Keys({"6"});
  WaitQuitBox(t);
  QuitWith(t, [&] { t.Keys({"y"}); });
  CheckCleanExit(t, modes, true);
}

TEST_F(ZelkE2E, MouseClicksQuit) {
  Tmux t(80, 25, dir.path().string(), Script("./ZELK20"));
  std::string modes = StartProgram(t);
  ReachCheckedMenu(t);
  ASSERT_EQ(t.Format("#{mouse_any_flag} #{mouse_sgr_flag}"), "1 1");
  // A press and its release on "6. QUIT" (row 15, column 33), as SGR reports.
  t.Literal("\x1b[<0;33;15M\x1b[<0;33;15m");
  WaitQuitBox(t);
  // The Y of the quit box: column 47, row 14.
  QuitWith(t, [&] { t.Literal("\x1b[<0;47;14M\x1b[<0;47;14m"); });
  CheckCleanExit(t, modes, true);
}

TEST_F(ZelkE2E, SmallWindowAsksForMoreRoomThenRepaints) {
  Tmux t(80, 25, dir.path().string(), Script("./ZELK20"));
  std::string modes = StartProgram(t);
  ReachCheckedMenu(t);
  std::string menu = t.Capture();
  t.Resize(70, 20);
  ASSERT_TRUE(t.WaitUntil([&] {
    std::string s = t.Capture();
    return s.find("6. QUIT") == std::string::npos &&
           s.find("at least 80 x 25 (now 70 x 20)") != std::string::npos;
  })) << t.Capture();
  t.Resize(80, 25);
  EXPECT_TRUE(t.WaitUntil([&] { return t.Capture() == menu; })) << t.Capture();
  t.Keys({"6"});
  WaitQuitBox(t);
  QuitWith(t, [&] { t.Keys({"Y"}); });
  CheckCleanExit(t, modes, true);
}

TEST_F(ZelkE2E, SigtermPutsTheTerminalBack) {
  Tmux t(80, 25, dir.path().string(), Script("sh -c 'echo $$ > zelk.pid; exec ./ZELK20'"));
  std::string modes = StartProgram(t);
  ReachCheckedMenu(t);
  ASSERT_EQ(t.Format("#{alternate_on}"), "1");
  pid_t pid = static_cast<pid_t>(std::stol(ReadFile(File("zelk.pid"))));
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  WaitEnd(t);
  std::string screen = t.Capture();
  EXPECT_NE(kill(pid, 0), 0) << "still running";
  EXPECT_EQ(ReadFile(File("stty.after")), ReadFile(File("stty.before")));
  EXPECT_EQ(t.Format(kModes), modes);
  EXPECT_NE(screen.find("BEFORE-MARKER"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("6. QUIT"), std::string::npos) << screen;
}

TEST_F(ZelkE2E, TerminalWithoutColoursGetsMonochromeMenu) {
  Tmux t(80, 25, dir.path().string(), Script("./ZELK20"), "vt100");
  std::string modes = StartProgram(t);
  ReachCheckedMenu(t);
  EXPECT_FALSE(HasColour(t.Capture(true))) << t.Capture(true);
  EXPECT_EQ(t.Format("#{mouse_any_flag}"), "0");
  t.Keys({"6"});
  WaitQuitBox(t);
  QuitWith(t, [&] { t.Keys({"Y"}); });
  // vt100 has no alternate screen to leave.
  CheckCleanExit(t, modes, false);
}

}  // namespace
