/*
 * Drives the directory picker with scripted keys and clicks over a temporary folder tree and
 * compares the screen it leaves. The temporary folder is drive C: and its DDRIVE folder is also
 * mounted as D:. The picker hands its choice over on the screen, in columns 23 to 58 of
 * kAnswerRow, so tests read the answer there once the run has ended; blanks mean that nothing was
 * chosen. Some tests use the fixture's rig for several runs, others build a new rig for each case,
 * and the one about folder permissions may run its cases in a child process.
 */
#include "picker/picker.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/rig.h"
#include "shell/core/state.h"

namespace picker {
namespace {

using testing_rig::A;
using testing_rig::Lines;
using testing_rig::Rig;

// The arguments of a normal start: seven in all, with the marker last. The fifth is the display
// mode, which the monochrome test replaces.
const std::vector<std::string> kArgs = {"1", "3", "7", "0", "3", "2", std::string(kMarker)};

// The answer field is 36 wide (columns 23 to 58), so "C:\WORK\" is compared with 28 blanks after
// it. A string longer than n would be cut.
std::string Padded(std::string s, std::size_t n = 36) {
  s.resize(n, ' ');
  return s;
}

struct PickerTest : ::testing::Test {
  Rig r;
  // The files named x exist only to create their folders. FILE.TXT and .HIDDEN are there to be
  // left out of the list.
  PickerTest() {
    r.tmp.Write("WORK/ALPHA/x", "");
    r.tmp.Write("WORK/BETA/x", "");
    r.tmp.Write("WORK/BRAVO/INNER/x", "");
    r.tmp.Write("WORK/FILE.TXT", "");
    r.tmp.Write("WORK/.HIDDEN/x", "");
    r.tmp.Write("DDRIVE/DATA/x", "");
    r.m->fs().Mount('D', r.tmp / "DDRIVE");
    r.m->fs().ChangeDir("C:\\WORK");
  }
  // Runs the picker; true when it still waits for input.
  bool Run(std::vector<std::string> args = kArgs) {
    // Each run gets a new Picker, but the rig stays: screen and current directory carry over from
    // the run before, and tests that need C:\WORK again set it themselves.
    pk = std::make_unique<Picker>(*r.m, std::move(args));
    return r.RunUntilIdle([&] { EXPECT_EQ(RunPicker(*pk), 0); });
  }
  std::string Answer() { return plat::RowText(r.m->Page(), kAnswerRow, 23, 58); }
  std::string Row(int row, int col, int len) { return r.Text(row, col, len); }
  std::unique_ptr<Picker> pk;
};

TEST_F(PickerTest, WithoutTheMarkerItEndsAtOnceWithNothingChosen) {
  std::vector<std::string> wrong[] = {
      {},
      {"1", "3", "7", "0", "3", "2"},
      {"1", "3", "7", "0", "3", "2", "KESTDIX"},
      {"1", "3", "7", "0", "3", "2", std::string(kMarker), "extra"},
  };
  for (const auto& args : wrong) {
    // A stale path is written first, so a blank found afterwards shows that the picker cleared the
    // field even though it refused to start.
    r.m->GotoXY(23, 21);
    r.m->Write("C:\\STALE\\");
    EXPECT_FALSE(Run(args));
    EXPECT_EQ(Answer()[0], ' ');
  }
  // the shell hands over the same word
  EXPECT_EQ(kMarker, zelk::kPickerMarker);
}

TEST_F(PickerTest, Screen) {
  r.m->GotoXY(1, 23);
  r.m->Write("ROW 23 STAYS");
  r.m->GotoXY(70, 25);
  r.m->Write("25 STAYS");
  ASSERT_TRUE(Run());
  // ".." first, then the folders in order; files and hidden folders left
  // out; rows 23 and 25 stay as they were
  EXPECT_EQ(r.Rect(1, 1, 25, 80), Lines(R"(
                  ╔══════════ DIRECTORY   PICKER ════════════╗
                  ║ C:\WORK\                                 ║
                  ╟──────────────────────────────────────────╢
                  ║    .. (UP ONE LEVEL)                     ║
                  ║    ALPHA                                 ║
                  ║    BETA                                  ║
                  ║    BRAVO                                 ║
                  ║                                          ║
                  ║                                          ║
                  ║                                          ║
                  ║                                          ║
                  ║                                          ║
                  ║                                          ║
                  ║                                          ║
                  ║                                          ║
                  ║                                          ║
                  ║                                          ║
                  ╟──────────────────────────────────────────╢
                  ║ DRIVES:[C:] D:                           ║
                  ║ ENTER CHOOSE ESC QUIT F10 HELP X: DRIVE  ║
                  ║ ↑↓ PgUp PgDn Home End → OPEN ← UP        ║
                  ╚══════════════════════════════════════════╝
ROW 23 STAYS

                                                                     25 STAYS)"));
  // the bar ('v') black on the panel colour, the list on the list colour
  EXPECT_EQ(r.Attrs(1, 19, 22, 44,
                    {{'W', A(15, 1)},
                     {'y', A(14, 1)},
                     {'c', A(11, 1)},
                     {'b', A(7, 1)},
                     {'v', A(0, 7)},
                     {'l', A(0, 3)}}),
            Lines(R"(
WWWWWWWWWWWyyyyyyyyyyyyyyyyyyyyWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WbbbvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WbbbllllllllllllllllllllllllllllllllllllbbbW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WccccccccccccccccccccccccccccccccccccccccccW
WyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyW
WyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW)"));
}

TEST_F(PickerTest, MonochromeScheme) {
  // the bar's background 15 shows as 7; the margins of the list follow the mode
  struct Case {
    const char* mode;
    const char* attrs;
  } cases[] = {{.mode = "7", .attrs = R"(
WWWWWWWWWWWyyyyyyyyyyyyyyyyyyyyWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
W...vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv...W
W...WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW...W
W...WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW...W)"},
               {.mode = "255", .attrs = R"(
WWWWWWWWWWWyyyyyyyyyyyyyyyyyyyyWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW)"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    // Only the mode differs from kArgs. Mode 7 leaves the list margins in attribute A(7, 0), mode
    // 255 gives them the white of the frame.
    ASSERT_TRUE(Run({"1", "3", "7", "0", k.mode, "2", std::string(kMarker)}));
    EXPECT_EQ(
        r.Attrs(1, 19, 6, 44, {{'W', A(15, 0)}, {'y', A(14, 0)}, {'.', A(7, 0)}, {'v', A(0, 7)}}),
        Lines(k.attrs));
  }
}

TEST_F(PickerTest, KeysAndAnswers) {
  // An extended key arrives as two bytes, zero and then the scan code, so down is 0, 80. The
  // length 1 is needed because the literal alone would make an empty string.
  auto ext = [](uint8_t scan) { return std::string("\0", 1) + static_cast<char>(scan); };
  const std::string up = ext(72), down = ext(80), home = ext(71), end = ext(79), left = ext(75),
                    right = ext(77), pgdn = ext(81), pgup = ext(73);
  struct Case {
    std::string what, keys, answer;  // answer "" : nothing chosen
  } cases[] = {
      {"ENTER on ..: the folder shown", "\r", "C:\\WORK\\"},
      {"down", down + "\r", "C:\\WORK\\ALPHA\\"},
      {"down twice, up", down + down + up + "\r", "C:\\WORK\\ALPHA\\"},
      {"end", end + "\r", "C:\\WORK\\BRAVO\\"},
      {"end, home", end + home + "\r", "C:\\WORK\\"},
      {"page down stops at the last", pgdn + "\r", "C:\\WORK\\BRAVO\\"},
      {"page up stops at the first", down + pgup + "\r", "C:\\WORK\\"},
      {"up at the top stays", up + "\r", "C:\\WORK\\"},
      {"letter", "b\r", "C:\\WORK\\BETA\\"},
      {"letter again: the next with it", "bb\r", "C:\\WORK\\BRAVO\\"},
      {"letter wraps", "bbb\r", "C:\\WORK\\BETA\\"},
      {"letter without a folder", "z\r", "C:\\WORK\\"},
      {"right opens", end + right + down + "\r", "C:\\WORK\\BRAVO\\INNER\\"},
      {"right on .. goes up, the bar on where we were", right + "\r", "C:\\WORK\\"},
      {"left goes up", left + up + "\r", "C:\\DDRIVE\\"},
      {"backspace goes up", std::string("\b") + up + "\r", "C:\\DDRIVE\\"},
      {"left at the root stays", left + left + left + home + "\r", "C:\\DDRIVE\\"},
      {"drive letter and colon", "d:" + down + "\r", "D:\\DATA\\"},
      {"a missing drive does nothing", "q:\r", "C:\\WORK\\"},
      {"ESC", down + "\x1b", ""},
      {"help, then on", ext(68) + "x" + down + "\r", "C:\\WORK\\ALPHA\\"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rig rig;
    rig.tmp.Write("WORK/ALPHA/x", "");
    rig.tmp.Write("WORK/BETA/x", "");
    rig.tmp.Write("WORK/BRAVO/INNER/x", "");
    rig.tmp.Write("DDRIVE/DATA/x", "");
    rig.m->fs().Mount('D', rig.tmp / "DDRIVE");
    rig.m->fs().ChangeDir("C:\\WORK");
    rig.be.Keys(k.keys);
    Picker p(*rig.m, kArgs);
    ASSERT_FALSE(rig.RunUntilIdle([&] { RunPicker(p); }));
    std::string got = plat::RowText(rig.m->Page(), kAnswerRow, 23, 58);
    if (k.answer.empty()) {
      EXPECT_EQ(got, std::string(36, ' '));
    } else {
      EXPECT_EQ(got, Padded(k.answer));
    }
  }
}

TEST_F(PickerTest, HelpScreen) {
  // Scan code 68 is F10. The title in row 1 tells the help from the folder panel.
  r.be.Ext(68);
  ASSERT_TRUE(Run());
  EXPECT_EQ(Row(1, 30, 20), "    PICKER  KEYS    ");
  EXPECT_NE(r.Screen().find("DOUBLE CLICK: OPEN"), std::string::npos);
  r.be.Ext(59).Keys("q");
  ASSERT_TRUE(Run());
  EXPECT_EQ(Row(1, 30, 20), " DIRECTORY   PICKER ");
}

TEST_F(PickerTest, PathOver36CharactersCannotBeAnswered) {
  const std::string deep = "WORK/ALPHA/ABCDEFGH/ABCDEFGH/ABCDEFGH";  // C:\WORK\ALPHA\... 38
  r.tmp.Write(deep + "/x", "");
  r.m->fs().ChangeDir("C:\\WORK\\ALPHA\\ABCDEFGH\\ABCDEFGH");
  // The folder shown has 32 characters with its closing backslash. Down moves to ABCDEFGH, which
  // adds 9 and makes 41, too long for the 36 columns, so ENTER brings the message and the picker
  // goes on waiting.
  r.be.Ext(80).Keys("\r");
  ASSERT_TRUE(Run());
  EXPECT_EQ(Row(2, 20, 40), " PATH OVER 36 CHARACTERS: CHOOSE ANOTHER");
  // A new run meets the same refusal, and then shows that it leaves the picker usable: up returns
  // to ".." and ENTER answers the 32 characters.
  r.be.Ext(80).Keys("\r").Ext(72).Keys("\r");  // then "..": the folder shown
  ASSERT_FALSE(Run());
  EXPECT_EQ(Answer(), "C:\\WORK\\ALPHA\\ABCDEFGH\\ABCDEFGH\\" + std::string(4, ' '));
}

// A folder removed while the picker shows it is no answer, neither from
// the list nor by ".." inside it; the list then shows what is there.
TEST_F(PickerTest, FolderRemovedWhileShownIsNotAnswered) {
  auto ext = [](uint8_t scan) { return std::string("\0", 1) + static_cast<char>(scan); };
  struct Case {
    std::string what, before, after;  // keys around the removal
    const char* removed;              // host folder under the temp folder
    std::string shown;                // rows 2, 4 and 5 then, from column 20
    std::string last, answer;         // a last key, and the answer ("" nothing)
  } cases[] = {
      {"ENTER on it", ext(80), "\r", "WORK/ALPHA",
       " FOLDER NOT FOUND !!|    .. (UP ONE LEVEL)|    BETA ", "\x1b", ""},
      {"opening it", ext(80), ext(77), "WORK/ALPHA",
       " FOLDER NOT FOUND !!|    .. (UP ONE LEVEL)|    BETA ", "\x1b", ""},
      {"ENTER on .. inside it", ext(79) + ext(77), "\r", "WORK/BRAVO",
       " FOLDER NOT FOUND !!|    .. (UP ONE LEVEL)|         ", "\r", ""},
      {"then up one level", ext(79) + ext(77), "\r" + ext(75), "WORK/BRAVO",
       Padded(" C:\\WORK\\", 20) + "|    .. (UP ONE LEVEL)|    ALPHA", "\r", "C:\\WORK\\"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rig rig;
    rig.tmp.Write("WORK/ALPHA/x", "");
    rig.tmp.Write("WORK/BETA/x", "");
    rig.tmp.Write("WORK/BRAVO/INNER/x", "");
    rig.m->fs().ChangeDir("C:\\WORK");
    const std::string gone = rig.tmp / k.removed;
    std::string shown;
    // The order of the script is the test: the keys before bring the picker to the folder, the
    // folder is deleted on the host, and only then do the keys after act on it. The screen is
    // taken next, before the last key can end the picker.
    rig.be.Keys(k.before).Then([gone] { std::filesystem::remove_all(gone); }).Keys(k.after);
    rig.be.Then([&] {
      shown = rig.Text(2, 20, 20) + "|" + rig.Text(4, 20, 21) + "|" + rig.Text(5, 20, 9);
    });
    rig.be.Keys(k.last).Keys("\x1b");  // ESC, should the last key not end it
    Picker p(*rig.m, kArgs);
    ASSERT_FALSE(rig.RunUntilIdle([&] { RunPicker(p); }));
    EXPECT_EQ(shown, k.shown);
    EXPECT_EQ(plat::RowText(rig.m->Page(), kAnswerRow, 23, 58), Padded(k.answer));
  }
}

// Runs `body` as a user the folder permissions hold for: here, or as root
// in a child process as the user nobody. False when that cannot be done.
bool AsUnprivileged(const std::function<std::string()>& body, std::string& out) {
  if (geteuid() != 0) {
    out = body();
    return true;
  }
  const passwd* pw = getpwnam("nobody");
  int fds[2];
  if (!pw || pipe(fds) != 0) return false;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Groups and group id must go first: once setuid has given up root, the process may no longer
    // change them.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(77);
    const std::string text = body();
    ssize_t n = write(fds[1], text.data(), text.size());
    // _exit skips the exit handlers and stream buffers inherited from the test program, which
    // belong to the parent.
    _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // The parent has to close its own writing end, or the read loop would never see the end of the
  // data.
  close(fds[1]);
  out.clear();
  char buf[4096];
  // The pipe is emptied before waitpid, since a child with more text than the pipe holds would
  // block in write and never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // A failed fork is noticed only here. The loop above has still ended, because no child holds the
  // writing end open.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder we may enter but not read is no answer and is not shown as an
// empty one: the picker says access was denied.
TEST(PickerAccessTest, UnreadableFolderIsDeniedNotAnswered) {
  auto ext = [](uint8_t scan) { return std::string("\0", 1) + static_cast<char>(scan); };
  struct Case {
    std::string what;
    const char* start;  // the current directory at the start
    std::string keys;   // then the screen is taken: rows 2 and 6 from column 20
    std::string last;   // keys to the end
  } cases[] = {
      {"ENTER on it", "C:\\WORK", "l\r", "\x1b"},
      {"opening it", "C:\\WORK", "l" + ext(77), ext(71) + "\r"},
      {"starting inside it", "C:\\WORK\\LOCKED", "", "\r\x1b"},
  };
  const char* want[] = {
      " ACCESS DENIED !!    |    LOCKED|",
      " ACCESS DENIED !!    |    LOCKED|C:\\WORK\\",
      " ACCESS DENIED !!    |          |",
  };
  std::string got;
  // The body returns its findings as text and the comparison is made out here, since a check that
  // failed in the child process would not reach this one's results.
  bool shown = AsUnprivileged(
      [&] {
        std::string all;
        for (const Case& k : cases) {
          // The rig is made inside the body so that its folders belong to the user the body runs
          // as; chmod on LOCKED works only for its owner or root.
          Rig rig;
          rig.tmp.Write("WORK/ALPHA/x", "");
          rig.tmp.Write("WORK/LOCKED/INNER/x", "");
          const std::string locked = rig.tmp / "WORK/LOCKED";
          chmod(locked.c_str(), 0311);  // enter, not read
          // If the folder can be listed after all, this text becomes the result and the comparison
          // below fails with it.
          if (opendir(locked.c_str()) != nullptr) return std::string("PERMISSIONS DO NOT HOLD");
          rig.m->fs().ChangeDir(k.start);
          std::string screen;
          rig.be.Keys(k.keys).Then(
              [&] { screen = rig.Text(2, 20, 21) + "|" + rig.Text(6, 20, 10) + "|"; });
          rig.be.Keys(k.last);
          Picker p(*rig.m, kArgs);
          bool waits = rig.RunUntilIdle([&] { RunPicker(p); });
          std::string answer = plat::RowText(rig.m->Page(), kAnswerRow, 23, 58);
          // For an all-blank field find_last_not_of gives npos, and npos + 1 is 0, so the whole
          // string goes.
          answer.erase(answer.find_last_not_of(' ') + 1);
          // A picker that did not end adds a mark that no expected line has, so the case fails.
          all += screen + answer + (waits ? " (waits)" : "") + "\n";
          chmod(locked.c_str(), 0755);  // so the temporary folder can go
        }
        return all;
      },
      got);
  if (!shown) GTEST_SKIP() << "no unprivileged user to show an unreadable folder with";
  std::string expected;
  for (const char* w : want) expected += std::string(w) + "\n";
  EXPECT_EQ(got, expected);
}

TEST_F(PickerTest, Mouse) {
  r.be.Click(30, 6).Keys("\r");  // BETA
  ASSERT_FALSE(Run());
  EXPECT_EQ(Answer(), Padded("C:\\WORK\\BETA\\"));
  // Two clicks on the same row open BRAVO with the bar on "..", so down is needed to reach INNER.
  r.be.Click(30, 7).Click(30, 7).Ext(80).Keys("\r");  // double click opens BRAVO
  ASSERT_FALSE(Run());
  EXPECT_EQ(Answer(), Padded("C:\\WORK\\BRAVO\\INNER\\"));
  r.m->fs().ChangeDir("C:\\WORK");
  // Column 34 is the colon of "D:" in the drive row. DATA is the first entry there, so ENTER takes
  // it without moving the bar.
  r.be.Click(34, 19).Keys("\r");  // D: on the drive row
  ASSERT_FALSE(Run());
  EXPECT_EQ(Answer(), Padded("D:\\DATA\\"));  // a root has no ".."
  r.m->fs().ChangeDir("C:\\WORK");
  // Row 12 is an empty row of the list and column 5 lies left of the panel, which starts in column
  // 19; the bar stays on BETA.
  r.be.Click(30, 6).Click(30, 12).Click(5, 5).Keys("\r");  // clicks off the names: no change
  ASSERT_FALSE(Run());
  EXPECT_EQ(Answer(), Padded("C:\\WORK\\BETA\\"));
}

}  // namespace
}  // namespace picker
