/*
 * Turns text pages of character and attribute pairs into ANSI output appended to the caller's
 * string. Attributes become pens through colour tables built at compile time, and only the
 * difference between two pens is sent. Draw checks the window size, hides the cursor or clears if
 * needed, sends the changed cells and places the cursor last. These steps share a model of the
 * terminal: its cells, pen and cursor. The model holds only while the output arrives whole and in
 * order and nothing else writes there; otherwise Forget or Assume must come before the next Draw.
 */
#include "platform/terminal/screenwriter.h"

#include <array>
#include <climits>
#include <cstring>

#include "platform/cp437.h"
#include "platform/utf8.h"

namespace plat {

// ---------------------------------------------------------------- colours

namespace {

constexpr uint8_t kVga[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// Entries 16..231 form a 6 x 6 x 6 colour cube, 232..255 a grey ramp. For 124, j is 108 and the
// levels are 3, 0, 0, which gives RGB 175, 0, 0.
constexpr void PaletteRgb(int i, int rgb[3]) {
  if (i >= 232) {
    rgb[0] = rgb[1] = rgb[2] = 8 + 10 * (i - 232);
    return;
  }
  int j = i - 16;
  int levels[3] = {j / 36, (j / 6) % 6, j % 6};
  for (int k = 0; k < 3; ++k) rgb[k] = levels[k] ? 55 + 40 * levels[k] : 0;
}

// The smallest squared RGB distance wins, the lowest index on a tie. Dark grey 85, 85, 85 lands on
// 240, whose 88, 88, 88 is only 27 away.
constexpr int Nearest256(int dos) {
  const uint8_t* want = kVga[dos];
  int best = 16;
  long bestDistance = LONG_MAX;
  for (int i = 16; i < 256; ++i) {
    int rgb[3] = {};
    PaletteRgb(i, rgb);
    long d = 0;
    for (int k = 0; k < 3; ++k) d += long(rgb[k] - want[k]) * (rgb[k] - want[k]);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

constexpr auto k256 = [] {
  std::array<int16_t, 16> a{};
  for (int dos = 0; dos < 16; ++dos) a[dos] = static_cast<int16_t>(Nearest256(dos));
  return a;
}();

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

}  // namespace

int Xterm256Index(int dos) {
  return k256[dos & 15];
}

// Bright red, DOS 12 = 8 + 4, becomes 8 + 1 = 9.
int AnsiIndex(int dos) {
  // DOS numbers its colour bits blue, green, red; ANSI red, green, blue.
  return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2) | (dos & 8);
}

// White on blue, 1Fh, becomes 60h: blink and bright are masked off before the colour bits flip.
uint8_t PointerAttr(uint8_t attr) {
  // The driver's default text pointer: screen mask 77FFh, cursor mask 7700h.
  return static_cast<uint8_t>((attr & 0x77) ^ 0x77);
}

Pen PenFor(uint8_t attr, ColorMode mode) {
  Pen p;
  int fg = attr & 15, bg = (attr >> 4) & 7;
  p.blink = (attr & 0x80) != 0;
  switch (mode) {
    case ColorMode::k256:
      p.fg = static_cast<int16_t>(Xterm256Index(fg));
      p.bg = static_cast<int16_t>(Xterm256Index(bg));
      break;
    case ColorMode::k16:
      p.fg = static_cast<int16_t>(AnsiIndex(fg));
      p.bg = static_cast<int16_t>(AnsiIndex(bg));
      break;
    case ColorMode::k8:
      p.fg = static_cast<int16_t>(AnsiIndex(fg & 7));
      p.bg = static_cast<int16_t>(AnsiIndex(bg));
      p.bold = (fg & 8) != 0;
      break;
    case ColorMode::kMono:
      // As a monochrome adapter shows colour attributes.
      if ((attr & 0x77) == 0) {
        // Drops the blink set above. The mask 77h ignores blink and bright, so 08h, 80h and 88h
        // are blank as well as 00h.
        p = Pen{};
        p.blank = true;
        return p;
      }
      p.bold = (fg & 8) != 0;
      if ((fg & 7) == 0) {
        p.reverse = true;
      } else if ((fg & 7) == 1) {
        p.underline = true;
      }
      break;
  }
  return p;
}

void AppendSgr(std::string& out, const Pen* from, const Pen& to, ColorMode mode) {
  std::string params;
  auto add = [&params](int n) {
    if (!params.empty()) params += ';';
    AppendNumber(params, n);
  };
  // Attributes are only ever switched off by a full reset, which also loses the colours. The base
  // then becomes a default pen, so everything still wanted is sent again: in k8, bold 37 to plain
  // 37 gives 0;37.
  bool reset = !from || (from->bold && !to.bold) || (from->blink && !to.blink) ||
               (from->underline && !to.underline) || (from->reverse && !to.reverse) ||
               (from->fg >= 0 && to.fg < 0) || (from->bg >= 0 && to.bg < 0);
  Pen base = reset ? Pen{} : *from;
  if (reset) add(0);
  if (to.bold && !base.bold) add(1);
  if (to.underline && !base.underline) add(4);
  if (to.blink && !base.blink) add(5);
  if (to.reverse && !base.reverse) add(7);
  if (to.fg >= 0 && to.fg != base.fg) {
    if (mode == ColorMode::k256) {
      add(38), add(5), add(to.fg);
    } else {
      add(to.fg < 8 ? 30 + to.fg : 90 + to.fg - 8);
    }
  }
  if (to.bg >= 0 && to.bg != base.bg) {
    if (mode == ColorMode::k256) {
      add(48), add(5), add(to.bg);
    } else {
      add(to.bg < 8 ? 40 + to.bg : 100 + to.bg - 8);
    }
  }
  // Pens can differ in nothing but blank. An empty parameter list would still be a reset to the
  // terminal, while the model kept the old pen.
  if (params.empty()) return;
  out += "\x1b[";
  out += params;
  out += 'm';
}

// ---------------------------------------------------------------- drawing

void ScreenWriter::SetSize(int cols, int rows) {
  if (cols == cols_ && rows == rows_) return;
  cols_ = cols;
  rows_ = rows;
  tooSmallShown_ = false;
  Forget(true);  // the terminal may have rewrapped what was there
}

void ScreenWriter::Forget(bool clear) {
  valid_ = false;
  // A pending clear survives a later Forget(false) until Draw carries it out or Assume cancels it.
  clear_ = clear_ || clear;
  penKnown_ = false;
  row_ = col_ = -1;
  cursorShown_ = -1;
}

void ScreenWriter::Assume(const uint8_t* page) {
  Forget(false);
  std::memcpy(shown_, page, kPageBytes);
  valid_ = true;
  // A clear still pending would erase the very page taken as shown.
  clear_ = false;
}

// Relative moves need a known column on the same row; a count of 1 is left out as the default.
// Column 4 to 7 sends ESC [ 3 C.
void ScreenWriter::MoveTo(int row, int col, std::string& out) {
  if (row == row_ && col == col_) return;
  out += "\x1b[";
  if (row == row_ && col_ >= 0 && col > col_) {
    if (col - col_ > 1) AppendNumber(out, col - col_);
    out += 'C';
  } else if (row == row_ && col_ >= 0 && col < col_) {
    if (col_ - col > 1) AppendNumber(out, col_ - col);
    out += 'D';
  } else {
    AppendNumber(out, row + 1);
    if (col > 0) {
      out += ';';
      AppendNumber(out, col + 1);
    }
    out += 'H';
  }
  row_ = row;
  col_ = col;
}

void ScreenWriter::SetPen(const Pen& pen, std::string& out) {
  if (penKnown_ && pen == pen_) return;
  AppendSgr(out, penKnown_ ? &pen_ : nullptr, pen, mode);
  pen_ = pen;
  penKnown_ = true;
}

void ScreenWriter::DrawTooSmall(std::string& out) {
  std::string msg = "Please enlarge this window to at least 80 x 25 (now " + std::to_string(cols_) +
                    " x " + std::to_string(rows_) + ")";
  if (cols_ > 0 && msg.size() > static_cast<std::size_t>(cols_)) msg.resize(cols_);
  out += "\x1b[0m\x1b[H\x1b[2J\x1b[?25l";
  pen_ = Pen{};
  penKnown_ = true;
  cursorShown_ = 0;
  row_ = col_ = -1;
  int col = (cols_ - static_cast<int>(msg.size())) / 2;
  MoveTo(rows_ > 1 ? (rows_ - 1) / 2 : 0, col > 0 ? col : 0, out);
  out += msg;
  col_ = -1;
  valid_ = false;
  tooSmallShown_ = true;
}

// Sends the cells that differ from what the terminal shows.
void ScreenWriter::DrawCells(const uint8_t* page, int pointer, std::string& out) {
  // The inverted attribute is what gets stored in shown_, so when the pointer moves, the cell it
  // left and the cell it enters both differ and are sent.
  for (int i = 0; i < kCols * kRows; ++i) {
    uint8_t ch = page[2 * i];
    uint8_t attr = page[2 * i + 1];
    if (i == pointer) attr = PointerAttr(attr);
    // In colour a blank shows only its background: its text colour is free.
    const bool blank = mode != ColorMode::kMono && (ch == ' ' || ch == 0 || ch == 255);
    const bool sameBg = ((shown_[2 * i + 1] ^ attr) & 0x70) == 0;
    const bool wasBlank = shown_[2 * i] == ' ' || shown_[2 * i] == 0 || shown_[2 * i] == 255;
    if (valid_ && shown_[2 * i] == ch && shown_[2 * i + 1] == attr) continue;
    // shown_ keeps its old entry here, which still describes what the terminal was sent.
    if (valid_ && blank && wasBlank && sameBg) continue;
    shown_[2 * i] = ch;
    shown_[2 * i + 1] = attr;
    Pen pen = PenFor(attr, mode);
    if (pen.blank) ch = ' ';
    // Borrowing the current pen's text colour saves a colour change: a grey space after green text
    // on the same black background costs one byte. Underline and reverse would show on a blank, so
    // they rule this out.
    if (blank && penKnown_ && !pen_.underline && !pen_.reverse) {
      const int16_t bg = pen.bg;
      pen = pen_;
      pen.bg = bg;
    }
    MoveTo(i / kCols, i % kCols, out);
    SetPen(pen, out);
    if (utf8) {
      AppendUtf8(out, Cp437ToUnicode(ch));
    } else {
      out += Cp437ToAscii(ch);
    }
    // At the right margin terminals disagree on where the cursor is.
    col_ = col_ + 1 < cols_ ? col_ + 1 : -1;
  }
}

void ScreenWriter::Draw(const uint8_t* page, const CursorState& cursor, std::string& out) {
  if (cols_ < kCols || rows_ < kRows) {
    if (!tooSmallShown_) DrawTooSmall(out);
    return;
  }
  if (tooSmallShown_) {
    tooSmallShown_ = false;
    Forget(true);
  }
  bool showCursor = cursor.visible && cursor.col >= 1 && cursor.col <= kCols && cursor.row >= 1 &&
                    cursor.row <= kRows;
  if (!showCursor && cursorShown_ != 0) {
    out += "\x1b[?25l";
    cursorShown_ = 0;
  }
  // The reset comes first because many terminals fill erased cells with the current background.
  // Erasing also makes shown_ stale, hence valid_ = false.
  if (clear_) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    pen_ = Pen{};
    penKnown_ = true;
    row_ = col_ = 0;
    clear_ = false;
    valid_ = false;
  }
  int pointer = -1;
  if (cursor.pointerCol >= 1 && cursor.pointerCol <= kCols && cursor.pointerRow >= 1 &&
      cursor.pointerRow <= kRows) {
    pointer = (cursor.pointerRow - 1) * kCols + cursor.pointerCol - 1;
  }
  DrawCells(page, pointer, out);
  valid_ = true;
  // Sending cells moves the terminal's cursor, so it is placed afterwards.
  if (showCursor) {
    MoveTo(cursor.row - 1, cursor.col - 1, out);
    if (cursorShown_ != 1) {
      out += "\x1b[?25h";
      cursorShown_ = 1;
    }
  }
}

}  // namespace plat
