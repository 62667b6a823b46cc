/*
 * Drives the scan, drives and validation menus without a real console: a rig takes scripted keys
 * and clicks, runs a menu until it wants more input or leaves, and the tests then look at what is
 * left. That is the text and colours on screen, the pages shown during pauses, the child programs
 * started and the program's own state. Files, configuration and queued input have to be in place
 * before the menu runs. Tables of cases that run a menu build a fresh rig per case, because
 * pauses, children and the screen save level would otherwise carry over.
 */
#include "shell/scanner/menus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "../../support/rig.h"
#include "shell/core/config.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::Lines;
using testing_rig::Rig;

// The switch a word of the tables below names.
Switch Word(const char* word) {
  // EXPECT rather than ASSERT, since a fatal gtest check can stand only in a function returning
  // void. A misspelt table word therefore fails with its text and the test goes on.
  Switch s = Switch::kOff;
  EXPECT_TRUE(ParseSwitchWord(word, s)) << word;
  return s;
}

// Gives the tests a C:\KEST holding empty files in place of the installed programs, and makes it
// the current directory. The constructor stops short of loading the configuration, so a test calls
// Start() first. Tests that need a program missing, or another zelk.cfg, build their own Rig
// instead.
struct MenusTest : ::testing::Test {
  Rig r;
  Program& p() { return *r.p; }
  MenusTest() {
    r.tmp.Write("KEST/scan.exe", "");
    r.tmp.Write("KEST/clean.exe", "");
    r.tmp.Write("KEST/validate.com", "");
    r.tmp.Write("KEST/zelkhelp.exe", "");
    // Two virus IDs, one per CR LF line, so the list is neither missing nor empty.
    r.tmp.Write("KEST/vclean.lst", "Jeru-B\r\nStoned\r\n");
    r.tmp.Write("FILES/A.COM", "");
    r.m->fs().ChangeDir("C:\\KEST");
  }
  void Start() {
    StartupLoad(p());
    // The level the menus start from. A menu that is waiting stands at 2, and one that has been
    // left is expected to have put back 1.
    p().con.screenSaveLevel = 1;
  }
  // Runs a submenu until it waits for more input (true) or leaves (false).
  template <typename F>
  bool Run(F menu) {
    // A menu that ends up waiting is abandoned there, not quit, so it does no leaving work and the
    // save level stays at 2. A test that runs another menu on the same rig must set the level back
    // to 1 first.
    return r.RunUntilIdle([&] { menu(p()); });
  }
  // Row and Text take the row first and then a column and a length, while Ch, Attr, CharAt and
  // Click take the column first. Both count from 1.
  std::string Row(int row, int col, int len) { return r.Text(row, col, len); }
};

TEST_F(MenusTest, FileMenuScreen) {
  Start();
  // With no input queued the menu draws itself and waits. Had it left, there would be no menu
  // screen to compare, so the test stops here.
  ASSERT_TRUE(Run(ScanCleanFilesMenu));
  // values: MANY and ADD EXT N/A, ALL forced on, the rest from the defaults
  EXPECT_EQ(r.Rect(1, 1, 25, 80), Lines(R"(
                    ╒═══════════ SCAN/CLEAN FILE ═══════════╕
                    │                                       │
                    │          1. SCAN FILE(S)              │
                    │          2. SELECT VIRUS I.D.         │
                    │          3. CLEAN FILE(S)             │
                    │          4. QUIT                      │
                    │                                       │
                    ╘═══════════════════════════════════════╛

  ALT - 1    2       3       4       5       6       7       8      PRESS #2
 ┌───────┬───────┬───────┬───────┬───────┬───────┬───────┬───────┬────────────┐
 │ MANY! │FRENCH!│ LZEXE │MEMORY!│ADD EXT│DELETE!│  ALL  │REPORTS│  VIRUS ID  │
 │  /M   │  /FR  │ /NLZ  │ SCAN  │  /E   │  /D   │  /A   │/REPORT│ CLEAN CODE │
 ├───────┼───────┼───────┼───────┼───────┼───────┼───────┼───────┼────────────┤
 │  N/A  │  OFF  │  OFF  │  OFF  │  N/A  │  OFF  │  ON!  │  OFF  │NONE-CHOSEN!│
 └───────┴───────┴───────┴───────┴───────┴───────┴───────┴───────┴────────────┘
               ALT-B  NOBREAK = OFF           ALT-P  NOPAUSE = OFF
        ╒══════════════════ CURRENT OPERATION SPECS ════════════════════╕
        │ SCAN/CLEAN PROGRAM DIR: C:\KEST\                              │
      * │ SCAN/CLEAN FILES  PATH: C:\KEST\                              │
        │ SCAN/CLEAN DRIVE  SPEC: A:                                    │
        ╘═══════════════════════════════════════════════════════════════╛
    _________________________________________________________________________
      F3-DOS SHELL       F4-VIEW REPORTS     F5-CHG.DEFAULTS       F10-HELP
      CTRL-P(ath)  CTRL-D(rive)   F6-DELETE   F7-COPY   CTRL-A,B,C-DIR.VIEW)"));
  // Colours are compared apart from the text, one letter per cell. The value row 15 shows the
  // grid: switch cells are 7 wide with a divider between, so slot s starts at column 3 + 8 * (s -
  // 1), which puts slot 5 at 35 and slot 7 at 51. The last cell, for the virus ID, covers columns
  // 67 to 78.
  EXPECT_EQ(r.Attrs(1, 1, 25, 80,
                    {{'.', A(7, 0)},
                     {'W', A(15, 1)},
                     {'y', A(14, 1)},
                     {'c', A(11, 1)},
                     {'Y', A(14, 0)},
                     {'C', A(11, 0)},
                     {'v', A(0, 7)},
                     {'b', A(7, 1)},
                     {'s', A(0, 3)}}),
            Lines(R"(
....................ccccccccccccyyyyyyyyyyyyyyyyycccccccccccc...................
....................cbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbc...................
....................cbbbbbbbbbbWWWWWWWWWWWWWWWbbbbbbbbbbbbbbc...................
....................cbbbbbbbbbbWWWWWWWWWWWWWWWWWWWWbbbbbbbbbc...................
....................cbbbbbbbbbbWWWWWWWWWWWWWWWWbbbbbbbbbbbbbc...................
....................cbbbbbbbbbbWWWWWWWbbbbbbbbbbbbbbbbbbbbbbc...................
....................cbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbc...................
....................ccccccccccccccccccccccccccccccccccccccccc...................
................................................................................
.YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY....
.cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.
.cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.
.cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.
.cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.
.cvvvvvvvcvvvvvvvcvvvvvvvcvvvvvvvcvvvvvvvcvvvvvvvcvvvvvvvcvvvvvvvcvvvvvvvvvvvvc.
.cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.
..............ssssssssssssssssssssss.........ssssssssssssssssssssss.............
........cccccccccccccccccccWWWWWWWWWWWWWWWWWWWWWWWWWccccccccccccccccccccc.......
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccccc.......
......Y.cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccccc.......
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccccc.......
........ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.......
....CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC...
....WWWWyyyyyyyyyyyyyyyyyWWyyyyyyyyyyyyyyyyyyWWyyyyyyyyyyyyyyyyyyyyWWWyyyyyyy...
....WWWWWWWWyyyyyyyWWWWWWyyyyyyyyyWWyyyyyyyyyyWWyyyyyyyyWWWWWWWWWWyyyyyyyyyyy...)"));
  // The menu is still open, so its level is on top of the one set in Start().
  EXPECT_EQ(p().con.screenSaveLevel, 2);
}

// Long zelk.cfg values, and a long files path the pick list remembered, are
// cut at the frame: rows 19..21 end there, and the next rows stay whole.
TEST_F(MenusTest, SpecsBoxCutsLongValuesAtTheFrame) {
  const std::string deep = "C:\\KEST\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\";
  const std::string files = "C:\\FILES\\" + std::string(50, 'F');
  // One configuration per case. The keys go to the menu after it opens, and an empty string checks
  // the first drawing alone.
  struct Case {
    const char* what;
    std::string programDir, filesPath, keys;
    int row;            // the long value's row
    std::string shown;  // its columns 35..72
    // Contents of zelk.pck, the remembered paths. When empty the file is not written at all, which
    // leaves the pick list with no entries at startup.
    std::string pck = "";
  } cases[] = {
      {"program dir", deep, "C:\\FILES\\", "", 19, deep.substr(0, 38)},
      {"files path", "C:\\KEST\\", files, "", 20, files.substr(0, 38)},
      // Ctrl-P, NEW ENTRY, no picker: the long path stays and is remembered
      {"files path through the pick list", "C:\\KEST\\", files, "\x10H\r", 20, files.substr(0, 38)},
      // a shorter path picked leaves nothing of the longer one
      {"shorter path picked", "C:\\KEST\\", files.substr(0, 38), "\x10\r", 20,
       "C:\\A" + std::string(34, ' '), "C:\\A\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rig rig;
    // The long program directory really exists and holds a scan.exe, so the first case names a
    // directory that can be found.
    std::filesystem::create_directories(rig.tmp /
                                        "KEST/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE");
    rig.tmp.Write("KEST/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/scan.exe", "");
    rig.tmp.Write("KEST/scan.exe", "");
    // One value per CR LF line, the program directory first and the files path second. These two
    // feed rows 19 and 20, and the file must be there before StartupLoad reads it.
    rig.tmp.Write("KEST/zelk.cfg",
                  k.programDir + "\r\n" + k.filesPath + "\r\nC:\r\nC:\\COMMAND.COM\r\n");
    if (!k.pck.empty()) rig.tmp.Write("KEST/zelk.pck", k.pck);
    rig.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(*rig.p);
    rig.p->con.screenSaveLevel = 1;
    rig.be.Keys(k.keys);
    ASSERT_TRUE(rig.RunUntilIdle([&] { ScanCleanFilesMenu(*rig.p); }));
    EXPECT_EQ(rig.Text(k.row, 35, 38), k.shown);
    for (int row = 18; row <= 22; ++row) {
      // Code page 437 frame characters: 0xB8 is the top right corner, 0xBE the bottom right one
      // and 0xB3 the side. An uncut value of 53 characters starting at column 35 would run to
      // column 87, so it would overwrite this side and the blank columns 74 to 80 before wrapping
      // to the next row.
      EXPECT_EQ(rig.Ch(73, row), row == 18 ? 0xB8 : row == 22 ? 0xBE : 0xB3) << row;
      EXPECT_EQ(rig.Text(row, 74, 7), std::string(7, ' ')) << row;
    }
    // The rule under the box starts at column 5 and must still be whole.
    EXPECT_EQ(rig.Text(23, 5, 3), "___");
    // Both cases with keys end with one entry: either the long path was added to an empty list, or
    // the single entry from zelk.pck was picked and not added again.
    EXPECT_EQ(rig.p->pickList.size, k.keys.empty() ? 0 : 1);
    // The padding has to carry the field's colour as well, or the tail of a longer value would
    // still show after a shorter one is picked.
    for (int col = 35; col <= 72; ++col) EXPECT_EQ(rig.Attr(col, k.row), A(11, 1)) << col;
  }
}

TEST_F(MenusTest, DrivesMenuScreenDiffers) {
  Start();
  ASSERT_TRUE(Run(ScanCleanDrivesMenu));
  EXPECT_EQ(Row(1, 31, 21), " SCAN/CLEAN - DRIVES ");
  EXPECT_EQ(Row(3, 32, 13), "1. SCAN DRIVE");
  EXPECT_EQ(Row(5, 32, 14), "3. CLEAN DRIVE");
  // Slots 1, 5 and 7, the ones the file menu shows as N/A, N/A and ON!. Here they are plain
  // switches that start OFF.
  EXPECT_EQ(Row(15, 3, 7), "  OFF  ");
  EXPECT_EQ(Row(15, 35, 7), "  OFF  ");
  EXPECT_EQ(Row(15, 51, 7), "  OFF  ");
  // Three rows of 44 columns, enough to see that the star has moved from the files path on row 20
  // to the drive on row 21.
  EXPECT_EQ(r.Rect(19, 1, 3, 44), Lines(R"(
        │ SCAN/CLEAN PROGRAM DIR: C:\KEST\
        │ SCAN/CLEAN FILES  PATH: C:\KEST\
      * │ SCAN/CLEAN DRIVE  SPEC: A:)"));
}

TEST_F(MenusTest, ValidationMenuScreen) {
  Start();
  // This menu has three switches instead of eight. FILE(S) starts ON, which agrees with the star
  // beside the files path.
  ASSERT_TRUE(Run(ValidationMenu));
  EXPECT_EQ(r.Rect(1, 1, 25, 80), Lines(R"(
                    ╒════════ VALIDATION  FUNCTIONS ════════╕
                    │                                       │
                    │         1. ADD VALIDATION             │
                    │         2. CHECK VALIDATION           │
                    │         3. REMOVE VALIDATION          │
                    │         4. CRC FILE CHECKSUM          │
                    │         5. QUIT                       │
                    │                                       │
                    ╘═══════════════════════════════════════╛

                             ALT - 1    2       3
                            ┌───────┬───────┬───────┐
                            │FILE(S)│ DRIVE │REPORTS│
                            ├───────┼───────┼───────┤
                            │  ON!  │  OFF  │  OFF  │
                            └───────┴───────┴───────┘
               ALT-B  NOBREAK = OFF           ALT-P  NOPAUSE = OFF
        ╒══════════════════ CURRENT OPERATION SPECS ════════════════════╕
        │ SCAN/CLEAN PROGRAM DIR: C:\KEST\                              │
      * │ SCAN/CLEAN FILES  PATH: C:\KEST\                              │
        │ SCAN/CLEAN DRIVE  SPEC: A:                                    │
        ╘═══════════════════════════════════════════════════════════════╛
    _________________________________________________________________________
      F3-DOS SHELL       F4-VIEW REPORTS     F5-CHG.DEFAULTS       F10-HELP
      CTRL-P(ath)  CTRL-D(rive)   F6-DELETE   F7-COPY   CTRL-A,B,C-DIR.VIEW)"));
}

// Switch rules: ALL and ADD EXT exclude each other; ADD EXT needs extensions.
TEST_F(MenusTest, ToggleSwitchRules) {
  // One press on one slot, with the whole bar before and after, so a change to a neighbour is
  // caught too. The arrays start at 0 for slot 1. An overlay of NONE stands for no extensions:
  // pressing slot 5 then gives a box and leaves ADD EXT off, yet ALL still goes from ON to OFF. A
  // slot that is N/A stays as it is and gives no box here.
  struct Case {
    const char* overlay;
    const char* before[8];
    int slot;
    const char* after[8];
    int box12;
  } cases[] = {
      {".OVL",
       {"OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "ON", "OFF"},
       5,
       {"OFF", "OFF", "OFF", "OFF", "ON", "OFF", "OFF", "OFF"},
       0},
      {".OVL",
       {"OFF", "OFF", "OFF", "OFF", "ON", "OFF", "OFF", "OFF"},
       7,
       {"OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "ON", "OFF"},
       0},
      {"NONE",
       {"OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "ON", "OFF"},
       5,
       {"OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF"},
       1},
      {"NONE",
       {"N/A", "OFF", "OFF", "OFF", "N/A", "OFF", "ON", "OFF"},
       1,
       {"N/A", "OFF", "OFF", "OFF", "N/A", "OFF", "ON", "OFF"},
       0},
      {"NONE",
       {"OFF", "ON", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF"},
       2,
       {"OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF"},
       0},
      {"NONE",
       {"OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF"},
       8,
       {"OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "ON"},
       0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.overlay << " slot " << k.slot);
    // A new rig per case, so the pauses and tones counted below come from this one toggle.
    Rig rig;
    rig.p->defaults[kOverlayExt] = k.overlay;
    SwitchBar bar;
    for (int s = 1; s <= 8; ++s) bar[s] = Word(k.before[s - 1]);
    ToggleSwitch(*rig.p, bar, k.slot);
    for (int s = 1; s <= 8; ++s) EXPECT_EQ(SwitchWord(bar[s]), k.after[s - 1]) << "slot " << s;
    int boxes = 0;
    // A message box holds the screen for 4500 ms, which tells its pause from others. The
    // comparison adds 1 or 0.
    for (const auto& pz : rig.be.pauses) boxes += pz.ms == 4500;
    EXPECT_EQ(boxes, k.box12);
    ASSERT_FALSE(rig.be.tones.empty());
    EXPECT_EQ(rig.be.tones[rig.be.tones.size() - 2].hz, 880u);  // the click
  }
}

// With reset, the drives menu shows slots 2 to 7 as ON, OFF, ON, ON, OFF, OFF, the same order as
// the six entries, and slots 1 and 8 as OFF. The file menu gets the same values except for its
// fixed ones: slots 1 and 5 are N/A and slot 7 is ON, although the defaults given here would leave
// 7 OFF.
TEST_F(MenusTest, PrepareSwitchBarTakesTheDefaultsAndForcesTheFileMenu) {
  Start();
  const char* defaults[] = {"ON", "OFF", "ON", "ON", "OFF", "OFF"};  // entries 8..13
  for (int i = 0; i < 6; ++i) p().defaults[kFrenchSwitch + i] = defaults[i];
  struct Case {
    int menu;
    const char* want[8];
  } cases[] = {{kFileMenu, {"N/A", "ON", "OFF", "ON", "N/A", "OFF", "ON", "OFF"}},
               {kDrivesMenu, {"OFF", "ON", "OFF", "ON", "ON", "OFF", "OFF", "OFF"}}};
  for (const auto& k : cases) {
    SwitchBar bar;
    // REPORTS starts ON to prove that a reset turns it off, as both cases expect OFF in slot 8.
    bar[8] = Switch::kOn;
    PrepareSwitchBar(p(), bar, k.menu, true);
    for (int s = 1; s <= 8; ++s) EXPECT_EQ(SwitchWord(bar[s]), k.want[s - 1]) << k.menu << "/" << s;
  }
  SwitchBar bar;
  // All ON, because taking these defaults would turn slots 1, 3, 6, 7 and 8 OFF and so be noticed.
  for (int s = 1; s <= 8; ++s) bar[s] = Switch::kOn;
  PrepareSwitchBar(p(), bar, kDrivesMenu, false);  // without reset nothing is taken
  for (int s = 1; s <= 8; ++s) EXPECT_EQ(SwitchWord(bar[s]), "ON");
}

// The cases share one bar and run in order. Target 2 moves from files to drive, 1 moves back, and
// 3 is then tried with files chosen and must change nothing: REPORTS in slot 3 is no target, so it
// stays OFF.
TEST_F(MenusTest, SetValidationTargetMovesTheStar) {
  Start();
  struct Case {
    int which;
    const char* want[3];
    int starRow;
  } cases[] = {
      {2, {"OFF", "ON", "OFF"}, 21}, {1, {"ON", "OFF", "OFF"}, 20}, {3, {"ON", "OFF", "OFF"}, 20}};
  SwitchBar bar;
  for (int s = 1; s <= 8; ++s) bar[s] = Switch::kOff;
  bar[1] = Switch::kOn;
  for (const auto& k : cases) {
    SetValidationTarget(p(), bar, k.which);
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(SwitchWord(bar[s]), k.want[s - 1]);
    EXPECT_EQ(r.m->CharAt(7, k.starRow), '*');
    // The star is moved, not added: the other of rows 20 and 21 must be blank.
    EXPECT_EQ(r.m->CharAt(7, k.starRow == 20 ? 21 : 20), ' ');
  }
}

// Keys and clicks that give message boxes, and what they leave behind.
TEST_F(MenusTest, MessageBoxPaths) {
  // One key that is refused, with what has to be wrong for it to be refused. Fields left out keep
  // their empty defaults, meaning that all programs are installed and the virus ID stays as
  // loaded.
  struct Case {
    void (*menu)(Program&);
    const char* missing = "";  // a program not installed
    const char* code = "";     // the chosen virus ID
    // A zero byte followed by a second byte stands for an extended key, such as 0x78 for ALT-1.
    // Those strings are built with an explicit length of 2, since a plain literal would end at the
    // zero and give no key.
    std::string keys;
    con::Message box;  // the message box shown
  } cases[] = {
      {.menu = ScanCleanFilesMenu,
       .missing = "KEST/scan.exe",
       .keys = "1",
       .box = con::Message::kInstallationIncomplete},
      {.menu = ScanCleanDrivesMenu,
       .missing = "KEST/scan.exe",
       .keys = "1",
       .box = con::Message::kInstallationIncomplete},
      {.menu = ValidationMenu,
       .missing = "KEST/scan.exe",
       .keys = "2",
       .box = con::Message::kInstallationIncomplete},
      {.menu = ValidationMenu,
       .missing = "KEST/validate.com",
       .keys = "4",
       .box = con::Message::kInstallationIncomplete},
      {.menu = ScanCleanFilesMenu,
       .missing = "KEST/clean.exe",
       .code = "Jeru-B",
       .keys = "3",
       .box = con::Message::kInstallationIncomplete},
      {.menu = ScanCleanFilesMenu,
       .code = "NONE-CHOSEN!",
       .keys = "3",
       .box = con::Message::kNoVirusIdChosen},
      {.menu = ScanCleanDrivesMenu,
       .code = "LIST--EMPTY!",
       .keys = "3",
       .box = con::Message::kNoVcleanList},
      {.menu = ScanCleanFilesMenu,
       .code = "LIST--EMPTY!",
       .keys = "2",
       .box = con::Message::kNoVcleanList},
      {.menu = ScanCleanFilesMenu, .keys = "\x04", .box = con::Message::kChangeDriveByPath},
      {.menu = ScanCleanDrivesMenu, .keys = "\x10", .box = con::Message::kPathSelectNotInDriveMenu},
      {.menu = ScanCleanFilesMenu,
       .keys = std::string("\0\x78", 2),
       .box = con::Message::kSwitchNotActive},
      {.menu = ScanCleanFilesMenu,
       .keys = std::string("\0\x7C", 2),
       .box = con::Message::kSwitchNotActive},
      {.menu = ScanCleanFilesMenu,
       .keys = std::string("\0\x7E", 2),
       .box = con::Message::kSwitchForcedOn},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << con::MessageNumber(k.box) << " " << testing::PrintToString(k.keys));
    Rig rig;
    for (const char* f : {"KEST/scan.exe", "KEST/clean.exe", "KEST/validate.com"})
      if (std::string(f) != k.missing) rig.tmp.Write(f, "");
    rig.tmp.Write("KEST/vclean.lst", "Jeru-B\r\n");
    rig.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(*rig.p);
    rig.p->con.screenSaveLevel = 1;
    // After StartupLoad, so that the case's ID replaces the one the load left there.
    if (*k.code) rig.p->chosenVirusId = k.code;
    // Two bytes with a leading zero go in as one extended key, and anything else as ordinary
    // characters.
    if (k.keys.size() == 2 && k.keys[0] == 0)
      rig.be.Ext(static_cast<uint8_t>(k.keys[1]));
    else
      rig.be.Keys(k.keys);
    ASSERT_TRUE(rig.RunUntilIdle([&] { k.menu(*rig.p); }));
    int shown = 0;
    // The box is gone by the time the menu waits again, so it is looked for in the pages captured
    // during pauses. RowText takes a first and a last column, both included, where Rig::Text takes
    // a length. One match is wanted: none means another box or no box, two means it came up twice.
    for (const auto& pz : rig.be.pauses)
      shown += pz.ms == 4500 &&
               plat::RowText(pz.page, 5, 24, 58) == std::string(con::MessageText(k.box));
    EXPECT_EQ(shown, 1);
    // The refusal has to come before anything is started.
    EXPECT_TRUE(rig.be.children.empty());
    EXPECT_EQ(rig.p->con.screenSaveLevel, 2);
    // the box gave the screen back
    EXPECT_EQ(std::memcmp(rig.be.shown, con::SavedCells(rig.p->con, 2), plat::kPageBytes), 0);
  }
}

TEST_F(MenusTest, FileMenuForcedSwitchesStayAfterTheirBoxes) {
  Start();
  // The three refused keys come first and ALT-6 last, so the toggled DELETE also shows that the
  // menu still takes keys after three boxes.
  r.be.Ext(0x7E).Ext(0x78).Ext(0x7C).Ext(0x7D);  // ALT-7, ALT-1, ALT-5, ALT-6
  ASSERT_TRUE(Run(ScanCleanFilesMenu));
  EXPECT_EQ(Row(15, 3, 7), "  N/A  ");
  EXPECT_EQ(Row(15, 35, 7), "  N/A  ");
  EXPECT_EQ(Row(15, 51, 7), "  ON!  ");
  EXPECT_EQ(Row(15, 43, 7), "  ON!  ");  // DELETE toggled
}

TEST_F(MenusTest, DrivesMenuAllAndAddExtExcludeEachOther) {
  Start();
  // Set after Start(), which loads the defaults, and needed because ADD EXT is refused when there
  // are no extensions.
  p().defaults[kOverlayExt] = ".OVL";
  r.be.Ext(0x7E).Ext(0x7C);  // ALL on, then ADD EXT on turns ALL off
  ASSERT_TRUE(Run(ScanCleanDrivesMenu));
  EXPECT_EQ(Row(15, 35, 7), "  ON!  ");
  EXPECT_EQ(Row(15, 51, 7), "  OFF  ");
}

TEST_F(MenusTest, ClicksActAsTheirKeys) {
  Start();
  // a click on the VIRUS ID cell works like key 2: the code browser opens
  r.be.Click(70, 15);
  ASSERT_TRUE(Run(ScanCleanFilesMenu));
  EXPECT_EQ(Row(1, 15, 17), " VIRUS CODES IN: ");
  // The first rig is still inside the code browser, so the other clicks get a new one. They use
  // the drives menu, because MANY is N/A in the file menu and would not toggle.
  Rig rig;
  rig.tmp.Write("KEST/scan.exe", "");
  rig.m->fs().ChangeDir("C:\\KEST");
  StartupLoad(*rig.p);
  rig.p->con.screenSaveLevel = 1;
  // The ALT-B legend covers columns 15 to 36 of row 17 and the ALT-P legend 46 to 67, so columns
  // 20 and 50 fall inside them.
  rig.be.Click(20, 17).Click(50, 17).Click(3, 15);  // ALT-B, ALT-P, the MANY cell
  ASSERT_TRUE(rig.RunUntilIdle([&] { ScanCleanDrivesMenu(*rig.p); }));
  EXPECT_TRUE(rig.p->con.noBreak);
  EXPECT_TRUE(rig.p->con.noPause);
  EXPECT_EQ(rig.Text(15, 3, 7), "  ON!  ");
  EXPECT_EQ(rig.Text(17, 33, 4), " ON ");
}

TEST_F(MenusTest, ReenteringResetsSwitchesFlagsAndDefaults) {
  Start();
  r.be.Ext(0x7F).Ext(48).Ext(25).Keys("4");  // REPORTS, ALT-B, ALT-P, quit
  // Both visits belong to one run: the 4 ends the first, and the second finds no keys left and
  // waits. What is checked below is thus the second visit's fresh state. A level of 2 also shows
  // that the first visit gave its own level back.
  ASSERT_TRUE(Run([](Program& q) {
    ScanCleanDrivesMenu(q);
    ScanCleanDrivesMenu(q);
  }));
  EXPECT_FALSE(p().con.noBreak);
  EXPECT_FALSE(p().con.noPause);
  EXPECT_EQ(Row(15, 59, 7), "  OFF  ");
  EXPECT_EQ(Row(17, 33, 4), "OFF ");
  EXPECT_EQ(p().con.screenSaveLevel, 2);
}

// What changes the defaults inside a visit (here: something done while help
// runs) is rolled back when the menu is left, by either way out.
TEST_F(MenusTest, LeavingRestoresTheDefaultsAndTheSaveLevel) {
  // Each menu with a key that leaves it: its QUIT number, which is 5 for validation and 4 for the
  // others, or Esc.
  struct Case {
    void (*menu)(Program&);
    const char* leave;
  } cases[] = {{ScanCleanFilesMenu, "4"},
               {ScanCleanDrivesMenu, "\x1b"},
               {ValidationMenu, "5"},
               {ValidationMenu, "\x1b"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.leave);
    Rig rig;
    rig.tmp.Write("KEST/zelkhelp.exe", "");
    rig.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(*rig.p);
    rig.p->con.screenSaveLevel = 1;
    // The script below keeps this plain pointer, which stays valid because the rig owns the
    // program and outlives the run.
    Program* q = rig.p.get();
    plat::TestBackend::ChildScript cs;
    // Runs while the help program is supposed to be running, so the defaults change in the middle
    // of the visit, after the menu has opened.
    cs.effect = [q](const plat::ChildRequest&, uint8_t*) {
      q->defaults[kFilesPath] = "C:\\INSIDE\\";
      q->defaults[kDriveSpec] = "Q:";
    };
    rig.be.childScripts.push_back(cs);
    // 59 is F1, which starts help and with it the script. The leaving key is read once the menu is
    // back.
    rig.be.Ext(59).Keys(k.leave);
    // False is wanted here: the menu must really have been left, as the restoring belongs to
    // leaving.
    ASSERT_FALSE(rig.RunUntilIdle([&] { k.menu(*rig.p); }));
    EXPECT_EQ(rig.p->defaults[kFilesPath].view(), "C:\\KEST\\");
    EXPECT_EQ(rig.p->defaults[kDriveSpec].view(), "A:");
    EXPECT_EQ(rig.p->con.screenSaveLevel, 1);
  }
}

// Each menu passes its own section name to the help program as argument 3, so help opens at the
// right place.
TEST_F(MenusTest, HelpSectionPerMenu) {
  struct Case {
    void (*menu)(Program&);
    const char* key;
  } cases[] = {{ScanCleanFilesMenu, "**files**"},
               {ScanCleanDrivesMenu, "**drives**"},
               {ValidationMenu, "**validation**"}};
  for (const auto& k : cases) {
    Rig rig;
    rig.tmp.Write("KEST/zelkhelp.exe", "");
    rig.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(*rig.p);
    rig.p->con.screenSaveLevel = 1;
    rig.be.Ext(59);
    ASSERT_TRUE(rig.RunUntilIdle([&] { k.menu(*rig.p); }));
    // Stops the test before children[0] is read if help was not started.
    ASSERT_EQ(rig.be.children.size(), 1u);
    EXPECT_EQ(rig.be.children[0].argv[3], k.key);
    // The menu's screen is back after help, characters and colours alike.
    EXPECT_EQ(std::memcmp(rig.be.shown, con::SavedCells(rig.p->con, 2), plat::kPageBytes), 0);
  }
}

TEST_F(MenusTest, ReportAndFileKeysOpenTheirScreens) {
  Start();
  p().defaults[kProgramDir] = "C:\\KEST\\";
  // F4: the report list of the program directory (none there), then the menu.
  r.be.Ext(62);
  ASSERT_TRUE(Run(ScanCleanFilesMenu));
  // The list's message is up only during a pause, so it is read from the page captured then. The
  // live screen already shows the menu again.
  ASSERT_EQ(r.be.pauses.size(), 1u);
  EXPECT_EQ(plat::RowText(r.be.pauses[0].page, 5, 20, 36), "NO Files Found !!");
  EXPECT_EQ(plat::RowText(r.be.pauses[0].page, 1, 32, 39), "C:\\KEST\\");
  EXPECT_EQ(std::memcmp(r.be.shown, con::SavedCells(p().con, 2), plat::kPageBytes), 0);
  // F6: the directory picker is asked, with the delete prompt below it.
  r.tmp.Write("KEST/zelkdpf.exe", "");
  p().con.screenSaveLevel = 1;  // the menu above was left waiting
  r.be.Ext(64);
  ASSERT_TRUE(Run(ValidationMenu));
  // The count covers the whole test, so it also says that F4 above started no program.
  ASSERT_EQ(r.be.children.size(), 1u);
  EXPECT_NE(r.be.children[0].program.find("zelkdpf.exe"), std::string::npos);
  EXPECT_EQ(std::memcmp(r.be.shown, con::SavedCells(p().con, 2), plat::kPageBytes), 0);
  // F7 from the keyboard and a click on its legend: the COPY/MOVE box.
  for (bool click : {false, true}) {
    p().con.mouseEnabled = click;
    // Needed on each pass, since the run before it was left waiting and never restored the level.
    p().con.screenSaveLevel = 1;
    if (click)
      r.be.Click(47, 25);
    else
      r.be.Ext(65);
    ASSERT_TRUE(Run(ScanCleanDrivesMenu));
    EXPECT_EQ(Row(3, 33, 17), " COPY/MOVE FILES ");
  }
}

TEST_F(MenusTest, DirectoryViewsBrowseTheirFolders) {
  struct Case {
    void (*menu)(Program&);
    const char* key;
    const char* heading;
  } cases[] = {{ScanCleanFilesMenu, "\x01", "C:\\KEST\\"},
               {ScanCleanFilesMenu, "\x02", "C:\\KEST\\"},
               {ScanCleanFilesMenu, "\x03", "A:\\"},
               {ScanCleanDrivesMenu, "\x03", "A:\\"},
               {ValidationMenu, "\x01", "C:\\KEST\\"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(k.key)));
    Rig rig;
    rig.tmp.Write("KEST/scan.exe", "");
    rig.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(*rig.p);
    rig.p->con.screenSaveLevel = 1;
    rig.be.Keys(k.key);
    ASSERT_TRUE(rig.RunUntilIdle([&] { k.menu(*rig.p); }));
    // The heading may be on a page that was shown during a pause and is gone again, or in a view
    // that is still open and waiting. Either one counts, so the live screen is checked only when
    // no captured page had it.
    bool seen = false;
    for (const auto& pz : rig.be.pauses)
      seen |=
          plat::RowText(pz.page, 1, 15, 31) == " DIRECTORY PATH: " &&
          plat::RowText(pz.page, 1, 32, 31 + static_cast<int>(std::strlen(k.heading))) == k.heading;
    if (!seen) {
      EXPECT_EQ(rig.Text(1, 15, 17), " DIRECTORY PATH: ");
      EXPECT_EQ(rig.Text(1, 32, static_cast<int>(std::strlen(k.heading))), k.heading);
    }
  }
}

}  // namespace
}  // namespace zelk
