/*
 * Runs the defaults editor against a scripted keyboard, mouse and screen, and checks what it
 * draws, what it leaves in memory and what it writes to zelk.cfg. Most tests queue the input
 * first, run the editor until it returns or wants more input, and then look at the screen page,
 * the defaults table and the files. Startup has to load the configuration before the editor opens
 * wherever a test relies on the file's values. Changes take effect in memory as they are made, and
 * the answer to the save prompt decides only about the file.
 */
#include "shell/defaults/editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "../../support/rig.h"
#include "shell/core/config.h"
#include "shell/core/mainmenu.h"
#include "shell/scanner/menus.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::Lines;
using testing_rig::Rig;

// Ends every line with CR LF, the last one included, so the result can be compared byte for byte
// with the file the editor writes.
std::string Cfg(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// One value for each editor entry, in screen order. The vector counts from 0 and the defaults
// table from 1, so index 7 here is entry 8, the FRENCH switch, which stands on screen row 14
// (entry + 6).
const std::vector<std::string> kCfg = {"C:\\KEST\\", "C:\\FILES\\", "C:",  "C:\\COMMAND.COM",
                                       "NONE",       "NONE",        "OFF", "OFF",
                                       "OFF",        "OFF",         "OFF", "OFF",
                                       "OFF",        "NONE",        "NONE"};

// Gives each test a loaded program in C:\KEST. The files and the current directory must be in
// place before StartupLoad runs, since it takes the defaults from there. The save level is set to
// 1 after loading, so an open editor shows up as level 2.
struct EditorTest : ::testing::Test {
  Rig r;
  Program& p() { return *r.p; }
  EditorTest() {
    r.tmp.Write("KEST/zelkhelp.exe", "");
    r.tmp.Write("KEST/zelk.cfg", Cfg(kCfg));
    r.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(p());
    p().con.screenSaveLevel = 1;
  }
  // Returns true when the editor has used up the queued input and still waits for more, and false
  // when it has returned to its caller. Tests that look at an open screen therefore assert true,
  // and tests that leave with ESC assert false.
  bool Edit(int caller = kFromMainMenu) {
    return r.RunUntilIdle([&] { EditDefaults(p(), caller); });
  }
  std::string Row(int row, int col, int len) { return r.Text(row, col, len); }
  int Boxes(const char* text) {
    int n = 0;
    for (const auto& pz : r.be.pauses)
      n += pz.ms == 4500 && plat::RowText(pz.page, 5, 24, 58) == text;
    return n;
  }
};

TEST_F(EditorTest, Screen) {
  ASSERT_TRUE(Edit());
  // Entry e stands on row e + 6: entry 1 on row 7, entry 15 on row 21. The other tests derive
  // their row numbers from this.
  EXPECT_EQ(r.Rect(1, 1, 25, 80), Lines(R"(





        ╒════════════════════ DEFAULT    PARAMETERS ════════════════════╕ ↑
        │ SCAN/CLEAN PROGRAM DIR: C:\KEST\                              │ █
        │ SCAN/CLEAN FILES  PATH: C:\FILES\                             │ ▒
        │ SCAN/CLEAN DRIVE  SPEC: C:                                    │ ▒
        │ DOS SHELL  PATH & FILE: C:\COMMAND.COM                        │ ▒
        │ SCAN/CLEAN OVERLAY EXT: NONE                                  │ ▒
        │ EXP.VIRUS DAT.FILESPEC: NONE                                  │ ▒
        │ EXP.VIRUS DATA  ON/OFF: OFF                                   │ ▒
        │ FRENCH MESSAGES ON/OFF: OFF                                   │ ▒
        │ SCAN   -LZEXE-  ON/OFF: OFF                                   │ ▒
        │ SCAN  -MEMORY-  ON/OFF: OFF                                   │ ▒
        │ ADD OVERLAY EXT ON/OFF: OFF                                   │ ▒
        │ SCAN/DELETE     ON/OFF: OFF                                   │ ▒
        │ SCAN/CLEAN -ALL ON/OFF: OFF                                   │ ▒
        │ ADD  SCAN   PARAMETERS: NONE                                  │ ▒
        │ ADD  CLEAN  PARAMETERS: NONE                                  │ ▒
        ╘═══════════════════════════════════════════════════════════════╛ ↓

    _________________________________________________________________________
      F3-DOS SHELL    CRSR U/D-SELECT    ENTER-EDIT    F10-HELP    ESC-QUIT)"));
  // the bar ('v') on the first entry
  EXPECT_EQ(r.Attrs(1, 1, 25, 80,
                    {{'.', A(7, 0)},
                     {'W', A(15, 1)},
                     {'y', A(14, 1)},
                     {'c', A(11, 1)},
                     {'f', A(3, 0)},
                     {'v', A(0, 7)},
                     {'b', A(7, 1)}}),
            Lines(R"(
................................................................................
................................................................................
................................................................................
................................................................................
................................................................................
........cccccccccccccccccccccWWWWWWWWWWWWWWWWWWWWWWWccccccccccccccccccccc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccbbc.c.....
........ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.c.....
................................................................................
....fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff...
....WWWWyyyyyyyyyyyyyccccccccccccccccccccWWWWWyyyyyyyyyWWWyyyyyyyyyWWWyyyyyyy...)"));
  // The editor took one level on top of the 1 set by the fixture and holds it for as long as it is
  // open.
  EXPECT_EQ(p().con.screenSaveLevel, 2);
  // the saved image is the screen without the bar
  EXPECT_EQ(con::SavedCells(p().con, 2)[plat::Machine::Offset(35, 7) + 1], A(11, 1));
}

// The bar runs in a ring of 15 entries and starts on entry 1. Sixteen downs give 1 + 16 = 17,
// which wraps to entry 2, and two ups go by way of 15 to 14.
TEST_F(EditorTest, BarMovesWrapAndFollowTheThumb) {
  struct Case {
    const char* keys;  // 'u' up, 'd' down, 'H'/'P' typed
    int entry;
  } cases[] = {{"u", 15}, {"d", 2}, {"ud", 1}, {"dddddddddddddddd", 2},
               {"H", 15}, {"P", 2}, {"uu", 14}};
  // Each case needs its own rig, because the sleeps counted at the end add up over the life of a
  // backend.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    Rig rig;
    rig.tmp.Write("KEST/zelk.cfg", Cfg(kCfg));
    rig.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(*rig.p);
    rig.p->con.screenSaveLevel = 1;
    // The extended codes 72 and 80 are the cursor keys up and down. The capitals H and P have the
    // same two numbers as plain characters, and the editor moves the bar for them as well.
    for (const char* c = k.keys; *c; ++c) {
      if (*c == 'u') rig.be.Ext(72);
      if (*c == 'd') rig.be.Ext(80);
      if (*c == 'H' || *c == 'P') rig.be.Keys(std::string(1, *c));
    }
    ASSERT_TRUE(rig.RunUntilIdle([&] { EditDefaults(*rig.p, kFromMainMenu); }));
    for (int e = 1; e <= 15; ++e) {
      // Column 75 is the side bar. Character 219, the full block, marks the row of the selected
      // entry and 177, the shaded one, fills the rest, so thumb and bar have to agree on every
      // row.
      EXPECT_EQ(rig.Ch(75, e + 6), e == k.entry ? 219 : 177) << e;
      EXPECT_EQ(rig.Attr(35, e + 6), e == k.entry ? A(0, 7) : A(11, 1)) << e;
    }
    // each move pauses 100 ms; a typed H or P 65 ms before that
    int moves = 0, early = 0;
    for (uint32_t ms : rig.be.sleeps) {
      moves += ms == 100;
      early += ms == 65;
    }
    // Only a lower bound, since any other sleep of 100 ms would be counted too.
    EXPECT_GE(moves, static_cast<int>(std::strlen(k.keys)));
    // Looking at the first character is enough, because the cases with a typed H or P consist of
    // that single key.
    EXPECT_EQ(early, k.keys[0] == 'H' || k.keys[0] == 'P' ? 1 : 0);
  }
}

TEST_F(EditorTest, LegendClicksAndSideBarSpots) {
  // The bar is on entry 1 when the editor opens, so this click acts like ENTER there and the title
  // of the text field appears on row 1.
  r.be.Click(44, 25);  // ENTER-EDIT on PROGRAM DIR: the text field
  ASSERT_TRUE(Edit());
  EXPECT_EQ(Row(1, 33, 14), " ENTER   TEXT ");
  // A held button repeats the arrows, so only where they sit is checked here.
  const con::HotSpotTable& t = kEditorHotSpots;
  // Hot spots are kept in pixels, 8 to a cell and counted from 0. 74 * 8 is column 75 and 5 * 8 is
  // row 6, where the up arrow is drawn; 21 * 8 is row 22 with the down arrow. Their keys are the
  // capitals that move the bar.
  EXPECT_EQ((std::vector<int>{t.X(9), t.Y(9), t.Width(9), t.Key(9)}),
            (std::vector<int>{74 * 8, 5 * 8, 0, 'H'}));
  EXPECT_EQ((std::vector<int>{t.X(10), t.Y(10), t.Width(10), t.Key(10)}),
            (std::vector<int>{74 * 8, 21 * 8, 0, 'P'}));
}

// Covers the toggle without the editor around it. Entries 8 and 13 flip freely, while 7 needs a
// value in entry 6 and 11 needs one in entry 5. With NONE there the switch ends as OFF even when
// it was ON, and a message box says why. Text that contains OFF becomes ON, and text holding
// neither word becomes OFF.
TEST_F(EditorTest, SwitchRules) {
  struct Case {
    int entry;
    const char* before;
    const char* dataEntry;  // entry 6 for 7, entry 5 for 11
    const char* after;
    const char* box;  // message text or ""
  } cases[] = {
      {8, "OFF", "", "ON", ""},
      {8, "ON", "", "OFF", ""},
      {13, "xxOFFxx", "", "ON", ""},
      {13, "garbage", "", "OFF", ""},
      {7, "OFF", "NONE", "OFF", "EXP.VIRUS DAT.FILESPEC PARAM EMPTY!"},
      {7, "ON", "NONE", "OFF", "EXP.VIRUS DAT.FILESPEC PARAM EMPTY!"},
      {7, "OFF", "C:\\EXT.DAT", "ON", ""},
      {11, "OFF", "NONE", "OFF", "SCAN/CLEAN OVL EXT PARAMETER EMPTY!"},
      {11, "OFF", ".OVL", "ON", ""},
      {11, "ON", ".OVL", "OFF", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.entry << " " << k.before << " " << k.dataEntry);
    Rig rig;
    rig.p->con.screenSaveLevel = 2;
    rig.p->defaults[k.entry] = k.before;
    // Sets the entry the switch depends on. Cases without such an entry get NONE in both places,
    // which shows that switches 8 and 13 do not look at them.
    if (*k.dataEntry)
      rig.p->defaults[k.entry == 7 ? 6 : 5] = k.dataEntry;
    else
      rig.p->defaults[6] = rig.p->defaults[5] = "NONE";
    ToggleSwitchEntry(*rig.p, k.entry);
    EXPECT_EQ(rig.p->defaults[k.entry].view(), k.after);
    int boxes = 0;
    // A message box shows up as a pause of 4500 ms. The backend keeps the page as it was during
    // each pause, so the text can be read from row 5, columns 24 to 58, although the box is gone
    // by now.
    for (const auto& pz : rig.be.pauses)
      boxes += pz.ms == 4500 && plat::RowText(pz.page, 5, 24, 58) == k.box;
    EXPECT_EQ(boxes, *k.box ? 1 : 0);
    // The box has to be the only pause, and a toggle without a message must not pause at all.
    EXPECT_EQ(rig.be.pauses.size(), *k.box ? 1u : 0u);
  }
}

TEST_F(EditorTest, NoChangeNoPromptNoFile) {
  // The defaults are already in memory, so emptying the file does not affect them, and any save
  // would be noticed as new content.
  r.tmp.Write("KEST/zelk.cfg", "");  // a file that must stay as it is
  p().defaults[kFrenchSwitch] = "OFF";
  // flip twice, leave: no change
  r.be.Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Keys("\r\r\x1b");
  // The seven downs lead to entry 8 and the two ENTERs turn it on and off again. The editor then
  // returns on ESC alone, with no key queued for a prompt.
  ASSERT_FALSE(Edit());
  EXPECT_EQ(r.tmp.Read("KEST/zelk.cfg"), "");
  // This is where the save prompt would begin.
  EXPECT_EQ(Row(4, 20, 10), std::string(10, ' '));
  EXPECT_EQ(p().con.screenSaveLevel, 1);
  EXPECT_EQ(p().defaults[kFrenchSwitch].view(), "OFF");
  // While the editor is open its values are padded with spaces to 36 characters. Leaving has to
  // undo that, or the spaces would go on into paths.
  EXPECT_EQ(p().defaults[kProgramDir].view(), "C:\\KEST\\");  // padding taken off
}

// Only y and Y write the file. ENTER, ESC and a space count as no, and any other key leaves the
// prompt waiting.
TEST_F(EditorTest, SavePromptWritesOnYOnly) {
  struct Case {
    const char* answer;
    bool written;
  } cases[] = {{.answer = "y", .written = true},   {.answer = "Y", .written = true},
               {.answer = "n", .written = false},  {.answer = "N", .written = false},
               {.answer = "\r", .written = false}, {.answer = "\x1b", .written = false},
               {.answer = " ", .written = false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(k.answer)));
    Rig rig;
    rig.tmp.Write("KEST/zelk.cfg", Cfg(kCfg));
    rig.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(*rig.p);
    rig.p->con.screenSaveLevel = 1;
    // FRENCH on, then ESC; "x" is ignored by the prompt
    rig.be.Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Keys("\r\x1bx").Keys(k.answer);
    // False shows that the answer ended both the prompt and the editor; with x alone it would
    // still be waiting.
    ASSERT_FALSE(rig.RunUntilIdle([&] { EditDefaults(*rig.p, kFromMainMenu); }));
    std::vector<std::string> want = kCfg;
    want[7] = "ON";
    // The whole file is compared, so a save must write all 15 entries in order, and a refusal must
    // leave the old bytes as they were.
    EXPECT_EQ(rig.tmp.Read("KEST/zelk.cfg"), Cfg(k.written ? want : kCfg));
    EXPECT_EQ(rig.p->defaults[kFrenchSwitch].view(), "ON");  // in effect either way
  }
}

TEST_F(EditorTest, SavePromptScreenAndMouseAnswer) {
  r.be.Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Keys("\r\x1b");
  // No answer is queued, so the run stops with the prompt on the screen.
  ASSERT_TRUE(Edit());
  EXPECT_EQ(Row(2, 15, 17 + 38), " SCAN/CLEAN DIR: C:\\KEST\\" + std::string(30, ' '));
  EXPECT_EQ(r.Attr(15, 2), A(14, 4));  // background 12 shows as 4
  EXPECT_EQ(r.Attr(32, 2), A(15, 4));
  // Column 69 is the last of the 38 value cells (32 + 37), so the colour has to reach the end of
  // the field.
  EXPECT_EQ(r.Attr(69, 2), A(15, 4));
  EXPECT_EQ(Row(4, 20, 41), "SAVE DEFAULTS TO SCAN/CLEAN DIR (Y/N) : ?");
  EXPECT_EQ(r.Attr(20, 4), A(11, 0));
  // The question mark is the last of the 41 prompt characters, in column 20 + 40 = 60. The added
  // 128 is the blink bit of a text attribute.
  EXPECT_EQ(r.Attr(60, 4), A(11 + 128, 0));
  // the bar is gone from the entry
  EXPECT_EQ(r.Attr(35, 14), A(11, 1));

  // A second rig is needed because the first one stopped inside the prompt. The click goes to
  // column 53 of row 4, which is the Y of (Y/N): the prompt starts in column 20 and the Y is 33
  // cells further on.
  Rig again;
  again.tmp.Write("KEST/zelk.cfg", Cfg(kCfg));
  again.m->fs().ChangeDir("C:\\KEST");
  StartupLoad(*again.p);
  again.p->con.screenSaveLevel = 1;
  again.be.Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Keys("\r\x1b").Click(53, 4);
  ASSERT_FALSE(again.RunUntilIdle([&] { EditDefaults(*again.p, kFromMainMenu); }));
  // The first OFF is entry 7 and the ON after it entry 8, the switch that was flipped.
  EXPECT_NE(again.tmp.Read("KEST/zelk.cfg").find("OFF\r\nON\r\n"), std::string::npos);
}

// The first directory has 3 + 34 + 1 = 38 characters and fills the field exactly. The second has
// 39; its first 37 are shown and the last cell stays blank. Column 70, right behind the field,
// must be blank in both cases.
TEST_F(EditorTest, ProgramDirCutAt38InThePrompt) {
  struct Case {
    std::string dir;
    std::string shown;
  } cases[] = {
      {"C:\\" + std::string(34, 'D') + "\\", "C:\\" + std::string(34, 'D') + "\\"},
      {"C:\\" + std::string(35, 'D') + "\\", "C:\\" + std::string(34, 'D') + " "},
  };
  for (const Case& k : cases) {
    Rig rig;
    rig.p->defaults[kProgramDir] = k.dir;
    rig.p->con.screenSaveLevel = 1;
    rig.be.Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Keys("\r\x1b");
    ASSERT_TRUE(rig.RunUntilIdle([&] { EditDefaults(*rig.p, kFromMainMenu); }));
    EXPECT_EQ(rig.Text(2, 32, 38), k.shown);
    EXPECT_EQ(rig.Ch(70, 2), ' ');
  }
}

// A value shows in the 38 cells up to the frame; a shorter new one clears
// them all, so nothing of the old one stays before the frame.
TEST_F(EditorTest, ValuesStayInsideTheBoxAndLeaveNothingBehind) {
  // 3 + 35 = 38 characters, exactly the cells between column 35 and the frame in column 73.
  const std::string s38 = "C:\\" + std::string(35, 'S');
  struct Case {
    const char* what;
    std::string value;  // entry 4 before
    std::string typed;  // into its text field ("" no edit)
    std::string shown;  // columns 35..72 of its row
    std::string inks;   // their colours: v the bar, c a value, b the box
  } cases[] = {
      {"long value, cut at the frame", "C:\\" + std::string(60, 'S'), "",
       "C:\\" + std::string(35, 'S'), std::string(38, 'c')},
      {"38 characters, shorter typed", s38, "C:\\X", "C:\\X" + std::string(34, ' '),
       std::string(36, 'v') + "bb"},
      {"37 characters, shorter typed", s38.substr(0, 37), "AB", "AB" + std::string(36, ' '),
       std::string(36, 'v') + "bb"},
      {"37 characters, not edited", s38.substr(0, 37), "", s38.substr(0, 37) + " ",
       std::string(37, 'c') + "b"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Builds a complete fixture for each case, with its files written and the configuration
    // loaded. TestBody is pure virtual in the gtest base class, so it needs a body before the
    // fixture can be created by hand.
    struct Fresh : EditorTest {
      void TestBody() override {}
    } t;
    t.p().defaults[kShellCommand] = k.value;
    // Three downs reach entry 4, ENTER opens its text field and the second ENTER accepts what was
    // typed. Without an edit the bar stays on entry 1, which is why those rows show the value
    // colour and not the bar.
    if (!k.typed.empty()) t.r.be.Ext(80).Ext(80).Ext(80).Keys("\r" + k.typed + "\r");
    ASSERT_TRUE(t.Edit());
    EXPECT_EQ(t.Row(10, 35, 38), k.shown);
    // 0xB3 is the vertical line of the frame, in column 35 + 38 = 73. A value drawn one cell too
    // far would overwrite it.
    EXPECT_EQ(t.r.Ch(73, 10), 0xB3);  // the frame
    // The label of the next entry must be whole, since text running past the end of row 10 would
    // continue on row 11.
    EXPECT_EQ(t.Row(11, 10, 25), " SCAN/CLEAN OVERLAY EXT: ");
    EXPECT_EQ(t.r.Attrs(10, 35, 1, 38, {{'v', A(0, 7)}, {'c', A(11, 1)}, {'b', A(7, 1)}}), k.inks);
    if (k.typed.empty()) {
      // The exact comparison works although the editor is open: both unedited values, with 63 and
      // 37 characters, are longer than the 36 it pads to.
      EXPECT_EQ(t.p().defaults[kShellCommand].str(), k.value);  // the value itself is whole
    }
  }
}

TEST_F(EditorTest, UnwritableConfigShowsTheErrorBox) {
  // zelk.cfg is a folder: the new file cannot take its place
  std::filesystem::remove(r.tmp / "KEST/zelk.cfg");
  // Creates zelk.cfg as a directory with a file in it, so it cannot simply be replaced. The real
  // file had to be removed first to free the name.
  r.tmp.Write("KEST/zelk.cfg/x", "");
  r.be.Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Keys("\r\x1by");
  // The run stops in the error box, which waits for input.
  ASSERT_TRUE(Edit());
  EXPECT_EQ(Row(9, 26, 24), "       FILE/DISK Error !");
  EXPECT_TRUE(r.tmp.Exists("KEST/zelk.cfg/x"));
  // A failed save does not take back the change in memory.
  EXPECT_EQ(p().defaults[kFrenchSwitch].view(), "ON");
}

TEST_F(EditorTest, EditsAreKeptInMemoryAndAllWrittenLater) {
  // FRENCH on, answer N; enter again, LZEXE on, answer Y: both are written
  r.be.Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Ext(80).Keys("\r\x1bn");
  ASSERT_FALSE(Edit());
  EXPECT_EQ(r.tmp.Read("KEST/zelk.cfg"), Cfg(kCfg));
  // The editor opens with the bar on entry 1 again, so seven ups go to 15, 14, 13, 12, 11, 10 and
  // 9, the LZEXE switch.
  r.be.Ext(72).Ext(72).Ext(72).Ext(72).Ext(72).Ext(72).Ext(72).Keys("\r\x1by");
  ASSERT_FALSE(Edit());
  std::vector<std::string> want = kCfg;
  // Index 7 is the change whose save was refused earlier. It is written now because a save takes
  // the whole table from memory.
  want[7] = want[8] = "ON";
  EXPECT_EQ(r.tmp.Read("KEST/zelk.cfg"), Cfg(want));
}

TEST_F(EditorTest, FromASubmenuTheDefaultsAreEditedAndPathAndDriveStay) {
  // The snapshot has to be taken before the values below are changed, since it is what the editor
  // works on when it is opened from a submenu.
  TakeSavedDefaults(p());
  // the submenu's own values
  p().defaults[kFilesPath] = "C:\\PICKED\\";
  p().defaults[kDriveSpec] = "D:";
  p().defaults[kDeleteSwitch] = "ON";
  // MEMORY on, leave, do not save
  r.be.Ext(72).Ext(72).Ext(72).Ext(72).Ext(72).Ext(72).Keys("\r\x1bn");
  // Six ups from entry 1 end on entry 10, the MEMORY switch. Path and drive keep the submenu's
  // values, while the DELETE switch goes back to the default, OFF.
  ASSERT_FALSE(Edit(kFromSubmenu));
  EXPECT_EQ(p().defaults[kFilesPath].view(), "C:\\PICKED\\");
  EXPECT_EQ(p().defaults[kDriveSpec].view(), "D:");
  EXPECT_EQ(p().defaults[kDeleteSwitch].view(), "OFF");  // the defaults again
  EXPECT_EQ(p().defaults[kMemorySwitch].view(), "ON");
  // Shows that the edit reached the snapshot as well: restoring it brings the default path back
  // but leaves MEMORY on.
  RestoreSavedDefaults(p());
  EXPECT_EQ(p().defaults[kFilesPath].view(), "C:\\FILES\\");
  EXPECT_EQ(p().defaults[kMemorySwitch].view(), "ON");
}

TEST_F(EditorTest, HelpAndShellKeys) {
  r.tmp.Write("COMMAND.COM", "");
  p().defaults[kShellCommand] = "C:\\COMMAND.COM";
  // The extended codes are F10 (68), F1 (59) and F3 (61), and the click is on F10-HELP in the
  // legend. That makes three help calls and then one shell, in the order in which the children are
  // checked.
  r.be.Ext(68).Ext(59).Click(56, 25).Ext(61);
  ASSERT_TRUE(Edit());
  ASSERT_EQ(r.be.children.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.be.children[i].argv.back(), std::string(kHelpMarker));
    EXPECT_EQ(r.be.children[i].argv[3], "**defs**");
    // found through ProgramDir without padding
    EXPECT_EQ(r.be.children[i].argv[0], "C:\\KEST\\zelkhelp.exe");
  }
  EXPECT_EQ(r.be.children[3].argv[0], "C:\\COMMAND.COM");
  // the editor is back, padded again
  EXPECT_EQ(Row(6, 30, 23), " DEFAULT    PARAMETERS ");
  EXPECT_EQ(p().defaults[kProgramDir].size(), 36u);
}

TEST_F(EditorTest, DriveEntryUsesTheDriveBox) {
  r.m->fs().Mount('D', r.tmp.path());
  // The list of drives is built here, so D: must be mounted before this call to be accepted in the
  // box.
  ListDrives(p());
  r.be.Ext(80).Ext(80).Keys("\rd");
  ASSERT_TRUE(Edit());
  // The entry is padded while the editor is open, so only the first two characters are compared.
  EXPECT_EQ(p().defaults[kDriveSpec].view().substr(0, 2), "D:");
  EXPECT_EQ(Row(9, 35, 3), "D: ");
  EXPECT_EQ(r.Attr(35, 9), A(0, 7));
  EXPECT_EQ(Row(6, 30, 23), " DEFAULT    PARAMETERS ");  // restored
  r.be.Keys("\r\x1b");                                   // ESC in the box keeps D:
  ASSERT_TRUE(Edit());
}

// F5 (extended code 63) and a click on row 24 of the main menu have to lead to the same editor
// screen.
TEST_F(EditorTest, MainMenuF5OpensTheEditor) {
  Rig rig;
  rig.be.Keys("x").Ext(63);
  ASSERT_TRUE(rig.RunUntilIdle([&] { RunZelk(*rig.p); }));
  EXPECT_EQ(rig.Text(6, 30, 23), " DEFAULT    PARAMETERS ");
  EXPECT_EQ(rig.p->con.screenSaveLevel, 2);
  Rig click;
  click.be.Keys("x").Click(50, 24);
  ASSERT_TRUE(click.RunUntilIdle([&] { RunZelk(*click.p); }));
  EXPECT_EQ(click.Text(6, 30, 23), " DEFAULT    PARAMETERS ");
}

TEST_F(EditorTest, SubmenuF5ShowsTheNewSpecsAtOnce) {
  // Both directories get a scan.exe, so the program is present under the old directory and under
  // the new one.
  r.tmp.Write("KEST/scan.exe", "");
  r.tmp.Write("NEW/scan.exe", "");
  // F5 in the FILE menu, ENTER on PROGRAM DIR, type a new one, ESC, save
  r.be.Ext(63).Keys("\rC:\\NEW\r\x1by");
  ASSERT_TRUE(r.RunUntilIdle([&] { ScanCleanFilesMenu(p()); }));
  // The menu is still open here, so it must redraw its specs when the editor returns. The
  // directory was typed without its last backslash and is stored with one.
  EXPECT_EQ(Row(19, 35, 8), "C:\\NEW\\ ") << r.Screen();
  EXPECT_EQ(Row(1, 33, 17), " SCAN/CLEAN FILE ");
  EXPECT_EQ(p().savedDefaults[kProgramDir].view(), "C:\\NEW\\");
  // The file goes to the directory just entered, not to C:\KEST. The 9 characters are the 7 of the
  // path and CR LF.
  EXPECT_EQ(r.tmp.Read("NEW/zelk.cfg").substr(0, 9), "C:\\NEW\\\r\n");
  // the menu's saved image shows it too
  EXPECT_EQ(std::memcmp(r.be.shown, con::SavedCells(p().con, 2), plat::kPageBytes), 0);
}

}  // namespace
}  // namespace zelk
