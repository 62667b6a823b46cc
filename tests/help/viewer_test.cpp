/*
 * Drives the help viewer on a simulated console and compares the characters, colours, tones and
 * pauses it leaves behind with expected ones. Input is queued on the rig before the viewer starts,
 * because the run stops as soon as the viewer waits with nothing left to read. A run that reports
 * true is therefore still showing its page, and one that reports false has returned. Cases that
 * loop build a new rig each time, so screen contents, tones and mouse state from one case cannot
 * leak into the next.
 */
#include "help/viewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/rig.h"
#include "help/helptext.h"

namespace help {
namespace {

using testing_rig::A;
using testing_rig::Lines;
using testing_rig::Rig;

// A help table with sections "**n**" of n numbered lines each ("L1", "L2", ...).
struct Table {
  // The list opens with a terminator line, and each section is its key line, its numbered lines
  // and another terminator. Sizes {3} give "****", "**3**", "L1", "L2", "L3", "****". Since the
  // size is also the key, two sections of equal size would share one key.
  std::vector<std::string> lines{"****"};
  std::vector<const char*> ptrs;
  explicit Table(std::initializer_list<int> sizes) {
    for (int n : sizes) {
      lines.push_back("**" + std::to_string(n) + "**");
      for (int i = 1; i <= n; ++i) lines.push_back("L" + std::to_string(i));
      lines.push_back("****");
    }
    // The pointers are taken only after the last line is in place. Growing the vector can move the
    // strings and leave earlier pointers dangling, so lines must not change after this loop.
    for (const auto& l : lines) ptrs.push_back(l.c_str());
  }
};

// The viewer takes its arguments in the order mode, background, key, marker. The key comes first
// here because it is the one value that each test has to choose.
const std::vector<std::string> Args(std::string key, std::string mode = "3", std::string bg = "1",
                                    std::string marker = "KESTREL") {
  return {mode, bg, key, marker};
}

struct ViewerTest : ::testing::Test {
  Rig r;
  con::Console& c() { return r.p->con; }
  // Counts only the 220 Hz tones, so a tone of another pitch would not be taken for a beep.
  int beeps() const {
    int n = 0;
    for (const auto& t : r.be.tones) n += t.hz == 220;
    return n;
  }
  // Runs the viewer until it ends (returns false) or waits for more input.
  bool Run(const std::vector<std::string>& args, const Table* t = nullptr) {
    // The return code is checked inside the callback, so the check runs only when the viewer
    // returns. With no table given, the overload that supplies its own help text is used.
    return r.RunUntilIdle([&] {
      int rc = t ? RunHelpViewer(c(), args, t->ptrs.data(), static_cast<int>(t->ptrs.size()))
                 : RunHelpViewer(c(), args);
      EXPECT_EQ(rc, 0);
    });
  }
};

// The z fill makes a stray write outside the box visible. The box covers columns 16 to 66 and rows
// 3 to 21, with fourteen text rows from 5 to 18. The colour check takes in one cell more on each
// side, and its first and last rows and columns must keep the caller's attribute. Text cells are
// columns 19 to 64, and the cells after a line's text have a colour of their own.
TEST_F(ViewerTest, DrawsTheBoxOverTheCallersScreenInColour) {
  for (int row = 1; row <= 25; ++row) con::WriteAt(c(), 1, row, std::string(80, 'z'));
  ASSERT_TRUE(Run(Args("**main**")));
  EXPECT_EQ(r.Rect(1, 1, 25, 80), Lines(R"(
zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz
zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz
zzzzzzzzzzzzzzz╒══════════════════════HELP═══════════════════════╕zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│                                                 │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  *               GENERAL HELP                *  │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│                                                 │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  If you have not yet read ZELK.DOC, please      │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  do so NOW! It tells how to install THE         │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  VIRUS KESTRANE together with your SCAN and     │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  CLEAN programs and how to set them up. Do      │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  the installation it describes and then         │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  run ZELK18.EXE.                                │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  If you must run THE VIRUS KESTRANE from a      │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  floppy because your hard drive has been        │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  infected, read the section of ZELK.DOC on      │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  HOW TO RUN & INSTALL on a FLOPPY before        │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  you start.                                     │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│                                                 │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│                                                 │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz│  <PGUP/PGDN>                      <ESC = EXIT>  │zzzzzzzzzzzzzz
zzzzzzzzzzzzzzz╘═════════════════════════════════════════════════╛zzzzzzzzzzzzzz
zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz
zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz
zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz
)"));
  // frame and box ('w') on cyan, the footer ('f') on blue, around it the caller's screen
  EXPECT_EQ(r.Attrs(2, 15, 21, 53,
                    {{'.', A(7, 0)},
                     {'w', A(15, 3)},
                     {'y', A(14, 3)},
                     {'b', A(7, 3)},
                     {'c', A(11, 3)},
                     {'f', A(11, 1)}}),
            Lines(R"(
.....................................................
.wwwwwwwwwwwwwwwwwwwwwwwyyyywwwwwwwwwwwwwwwwwwwwwwww.
.wbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwcbw.
.wbbccccccccccccccccccccccccccccccccccccccccccccccbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwcccccbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwccccccccbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwccccbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwcccccbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwccccccccbw.
.wbbwwwwwwwwwwwwwwwcccccccccccccccccccccccccccccccbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwcccccbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwcccccccbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwcccccbw.
.wbbwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwcccccccbw.
.wbbwwwwwwwwwwccccccccccccccccccccccccccccccccccccbw.
.wbbccccccccccccccccccccccccccccccccccccccccccccccbw.
.wbbccccccccccccccccccccccccccccccccccccccccccccccbw.
.wfffffffffffffffffffffffffffffffffffffffffffffffffw.
.wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.
.....................................................)"));
}

TEST_F(ViewerTest, MonochromeArgumentsGiveABlackBoxAndTheFooterBackground) {
  // Modes 7 and 255 give a black box, and there the text background follows the second argument.
  // In colour the text stays on 3 and only the footer follows it. A background of 9 comes out as
  // 1, and arguments that are not numbers give the colour box with footer background 0 and no
  // mouse.
  struct Case {
    const char* mode;
    const char* bg;
    uint8_t box, text, footer;
    bool mouse;
  } cases[] = {{"7", "0", A(15, 0), A(15, 0), A(11, 0), false},
               {"255", "0", A(15, 0), A(15, 0), A(11, 0), true},
               {"255", "9", A(15, 0), A(15, 1), A(11, 1), true},
               {"3", "1", A(15, 3), A(15, 3), A(11, 1), true},
               {"x", "y", A(15, 3), A(15, 3), A(11, 0), false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + "/" + k.bg);
    Rig rig;
    ASSERT_TRUE(
        rig.RunUntilIdle([&] { RunHelpViewer(rig.p->con, Args("**defs**", k.mode, k.bg)); }));
    // Attr takes the column before the row, as CharAt does, while Text and Rect take the row
    // first. These three cells are the left frame, the first text cell and the first footer cell.
    EXPECT_EQ(rig.Attr(16, 10), k.box);
    EXPECT_EQ(rig.Attr(19, 5), k.text);
    EXPECT_EQ(rig.Attr(17, 20), k.footer);
    EXPECT_EQ(rig.p->con.mouseEnabled, k.mouse);
    // The pointer position is compared only in the cases that enable the mouse.
    if (k.mouse) {
      EXPECT_EQ(rig.m->mouse().x, 312);
      EXPECT_EQ(rig.m->mouse().y, 168);
    }
  }
}

TEST_F(ViewerTest, MarkerAndKeyChecks) {
  // Fewer than four arguments, a marker cut to three letters or a wrong fifth letter bring up the
  // credit line for 3000 ms. A wrong third letter ends the viewer with nothing drawn, and a wrong
  // second letter is accepted. Unknown keys also end it quietly, and "**DEFS**" is unknown because
  // keys are matched with their case.
  struct Case {
    std::vector<std::string> args;
    bool credit, drawn;
    uint32_t pause;
  } cases[] = {
      {.args = {}, .credit = true, .drawn = false, .pause = 3000},
      {.args = {"3", "1", "**main**"}, .credit = true, .drawn = false, .pause = 3000},
      {.args = {"3", "1", "**main**", "KESTxEL"}, .credit = true, .drawn = false, .pause = 3000},
      {.args = {"3", "1", "**main**", "KES"}, .credit = true, .drawn = false, .pause = 3000},
      {.args = {"3", "1", "**main**", "KxSTREL"}, .credit = false, .drawn = true, .pause = 65535},
      {.args = {"3", "1", "**main**", "KExTREL"}, .credit = false, .drawn = false, .pause = 0},
      {.args = {"3", "1", "**nothing**", "KESTREL"}, .credit = false, .drawn = false, .pause = 0},
      {.args = {"3", "1", "**DEFS**", "KESTREL"}, .credit = false, .drawn = false, .pause = 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.size() > 3 ? k.args[3] + " " + k.args[2] : "short");
    Rig rig;
    for (int row = 1; row <= 25; ++row) con::WriteAt(rig.p->con, 1, row, std::string(80, 'z'));
    rig.m->Present();
    bool waiting = rig.RunUntilIdle([&] { EXPECT_EQ(RunHelpViewer(rig.p->con, k.args), 0); });
    // Waiting for input and having drawn the box must go together: the credit and the quiet
    // endings both return at once.
    EXPECT_EQ(waiting, k.drawn);
    if (k.pause) {
      ASSERT_FALSE(rig.be.pauses.empty());
      EXPECT_EQ(rig.be.pauses[0].ms, k.pause);
    } else {
      EXPECT_TRUE(rig.be.pauses.empty());
    }
    // A case with credit set needs a nonzero pause too, since this branch reads the first pause
    // without testing that there is one.
    if (k.credit) {
      EXPECT_EQ(CreditLine().size(), 33u);
      EXPECT_EQ(plat::RowText(rig.be.pauses[0].page, 1, 1, 33), CreditLine());
      // Row 2 was filled with z before the run, so blanks here show that the screen was cleared
      // before the credit line was written.
      EXPECT_EQ(plat::RowText(rig.be.pauses[0].page, 2, 1, 80), std::string(80, ' '));
      EXPECT_EQ(rig.be.pauses[0].page[1], A(11, 0));
    } else if (!k.drawn) {
      // Row 10 lies inside the area of the box, so an unchanged row means that no box was drawn.
      EXPECT_EQ(rig.Text(10, 1, 80), std::string(80, 'z'));
    } else {
      EXPECT_EQ(rig.Text(3, 39, 4), "HELP");
    }
  }
}

// Key sequences over sections of a given length: the first line on screen
// afterwards and the number of beeps.
TEST_F(ViewerTest, PagingAndBeeps) {
  // A page is 14 lines, so the tops are 1, 15, 29 and so on. Paging down beeps when the page
  // reached is the last: 28 lines end on the page from 15 and beep, 29 leave a line over and do
  // not. Paging beyond either end beeps and stays put. With 120 lines the seventh PgDn reaches 1 +
  // 7 * 14 = 99, and an eighth only beeps.
  struct Case {
    int size;
    std::vector<std::string> keys;  // "D" PgDn, "U" PgUp, "q"/"i" typed, "F1" other extended
    int top;
    int beeps;
  } cases[] = {
      {10, {"D"}, 1, 1},
      {10, {"U"}, 1, 1},
      {10, {"F1"}, 1, 1},
      {10, {"Q"}, 1, 1},
      {10, {"I"}, 1, 1},
      {10, {"x", "q", "i", "\r"}, 1, 0},
      {25, {"D"}, 15, 1},
      {25, {"D", "D"}, 15, 2},
      {25, {"D", "U"}, 1, 1},
      {25, {"D", "U", "U"}, 1, 2},
      {25, {"F1"}, 1, 0},
      {28, {"D"}, 15, 1},
      {29, {"D"}, 15, 0},
      {29, {"Q", "Q"}, 29, 1},
      {29, {"Q", "I"}, 1, 0},
      {29, {"D", "F1"}, 15, 0},
      {120, {"D", "D", "D", "D", "D", "D", "D"}, 99, 0},
      {120, {"D", "D", "D", "D", "D", "D", "D", "D"}, 99, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.size << " lines, keys " << testing::PrintToString(k.keys));
    Table t({k.size});
    Rig rig(true, false);
    for (const auto& key : k.keys) {
      if (key == "D")
        rig.be.Ext(81);
      else if (key == "U")
        rig.be.Ext(73);
      else if (key == "F1")
        rig.be.Ext(59);
      else
        rig.be.Keys(key);
    }
    ASSERT_TRUE(rig.RunUntilIdle([&] {
      RunHelpViewer(rig.p->con, Args("**" + std::to_string(k.size) + "**"), t.ptrs.data(),
                    static_cast<int>(t.ptrs.size()));
    }));
    std::string want = "L" + std::to_string(k.top);
    // The blank after the number keeps "L1" from matching "L15".
    EXPECT_EQ(rig.Text(5, 19, static_cast<int>(want.size()) + 1), want + " ");
    int beeps = 0;
    for (const auto& tone : rig.be.tones) beeps += tone.hz == 220;
    EXPECT_EQ(beeps, k.beeps);
  }
}

TEST_F(ViewerTest, LastRowsOfAPageAndEmptyRowsBeyondTheSection) {
  Table t({28});
  r.be.Ext(81);
  ASSERT_TRUE(Run(Args("**28**"), &t));
  EXPECT_EQ(r.Text(18, 19, 4), "L28 ");
  Table t2({16});
  Rig rig;
  rig.be.Ext(81);
  ASSERT_TRUE(rig.RunUntilIdle([&] {
    RunHelpViewer(rig.p->con, Args("**16**"), t2.ptrs.data(), static_cast<int>(t2.ptrs.size()));
  }));
  EXPECT_EQ(rig.Text(6, 19, 4), "L16 ");
  EXPECT_EQ(rig.Text(7, 19, 46), std::string(46, ' '));
}

TEST_F(ViewerTest, EscEndsAndSectionStopsAtItsTerminator) {
  // A second section follows the one shown, so reading past the terminator would have something to
  // put on row 8.
  Table t({3, 5});
  r.be.Keys("\x1b");
  ASSERT_FALSE(Run(Args("**3**"), &t));
  EXPECT_EQ(r.m->CharAt(19, 7), 'L');
  EXPECT_EQ(r.m->CharAt(20, 7), '3');
  EXPECT_EQ(r.m->CharAt(19, 8), ' ');  // not the next section's key line
}

TEST_F(ViewerTest, FooterClicksTurnPagesAndEscEnds) {
  Table t({40});
  // In the footer, which starts at column 17, PGUP covers columns 20 to 23, PGDN 25 to 28 and the
  // exit label 52 to 63. The tops go 1, 15, 29, 15, and the last page is still on the screen after
  // the viewer has returned.
  r.be.Click(26, 20).Click(26, 20).Click(21, 20).Click(60, 20);  // PGDN, PGDN, PGUP, ESC
  ASSERT_FALSE(Run(Args("**40**"), &t));
  EXPECT_EQ(r.Text(5, 19, 3), "L15");
}

TEST_F(ViewerTest, AClickInTheMiddleOfTheFooterOnlyFlashesTwice) {
  Table t({40});
  // Column 40 is in the gap between the two labels, which runs from column 30 to 51.
  r.be.Click(40, 20);
  ASSERT_TRUE(Run(Args("**40**"), &t));
  EXPECT_EQ(r.Text(5, 19, 3), "L1 ");
  EXPECT_EQ(beeps(), 0);
  // Each flash takes two sleeps, so two flashes make four. The footer's text and colour must be
  // back to normal afterwards.
  EXPECT_EQ(r.be.sleeps, (std::vector<uint32_t>{175, 175, 175, 175}));
  EXPECT_EQ(r.Text(20, 17, 49), "  <PGUP/PGDN>                      <ESC = EXIT>  ");
  EXPECT_EQ(r.Attr(36, 20), A(11, 1));
}

TEST_F(ViewerTest, TheCursorIsLeftAloneWhileWaitingForAClick) {
  r.p->con.realMono = false;
  // The cursor gets its shape before the run, so finding it visible afterwards shows that the
  // viewer did not hide it.
  r.m->CursorShape(6, 7);
  ASSERT_TRUE(Run(Args("**main**")));
  EXPECT_TRUE(r.be.shownCursor.visible);
}

}  // namespace
}  // namespace help
