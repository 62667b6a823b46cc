/*
 * Checks the terminal output code from single colours up to whole screens. The first tests compare
 * colour indexes, pens and SGR strings with fixed tables. The screen tests run once per colour
 * mode: the writer turns a page into bytes, a small terminal model replays them, and the model's
 * cells are compared with the page. Writer and model both keep state between draws, so the tests
 * can also measure how little is sent for a change, and their sizes have to agree.
 */
#include "platform/terminal/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace plat {
namespace {

// ---------------------------------------------------------------- colours

TEST(TermColors, Palette256IsNearVgaAndDistinct) {
  // Colours are 0xRRGGBB in DOS order, where bit 0 is blue and bit 2 is red.
  const int vga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                       0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                       0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  std::set<int> used;
  for (int dos = 0; dos < 16; ++dos) {
    int i = Xterm256Index(dos);
    // Indexes 0 to 15 are ruled out because terminals let the user redefine them, while the values
    // above have the fixed formula used below.
    ASSERT_GE(i, 16);
    ASSERT_LE(i, 255);
    used.insert(i);
    // xterm's fixed palette: a 6x6x6 cube, then 24 greys.
    int rgb[3];
    if (i >= 232) {
      rgb[0] = rgb[1] = rgb[2] = 8 + 10 * (i - 232);
    } else {
      // Undoes 16 + 36r + 6g + b. Index 19 gives j = 3 and levels 0, 0, 3, so blue is 55 + 40 * 3
      // = 175, within 20 of the wanted 0xAA (170).
      int j = i - 16, level[3] = {j / 36, j / 6 % 6, j % 6};
      for (int k = 0; k < 3; ++k) rgb[k] = level[k] ? 55 + 40 * level[k] : 0;
    }
    for (int k = 0; k < 3; ++k) {
      int want = (vga[dos] >> (16 - 8 * k)) & 0xFF;
      EXPECT_LE(std::abs(rgb[k] - want), 20) << "colour " << dos << " channel " << k;
    }
  }
  EXPECT_EQ(used.size(), 16u);
}

TEST(TermColors, AnsiOrder) {
  // DOS and ANSI swap the red and blue bits, so bits 0 and 2 change places: 3 (011) becomes 6
  // (110). Bits 1 and 3 stay, which keeps 8 to 15 the bright half.
  const int kAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int dos = 0; dos < 16; ++dos) EXPECT_EQ(AnsiIndex(dos), kAnsi[dos]) << dos;
}

TEST(TermColors, PointerInvertsColours) {
  // Each expected value is the attribute with blink and intensity dropped and the other six bits
  // inverted: 0x4E becomes 0x46, and 0x46 ^ 0x77 is 0x31.
  const uint8_t kCases[][2] = {
      {0x07, 0x70}, {0x70, 0x07}, {0x1F, 0x60}, {0x8F, 0x70}, {0x4E, 0x31}};
  for (const auto& c : kCases) EXPECT_EQ(PointerAttr(c[0]), c[1]) << int(c[0]);
}

// ---------------------------------------------------------------- pens

struct PenCase {
  uint8_t attr;
  bool bold, blink, underline, reverse, blank;
};

TEST(TermPen, MonochromeLikeTheMonoAdapter) {
  // Black on black stays blank even with intensity or blink set (0x08, 0x80, 0x88). Foreground 1
  // underlines, 0x70 reverses, and a colour pair such as 0x1E keeps only its intensity, as bold.
  const PenCase kCases[] = {
      {0x07, 0, 0, 0, 0, 0}, {0x0F, 1, 0, 0, 0, 0}, {0x70, 0, 0, 0, 1, 0}, {0x78, 1, 0, 0, 1, 0},
      {0x01, 0, 0, 1, 0, 0}, {0x09, 1, 0, 1, 0, 0}, {0x87, 0, 1, 0, 0, 0}, {0x00, 0, 0, 0, 0, 1},
      {0x08, 0, 0, 0, 0, 1}, {0x80, 0, 0, 0, 0, 1}, {0x88, 0, 0, 0, 0, 1}, {0x1E, 1, 0, 0, 0, 0},
  };
  for (const PenCase& c : kCases) {
    Pen p = PenFor(c.attr, ColorMode::kMono);
    // With no colour chosen, -1 stands in both fields and the attribute shows through the flags
    // alone.
    EXPECT_EQ(p.fg, -1);
    EXPECT_EQ(p.bg, -1);
    EXPECT_EQ(p.bold, c.bold) << int(c.attr);
    EXPECT_EQ(p.blink, c.blink) << int(c.attr);
    EXPECT_EQ(p.underline, c.underline) << int(c.attr);
    EXPECT_EQ(p.reverse, c.reverse) << int(c.attr);
    EXPECT_EQ(p.blank, c.blank) << int(c.attr);
  }
}

TEST(TermPen, EightColoursUseBoldForBright) {
  // 0x9E splits into blink (bit 7), background 1 and foreground 14. Eight colours cannot express
  // 14, so it becomes 6 plus bold; sixteen colours take 14 directly and need no bold.
  Pen p = PenFor(0x9E, ColorMode::k8);  // blinking yellow on blue
  EXPECT_EQ(p.fg, AnsiIndex(6));
  EXPECT_EQ(p.bg, AnsiIndex(1));
  EXPECT_TRUE(p.bold);
  EXPECT_TRUE(p.blink);
  Pen q = PenFor(0x9E, ColorMode::k16);
  EXPECT_EQ(q.fg, AnsiIndex(14));
  EXPECT_FALSE(q.bold);
}

TEST(TermPen, SgrSendsOnlyTheChange) {
  Pen a = PenFor(0x1F, ColorMode::k16), b = PenFor(0x1E, ColorMode::k16);
  Pen bold = PenFor(0x0F, ColorMode::k8), plain = PenFor(0x07, ColorMode::k8);
  struct {
    // Null means that the terminal's present rendition is unknown, so the sequence has to begin
    // with a reset.
    const Pen* from;
    Pen to;
    ColorMode mode;
    const char* sgr;
  } kCases[] = {
      {nullptr, a, ColorMode::k16, "\x1b[0;97;44m"}, {&a, a, ColorMode::k16, ""},
      {&a, b, ColorMode::k16, "\x1b[93m"},           {&bold, plain, ColorMode::k8, "\x1b[0;37;40m"},
      {&plain, bold, ColorMode::k8, "\x1b[1m"},
  };
  // For 0x1F, foreground 15 is ANSI 7 plus bright, hence 97, and background 1 is ANSI 4, hence 44.
  // Losing bold goes through a reset, which also wipes the colours, so 37 and 40 are sent again.
  for (const auto& c : kCases) {
    std::string out;
    AppendSgr(out, c.from, c.to, c.mode);
    EXPECT_EQ(out, c.sgr);
  }
}

// ---------------------------------------------------------------- the writer

// Just enough of a terminal to replay what the writer sends.
struct Vt {
  struct Cell {
    char32_t ch = ' ';
    Pen pen;
  };
  // Row and column count from 0 here, while cursor sequences count from 1.
  int cols, rows, row = 0, col = 0;
  // Once set, clears stays set; a test that wants to see a new clear has to start with a new Vt.
  bool cursorVisible = true, clears = false;
  Pen pen;
  std::vector<Cell> cells;

  Vt(int c, int r) : cols(c), rows(r), cells(c * r) {}

  // Applies the codes in order to the current pen. Codes not listed are ignored, so bold,
  // underline, blink and reverse go off only through 0.
  void Sgr(const std::vector<int>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      int v = p[i];
      if (v == 0) pen = Pen{};
      if (v == 1) pen.bold = true;
      if (v == 4) pen.underline = true;
      if (v == 5) pen.blink = true;
      if (v == 7) pen.reverse = true;
      if (v >= 30 && v <= 37) pen.fg = int16_t(v - 30);
      if (v >= 90 && v <= 97) pen.fg = int16_t(v - 90 + 8);
      if (v >= 40 && v <= 47) pen.bg = int16_t(v - 40);
      if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        (v == 38 ? pen.fg : pen.bg) = int16_t(p[i + 2]);
        // Skips the 5 and the colour number, which would otherwise be read as codes themselves: in
        // 38;5;4 they would turn on blink and underline.
        i += 2;
      }
    }
  }

  // Consumes either one escape sequence or one UTF-8 character per round. A failed ASSERT leaves
  // only this function, so the calling test goes on with a partly replayed screen.
  void Run(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
      auto b = static_cast<uint8_t>(s[i]);
      if (b == 0x1B) {
        ASSERT_LT(i + 1, s.size());
        ASSERT_EQ(s[i + 1], '[');
        std::size_t j = i + 2;
        bool priv = s[j] == '?';
        if (priv) ++j;
        std::vector<int> p;
        std::string num;
        while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) {
          if (s[j] == ';') {
            p.push_back(num.empty() ? 0 : std::stoi(num));
            num.clear();
          } else {
            num += s[j];
          }
          ++j;
        }
        // The last parameter has no semicolon after it and is stored here. With neither digits nor
        // semicolons the list stays empty, and each command applies its own default.
        if (!num.empty() || !p.empty()) p.push_back(num.empty() ? 0 : std::stoi(num));
        char f = s[j];
        if (priv && p == std::vector<int>{25}) cursorVisible = f == 'h';
        if (!priv && f == 'H') {
          // A missing or zero parameter counts as 1. "5;10H" lands on row 4, column 9.
          row = (p.size() > 0 && p[0] ? p[0] : 1) - 1;
          col = (p.size() > 1 && p[1] ? p[1] : 1) - 1;
        }
        if (!priv && f == 'C') col += p.empty() ? 1 : p[0];
        if (!priv && f == 'D') col -= p.empty() ? 1 : p[0];
        if (!priv && f == 'J') {
          clears = true;
          // Cleared cells take the current pen, so clearing before resetting a stale rendition
          // would show up in the comparison.
          for (Cell& c : cells) c = Cell{' ', pen};
        }
        if (!priv && f == 'm') Sgr(p.empty() ? std::vector<int>{0} : p);
        i = j + 1;
        continue;
      }
      char32_t u = b;
      // Handles sequences of up to three bytes. E2 95 90 yields 2, then 0x95, then 0x2550, the
      // double horizontal line.
      int extra = b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
      if (extra) u = b & (extra == 2 ? 0x0F : 0x1F);
      for (int k = 1; k <= extra; ++k) u = (u << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
      i += 1 + extra;
      // Wrapping waits for the next character, so filling the last column of the last row does not
      // run off the screen.
      if (col >= cols) {
        col = 0;
        ++row;
      }
      ASSERT_LT(row, rows);
      cells[row * cols + col] = Cell{u, pen};
      ++col;
    }
  }

  // Whether the top-left 80x25 shows `page` as the writer renders it.
  void ExpectShows(const uint8_t* page, ColorMode mode, int pointer = -1) {
    for (int i = 0; i < kCols * kRows; ++i) {
      uint8_t ch = page[2 * i], attr = page[2 * i + 1];
      if (i == pointer) attr = PointerAttr(attr);
      Pen want = PenFor(attr, mode);
      // The model never sets `blank`, so a blank pen is expected as a space with the flag cleared.
      if (want.blank) ch = ' ';
      want.blank = false;
      // The page is 80 cells wide but the screen may be wider: on 100 columns, page cell 80 is
      // screen cell 100.
      const Cell& got = cells[(i / kCols) * cols + i % kCols];
      ASSERT_EQ(got.ch, Cp437ToUnicode(ch)) << "cell " << i;
      // In colour a blank shows its background only.
      if (mode != ColorMode::kMono && (ch == ' ' || ch == 0 || ch == 255)) {
        // Foreground, bold and blink are not compared, since the writer may leave them as they
        // were for a blank.
        ASSERT_EQ(got.pen.bg, want.bg) << "cell " << i << " attr " << int(attr);
        ASSERT_FALSE(got.pen.reverse || got.pen.underline) << "cell " << i;
        continue;
      }
      ASSERT_TRUE(got.pen == want) << "cell " << i << " attr " << int(attr);
    }
  }
};

struct Page {
  uint8_t b[kPageBytes];
  explicit Page(uint32_t seed) {
    for (int i = 0; i < kPageBytes; ++i) {
      // Unsigned arithmetic wraps by definition, so a seed gives the same page on every run.
      // Characters and attributes are both arbitrary bytes.
      seed = seed * 1103515245u + 12345u;
      b[i] = static_cast<uint8_t>(seed >> 16);
    }
  }
  // Columns and rows count from 1, so (80, 25) is the last cell.
  void Set(int col, int row, uint8_t ch, uint8_t attr) {
    b[Machine::Offset(col, row)] = ch;
    b[Machine::Offset(col, row) + 1] = attr;
  }
};

class TermScreen : public testing::TestWithParam<ColorMode> {
 protected:
  // The screen is larger than the page, so a mix-up of the two widths shows as misplaced cells.
  TermScreen() : vt(100, 30) {
    w.mode = GetParam();
    w.SetSize(100, 30);
  }
  // Replays the bytes into vt, which thus accumulates all draws as a real terminal would, and
  // returns them so that a test can judge their amount.
  std::string Draw(const uint8_t* page, const CursorState& c = CursorState{}) {
    std::string out;
    w.Draw(page, c, out);
    vt.Run(out);
    return out;
  }
  ScreenWriter w;
  Vt vt;
};

TEST_P(TermScreen, RepaintsOnlyWhatChanged) {
  Page page(7);
  Draw(page.b);
  vt.ExpectShows(page.b, GetParam());
  EXPECT_EQ(Draw(page.b), "");
  page.Set(80, 25, 0xCD, 0x1F);
  page.Set(1, 3, 'x', 0x70);
  page.Set(2, 3, 'y', 0x07);
  std::string out = Draw(page.b);
  vt.ExpectShows(page.b, GetParam());
  EXPECT_LT(out.size(), 100u);
}

// Only what can be seen is sent: a blank whose text colour alone changes costs
// nothing in colour; in monochrome the attribute can show (underline, reverse).
TEST_P(TermScreen, BlanksSendOnlyTheirBackground) {
  Page page(9);
  for (int c = 1; c <= 80; ++c) page.Set(c, 5, ' ', 0x17);
  Draw(page.b);
  for (int c = 1; c <= 80; ++c) page.Set(c, 5, ' ', 0x1E);
  std::string out = Draw(page.b);
  vt.ExpectShows(page.b, GetParam());
  if (GetParam() == ColorMode::kMono)
    EXPECT_FALSE(out.empty());
  else
    EXPECT_EQ(out, "");
  // From 0x1E to 0x4E the background goes from 1 to 4, which a blank does show in colour.
  for (int c = 1; c <= 80; ++c) page.Set(c, 5, ' ', 0x4E);
  out = Draw(page.b);
  vt.ExpectShows(page.b, GetParam());
  EXPECT_FALSE(out.empty());
}

TEST_P(TermScreen, CursorAndPointer) {
  Page page(3);
  CursorState c;
  c.visible = true;
  c.col = 10;
  c.row = 5;
  Draw(page.b, c);
  EXPECT_TRUE(vt.cursorVisible);
  EXPECT_EQ(vt.row, 4);
  EXPECT_EQ(vt.col, 9);
  EXPECT_EQ(Draw(page.b, c), "");

  c.visible = false;
  c.pointerCol = 40;
  c.pointerRow = 12;
  Draw(page.b, c);
  EXPECT_FALSE(vt.cursorVisible);
  // Column 40, row 12 counted from 1 is cell 11 * 80 + 39 counted from 0.
  vt.ExpectShows(page.b, GetParam(), 11 * kCols + 39);
  // Moving the pointer must restore the old cell as well as invert the new one; ExpectShows would
  // catch a trail.
  c.pointerCol = 41;
  std::string moved = Draw(page.b, c);
  vt.ExpectShows(page.b, GetParam(), 11 * kCols + 40);
  EXPECT_LT(moved.size(), 80u);  // two cells
}

TEST_P(TermScreen, TooSmallThenEnlarged) {
  Page page(5);
  Draw(page.b);
  w.SetSize(70, 20);
  std::string out = Draw(page.b);
  EXPECT_NE(out.find("at least 80 x 25 (now 70 x 20)"), std::string::npos);
  EXPECT_EQ(Draw(page.b), "");
  w.SetSize(kCols, kRows);
  // The model must get the new size before the next draw, because it places cells by its own
  // width. Being new, it also proves that the clear comes from that draw.
  vt = Vt(kCols, kRows);
  Draw(page.b);
  EXPECT_TRUE(vt.clears);
  vt.ExpectShows(page.b, GetParam());
}

TEST_P(TermScreen, ForgetResendsEveryCell) {
  Page page(9);
  Draw(page.b);
  for (bool clear : {false, true}) {
    w.Forget(clear);
    // An empty model makes a cell that was wrongly taken as already shown appear as a mismatch.
    vt = Vt(100, 30);
    vt.Run("\x1b[31m");  // whatever rendition the screen was left in
    std::string out = Draw(page.b);
    EXPECT_EQ(vt.clears, clear);
    vt.ExpectShows(page.b, GetParam());
  }
}

TEST_P(TermScreen, AssumedPageIsNotResent) {
  // Equal seeds give equal pages, so the one Set below is the only difference.
  Page before(11), after(11);
  after.Set(5, 6, 'Q', 0x4E);
  w.Assume(before.b);
  Draw(after.b);
  int drawn = 0;
  // The model never received the assumed page, so a character other than a space here was sent by
  // this draw.
  for (const Vt::Cell& c : vt.cells) drawn += c.ch != ' ';
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(vt.cells[5 * 100 + 4].ch, U'Q');
  EXPECT_FALSE(vt.clears);
}

std::string ModeName(const testing::TestParamInfo<ColorMode>& i) {
  // Indexed by the enum's value, so the order has to follow ColorMode. The names become part of
  // the test names, where only letters, digits and underscores are allowed.
  static const char* const kNames[] = {"Mono", "Eight", "Sixteen", "Palette256"};
  return kNames[static_cast<int>(i.param)];
}

INSTANTIATE_TEST_SUITE_P(Term, TermScreen,
                         testing::Values(ColorMode::kMono, ColorMode::k8, ColorMode::k16,
                                         ColorMode::k256),
                         ModeName);

TEST(TermScreenAscii, FallbackGlyphsForNonUtf8Terminals) {
  ScreenWriter w;
  w.utf8 = false;
  w.mode = ColorMode::k16;
  uint8_t page[kPageBytes] = {};
  const uint8_t line[] = {0xC9, 0xCD, 0xBB, 0xBA, 0xB0, 'A', 0x82};
  for (std::size_t i = 0; i < sizeof line; ++i) {
    page[2 * i] = line[i];
    page[2 * i + 1] = 0x07;
  }
  std::string out;
  w.Draw(page, CursorState{}, out);
  for (char c : out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  // The seven glyphs share one attribute and must come out as one run, with no sequence between
  // them.
  EXPECT_NE(out.find("+-+|#A?"), std::string::npos);
}

}  // namespace
}  // namespace plat
