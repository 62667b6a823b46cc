// Rectangles of a text page as the screen shows them, so a test compares a
// box, a menu or a bar with a multi-line literal instead of cell by cell.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/utf8.h"

namespace testing_rig {

// Rows row..row+rows-1 and columns col..col+cols-1 (1-based) of an 80 x 25
// page, one line a row joined by '\n', every byte as the glyph the terminal
// shows for it (UTF-8). Spaces at the end of a line are left off (the width
// is fixed, so nothing is lost) and a literal needs none. Byte 0, blank on
// the screen, shows as ␀ so a cell never written stands out.
inline std::string PageRect(const uint8_t* page, int row, int col, int rows, int cols) {
  std::string out;
  for (int r = row; r < row + rows; ++r) {
    if (r > row) out += '\n';
    for (int c = col; c < col + cols; ++c) {
      uint8_t ch = page[((r - 1) * 80 + (c - 1)) * 2];
      plat::AppendUtf8(out, ch == 0 ? U'\u2400' : plat::Cp437ToUnicode(ch));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

// A colour and the letter that stands for it in AttrRect.
struct Ink {
  char key;
  uint8_t attr;
};

// The attributes of the same rectangle, one legend letter a cell. A colour
// missing from the legend shows as '?' and is listed after the rectangle
// (hex, where first seen), so a failure says what was there.
inline std::string AttrRect(const uint8_t* page, int row, int col, int rows, int cols,
                            std::initializer_list<Ink> legend) {
  std::string out, unlisted;
  for (int r = row; r < row + rows; ++r) {
    if (r > row) out += '\n';
    for (int c = col; c < col + cols; ++c) {
      uint8_t a = page[((r - 1) * 80 + (c - 1)) * 2 + 1];
      char key = '?';
      for (const Ink& ink : legend)
        if (ink.attr == a) key = ink.key;
      if (key == '?') {
        char hex[32];
        std::snprintf(hex, sizeof hex, " %02X", a);
        if (unlisted.find(hex) == std::string::npos) {
          unlisted += hex;
          std::snprintf(hex, sizeof hex, "@%d,%d", r, c);
          unlisted += hex;
        }
      }
      out += key;
    }
  }
  return unlisted.empty() ? out : out + "\nnot in the legend (attr@row,col):" + unlisted;
}

// A multi-line raw literal written from the line after its opening R"(:
// drops that first line break.
inline std::string Lines(std::string_view text) {
  if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  return std::string(text);
}

}  // namespace testing_rig
