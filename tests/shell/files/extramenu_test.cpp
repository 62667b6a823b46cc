/*
 * Runs the extra functions menu on scripted keys and mouse clicks, then compares the screen, the
 * saved page and the child programs it started with what is expected. The fixture sets up the
 * directories and defaults that the menu displays, and Menu() starts a visit from save level 1. A
 * true result means the menu, or a screen opened from it, was still waiting when the input ran
 * out; false means the visit ended. The file picker runs as a child too, so in a batch run it
 * comes before the command interpreter in the list of children.
 */
#include "shell/files/extramenu.h"

#include <cstring>
#include <string>

#include "files_rig.h"
#include "shell/core/mainmenu.h"

namespace zelk {
namespace {

using files_rig::A;
using testing_rig::Lines;

struct ExtraMenuTest : files_rig::FilesTest {
  // The defaults have to be in place before a visit starts, because the menu prints them in its
  // specs box and the directory views read them. F.TXT can be empty since the tests just look at
  // names.
  explicit ExtraMenuTest(bool mouse = false) : FilesTest(mouse) {
    p().defaults[kFilesPath] = "C:\\FILES\\";
    p().defaults[kDriveSpec] = "C:";
    r.tmp.Write("FILES/F.TXT", "");
    r.tmp.Write("BAT/GO.BAT", "echo hi\n");
    r.tmp.Write("KEST/COMMAND.COM", "");
  }
  bool Menu() {
    // Set again for each visit: a run that stops while the menu waits does not get as far as
    // putting the level back to 1.
    p().con.screenSaveLevel = 1;
    return Run(ExtraFunctionsMenu);
  }
  // The menu's own saved page, one level above the 1 that Menu() sets.
  const uint8_t* Slot() { return con::SavedCells(p().con, 2); }
};

struct ExtraMenuMouseTest : ExtraMenuTest {
  ExtraMenuMouseTest() : ExtraMenuTest(true) {}
};

TEST_F(ExtraMenuTest, Screen) {
  ASSERT_TRUE(Menu());
  // The menu saves its page once it is fully drawn; that copy is what brings the screen back after
  // a batch run.
  EXPECT_EQ(std::memcmp(r.be.shown, Slot(), plat::kPageBytes), 0);  // saved as drawn
  // the work directory line: white frame text on the alert background, the
  // directory in yellow; below, the submenu legend and the specs box
  EXPECT_EQ(r.Rect(1, 1, 25, 80), Lines(R"(

                    ╒═══════════ EXTRA FUNCTIONS ═══════════╕
                    │                                       │
                    │         1. VIEW REPORT FILES          │
                    │         2. MERGE REPORTS              │
                    │         3. PRINT REPORTS              │
                    │         4. RUN BATCH FILE             │
                    │         5. QUIT                       │
                    │                                       │
                    ╘═══════════════════════════════════════╛



          WORK!  DIRECTORY:  >C:\KEST\                                <



        ╒══════════════════ CURRENT OPERATION SPECS ════════════════════╕
        │ SCAN/CLEAN PROGRAM DIR: C:\KEST\                              │
        │ SCAN/CLEAN FILES  PATH: C:\FILES\                             │
        │ SCAN/CLEAN DRIVE  SPEC: C:                                    │
        ╘═══════════════════════════════════════════════════════════════╛
    _________________________________________________________________________
      F3-DOS SHELL       F4-VIEW REPORTS     F5-CHG.DEFAULTS       F10-HELP
      CTRL-P(ath)  CTRL-D(rive)   F6-DELETE   F7-COPY   CTRL-A,B,C-DIR.VIEW)"));
  // One letter for each cell of the 25 by 80 screen. On row 14 the label takes columns 11 to 30,
  // so the yellow starts at 31 and covers the eight characters of C:\KEST\.
  EXPECT_EQ(r.Attrs(1, 1, 25, 80,
                    {{'.', A(7, 0)},
                     {'W', A(15, 1)},
                     {'y', A(14, 1)},
                     {'c', A(11, 1)},
                     {'r', A(15, 4)},
                     {'Y', A(14, 4)},
                     {'b', A(7, 1)},
                     {'C', A(11, 0)}}),
            Lines(R"(
................................................................................
....................ccccccccccccyyyyyyyyyyyyyyyyycccccccccccc...................
....................cbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbc...................
....................cbbbbbbbbbWWWWWWWWWWWWWWWWWWWWbbbbbbbbbbc...................
....................cbbbbbbbbbWWWWWWWWWWWWWWWWbbbbbbbbbbbbbbc...................
....................cbbbbbbbbbWWWWWWWWWWWWWWWWbbbbbbbbbbbbbbc...................
....................cbbbbbbbbbWWWWWWWWWWWWWWWWWbbbbbbbbbbbbbc...................
....................cbbbbbbbbbWWWWWWWbbbbbbbbbbbbbbbbbbbbbbbc...................
....................cbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbc...................
....................ccccccccccccccccccccccccccccccccccccccccc...................
................................................................................
................................................................................
................................................................................
.........rrrrrrrrrrrrrrrrrrrrrYYYYYYYYrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr........
................................................................................
................................................................................
................................................................................
........cccccccccccccccccccWWWWWWWWWWWWWWWWWWWWWWWWWccccccccccccccccccccc.......
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccccc.......
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccccc.......
........cyyyyyyyyyyyyyyyyyyyyyyyyyccccccccccccccccccccccccccccccccccccccc.......
........ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.......
....CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC...
....WWWWyyyyyyyyyyyyyyyyyWWyyyyyyyyyyyyyyyyyyWWyyyyyyyyyyyyyyyyyyyyWWWyyyyyyy...
....WWWWWWWWyyyyyyyWWWWWWyyyyyyyyyWWyyyyyyyyyyWWyyyyyyyyWWWWWWWWWWyyyyyyyyyyy...)"));
}

// Leaving by either key must bring the save level back to 1. A path picked with Ctrl-P replaces
// the files path during the visit, and the old one returns when the menu is left.
TEST_F(ExtraMenuTest, FiveAndEscLeaveAndCtrlPLastsOnlyTheVisit) {
  for (const char* leave : {"5", "\x1b"}) {
    SCOPED_TRACE(leave);
    r.be.Keys(leave);
    ASSERT_FALSE(Menu());
    EXPECT_EQ(p().con.screenSaveLevel, 1);
  }
  // Ctrl-P: the first remembered path; Ctrl-B then lists it.
  r.tmp.Write("OTHER/O.TXT", "");
  p().pickList.slots[1] = "C:\\OTHER\\";
  // Remembered paths are counted from slot 1, so a size of 1 goes with slots[1].
  p().pickList.size = 1;
  // Ctrl-P opens the remembered paths, Enter takes the first and Ctrl-B lists that directory.
  r.be.Keys("\x10\r\x02");
  ASSERT_TRUE(Menu());
  EXPECT_EQ(Row(1, 32, 9), "C:\\OTHER\\");  // the browser's heading
  EXPECT_EQ(Row(5, 20, 5), "O.TXT");
  // A whole visit: the path chosen is gone afterwards.
  p().defaults[kFilesPath] = "C:\\FILES\\";
  // The visit before was cut off inside the browser and did not restore the path, which is why it
  // is set by hand first. Here 5 ends the visit properly.
  r.be.Keys("\x10\r5");
  ASSERT_FALSE(Menu());
  EXPECT_EQ(p().defaults[kFilesPath].view(), "C:\\FILES\\");
}

TEST_F(ExtraMenuTest, DirectoryViews) {
  r.tmp.Write("ROOT.TXT", "");
  struct Case {
    const char* key;
    const char* dir;
  } cases[] = {{"\x01", "C:\\KEST\\"}, {"\x02", "C:\\FILES\\"}, {"\x03", "C:\\"}};
  // Ctrl-A lists the program directory, Ctrl-B the files path and Ctrl-C the root of the drive in
  // the drive spec, so "C:" becomes "C:\".
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dir);
    r.be.Keys(k.key);
    ASSERT_TRUE(Menu());
    EXPECT_EQ(Row(1, 32, static_cast<int>(std::strlen(k.dir)) + 1), std::string(k.dir) + " ");
  }
}

TEST_F(ExtraMenuMouseTest, HotSpotsGiveTheirKeys) {
  // F7 legend and the item rows open their screens.
  r.be.Click(47, 25);
  ASSERT_TRUE(Menu());
  EXPECT_EQ(Row(3, 33, 17), " COPY/MOVE FILES ");
  r.be.Click(53, 25);  // its last cell
  ASSERT_TRUE(Menu());
  EXPECT_EQ(Row(3, 33, 17), " COPY/MOVE FILES ");
  // '5' on "5. QUIT" leaves; a click beside it does nothing.
  r.be.Click(37, 8);
  ASSERT_FALSE(Menu());
  r.be.Click(38, 8);
  ASSERT_TRUE(Menu());
  const con::HotSpotTable& t = kExtraMenuHotSpots;
  // These entries are blank, with position, width and key at 0.
  for (int e : {6, 7, 8, 13}) EXPECT_EQ(t.X(e) + t.Y(e) + t.Width(e) + t.Key(e), 0) << e;
  EXPECT_EQ(t.Key(20), 213);
  // Positions count from 0 with eight units to a cell: 152 / 8 + 1 is column 20, where
  // "CTRL-D(rive)" starts.
  EXPECT_EQ(t.X(20), 152);
  EXPECT_EQ(t.Key(19), 201);
  EXPECT_EQ(t.Width(19), 14);
  EXPECT_EQ(t.Key(2), '4');
  // 48 / 8 + 1 is row 7, the row of "4. RUN BATCH FILE".
  EXPECT_EQ(t.Y(2), 48);
}

TEST_F(ExtraMenuTest, RunBatchFileTail) {
  Picker("C:\\BAT\\");
  r.be.Keys("4");   // from the menu
  r.be.Keys("\r");  // choose GO.BAT
  r.be.Keys(" ");   // the prompt after the run
  ASSERT_TRUE(Menu());
  // Child 0 is the picker and child 1 the interpreter. The count is asserted first because the
  // next line indexes the list.
  ASSERT_EQ(r.be.children.size(), 2u);
  const plat::ChildRequest& run = r.be.children[1];
  EXPECT_EQ(run.argv[0], "C:\\COMMAND.COM");  // from COMSPEC, the first environment string
  ASSERT_EQ(run.argv.size(), 4u);
  EXPECT_EQ(run.argv[1], "/c");
  EXPECT_EQ(run.argv[2], "C:\\BAT\\GO.BAT");
  EXPECT_EQ(run.argv[3], "exit");
  EXPECT_EQ(run.workDir, r.tmp / "KEST");  // started in the program directory
  EXPECT_FALSE(run.sharesPage);
  EXPECT_EQ(std::memcmp(r.be.shown, Slot(), plat::kPageBytes), 0);  // the menu is back
}

// The interpreter comes from the first environment string if that is COMSPEC, in upper or lower
// case. With another variable there, such as PATH, the default shell command is used.
TEST_F(ExtraMenuTest, CommandInterpreter) {
  struct Case {
    const char* env;
    const char* want;
  } cases[] = {{"COMSPEC=C:\\DOS\\COMMAND.COM", "C:\\DOS\\COMMAND.COM"},
               {"comspec=C:\\X.COM", "C:\\X.COM"},
               {"PATH=C:\\DOS", "C:\\SHELL.COM"}};
  p().defaults[kShellCommand] = "C:\\SHELL.COM";
  for (const Case& k : cases) {
    r.m->envFirst = k.env;
    EXPECT_EQ(CommandInterpreter(p()).view(), k.want) << k.env;
  }
}

TEST_F(ExtraMenuTest, BatchThatCannotStartShowsTheRunError) {
  // The interpreter named here does not exist, so the start fails after the file was chosen, and
  // the error screen waits for a key.
  r.m->envFirst = "COMSPEC=C:\\NOWHERE\\COMMAND.COM";
  Picker("C:\\BAT\\");
  r.be.Keys("\r");
  ASSERT_TRUE(Run(RunBatchFile));
  EXPECT_EQ(Row(2, 13, 56), "! ERROR ! ...Check PATH / DIRECTORY / FILE / MEMORY FREE");
  EXPECT_EQ(Row(4, 26, 31), "PRESS Any Key To Continue . . .");
}

// Two ways to choose nothing: the picker gives no folder, or Esc leaves the file list of the
// folder it gave. Both return without waiting for a key.
TEST_F(ExtraMenuTest, NothingChosenRunsNothing) {
  Picker("");
  ASSERT_FALSE(Run(RunBatchFile));
  Picker("C:\\BAT\\");
  r.be.Keys("\x1b");
  ASSERT_FALSE(Run(RunBatchFile));
  EXPECT_EQ(r.be.children.size(), 2u);  // the two pickers only
}

TEST_F(ExtraMenuTest, MainMenuFourOpensIt) {
  p().con.screenSaveLevel = 1;
  r.be.Keys("4");
  // The main menu is drawn and saved in slot 1 before MainMenu runs, which matches the save level
  // of 1 set above. Key 4 then opens the extra menu, which is left waiting so that its title can
  // be read.
  ASSERT_TRUE(r.RunUntilIdle([&] {
    p().con.menuDrawn = true;
    DrawMainMenu(p());
    con::SaveScreen(p().con, 1);
    MainMenu(p());
  }));
  EXPECT_EQ(Row(2, 33, 17), " EXTRA FUNCTIONS ");
}

}  // namespace
}  // namespace zelk
