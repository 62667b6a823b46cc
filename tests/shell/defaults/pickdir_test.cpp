/*
 * Tests the list of remembered directories and the child program that supplies a new one. The
 * child draws on the same screen page and leaves its answer as plain text on row 21, where the
 * caller reads it, so a scripted child only has to write characters there. PickDirectory shows 16
 * slots: up to 15 remembered paths, then NEW ENTRY lines that start the child. The chosen path
 * goes into the defaults table and the result and, if it is new, into the list.
 */
#include "shell/defaults/pickdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../support/rig.h"
#include "shell/core/config.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::Lines;
using testing_rig::Rig;

// Writes `answer` where the picker leaves it: row 21 from column 23.
void Answer(uint8_t* page, std::string_view answer) {
  // Writes the character bytes only and leaves the attribute byte of each cell as it is.
  for (std::size_t i = 0; i < answer.size(); ++i)
    page[plat::Machine::Offset(23 + static_cast<int>(i), 21)] = static_cast<uint8_t>(answer[i]);
}

// Brings a path to the 36 cells of a list slot. Longer text is returned unchanged, so nothing is
// cut here.
std::string Padded(std::string s, std::size_t n = 36) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

// Startup is not run in the constructor, because the path list has to be written first; Start does
// both in the right order. The two programs are empty files that only have to exist, since the
// backend scripts what a child does.
struct PickTest : ::testing::Test {
  Rig r;
  Program& p() { return *r.p; }
  PickTest() {
    r.tmp.Write("KEST/zelkdpf.exe", "");
    r.tmp.Write("KEST/zelkhelp.exe", "");
    r.m->fs().ChangeDir("C:\\KEST");
  }
  void Start(std::vector<std::string> paths = {}) {
    std::string pck;
    for (auto& s : paths) pck += s + "\r\n";
    // Without paths no zelk.pck is written, so startup also runs with the file absent.
    if (!paths.empty()) r.tmp.Write("KEST/zelk.pck", pck);
    StartupLoad(p());
    p().con.screenSaveLevel = 1;
  }
  // The picker run next: it leaves `answer` on row 21 (nothing: no answer).
  void Picker(std::string answer, int startError = 0) {
    plat::TestBackend::ChildScript cs;
    cs.startError = startError;
    // The answer is captured by value, because the effect runs only when the child is started,
    // long after this call has returned.
    cs.effect = [answer](const plat::ChildRequest&, uint8_t* page) { Answer(page, answer); };
    r.be.childScripts.push_back(cs);
  }
  std::string Slot(int i) { return p().pickList.slots[i].str(); }
};

TEST_F(PickTest, PickerCommandLineAndAnswer) {
  Start();
  p().defaults[kProgramDir] = "C:\\KEST\\ ";  // spaces do not reach the program name
  Picker("C:\\DOS\\");
  Text255 v(std::string_view("C:\\OLD\\"));
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  ASSERT_EQ(r.be.children.size(), 1u);
  const plat::ChildRequest& req = r.be.children[0];
  // The whole command line is fixed here: the program found through the program directory, six
  // numbers, and the marker as the last argument.
  EXPECT_EQ(req.argv, (std::vector<std::string>{"C:\\KEST\\zelkdpf.exe", "1", "3", "7", "0", "3",
                                                "2", std::string(kPickerMarker)}));
  // The answer comes back through the screen, so the child must draw on the caller's own page.
  EXPECT_TRUE(req.sharesPage);
  EXPECT_EQ(kPickerMarker.size(), 7u);
  // 36 characters, trailing spaces included
  EXPECT_EQ(v.str(), Padded("C:\\DOS\\"));
}

TEST_F(PickTest, PickerTailMonochromeAndForcedMono) {
  Start();
  p().con.videoMode = 7;
  // Video mode 7 is the monochrome text mode. The colour scheme has to be chosen again after the
  // mode changes, or the numbers would still be those of the colour screen.
  con::ChooseColorScheme(p().con);
  EXPECT_EQ(PickerTail(p()).str(), "0 0 0 15 7 2 " + std::string(kPickerMarker));
  p().firstArgument = "cga255";
  // The argument cga255 changes just the fifth number, from 7 to 255.
  EXPECT_EQ(PickerTail(p()).str(), "0 0 0 15 255 2 " + std::string(kPickerMarker));
}

TEST_F(PickTest, PickerWithoutChoiceOrNotStarted) {
  Start();
  // a space in column 23: the old value comes back, padded to 35
  Picker(" C:\\IGNORED\\");
  Text255 v(std::string_view("C:\\OLD\\"));
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  // The old value comes back with 35 characters, one fewer than a real answer, which fills all 36
  // cells.
  EXPECT_EQ(v.str(), Padded("C:\\OLD\\", 35));
  // a picker that ends without touching the screen: row 21 was cleared first
  r.m->GotoXY(23, 21);
  // Puts text exactly where an answer is read. If the row were not cleared before the child
  // starts, this would be taken for a chosen path.
  r.m->Write("STALE TEXT");
  Picker("");
  v = "C:\\OLD\\";
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  EXPECT_EQ(v.str(), Padded("C:\\OLD\\", 35));
  // not startable: value unchanged, error sound
  r.be.tones.clear();
  // The start error keeps the child from running, so its answer must not appear.
  Picker("C:\\X\\", 2);
  v = "C:\\OLD\\";
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  // No padding this time: a child that did not start gives no reason to touch the value.
  EXPECT_EQ(v.str(), "C:\\OLD\\");
  EXPECT_FALSE(r.be.tones.empty());
}

// The caller may have a prompt on row 23, so only the rows above it are cleared for the child.
TEST_F(PickTest, RowsBelowTwentyTwoStay) {
  Start();
  r.m->GotoXY(1, 23);
  r.m->Write("PROMPT");
  r.m->GotoXY(1, 5);
  r.m->Write("GONE");
  Picker("C:\\A\\");
  Text255 v(std::string_view("C:\\"));
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  EXPECT_EQ(plat::RowText(r.m->Page(), 23, 1, 6), "PROMPT");
  EXPECT_EQ(plat::RowText(r.m->Page(), 5, 1, 4), "    ");
}

TEST_F(PickTest, IsInPickListTable) {
  // The second path has 8 + 30 + 1 = 39 characters, more than the 35 that are compared.
  Start({"C:\\DOS", "C:\\UTIL\\" + std::string(30, 'X') + "A"});
  struct Case {
    std::string path;
    bool in;
  } cases[] = {
      {"C:\\DOS", true},
      {"c:\\dos", true},
      {"c:\\dos                               ", true},
      {"C:\\DOS\\", false},
      {"C:\\DO", false},
      // equal in the first 35 positions, different after
      {"C:\\UTIL\\" + std::string(27, 'X') + "YYYY", true},
      {"C:\\UTIL\\" + std::string(26, 'X') + "Y", false},
      {"C:\\NEW", false},
  };
  // Letter case and trailing spaces do not count, but a last backslash does. 8 + 27 = 35 equal
  // characters make a match whatever follows, while a difference at position 35 (8 + 26 + 1) does
  // not.
  for (const Case& c : cases) EXPECT_EQ(IsInPickList(p(), c.path), c.in) << c.path;
}

TEST_F(PickTest, ListScreen) {
  Start({"C:\\DOS", "C:\\UTIL"});
  // Row 5 lies inside the area cleared when called from a submenu and row 10 below it. Both texts
  // stand left of the box, so the box itself does not cover them.
  r.m->GotoXY(1, 5);
  r.m->Write("GONE");
  r.m->GotoXY(1, 10);
  r.m->Write("STAYS");
  Text255 result;
  ASSERT_TRUE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, kPickFromSubmenu, result); }));
  // mode 2 clears rows 1..9, the bar on slot 1
  EXPECT_EQ(r.Rect(1, 1, 22, 80), Lines(R"(
                     ╒══════════DIRECTORY   PICK══════════╕
                     │C:\DOS                              │
                     │C:\UTIL                             │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
STAYS                │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     │---------   NEW   ENTRY   --------- │
                     ╘════════════════════════════════════╛
                     ╒════════════════════════════════════╕
                     │  <ESC> = QUIT      CTRL-D = DELETE │
                     │<ENTER> = SELECT       F10 = HELP   │
                     ╘════════════════════════════════════╛)"));
  // Slot i is drawn on row i + 1. The bar covers the 36 cells from column 23 to 58 and leaves the
  // frame on both sides alone.
  EXPECT_EQ(
      r.Attrs(1, 22, 22, 38, {{'w', A(15, 3)}, {'v', A(0, 7)}, {'l', A(0, 3)}, {'L', A(7, 3)}}),
      Lines(R"(
wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww
wvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wllllllllllllllllllllllllllllllllllllw
wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww
wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww
wlllllllllllllllllllllllllllllllllllLw
wlllllllllllllllllllllllllllllllllLLLw
wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww)"));
  EXPECT_EQ(p().con.screenSaveLevel, 2);
}

TEST_F(PickTest, EnterOnAPathAndEscape) {
  Start({"C:\\DOS", "C:\\UTIL"});
  p().defaults[kFilesPath] = "C:\\OLD\\";
  r.be.Ext(80).Keys("\r");
  Text255 result;
  // One down moves the bar to slot 2. Called from the editor, the path keeps its padding of 36
  // characters.
  ASSERT_FALSE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, kPickFromEditor, result); }));
  // as stored, padded; the editor takes the padding off later
  EXPECT_EQ(p().defaults[kFilesPath].str(), Padded("C:\\UTIL"));
  EXPECT_EQ(result.str(), Padded("C:\\UTIL"));
  EXPECT_EQ(p().con.screenSaveLevel, 1);
  // from a submenu the padding goes at once; ESC changes nothing
  r.be.Keys("\r");
  ASSERT_FALSE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, kPickFromSubmenu, result); }));
  EXPECT_EQ(result.str(), "C:\\DOS");
  r.be.Ext(80).Keys("\x1b");
  ASSERT_FALSE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, kPickFromSubmenu, result); }));
  // The bar had moved to C:\UTIL, but ESC leaves the result of the call before.
  EXPECT_EQ(result.str(), "C:\\DOS");
  // Choosing a remembered path never starts the child program.
  EXPECT_TRUE(r.be.children.empty());
}

TEST_F(PickTest, BarWrapsAndCapitalsMoveIt) {
  // The first and third strings contain zero bytes, so their length is given; a plain literal
  // would end at the first zero. Up from slot 1 goes to 16, and sixteen downs come round to 1. The
  // semicolon has the number of F1 (59), but without a zero before it it is an ordinary character
  // and does nothing.
  struct Case {
    std::string keys;
    int slot;
  } cases[] = {{std::string("\0H", 2), 16}, {"H", 16}, {std::string("\0H\0P", 4), 1}, {"PPP", 4},
               {std::string(16, 'P'), 1},   {"x;", 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.keys));
    Rig rig;
    rig.p->con.screenSaveLevel = 1;
    // Startup is not run here, so the slots are filled by hand.
    for (int i = 1; i <= 16; ++i) rig.p->pickList.slots[i] = kNewEntryLine;
    rig.be.Keys(k.keys);
    Text255 result;
    ASSERT_TRUE(rig.RunUntilIdle([&] { PickDirectory(*rig.p, kFilesPath, 1, result); }));
    for (int i = 1; i <= 16; ++i)
      EXPECT_EQ(rig.Attr(23, i + 1), i == k.slot ? A(0, 7) : A(0, 3)) << i;
  }
}

// Deleting closes the gap and puts a NEW ENTRY line at the end; on a NEW ENTRY slot it is refused
// with a sound. In the hand-edited case the list loads as A, B, C without the stray line, so slot
// 3 is C:\C and A and B remain.
TEST_F(PickTest, DeleteCases) {
  struct Case {
    std::vector<std::string> paths;
    int slot;
    std::vector<std::string> after;
    bool refused;
  } cases[] = {
      {{"C:\\A", "C:\\B", "C:\\C", "C:\\D", "C:\\E"},
       3,
       {"C:\\A", "C:\\B", "C:\\D", "C:\\E"},
       false},
      {{"C:\\A"}, 1, {}, false},
      {{"C:\\A", "C:\\B"}, 3, {"C:\\A", "C:\\B"}, true},  // NEW ENTRY
      {{"C:\\A", "C:\\B"}, 16, {"C:\\A", "C:\\B"}, true},
      {{}, 1, {}, true},
      // a hand-edited file with the NEW ENTRY line among its paths: every
      // path is remembered, and deleting one keeps the others
      {{"C:\\A", std::string(kNewEntryLine), "C:\\B", "C:\\C"}, 3, {"C:\\A", "C:\\B"}, false},
      {{"C:\\A", std::string(kNewEntryLine), "C:\\B"}, 2, {"C:\\A"}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.paths.size() << " paths, slot " << k.slot);
    Rig rig;
    rig.tmp.Write("KEST/zelkhelp.exe", "");
    rig.m->fs().ChangeDir("C:\\KEST");
    std::string pck;
    for (auto& s : k.paths) pck += s + "\r\n";
    rig.tmp.Write("KEST/zelk.pck", pck);
    StartupLoad(*rig.p);
    rig.p->con.screenSaveLevel = 1;
    // The bar starts on slot 1, so slot 3 takes two downs. Character 0x04, queued next, is Ctrl-D.
    for (int i = 1; i < k.slot; ++i) rig.be.Ext(80);
    rig.be.Keys("\x04");
    Text255 result;
    ASSERT_TRUE(rig.RunUntilIdle([&] { PickDirectory(*rig.p, kFilesPath, 1, result); }));
    const PickList& pl = rig.p->pickList;
    EXPECT_EQ(pl.size, static_cast<int>(k.after.size()));
    for (int i = 1; i <= 16; ++i) {
      // Slots up to the new size hold the padded paths, and all later ones the NEW ENTRY line. The
      // same text is compared on the screen, so the list must be redrawn after a deletion.
      std::string want = i <= static_cast<int>(k.after.size()) ? Padded(k.after[i - 1])
                                                               : std::string(kNewEntryLine);
      EXPECT_EQ(pl.slots[i].str(), want) << i;
      EXPECT_EQ(rig.Text(i + 1, 23, 36), want) << i;
    }
    EXPECT_EQ(rig.Attr(23, k.slot + 1), A(0, 7));  // the bar stays on the slot
    EXPECT_EQ(!rig.be.tones.empty(), k.refused);
    bool saved = false;
    // The file gets only the paths, with no padding and no NEW ENTRY lines, although the slots
    // hold both.
    SavePickList(*rig.p, saved, "zelk.pck");
    std::string pckAfter;
    for (auto& s : k.after) pckAfter += s + "\r\n";
    EXPECT_TRUE(saved);
    EXPECT_EQ(rig.tmp.Read("KEST/zelk.pck"), pckAfter);
  }
}

// The list keeps at most 15 paths so that slot 16 can always offer NEW ENTRY. With 15 remembered,
// C:\P1 is dropped, C:\P2 moves to slot 1 and the new path takes slot 15. The answer c:\p2 is
// found in the list and not added again, so the size stays 2.
TEST_F(PickTest, NewEntryAddsTheChosenPath) {
  struct Case {
    int remembered;
    std::string answer;     // row 21 of the picker
    std::string filesPath;  // afterwards, padding removed
    int size;
    std::string slot1, last;  // slot 1 and slot `size` afterwards
  } cases[] = {
      {2, "C:\\NEW\\", "C:\\NEW\\", 3, "C:\\P1", "C:\\NEW\\"},
      {15, "C:\\NEW\\", "C:\\NEW\\", 15, "C:\\P2", "C:\\NEW\\"},  // the oldest gives way
      {2, "c:\\p2", "c:\\p2", 2, "C:\\P1", "C:\\P2"},             // already there in other letters
      {2, " ", "C:\\CUR\\", 3, "C:\\P1", "C:\\CUR\\"},            // nothing chosen: the files path
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.remembered << " " << k.answer);
    Rig rig;
    rig.tmp.Write("KEST/zelkdpf.exe", "");
    rig.m->fs().ChangeDir("C:\\KEST");
    std::string pck;
    for (int i = 1; i <= k.remembered; ++i) pck += "C:\\P" + std::to_string(i) + "\r\n";
    rig.tmp.Write("KEST/zelk.pck", pck);
    StartupLoad(*rig.p);
    rig.p->con.screenSaveLevel = 1;
    // If nothing is chosen this path is used, so it becomes the result and is added as the third
    // entry.
    rig.p->defaults[kFilesPath] = "C:\\CUR\\";
    plat::TestBackend::ChildScript cs;
    std::string answer = k.answer;
    cs.effect = [answer](const plat::ChildRequest&, uint8_t* page) { Answer(page, answer); };
    rig.be.childScripts.push_back(cs);
    rig.be.Ext(72).Keys("\r");  // slot 16: NEW ENTRY
    Text255 result;
    ASSERT_FALSE(rig.RunUntilIdle([&] { PickDirectory(*rig.p, kFilesPath, 2, result); }));
    ASSERT_EQ(rig.be.children.size(), 1u);
    EXPECT_EQ(result.str(), k.filesPath);
    // The result and the table must agree, and both come without padding.
    EXPECT_EQ(rig.p->defaults[kFilesPath].str(), k.filesPath);
    const PickList& pl = rig.p->pickList;
    EXPECT_EQ(pl.size, k.size);
    EXPECT_EQ(pl.slots[1].str(), Padded(k.slot1));
    EXPECT_EQ(pl.slots[k.size].str(), Padded(k.last));
    EXPECT_EQ(pl.slots[16].str(), std::string(kNewEntryLine));
    // With 15 paths the next slot is 16, which has just been checked.
    if (k.size < 15) {
      EXPECT_EQ(pl.slots[k.size + 1].str(), std::string(kNewEntryLine));
    }
  }
}

TEST_F(PickTest, PickerMissingKeepsThePathAndRemembersIt) {
  Start({"C:\\P1"});
  r.tmp.Write("KEST/zelkdpf.exe", "");
  std::filesystem::remove(r.tmp / "KEST/zelkdpf.exe");
  p().defaults[kFilesPath] = "C:\\CUR\\";
  // One down from the only path is slot 2, the first NEW ENTRY line.
  r.be.Ext(80).Keys("\r");
  Text255 result;
  ASSERT_FALSE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, 2, result); }));
  EXPECT_EQ(result.str(), "C:\\CUR\\");
  EXPECT_EQ(p().pickList.size, 2);
  EXPECT_EQ(p().pickList.slots[2].str(), Padded("C:\\CUR\\"));
  // The missing program is reported by a sound, although the call still ends with a path.
  EXPECT_FALSE(r.be.tones.empty());
}

// A long files path is remembered whole; the list shows it up to its frame.
TEST_F(PickTest, LongPathIsShownInsideTheFrame) {
  Start({"C:\\P1"});
  std::filesystem::remove(r.tmp / "KEST/zelkdpf.exe");
  // 9 + 50 = 59 characters, 23 more than a slot can show.
  const std::string longPath = "C:\\FILES\\" + std::string(50, 'F');
  p().defaults[kFilesPath] = longPath;
  r.be.Ext(72).Keys("\r");  // NEW ENTRY, no picker: the path is remembered
  Text255 result;
  ASSERT_FALSE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, kPickFromSubmenu, result); }));
  ASSERT_EQ(p().pickList.size, 2);
  EXPECT_EQ(p().pickList.slots[2].str(), longPath);
  // Moving on to slot 2 and then to slot 3 draws the long path twice, with the bar and without it.
  // Both ways have to stop at the frame.
  r.be.Ext(80).Ext(80);  // the bar on it, and off again
  ASSERT_TRUE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, kPickFromSubmenu, result); }));
  EXPECT_EQ(r.Text(3, 23, 36), longPath.substr(0, 36));
  // The 36 cells end in column 58, so the frame is in column 59 of row 3, and the 21 cells from
  // there to the edge of the screen must be empty.
  EXPECT_EQ(r.Ch(59, 3), 0xB3);
  EXPECT_EQ(r.Text(3, 60, 21), std::string(21, ' '));
  EXPECT_EQ(r.Ch(23, 4), '-');  // the next slot starts whole
}

TEST_F(PickTest, MouseButtonsAndMotion) {
  Start({"C:\\A", "C:\\B", "C:\\C"});
  // more than 10 counts of motion (16 a row) move the bar one slot
  r.be.Move(30, 10).Move(30, 11).Move(30, 10).Move(30, 11).Click(30, 11);
  Text255 result;
  ASSERT_FALSE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, 2, result); }));
  EXPECT_EQ(result.str(), "C:\\C");
  r.be.Move(30, 10).Click(30, 10, 1);  // right button: ESC
  ASSERT_FALSE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, 2, result); }));
  // The right button acts as ESC, so the path chosen by the first call is still there.
  EXPECT_EQ(result.str(), "C:\\C");
}

TEST_F(PickTest, HelpGivesTheListBack) {
  Start({"C:\\A"});
  // F10 (68) and F1 (59) both call the help, so two children are expected.
  r.be.Ext(68).Ext(59);
  Text255 result;
  ASSERT_TRUE(r.RunUntilIdle([&] { PickDirectory(p(), kFilesPath, 2, result); }));
  ASSERT_EQ(r.be.children.size(), 2u);
  // The fourth argument differs by caller: the list passes this word, while the editor passes
  // **defs**.
  EXPECT_EQ(r.be.children[0].argv[3], "**pick**");
  EXPECT_EQ(r.be.children[0].argv[0], "C:\\KEST\\zelkhelp.exe");
  EXPECT_EQ(r.Text(1, 33, 16), "DIRECTORY   PICK");
  // The bar must be back on its slot after the second help call, as part of the restored list.
  EXPECT_EQ(r.Attr(23, 2), A(0, 7));
}

}  // namespace
}  // namespace zelk
