/*
 * Drives the whole program from the title screen through the main menu to the quit box and
 * compares the screens cell by cell. A test queues its keys and clicks first and then runs RunZelk
 * until it either returns or wants more input, so the queue must hold the complete dialogue,
 * beginning with the key that dismisses the title. Screens that have gone by then are read from
 * the page copies kept with each recorded pause. The menu counts as intact when the shown page
 * equals the image saved at level 1.
 */
#include "shell/core/mainmenu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../../support/rig.h"
#include "shell/core/config.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::AttrRect;
using testing_rig::Blinking;
using testing_rig::Lines;
using testing_rig::PageRect;
using testing_rig::Rig;

struct MainMenuTest : ::testing::Test {
  Rig r;
  Program& p() { return *r.p; }
  // Runs the program; returns true when it stopped waiting for more input.
  bool Run(int* exitCode = nullptr) {
    // The exit code is stored just when RunZelk returns. If the run ends waiting for input,
    // *exitCode keeps the caller's value, which is why callers start with -1: a 0 then means a
    // real return.
    return r.RunUntilIdle([&] {
      int rc = RunZelk(p());
      if (exitCode) *exitCode = rc;
    });
  }
  // Finds the nth pause of exactly ms milliseconds, counting from 0. The && skips the decrement
  // for other lengths, so only matching pauses are counted: with pauses of 4000, 2000 and 2000,
  // PauseOf(2000, 1) passes over the first two and returns the third. The result points into
  // r.be.pauses and is null when there are too few matches, so callers must check it before use.
  const plat::TestBackend::Pause* PauseOf(uint32_t ms, size_t nth = 0) {
    for (const auto& pz : r.be.pauses)
      if (pz.ms == ms && nth-- == 0) return &pz;
    return nullptr;
  }
};

TEST_F(MainMenuTest, TitleScreenWaitsForAKey) {
  ASSERT_TRUE(Run());
  // Rect takes top row, left column, height and width, counted from 1. The newline after the
  // opening parenthesis of the raw string is not a row, and blanks at the end of a row need not be
  // typed.
  EXPECT_EQ(r.Rect(1, 1, 25, 80), Lines(R"(
                       **** THE VIRUS KESTRANE V2.0A ****















             The ONLY files included with this program package are:

 1. ZELK20.EXE   ...... main program    5. README.1ST   ...... read this first
 2. ZELKHELP.EXE ...... help file       6. PRINTDOC.BAT ...... prints zelk.doc
 3. ZELK.DOC     ...... documentation   7. ZELKDPF.EXE  ...... aux.prgm.file
 4. DUNSKELP.EXE ...... makes VID list

                         PRESS Any Key To Continue . . .
)"));
  // Attrs turns each cell's attribute into the letter the map gives it. The letters belong to one
  // call only: 'W' is white on blue in one test and white on black in another. A takes foreground,
  // then background.
  EXPECT_EQ(r.Attrs(1, 24, 1, 34, {{'c', A(11, 0)}}), std::string(34, 'c'));
  EXPECT_EQ(r.Attrs(24, 26, 1, 31, {{'y', A(14, 0)}}), std::string(31, 'y'));
  EXPECT_FALSE(r.be.shownCursor.visible);
}

TEST_F(MainMenuTest, ScannerCreditBoxFollowsTheKeyForFourSeconds) {
  r.be.Keys("x");
  ASSERT_TRUE(Run());
  // By the time Run returns, the menu has replaced this box, so it has to be checked on the page
  // recorded with the 4000 ms pause.
  const auto* box = PauseOf(4000);
  ASSERT_NE(box, nullptr);
  const uint8_t* pg = box->page;
  EXPECT_EQ(PageRect(pg, 16, 1, 8, 80), Lines(R"(


   ╒═══════════════════════════════════════════════════════════════════════╕
   │╒═════════════════════════════════════════════════════════════════════╕│
   ││ SCAN.EXE, CLEAN.EXE & VALIDATE.COM are (C) Aldercrest Software, Inc.││
   ││                                                                     ││
   │╘═════════════════════════════════════════════════════════════════════╛│
   ╘═══════════════════════════════════════════════════════════════════════╛)"));
  // the outer frame stands on the panel colour, the inner box on red
  EXPECT_EQ(AttrRect(pg, 18, 4, 6, 73, {{'w', A(15, 7)}, {'r', A(15, 4)}}), Lines(R"(
wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww
wrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrw
wrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrw
wrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrw
wrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrw
wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww)"));
  // The outer frame stands in column 4 and the inner one in column 5; column 6 stays blank and the
  // text starts in column 7.
  EXPECT_EQ(PageRect(pg, 20, 7, 1, static_cast<int>(kScannerCredit.size())), kScannerCredit);
  EXPECT_LE(kScannerCredit.size(), 70u);
  for (std::string_view name : {"SCAN.EXE", "CLEAN.EXE", "VALIDATE.COM"})
    EXPECT_NE(kScannerCredit.find(name), std::string_view::npos);
  EXPECT_EQ(PageRect(pg, 1, 24, 1, 4), "****");  // rows above 16 untouched
}

// The main menu as the colour scheme draws it.
TEST_F(MainMenuTest, MainMenuDrawingInColour) {
  r.be.Keys("x");
  ASSERT_TRUE(Run());
  EXPECT_EQ(r.Rect(1, 1, 25, 80), Lines(R"(
    ── QYN ───────────────────────────────────────────────────── KESTRANE! ──


                          ═════════════════════════════
                     ╒═════════════════════════════════════╕
                     │     THE VIRUS KESTRANE -- V2.0A     │
                     │      Front end for VIRUS tools      │
                     │        by The Kestrane Crew         │
                     │                                     │
                     │       1. SCAN/CLEAN FILE(S)         │
                     │       2. SCAN/CLEAN DRIVE           │
                     │       3. VALIDATION FUNCTIONS       │
                     │       4. EXTRA FUNCTIONS            │
                     │       5. MAKE VCLEAN.LST            │
                     │       6. QUIT                       │
                     │                                     │
                     │      Please Enter Your Choice _     │
                     ╘═════════════════════════════════════╛
                          ═════════════════════════════

                        Shareware (C) 1994 Kestrane Labs.

    ─────────────────────────────────────────────────────────────────────────
      F3-DOS SHELL                           F5-CHG. DEFAULTS      F10-HELP
)"));
  // The widths 25 and 33 are typed into the Rect calls below, so these sizes must hold for the
  // comparisons to cover the whole texts. The width of credit2 is taken from its size instead.
  EXPECT_EQ(p().credit1.size(), 25u);
  EXPECT_EQ(p().credit3.size(), 33u);
  EXPECT_EQ(r.Rect(7, 29, 1, 25), p().credit1.view());
  EXPECT_EQ(r.Rect(8, 31, 1, static_cast<int>(p().credit2.size())), p().credit2.view());
  EXPECT_EQ(r.Rect(21, 25, 1, 33), p().credit3.view());
  // the blinking underscore of the prompt is 'B'
  EXPECT_EQ(r.Attrs(1, 1, 25, 80,
                    {{'.', A(15, 0)},
                     {'P', A(15, 7)},
                     {'W', A(15, 1)},
                     {'c', A(11, 1)},
                     {'f', A(3, 1)},
                     {'p', A(1, 7)},
                     {'m', A(5, 0)},
                     {'C', A(11, 0)},
                     {'y', A(14, 1)},
                     {'B', Blinking(A(15, 1))}}),
            Lines(R"(
....mmCCCCCmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmCCCCCCCCCCCmm...
................................................................................
................................................................................
...................PPPPPPPpppppppppppppppppppppppppppppPPPPPPP..................
...................PPfffffffffffffffffffffffffffffffffffffffPP..................
...................PPfWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWfPP..................
...................PPfcccccccccccccccccccccccccccccccWWWWWWfPP..................
...................PPfccccccccccccccccccccccccccccWWWWWWWWWfPP..................
...................PPfWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWfPP..................
...................PPfccccccccccccccccccccccccccccWWWWWWWWWfPP..................
...................PPfccccccccccccccccccccccccccWWWWWWWWWWWfPP..................
...................PPfccccccccccccccccccccccccccccccWWWWWWWfPP..................
...................PPfcccccccccccccccccccccccccWWWWWWWWWWWWfPP..................
...................PPfcccccccccccccccccccccccccWWWWWWWWWWWWfPP..................
...................PPfccccccccccccccWWWWWWWWWWWWWWWWWWWWWWWfPP..................
...................PPfWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWfPP..................
...................PPfWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWBWWWWWfPP..................
...................PPfffffffffffffffffffffffffffffffffffffffPP..................
...................PPPPPPPpppppppppppppppppppppppppppppPPPPPPP..................
................................................................................
CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC.......................
................................................................................
....mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm...
....WWWWyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyWWWWyyyyyyyyyyyyyyyyyyyWWWWyyyyyyy...
................................................................................)"));
  // The hardware cursor stays off at the prompt; the blinking underscore marks the place for
  // input.
  EXPECT_FALSE(r.be.shownCursor.visible);
}

TEST_F(MainMenuTest, FirstDrawShowsTheMemoryBoxForTwoSecondsThenRestores) {
  r.be.Keys("x");
  ASSERT_TRUE(Run());
  const auto* box = PauseOf(2000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(PageRect(box->page, 20, 16, 3, 51), Lines(R"(
╒═════════════════════════════════════════════════╕
│ MEMORY AVAILABLE FOR DOS SHELL/VIRUSCAN : 532K  │
╘═════════════════════════════════════════════════╛)"));
  // The label fills columns 18 to 59 and the figure 60 to 63, both in white. The cyan cells are
  // the untouched blanks of the interior: column 17 before the label, 64 and 65 after the figure.
  EXPECT_EQ(AttrRect(box->page, 20, 16, 3, 51, {{'r', A(15, 4)}, {'c', A(11, 4)}}), Lines(R"(
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr
rcrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrccr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr)"));
  // Row 21 lies under the middle of the box, so seeing the whole credit line again shows that the
  // covered cells came back.
  EXPECT_EQ(r.Rect(21, 25, 1, 33), p().credit3.view());
  EXPECT_EQ(std::memcmp(r.be.shown, con::SavedCells(p().con, 1), plat::kPageBytes), 0);
}

TEST_F(MainMenuTest, MemoryFigureIsRightAlignedInThreeColumns) {
  struct Case {
    uint64_t kb;
    const char* text;
  } cases[] = {{95, " 95K"}, {532, "532K"}, {5, "  5K"}};
  for (const Case& k : cases) {
    Rig rig;
    rig.be.freeBytes = k.kb * 1024;
    rig.be.Keys("x").Keys("\x06");
    ASSERT_TRUE(rig.RunUntilIdle([&] { RunZelk(*rig.p); }));
    ASSERT_EQ(rig.be.pauses.size(), 3u);  // credit box, first memory box, Ctrl-F
    // The figure follows the 42 cells of the label, 18 + 42 = 60. For 95 * 1024 = 97280 free bytes
    // the four cells hold a blank, \"95\" and \"K\".
    EXPECT_EQ(PageRect(rig.be.pauses[2].page, 21, 60, 1, 4), k.text);
  }
}

TEST_F(MainMenuTest, IgnoredKeysLeaveTheMenuAsItIs) {
  r.be.Keys("x");
  // Includes near misses: 7 is the digit just after the last menu item, and \x05 is the code just
  // below the memory key's \x06.
  r.be.Keys("\x1b\r a7Z\x05");
  r.be.Ext(60).Ext(72).Ext(62);  // F2, Up, F4
  // Extended keys whose scan codes are the bytes of menu digits: Alt-N,
  // Alt-M, Alt-comma, Alt-period, Alt-slash; and 6, the memory key's byte.
  for (uint8_t scan : {49, 50, 51, 52, 53, 54, 6}) r.be.Ext(scan);
  ASSERT_TRUE(Run());
  EXPECT_TRUE(r.be.children.empty());
  // These are the credit box and the first memory box; a third pause would mean that one of the
  // keys had opened the memory box again.
  EXPECT_EQ(r.be.pauses.size(), 2u);
  EXPECT_EQ(std::memcmp(r.be.shown, con::SavedCells(p().con, 1), plat::kPageBytes), 0);
  // Level 1 holds the menu image itself. A higher level would mean that a key had saved a screen
  // without giving it back.
  EXPECT_EQ(p().con.screenSaveLevel, 1);
}

struct QuitCase {
  const char* keys;
  bool quits;
};

TEST_F(MainMenuTest, QuitBoxAnswers) {
  // Y in either case quits, while Enter, Esc, space and N in either case return to the menu. In
  // \"6qY\" the q is neither answer: the box stays open and the Y after it still quits.
  QuitCase cases[] = {{.keys = "6Y", .quits = true},   {.keys = "6y", .quits = true},
                      {.keys = "6\r", .quits = false}, {.keys = "6\x1b", .quits = false},
                      {.keys = "6 ", .quits = false},  {.keys = "6n", .quits = false},
                      {.keys = "6N", .quits = false},  {.keys = "6qY", .quits = true}};
  for (const QuitCase& k : cases) {
    SCOPED_TRACE(k.keys);
    Rig rig;
    rig.be.Keys("x").Keys(k.keys);
    int rc = -1;
    bool waiting = rig.RunUntilIdle([&] { rc = RunZelk(*rig.p); });
    // RunUntilIdle gives true when the program is left waiting, which must happen exactly when the
    // answer did not quit.
    EXPECT_EQ(waiting, !k.quits);
    if (k.quits) {
      EXPECT_EQ(rc, 0);
      // Row 12 held the question \"Are You SURE You Wish To\", so a blank row shows that the box
      // and the menu are gone after quitting.
      EXPECT_EQ(plat::RowText(rig.m->Page(), 12, 1, 80), std::string(80, ' '));
    } else {
      EXPECT_EQ(std::memcmp(rig.be.shown, con::SavedCells(rig.p->con, 1), plat::kPageBytes), 0);
    }
  }
}

TEST_F(MainMenuTest, QuitBoxTextsAndSound) {
  r.be.Keys("x6");
  ASSERT_TRUE(Run());
  // the box and the menu around it
  EXPECT_EQ(r.Rect(9, 24, 9, 35), Lines(R"(

 ╒═══════════════════════════════╕
 │                               │
 │    Are You SURE You Wish To   │
 │                               │
 │      QUIT Program  (Y/N) ?    │
 │                               │
 ╘═══════════════════════════════╛
)"));
  // red box, its question mark blinking ('B'), on the menu's blue
  EXPECT_EQ(r.Attrs(9, 24, 9, 35,
                    {{'r', A(15, 4)},
                     {'B', Blinking(A(15, 4))},
                     {'W', A(15, 1)},
                     {'c', A(11, 1)},
                     {'f', A(3, 1)}}),
            Lines(R"(
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrW
WrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrW
WrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrW
WrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrW
WrrrrrrrrrrrrrrrrrrrrrrrrrrrBrrrrrW
WrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrW
WrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW)"));
  // the error sound's first sweep starts at 1250 Hz
  bool swept = false;
  // Looks through all recorded tones, so the test does not depend on where in the recording the
  // sweep begins.
  for (const auto& t : r.be.tones) swept |= t.hz == 1250;
  EXPECT_TRUE(swept);
}

TEST_F(MainMenuTest, CloseDownSavesThePickListAndGoesToTheStartRoot) {
  r.tmp.Write("KEST/zelk.cfg", "C:\\KEST\\\r\n");
  r.tmp.Write("KEST/zelk.pck", "C:\\ONE\r\nC:\\TWO THREE\r\n");
  r.m->fs().ChangeDir("C:\\KEST");
  r.be.Keys("x6Y");
  int rc = -1;
  ASSERT_FALSE(Run(&rc));
  EXPECT_EQ(rc, 0);
  // The blank in \"TWO THREE\" is gone, which also proves that the file was written anew on
  // leaving and not merely left alone.
  EXPECT_EQ(r.tmp.Read("KEST/zelk.pck"), "C:\\ONE\r\nC:\\TWOTHREE\r\n");
  EXPECT_EQ(r.m->fs().CurrentDir(), "C:\\");
  // The menu runs with the cursor hidden, so closing down has to turn it on again besides leaving
  // the display in text mode 3.
  EXPECT_EQ(r.m->TextMode(), 3);
  EXPECT_TRUE(r.m->CursorVisible());
}

TEST_F(MainMenuTest, MenuIsWorkedWithTheMouse) {
  r.be.Keys("x");
  // Column 20 is on the panel, left of the menu frame in column 22. This click must do nothing, or
  // the two clicks after it would meet a different screen.
  r.be.Click(20, 12);  // no hot spot there
  r.be.Click(33, 15);  // "6. QUIT"
  // The Y of \"(Y/N)\" is in row 14, column 47, and the N in column 49. The second click counts
  // only once this one has opened the box.
  r.be.Click(47, 14);  // Y
  int rc = -1;
  ASSERT_FALSE(Run(&rc));
  EXPECT_EQ(rc, 0);
}

TEST_F(MainMenuTest, ClickOnNInTheQuitBoxGivesTheMenuBack) {
  r.be.Keys("x").Click(30, 15).Click(49, 14);
  ASSERT_TRUE(Run());
  EXPECT_EQ(std::memcmp(r.be.shown, con::SavedCells(p().con, 1), plat::kPageBytes), 0);
  // With 8 units to a cell, (40 - 1) * 8 = 312 and (25 - 1) * 8 = 192.
  EXPECT_EQ(r.m->mouse().x, 312);  // pointer put back on row 25, column 40
  EXPECT_EQ(r.m->mouse().y, 192);
}

TEST_F(MainMenuTest, KeyBarClicksActAsTheirKeysAfterTheFlash) {
  // The columns are the outer edges of the hot spots. On the key bar F3-DOS SHELL covers 7 to 18
  // and F10-HELP 68 to 75; in the menu \"5. MAKE VCLEAN.LST\" covers 30 to 47. A range that is one
  // column short at either end would miss its click.
  struct Case {
    int col;
  } cases[] = {{7}, {18}, {68}, {75}, {30}, {47}};  // F5 opens the defaults editor
  for (const Case& k : cases) {
    SCOPED_TRACE(k.col);
    Rig rig;
    // Gives the two F3 clicks a command interpreter in the root of C:.
    rig.tmp.Write("COMMAND.COM", "");
    rig.be.Keys("x");
    // Columns 30 and 47 belong to menu item 5 in row 14, the others to the key bar in row 24.
    int row = k.col == 30 || k.col == 47 ? 14 : 24;
    rig.be.Click(k.col, row);
    ASSERT_TRUE(rig.RunUntilIdle([&] { RunZelk(*rig.p); }));
    // The flash inverted the item and put it back: the menu image is unchanged.
    EXPECT_EQ(std::memcmp(rig.be.shown, con::SavedCells(rig.p->con, 1), plat::kPageBytes), 0);
  }
}

TEST_F(MainMenuTest, MonochromeDisplayHasNoMouseAndBlackBackgrounds) {
  Rig mono(/*color=*/false);
  mono.be.Keys("x");
  ASSERT_TRUE(mono.RunUntilIdle([&] { RunZelk(*mono.p); }));
  EXPECT_EQ(mono.p->con.videoMode, 7);
  EXPECT_FALSE(mono.p->con.mouseEnabled);
  // Covers the panel, rows 4 to 19 and columns 20 to 62. Foreground numbers such as 11, 3 and 1
  // are the same as in colour, but each background is 0. Cells shown as '.' have the plain
  // attribute 7 on 0.
  EXPECT_EQ(mono.Attrs(4, 20, 16, 43,
                       {{'.', A(7, 0)},
                        {'W', A(15, 0)},
                        {'c', A(11, 0)},
                        {'b', A(1, 0)},
                        {'f', A(3, 0)},
                        {'B', Blinking(A(15, 0))}}),
            Lines(R"(
.......bbbbbbbbbbbbbbbbbbbbbbbbbbbbb.......
..fffffffffffffffffffffffffffffffffffffff..
..fWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.....f..
..fccccccccccccccccccccccccccccccc......f..
..fcccccccccccccccccccccccccccc.........f..
..f.....................................f..
..fcccccccccccccccccccccccccccc.........f..
..fcccccccccccccccccccccccccc...........f..
..fcccccccccccccccccccccccccccccc.......f..
..fccccccccccccccccccccccccc............f..
..fccccccccccccccccccccccccc............f..
..fcccccccccccccc.......................f..
..f.....................................f..
..f......WWWWWWWWWWWWWWWWWWWWWWWWWB.....f..
..fffffffffffffffffffffffffffffffffffffff..
.......bbbbbbbbbbbbbbbbbbbbbbbbbbbbb.......)"));
}

TEST_F(MainMenuTest, Cga255GivesMonochromeColoursButKeepsTheMouse) {
  r.m->args = {"cga255"};
  // The display is a colour one, so the mouse remains, and quitting by clicks alone proves that it
  // really works in mode 7.
  r.be.Keys("x").Click(33, 15).Click(47, 14);
  int rc = -1;
  ASSERT_FALSE(Run(&rc));
  EXPECT_EQ(p().con.videoMode, 7);
  EXPECT_TRUE(p().con.mouseEnabled);
  // The program has ended and its menu is gone, so both the panel and the box are read from the
  // page of the memory box pause.
  const auto* box = PauseOf(2000);
  ASSERT_NE(box, nullptr);
  // This is the double line above the menu, 29 cells from column 27. In colour it has blue on
  // background 7, here blue on black.
  EXPECT_EQ(AttrRect(box->page, 4, 27, 1, 29, {{'b', A(1, 0)}}), std::string(29, 'b'));
  EXPECT_EQ(AttrRect(box->page, 20, 16, 3, 51, {{'W', A(15, 0)}, {'c', A(11, 0)}}), Lines(R"(
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WcWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWccW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW)"));
}

TEST_F(MainMenuTest, ArgumentIsCaseSensitive) {
  // Upper case is not recognised as the cga255 argument, so the colour display keeps mode 3
  // instead of changing to 7.
  r.m->args = {"CGA255"};
  r.be.Keys("x");
  ASSERT_TRUE(Run());
  EXPECT_EQ(p().con.videoMode, 3);
}

}  // namespace
}  // namespace zelk
