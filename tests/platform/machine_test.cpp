/*
 * Drives a Machine over a scripted TestBackend and checks what a program would see: cells and
 * attributes on the page, keys and mouse state. The screen tests write through the Machine and
 * read back with Row, CharAt or AttrAt. The input tests queue events on the backend, then draw
 * them in with Idle, KeyPressed, ReadKey or MouseState, so the number and order of those calls is
 * part of what is checked.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include "platform/test/test_backend.h"

namespace plat {
namespace {

struct MachineTest : ::testing::Test {
  TestBackend be;
  // Must stay below be: members are built in declaration order, and this one takes a reference to
  // it.
  Machine m{be};
  std::string Row(int row, int from, int to) { return RowText(m.Page(), row, from, to); }
};

TEST_F(MachineTest, WritesStayInsideTheWindowWrapAndScroll) {
  // Five columns (10 to 14) by two rows (5 and 6), so the tenth character fills the window.
  m.Window(10, 5, 14, 6);
  m.TextBackground(1);
  m.TextColor(14);
  m.ClrScr();
  m.Write("ABCDEFGHI");  // wraps at the window's right edge
  EXPECT_EQ(Row(5, 10, 14), "ABCDE");
  EXPECT_EQ(Row(6, 10, 14), "FGHI ");
  // Writing the last cell moves the cursor on at once, which scrolls the window.
  m.Write("J");
  EXPECT_EQ(Row(5, 10, 14), "FGHIJ");
  EXPECT_EQ(Row(6, 10, 14), "     ");
  m.Write("K");
  EXPECT_EQ(Row(5, 10, 14), "FGHIJ");
  EXPECT_EQ(Row(6, 10, 14), "K    ");
  EXPECT_EQ(Row(5, 9, 9), " ");
  EXPECT_EQ(Row(5, 15, 15), " ");
  // The scroll blanked this cell and nothing was written to it since, so blanks brought in take
  // the current colours: 1 << 4 | 14 = 0x1E.
  EXPECT_EQ(m.AttrAt(11, 6), 0x1E);
  EXPECT_EQ(m.WhereX(), 2);
  EXPECT_EQ(m.WhereY(), 2);
}

TEST_F(MachineTest, GotoXYIsRelativeAndIgnoresPlacesOutsideTheWindow) {
  m.Window(20, 10, 30, 12);
  m.GotoXY(3, 2);
  EXPECT_EQ(m.WhereX(), 3);
  EXPECT_EQ(m.WhereY(), 2);
  m.GotoXY(12, 1);  // beyond the right edge: ignored
  EXPECT_EQ(m.WhereX(), 3);
  m.Write("x");
  // Column 3 of a window starting at 20 is screen column 22; row 2 of one starting at 10 is row
  // 11.
  EXPECT_EQ(m.CharAt(22, 11), 'x');
}

TEST_F(MachineTest, ClrEolClearsToTheWindowEdgeInTheCurrentColours) {
  // Fills row 1 while the window is still the whole screen, so that column 41 can show where the
  // clearing stops.
  m.Write(std::string(80, '#'));
  m.Window(1, 1, 40, 25);
  m.GotoXY(10, 1);
  m.TextBackground(4);
  m.ClrEol();
  EXPECT_EQ(Row(1, 1, 9), "#########");
  EXPECT_EQ(Row(1, 10, 40), std::string(31, ' '));
  EXPECT_EQ(Row(1, 41, 41), "#");
  EXPECT_EQ(m.AttrAt(40, 1) >> 4, 4);
}

TEST_F(MachineTest, TextColourAboveFifteenBlinksAndBackgroundUsesThreeBits) {
  // 15 + 128 is 0x8F, and background 1 adds 0x10, giving 0x9F. Background 12 keeps only its low
  // three bits, 4, so with colour 3 it gives 0x43.
  struct Case {
    int fg, bg;
    uint8_t attr;
  } cases[] = {{15, 1, 0x1F}, {15 + 128, 1, 0x9F}, {142, 0, 0x8E}, {3, 12, 0x43}, {0, 7, 0x70}};
  for (const Case& c : cases) {
    m.TextBackground(c.bg);
    m.TextColor(c.fg);
    EXPECT_EQ(m.TextAttr(), c.attr) << c.fg << "/" << c.bg;
  }
}

TEST_F(MachineTest, KeysArriveOnlyWhenTheProgramWaits) {
  be.Keys("ab").Ext(59);
  EXPECT_FALSE(m.KeyPressed());  // not waiting yet: nothing typed
  EXPECT_EQ(m.ReadKey(), 'a');
  EXPECT_EQ(m.ReadKey(), 'b');
  // An extended key takes two reads: 0 first, then its code.
  EXPECT_EQ(m.ReadKey(), 0);
  EXPECT_EQ(m.ReadKey(), 59);
  EXPECT_THROW(m.ReadKey(), ScriptExhausted);
}

TEST_F(MachineTest, MouseDriverCountsReleasesAndMickeysAndClearsThemWhenRead) {
  ASSERT_TRUE(m.MouseReset());
  be.Move(1, 1).Press(3, 2).Release(3, 2).Move(5, 4);
  int x, y;
  uint8_t b;
  for (int i = 0; i < 4; ++i) {
    m.Idle();
    m.MouseState(x, y, b);
  }
  // Cells become pixels counted from 0, eight to a cell each way: (5 - 1) * 8 = 32 and (4 - 1) * 8
  // = 24.
  EXPECT_EQ(x, 32);
  EXPECT_EQ(y, 24);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(m.MouseReleaseCount(0), 1);
  EXPECT_EQ(m.MouseReleaseCount(0), 0);
  EXPECT_EQ(m.MouseReleaseCount(1), 0);
  int dx, dy;
  m.MouseMotion(dx, dy);
  EXPECT_EQ(dx, 4 * 8);
  EXPECT_EQ(dy, 3 * 16);
  m.MouseMotion(dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
}

// A child started by a click reads the release itself: the button must not
// stay down for us, or every wait for its release would hang.
TEST_F(MachineTest, ButtonIsUpAfterAChildRan) {
  ASSERT_TRUE(m.MouseReset());
  be.Press(68, 24);
  m.Idle();
  int x, y;
  uint8_t b;
  m.MouseState(x, y, b);
  ASSERT_EQ(b, 1);
  ChildRequest req;
  req.program = "/bin/true";
  m.Exec(req);
  m.MouseState(x, y, b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(m.MouseReleaseCount(0), 0);  // no click of ours was finished
  // The next report decides again.
  be.Press(10, 5);
  m.Idle();
  m.MouseState(x, y, b);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(x, 72);
}

TEST_F(MachineTest, ReportsOutsideTheScreenAreIgnored) {
  ASSERT_TRUE(m.MouseReset());
  be.Press(81, 3).Press(10, 26).Press(10, 3);
  // One report is taken per Idle, so these two use up column 81 and row 26, each just past the 80
  // by 25 screen.
  m.Idle();
  m.Idle();
  int x, y;
  uint8_t b;
  m.MouseState(x, y, b);
  EXPECT_EQ(b, 0);
  m.Idle();
  m.MouseState(x, y, b);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(x, 72);
}

TEST_F(MachineTest, PressAndReleaseArrivingTogetherAreBothSeen) {
  ASSERT_TRUE(m.MouseReset());
  be.Press(4, 4).Release(4, 4);
  m.Idle();
  int x, y;
  uint8_t b;
  m.MouseState(x, y, b);
  EXPECT_EQ(b, 1);
  m.Idle();
  m.MouseState(x, y, b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(m.MouseReleaseCount(0), 1);
}

// A terminal that sends the press and the release of a quick click in one read.
struct BurstBackend : TestBackend {
  bool sent = false;
  void PollInput(std::vector<InputEvent>& out, bool idle) override {
    if (!sent) {
      sent = true;
      InputEvent press;
      press.kind = InputEvent::kMouse;
      press.col = 7;
      press.row = 3;
      press.buttons = 1;
      InputEvent release = press;
      release.buttons = 0;
      InputEvent key;
      key.byte = 'k';
      out.insert(out.end(), {press, release, key});
      return;
    }
    TestBackend::PollInput(out, idle);
  }
};

TEST(MachineBurstTest, AClickArrivingInOneReadIsSeenAsAPressThenARelease) {
  BurstBackend be;
  Machine m(be);
  ASSERT_TRUE(m.MouseReset());
  // The keyboard is looked at first, as the programs' wait loops do.
  EXPECT_TRUE(m.KeyPressed());
  int x, y;
  uint8_t b;
  m.MouseState(x, y, b);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(x, 48);
  // No Idle comes between the two calls: asking for the state again is what brings up the release,
  // so the press cannot be missed.
  m.MouseState(x, y, b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(m.MouseReleaseCount(0), 1);
  EXPECT_EQ(m.ReadKey(), 'k');
}

TEST_F(MachineTest, ReportsNobodyReadsDoNotPileUpOrHoldBackKeys) {
  ASSERT_TRUE(m.MouseReset());
  for (int i = 0; i < 500; ++i) be.Move(1 + i % 80, 5);
  be.Keys("z");
  // 500 moves and one key at one event a turn; MouseState is never called, yet the key must still
  // get through.
  for (int i = 0; i < 501; ++i) m.Idle();
  EXPECT_EQ(m.ReadKey(), 'z');
}

TEST_F(MachineTest, NoMouseWhenTheBackendHasNone) {
  be.mouse = false;
  EXPECT_FALSE(m.MouseReset());
  be.Press(4, 4);
  m.Idle();
  int x, y;
  uint8_t b;
  m.MouseState(x, y, b);
  EXPECT_EQ(b, 0);
}

TEST_F(MachineTest, LargestFreeBlockIsCappedAtWhatTheCallCanReport) {
  be.freeBytes = 95 * 1024;
  // A paragraph is 16 bytes, so each KiB gives 64. The 8 GiB below would be 2^29 paragraphs and is
  // cut to the 16-bit maximum.
  EXPECT_EQ(m.LargestFreeBlockParagraphs(), 95u * 64);
  be.freeBytes = 8ull << 30;
  EXPECT_EQ(m.LargestFreeBlockParagraphs(), 0xFFFFu);
}

}  // namespace
}  // namespace plat
