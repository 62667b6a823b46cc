// The ANSI screen writer: attribute bytes as terminal renditions, and text
// pages drawn by sending only the cells that changed.
#pragma once
#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace plat {

// How many colours the terminal can show.
enum class ColorMode : uint8_t { kMono, k8, k16, k256 };

// The fixed 256-colour palette entry (16..255) nearest to a DOS colour 0..15;
// entries 0..15 follow the user's theme, so they are not used.
int Xterm256Index(int dos);
// The ANSI colour (0..7, +8 for bright) of a DOS colour 0..15.
int AnsiIndex(int dos);
// The mouse driver's text pointer: the cell with its colours inverted.
uint8_t PointerAttr(uint8_t attr);

// The terminal rendition of an attribute byte.
struct Pen {
  int16_t fg = -1, bg = -1;  // colour numbers of the mode; -1 the terminal's own
  bool bold = false, blink = false, underline = false, reverse = false;
  bool blank = false;  // monochrome attributes that show nothing
  bool operator==(const Pen&) const = default;
};
Pen PenFor(uint8_t attr, ColorMode mode);
// Appends the SGR sequence that turns `from` (nullptr: unknown) into `to`.
void AppendSgr(std::string& out, const Pen* from, const Pen& to, ColorMode mode);

// Draws text pages at the top-left of an ANSI terminal, sending only the cells
// that changed since the last page.
class ScreenWriter {
 public:
  ColorMode mode = ColorMode::k256;
  bool utf8 = true;

  void SetSize(int cols, int rows);
  // The screen content is unknown: the next Draw sends every cell.
  void Forget(bool clear);
  // The screen already shows `page`, with unknown cursor and rendition.
  void Assume(const uint8_t* page);
  void Draw(const uint8_t* page, const CursorState& cursor, std::string& out);

 private:
  void MoveTo(int row, int col, std::string& out);
  void SetPen(const Pen& pen, std::string& out);
  void DrawTooSmall(std::string& out);
  void DrawCells(const uint8_t* page, int pointer, std::string& out);

  int cols_ = kCols, rows_ = kRows;
  uint8_t shown_[kPageBytes] = {};
  bool valid_ = false, clear_ = true, tooSmallShown_ = false;
  Pen pen_;
  bool penKnown_ = false;
  int row_ = -1, col_ = -1;  // where the terminal cursor is, 0-based; -1 unknown
  int cursorShown_ = -1;     // -1 unknown
};

}  // namespace plat
