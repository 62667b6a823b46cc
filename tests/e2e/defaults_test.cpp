// The defaults editor and the directory picker ZELKDPF, run for real in a tmux
// pane of 80 x 25.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/zelk.h"

namespace {

namespace fs = std::filesystem;
using e2e::Answer;
using e2e::kProgDir;
using e2e::ProgramDir;
using e2e::Quit;
using e2e::ReachMenu;
using e2e::ReadFile;
using e2e::Tmux;
// SetUp deletes whatever is not listed here and then requires each listed name to exist, so
// another program these tests start has to be added to this list.
const char* const kPrograms[] = {"ZELK20", "ZELKHELP.EXE", "DUNSKELP.EXE", "ZELKDPF.EXE",
                                 "COMMAND.COM"};

// Splits at CR LF. A tail without CR LF keeps its text but gains a mark, so that it cannot equal
// an expected line: "A:\r\nB" gives "A:" and "B<no line end>". A closing CR LF adds no empty last
// entry.
std::vector<std::string> Lines(const std::string& crlf) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < crlf.size()) {
    std::size_t end = crlf.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(crlf.substr(at) + "<no line end>");
      break;
    }
    out.push_back(crlf.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

class DefaultsE2E : public ::testing::Test {
 protected:
  ProgramDir dir{kProgDir};

  void SetUp() override {
    ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
    // A zelk.cfg or zelk.pck left by an earlier run would change the starting defaults and the
    // pick list that the tests count on.
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (std::find(std::begin(kPrograms), std::end(kPrograms), name) == std::end(kPrograms))
        fs::remove(e.path());
    }
    for (const char* p : kPrograms) ASSERT_TRUE(fs::exists(dir.path() / p)) << p;
    // Made after the clean-up, which would otherwise remove DATA as an unlisted name.
    fs::create_directories(dir.path() / "DATA" / "SUB1");
    fs::create_directories(dir.path() / "DATA" / "SUB2");
  }

  // The program directory as ZELK20 names it: C:\TMP\...\ .
  std::string DosDir() const {
    std::string s = "C:";
    for (char ch : dir.path().string())
      s += ch == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s + "\\";
  }

  std::string Command() const {
    return "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES LINES "
           "COLUMNS COMSPEC; exec ./ZELK20";
  }

  // One key, then waits for `text` at a cell.
  void Step(Tmux& t, const std::string& key, int col, int row, const std::string& text) {
    // The key is sent once. The ASSERT leaves only this function, so callers wrap Step in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    t.Keys({key});
    ASSERT_TRUE(t.WaitForTextAt(col, row, text)) << "after " << key << "\n" << t.Capture();
  }
};

TEST_F(DefaultsE2E, F5ChangesASwitchAndATextAndSavesZelkCfg) {
  Tmux t(80, 25, dir.path().string(), Command());
  ReachMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"F5"}); }, [&] { return t.TextAt(30, 6, 23) == " DEFAULT    PARAMETERS "; }))
      << t.Capture();
  // The block in column 75 marks the current entry. Entry e stands on row e + 6, so entry 1 is on
  // row 7 and entry 8 on row 14.
  ASSERT_TRUE(t.WaitForTextAt(75, 7, "█")) << t.Capture();
  // FRENCH MESSAGES, entry 8: seven down, ENTER flips it
  for (int e = 2; e <= 8; ++e) ASSERT_NO_FATAL_FAILURE(Step(t, "Down", 75, e + 6, "█"));
  ASSERT_NO_FATAL_FAILURE(Step(t, "Enter", 35, 14, "ON "));
  // OVERLAY EXT, entry 5: a text with a space inside
  for (int e = 7; e >= 5; --e) ASSERT_NO_FATAL_FAILURE(Step(t, "Up", 75, e + 6, "█"));
  ASSERT_NO_FATAL_FAILURE(Step(t, "Enter", 33, 1, " ENTER   TEXT "));
  t.Literal(".OVL .BIN");
  // Waits until the box shows the whole text, so ENTER cannot overtake the typing.
  ASSERT_TRUE(t.WaitForTextAt(22, 2, ".OVL .BIN")) << t.Capture();
  ASSERT_NO_FATAL_FAILURE(Step(t, "Enter", 35, 11, ".OVL .BIN "));
  ASSERT_NO_FATAL_FAILURE(Step(t, "Escape", 20, 4, "SAVE DEFAULTS TO SCAN/CLEAN DIR (Y/N) : "));
  EXPECT_EQ(t.TextAt(15, 2, 17), " SCAN/CLEAN DIR: ");
  t.Keys({"y"});
  // The menu must be back before Quit sends its keys.
  ASSERT_TRUE(t.WaitForTextAt(30, 15, "6. QUIT")) << t.Capture();
  ASSERT_NO_FATAL_FAILURE(Quit(
      t, [&] { return t.Format("#{pane_dead}") == "1"; }, "y"));

  std::vector<std::string> cfg = Lines(ReadFile(dir.path() / "zelk.cfg"));
  // Fatal, because cfg[3] is read below and must exist.
  ASSERT_EQ(cfg.size(), 15u) << ReadFile(dir.path() / "zelk.cfg");
  const std::string here = DosDir();
  // Entry e is saved as line e, at index e - 1: the new text of entry 5 is at index 4 and the ON
  // of entry 8 at index 7. Index 3 is copied from the result, so the comparison says nothing about
  // it; the two checks after it only ask for a value without blanks.
  std::vector<std::string> want = {here,  here,  "A:",  cfg[3], ".OVL .BIN", "NONE", "OFF", "ON",
                                   "OFF", "OFF", "OFF", "OFF",  "OFF",       "NONE", "NONE"};
  EXPECT_EQ(cfg, want);
  EXPECT_FALSE(cfg[3].empty());
  EXPECT_EQ(cfg[3].find(' '), std::string::npos);
}

// The terminal delivers an extended key in one piece: in the drive box, F7's
// scan code is read as the letter A, as on the original keyboard.
TEST_F(DefaultsE2E, DriveBoxTakesAnExtendedKeysSecondByte) {
  // Command() clears KESTRANE_DRIVES, so this test builds its own command line and maps A, B and D
  // to a folder that exists.
  const std::string data = (dir.path() / "DATA").string();
  Tmux t(80, 25, dir.path().string(),
         "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE LINES COLUMNS COMSPEC; "
         "export KESTRANE_DRIVES='A=" +
             data + ";B=" + data + ";D=" + data + "'; exec ./ZELK20");
  ReachMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"F5"}); }, [&] { return t.TextAt(30, 6, 23) == " DEFAULT    PARAMETERS "; }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForTextAt(75, 7, "█")) << t.Capture();
  for (int e = 2; e <= 3; ++e) ASSERT_NO_FATAL_FAILURE(Step(t, "Down", 75, e + 6, "█"));
  ASSERT_NO_FATAL_FAILURE(Step(t, "Enter", 32, 1, " SELECT   DRIVE "));
  ASSERT_TRUE(t.WaitForTextAt(36, 3, " A: B: C: D:")) << t.Capture();
  // C: first, then F7 (A:) once the box has flushed the keyboard
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"c"}); }, [&] { return t.TextAt(35, 9, 3) == "C: "; }))
      << t.Capture();
  ASSERT_NO_FATAL_FAILURE(Step(t, "Enter", 32, 1, " SELECT   DRIVE "));
  // F7's scan code is 65, the ASCII code of A. The entry starts as A:, as the saved defaults in
  // the test above show, so C: had to be chosen first for this A: to be a visible change.
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"F7"}); }, [&] { return t.TextAt(35, 9, 3) == "A: "; }))
      << t.Capture();
  EXPECT_EQ(t.TextAt(75, 9, 1), "█");
}

// Both choices are made in one run of ZELK20, so the second Ctrl-P finds the first folder in the
// list.
TEST_F(DefaultsE2E, CtrlPNewEntryChoosesAFolderInZelkdpfWithKeysAndMouse) {
  Tmux t(80, 25, dir.path().string(), Command());
  ReachMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"1"}); }, [&] { return t.TextAt(33, 1, 17) == " SCAN/CLEAN FILE "; }))
      << t.Capture();
  const std::string sub1 = DosDir() + "DATA\\SUB1\\", sub2 = DosDir() + "DATA\\SUB2\\";
  // From column 35, 36 characters end at column 70, so the path and the two blanks expected after
  // it fit the 80 columns. sub1 has the same length and needs no check of its own.
  ASSERT_LE(sub2.size(), 36u);

  // keys: Ctrl-P, NEW ENTRY (slot 16, one up), then in the picker: D to
  // DATA, Right opens it, Down to SUB1, ENTER
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"C-p"}); }, [&] { return t.TextAt(33, 1, 16) == "DIRECTORY   PICK"; }))
      << t.Capture();
  // Slot n is on row n + 1. Up from slot 1 wraps round to slot 16, on row 17.
  ASSERT_NO_FATAL_FAILURE(Step(t, "Up", 23, 17, "---------   NEW   ENTRY"));
  ASSERT_NO_FATAL_FAILURE(Step(t, "Enter", 30, 1, " DIRECTORY   PICKER "));
  ASSERT_TRUE(t.WaitForTextAt(21, 2, DosDir())) << t.Capture();
  ASSERT_NO_FATAL_FAILURE(Step(t, "d", 24, 5, "DATA"));
  // Right opens the marked entry, so the new path also proves that D had moved to DATA.
  ASSERT_NO_FATAL_FAILURE(Step(t, "Right", 21, 2, DosDir() + "DATA\\"));
  // Nothing is awaited here; the path that ENTER brings back shows whether SUB1 was marked.
  t.Keys({"Down"});
  ASSERT_NO_FATAL_FAILURE(Step(t, "Enter", 35, 20, sub1 + "  "));
  EXPECT_EQ(t.TextAt(33, 1, 17), " SCAN/CLEAN FILE ");
  EXPECT_EQ(t.Capture().find("PICKER"), std::string::npos);

  // mouse: NEW ENTRY is slot 16 still; a double click opens DATA, a click
  // marks SUB2, ENTER chooses it
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"C-p"}); }, [&] { return t.TextAt(33, 1, 16) == "DIRECTORY   PICK"; }))
      << t.Capture();
  EXPECT_EQ(t.TextAt(23, 2, 31), sub1);
  ASSERT_NO_FATAL_FAILURE(Step(t, "Up", 23, 17, "---------   NEW   ENTRY"));
  ASSERT_NO_FATAL_FAILURE(Step(t, "Enter", 30, 1, " DIRECTORY   PICKER "));
  ASSERT_TRUE(t.WaitForTextAt(24, 5, "DATA")) << t.Capture();
  // SGR mouse reports: button 0 at column 30, row 5, with M for press and m for release. Both
  // clicks go out in one piece so that they arrive close enough together to count as a double
  // click.
  t.Literal("\x1b[<0;30;5M\x1b[<0;30;5m\x1b[<0;30;5M\x1b[<0;30;5m");
  ASSERT_TRUE(t.WaitForTextAt(21, 2, DosDir() + "DATA\\")) << t.Capture();
  // A single click one row lower only marks the entry, so ENTER is still needed to choose it.
  t.Literal("\x1b[<0;30;6M\x1b[<0;30;6m");
  ASSERT_NO_FATAL_FAILURE(Step(t, "Enter", 35, 20, sub2 + "  "));

  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"4"}); }, [&] { return t.TextAt(30, 15, 7) == "6. QUIT"; }))
      << t.Capture();
  ASSERT_NO_FATAL_FAILURE(Quit(
      t, [&] { return t.Format("#{pane_dead}") == "1"; }, "y"));
  // The list is saved in the order of choosing, one CR LF line for each folder, and the empty
  // slots leave no lines.
  EXPECT_EQ(ReadFile(dir.path() / "zelk.pck"), sub1 + "\r\n" + sub2 + "\r\n");
}

}  // namespace
