// The 8 x 16 glyphs of the 256 IBM PC characters, taken from Linux console
// fonts (PSF 1 or 2, gzipped or not) through their Unicode tables.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

struct PsfFont {
  int width = 0, height = 0;
  std::vector<std::array<uint8_t, 32>> glyphs;    // rows, one byte per row of 8 pixels
  std::vector<std::pair<char32_t, int>> unicode;  // code point, glyph index
  int GlyphOf(char32_t u) const;                  // -1 when the font has none
};

bool LoadPsf(const std::string& path, PsfFont& font, std::string& error);

// One 8 x 16 glyph per code page 437 byte; bit 7 of a row is its left pixel.
using Glyph = std::array<uint8_t, 16>;
struct Cp437Font {
  std::array<Glyph, 256> glyphs{};
};

// Fills every byte from the first font that has its glyph (byte 0 and 255
// show blank). `missing` lists the bytes no font had; false when any.
bool BuildCp437Font(const std::vector<PsfFont>& fonts, Cp437Font& out, std::string& missing);

// The Debian console fonts used by default: the VGA typeface, the second
// font filling the few characters the first lacks.
std::vector<std::string> DefaultFontPaths();

}  // namespace pictures
