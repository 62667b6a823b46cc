/*
 * Draws a text page as one colour number per pixel and stores that as a palette PNG. RenderPage
 * looks up each cell's glyph and splits its attribute into two colours; WritePng checks the size,
 * opens the file and leaves the libpng calls to Encode. The numbers stay indexes into kTextPalette
 * all the way, so no step converts them to RGB.
 */
#include "pictures/png.h"

#include <png.h>

#include <cstdio>

namespace pictures {

// The position is the colour number of the attribute, so the order must not change. Number 6 has
// its green halved, which makes it brown instead of dark yellow.
const std::array<std::array<uint8_t, 3>, 16> kTextPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

std::vector<uint8_t> RenderPage(const uint8_t* page, const Cp437Font& font) {
  std::vector<uint8_t> px(kPictureWidth * kPictureHeight);
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      const uint8_t* cell = page + (row * 80 + col) * 2;
      const Glyph& g = font.glyphs[cell[0]];
      // Attribute 0x1F gives foreground 15 on background 1, and 0x9F gives the same because bit 7
      // is masked off.
      uint8_t fg = cell[1] & 0x0F, bg = (cell[1] >> 4) & 0x07;
      for (int y = 0; y < 16; ++y) {
        uint8_t* out = &px[(row * 16 + y) * kPictureWidth + col * 8];
        for (int x = 0; x < 8; ++x) out[x] = g[y] & (0x80 >> x) ? fg : bg;
      }
    }
  }
  return px;
}

namespace {

// The libpng part: its errors come back by longjmp, so nothing here may
// need a destructor or hold a C++ object across the setjmp.
bool Encode(FILE* f, const uint8_t* pixels, uint8_t* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // The null test comes first because png_jmpbuf needs a valid png. A later libpng error lands
  // here again, and the cleanup covers both cases.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  // Four bits a pixel over the text palette: small files, exact colours.
  png_set_IHDR(png, info, kPictureWidth, kPictureHeight, 4, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color pal[16];
  for (int i = 0; i < 16; ++i)
    pal[i] = {kTextPalette[i][0], kTextPalette[i][1], kTextPalette[i][2]};
  png_set_PLTE(png, info, pal, 16);
  png_write_info(png, info);
  for (int y = 0; y < kPictureHeight; ++y) {
    const uint8_t* src = pixels + y * kPictureWidth;
    // The left pixel goes into the high half: colours 7 and 1 become 0x71. This relies on values
    // of 0 to 15.
    for (int x = 0; x < kPictureWidth; x += 2)
      row[x / 2] = static_cast<uint8_t>(src[x] << 4 | src[x + 1]);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::vector<uint8_t>& pixels, const std::string& path, std::string& error) {
  if (pixels.size() != static_cast<size_t>(kPictureWidth) * kPictureHeight) {
    error = "wrong picture size";
    return false;
  }
  std::vector<uint8_t> row(kPictureWidth / 2);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot create " + path;
    return false;
  }
  bool ok = Encode(f, pixels.data(), row.data());
  // The file is closed even when encoding failed, and fclose can itself report a failed write of
  // buffered data.
  if (std::fclose(f) != 0 || !ok) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace pictures
