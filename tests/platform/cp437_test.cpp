#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace plat {
namespace {

TEST(Cp437, BoxAndBlockGlyphs) {
  struct Glyph {
    uint8_t byte;
    char32_t u;
  };
  const Glyph kGlyphs[] = {
      {0, U' '},   {1, U'☺'},   {31, U'▼'},  {65, U'A'},  {127, U'⌂'}, {128, U'Ç'},   {176, U'░'},
      {177, U'▒'}, {178, U'▓'}, {179, U'│'}, {184, U'╕'}, {190, U'╛'}, {196, U'─'},   {205, U'═'},
      {212, U'╘'}, {213, U'╒'}, {219, U'█'}, {225, U'ß'}, {254, U'■'}, {255, 0x00A0},
  };
  for (const Glyph& g : kGlyphs) {
    EXPECT_EQ(Cp437ToUnicode(g.byte), g.u) << int(g.byte);
  }
}

TEST(Cp437, GlyphsAreDistinctAndRoundTrip) {
  std::set<char32_t> seen;
  // Starts at 1 because bytes 0 and 32 both draw a space: including 0 would repeat a glyph, and
  // the space encodes back to 32, not 0.
  for (int c = 1; c < 256; ++c) {
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(c));
    EXPECT_TRUE(seen.insert(u).second) << "byte " << c << " repeats a glyph";
    uint8_t back = 0;
    ASSERT_TRUE(UnicodeToCp437(u, back)) << c;
    EXPECT_EQ(back, c);
  }
}

TEST(Cp437, UnknownAndLookAlikeCodePoints) {
  uint8_t c = 0;
  EXPECT_FALSE(UnicodeToCp437(U'€', c));
  EXPECT_FALSE(UnicodeToCp437(0x1F600, c));
  // Encoding is many to one: byte 225 decodes to U'ß', yet the look-alike Greek beta is accepted
  // for it too.
  ASSERT_TRUE(UnicodeToCp437(U'β', c));
  EXPECT_EQ(c, 225);
  ASSERT_TRUE(UnicodeToCp437(U' ', c));
  EXPECT_EQ(c, 32);
}

TEST(Cp437, AsciiStandInsFollowTheGlyphsShape) {
  // Every frame piece, single or double, is a line or a corner; blocks are #.
  struct Case {
    uint8_t byte;
    char ascii;
  } cases[] = {
      {'A', 'A'}, {0, ' '},   {255, ' '}, {179, '|'}, {186, '|'}, {196, '-'}, {205, '-'},
      {201, '+'}, {187, '+'}, {200, '+'}, {188, '+'}, {218, '+'}, {217, '+'}, {197, '+'},
      {176, '#'}, {219, '#'}, {223, '#'}, {254, '#'}, {16, '>'},  {17, '<'},  {24, '^'},
      {25, 'v'},  {250, '.'}, {1, '?'},   {128, '?'}, {225, '?'},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToAscii(c.byte), c.ascii) << int(c.byte);
}

}  // namespace
}  // namespace plat
