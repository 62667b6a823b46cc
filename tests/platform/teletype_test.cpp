/*
 * Feeds console bytes to a Teletype and checks the page it draws on, its cursor and its bell flag.
 * Screen pairs a page with a Teletype: Put sends bytes through it and Row reads cells back as
 * text. The cursor and any unfinished sequence live in the Teletype, so they carry over from one
 * Put to the next.
 */
#include "platform/teletype.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/machine.h"
#include "platform/test/test_backend.h"

namespace plat {
namespace {

struct Screen {
  uint8_t page[kPageBytes];
  Teletype tty;
  Screen() {
    // A cell is a character byte followed by its colour byte. The dots show which cells stayed
    // untouched.
    for (int i = 0; i < kPageBytes; i += 2) {
      page[i] = '.';
      page[i + 1] = 0x0B;
    }
  }
  std::string Row(int row, int from, int to) { return RowText(page, row, from, to); }
  void Put(std::string_view s) { tty.Write(page, s.data(), s.size()); }
};

struct TeletypeTest : ::testing::Test, Screen {};

// Output lands at the cursor; control characters move it as a console does.
TEST_F(TeletypeTest, ControlCharactersMoveTheCursor) {
  // Column counts cells, not bytes: the two bytes of the accented letter become the single cell
  // 0x82, so four letters end at column 5.
  struct Case {
    const char* bytes;
    int row;
    const char* text;  // row contents from column 1
    int col, endRow;
  } cases[] = {
      {"abc", 3, "abc.", 4, 3},
      {"abc\r\ndef", 4, "def.", 4, 4},
      {"abc\ndef", 4, "...def.", 7, 4},  // a line feed alone keeps the column
      {"abc\rX", 3, "Xbc.", 2, 3},
      {"ab\bX", 3, "aX..", 3, 3},
      {"\tX", 3, "        X.", 10, 3},
      {"a\x1b[1;31mb\x1b[0mc", 3, "abc.", 4, 3},  // colour and moves are dropped
      {"a\x1b]0;title\x07" "b", 3, "ab.", 3, 3},
      {"caf\xC3\xA9", 3, "caf\x82.", 5, 3},
      {"\xE2\x94\x80", 3, "\xC4.", 2, 3},
      {"\xF0\x9F\x98\x80", 3, "?.", 2, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(k.bytes)));
    Screen t;
    t.tty.row = 3;
    t.tty.col = 1;
    t.Put(k.bytes);
    EXPECT_EQ(t.Row(k.row, 1, static_cast<int>(std::strlen(k.text))), k.text);
    EXPECT_EQ(t.tty.col, k.col);
    EXPECT_EQ(t.tty.row, k.endRow);
    EXPECT_EQ(t.page[Machine::Offset(1, k.row) + 1], 0x0B);  // colours kept
  }
}

TEST_F(TeletypeTest, WrapsAtTheRightEdgeAndScrollsTheWholeScreen) {
  // A row is 160 bytes, so row 1 is all 'a', row 2 all 'b', and one scroll puts 'b' at the top.
  for (int i = 0; i < kPageBytes; i += 2) page[i] = 'a' + (i / 160) % 26;
  tty.row = 25;
  tty.col = 79;
  page[Machine::Offset(79, 25) + 1] = 0x1E;
  Put("XYZ");
  EXPECT_EQ(Row(24, 79, 80), "XY");
  EXPECT_EQ(Row(25, 1, 3), "Z  ");
  EXPECT_EQ(Row(1, 1, 1), "b");  // row 1 scrolled away
  EXPECT_EQ(tty.row, 25);
  EXPECT_EQ(tty.col, 2);
  // The new bottom row does not take the 0x1E set where the output began.
  EXPECT_EQ(page[Machine::Offset(40, 25) + 1], 0x0B);
}

TEST_F(TeletypeTest, SequencesSplitAcrossWritesAreFollowed) {
  tty.row = 1;
  tty.col = 1;
  Put("a\x1b[");
  Put("31");
  Put("mb\xC3");
  Put("\xA9!");
  EXPECT_EQ(Row(1, 1, 5), "ab\x82!.");
}

TEST_F(TeletypeTest, BellIsNoted) {
  Put("x\ay");
  EXPECT_TRUE(tty.rang);
  // The bell takes no cell: only x and y advance the cursor.
  EXPECT_EQ(tty.col, 3);
}

}  // namespace
}  // namespace plat
