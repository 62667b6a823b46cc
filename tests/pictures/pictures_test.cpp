#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <bitset>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pictures/font.h"
#include "pictures/png.h"
#include "pictures/screens.h"
#include "platform/test/test_backend.h"

namespace pictures {
namespace {

int Bits(const Glyph& g) {
  int n = 0;
  for (uint8_t row : g) n += static_cast<int>(std::bitset<8>(row).count());
  return n;
}

struct VgaFont : ::testing::Test {
  static Cp437Font font;
  static std::string missing;
  static void SetUpTestSuite() {
    std::vector<PsfFont> fonts;
    for (const std::string& path : DefaultFontPaths()) {
      PsfFont f;
      std::string err;
      ASSERT_TRUE(LoadPsf(path, f, err)) << err << " (console-setup-linux installs it)";
      fonts.push_back(f);
    }
    BuildCp437Font(fonts, font, missing);
  }
  const Glyph& G(int c) { return font.glyphs[c]; }
};
Cp437Font VgaFont::font;
std::string VgaFont::missing;

// The glyphs stand in code page 437 order: shapes that only the right
// character has, at their bytes.
TEST_F(VgaFont, EveryCharacterHasItsVgaGlyph) {
  EXPECT_EQ(missing, "");
  for (int c = 1; c < 255; ++c)
    if (c != 32) {
      EXPECT_GT(Bits(G(c)), 0) << "byte " << c;
    }
  EXPECT_EQ(Bits(G(0)), 0);
  EXPECT_EQ(Bits(G(32)), 0);
  EXPECT_EQ(Bits(G(255)), 0);
  EXPECT_EQ(Bits(G(0xDB)), 128);  // full block
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(G(0xDC)[y], y < 8 ? 0x00 : 0xFF) << "lower half, row " << y;
    EXPECT_EQ(G(0xDD)[y], 0xF0) << "left half";
    EXPECT_EQ(G(0xDE)[y], 0x0F) << "right half";
    EXPECT_EQ(G(0xB3)[y], 0x18) << "single vertical line";
    EXPECT_EQ(G(0xBA)[y], 0x36) << "double vertical line";
  }
  EXPECT_EQ(Bits(G(0xB0)), 32);  // shades: a quarter, half, three quarters
  EXPECT_EQ(Bits(G(0xB1)), 64);
  EXPECT_EQ(Bits(G(0xB2)), 96);
  EXPECT_EQ(Bits(G(0xC4)), 8);   // one horizontal line
  EXPECT_EQ(Bits(G(0xCD)), 16);  // two
  // The IBM VGA corner of a double frame.
  const Glyph corner = {0,    0,    0,    0,    0,    0,    0x3F, 0x30,
                        0x37, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36};
  EXPECT_EQ(G(0xC9), corner);
  // Pointers: the right one is wide on its left side.
  EXPECT_GT(Bits(G(0x10)), 0);
  EXPECT_NE(G(0x10), G(0x11));
  int leftColumn = 0, rightColumn = 0;
  for (uint8_t row : G(0x10)) leftColumn += row >> 7 & 1, rightColumn += row >> 1 & 1;
  EXPECT_GT(leftColumn, rightColumn);
  // Letters are not box pieces, and Latin B is not the sharp s of byte 225.
  EXPECT_NE(G('B'), G(0xE1));
  EXPECT_NE(G('A'), G(0x8E));  // A with diaeresis
}

// Small PSF 1 and PSF 2 files: glyph n is filled with the byte n + 1.
std::string Psf1(bool gzip, const std::string& dir) {
  std::string d = {0x36, 0x04, 0x02, 16};
  for (int g = 0; g < 256; ++g) d += std::string(16, static_cast<char>(g + 1));
  auto u16 = [&](unsigned v) { d += static_cast<char>(v & 0xFF), d += static_cast<char>(v >> 8); };
  for (int g = 0; g < 256; ++g) {
    if (g == 3) u16(0x2554);                            // the double frame corner
    if (g == 4) u16(0xFFFE), u16(0x2554), u16(0x0301);  // only in a sequence
    if (g == 5) u16('A'), u16(0x0391);
    u16(0xFFFF);
  }
  std::string path = dir + (gzip ? "/f1.psf.gz" : "/f1.psf");
  gzFile f = gzopen(path.c_str(), gzip ? "wb" : "wbT");
  gzwrite(f, d.data(), static_cast<unsigned>(d.size()));
  gzclose(f);
  return path;
}

// glyph0: the first glyph's table entry, its end mark included.
std::string Psf2(const std::string& dir, const std::string& glyph0 = "\xFF") {
  auto le = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
  };
  std::string d = le(0x864AB572) + le(0) + le(32) + le(1) + le(4) + le(16) + le(16) + le(8);
  for (int g = 0; g < 4; ++g) d += std::string(16, static_cast<char>(g + 1));
  d += glyph0;                              // glyph 0: nothing by default
  d += "\xE2\x95\x94\xFF";                  // glyph 1: U+2554
  d += "B\xFF";                             // glyph 2
  d += "\xE2\x96\xB6\xFE\x41\xCC\x81\xFF";  // glyph 3: U+25B6, then a sequence
  std::string path = dir + "/f2.psf";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(d.data(), 1, d.size(), f);
  std::fclose(f);
  return path;
}

TEST(Psf, ReadsGlyphsAndUnicodeTablesOfBothVersions) {
  plat::TempDir t;
  for (bool gzip : {false, true}) {
    PsfFont f;
    std::string err;
    ASSERT_TRUE(LoadPsf(Psf1(gzip, t.path()), f, err)) << err;
    EXPECT_EQ(f.glyphs.size(), 256u);
    EXPECT_EQ(f.glyphs[7][15], 8);
    EXPECT_EQ(f.GlyphOf(0x2554), 3);  // not glyph 4's sequence
    EXPECT_EQ(f.GlyphOf('A'), 5);
    EXPECT_EQ(f.GlyphOf(0x0391), 5);
    EXPECT_EQ(f.GlyphOf(0x0301), -1);
  }
  PsfFont f2;
  std::string err;
  ASSERT_TRUE(LoadPsf(Psf2(t.path()), f2, err)) << err;
  EXPECT_EQ(f2.glyphs.size(), 4u);
  EXPECT_EQ(f2.GlyphOf(0x2554), 1);
  EXPECT_EQ(f2.GlyphOf('B'), 2);
  EXPECT_EQ(f2.GlyphOf(0x25B6), 3);
  EXPECT_EQ(f2.GlyphOf('A'), -1);
  // A stray continuation byte and a sequence cut short by the end mark name
  // nothing, and the mark still ends the glyph.
  PsfFont bad;
  ASSERT_TRUE(LoadPsf(Psf2(t.path(), "\x85\xE2\x95\xFF"), bad, err)) << err;
  EXPECT_EQ(bad.GlyphOf(0x2554), 1);
  EXPECT_EQ(bad.GlyphOf('B'), 2);
  EXPECT_EQ(bad.unicode.size(), f2.unicode.size());

  // Characters come from the first font that has them; the pointer through
  // its other name; what no font has is named.
  Cp437Font cp;
  std::string missing;
  PsfFont f1;
  ASSERT_TRUE(LoadPsf(Psf1(false, t.path()), f1, err));
  EXPECT_FALSE(BuildCp437Font({f1, f2}, cp, missing));
  EXPECT_EQ(cp.glyphs[0xC9][0], 4);  // f1's glyph 3
  EXPECT_EQ(cp.glyphs['A'][0], 6);
  EXPECT_EQ(cp.glyphs['B'][0], 3);   // from f2
  EXPECT_EQ(cp.glyphs[0x10][0], 4);  // U+25BA found as U+25B6
  EXPECT_EQ(missing.substr(0, 8), "01 02 03");

  t.Write("junk.psf", "not a font at all, not at all, not at all");
  EXPECT_FALSE(LoadPsf(t / "junk.psf", f2, err));
  EXPECT_NE(err.find("not a PSF font"), std::string::npos);
  EXPECT_FALSE(LoadPsf(t / "absent.psf", f2, err));
}

TEST(Picture, CellsTakeTheirTextModeColoursAndTheFileReadsBack) {
  Cp437Font font;
  font.glyphs[0xDB].fill(0xFF);
  font.glyphs['x'] = {0x80};  // one pixel, top left
  uint8_t page[4000] = {};
  auto cell = [&](int col, int row, uint8_t ch, uint8_t attr) {
    page[((row - 1) * 80 + col - 1) * 2] = ch;
    page[((row - 1) * 80 + col - 1) * 2 + 1] = attr;
  };
  cell(1, 1, 0xDB, 0x1E);   // yellow on blue: all foreground
  cell(2, 1, ' ', 0x4F);    // white on red: all background
  cell(80, 25, 'x', 0x9E);  // blinking yellow on blue
  std::vector<uint8_t> px = RenderPage(page, font);
  auto at = [&](int x, int y) { return px[y * kPictureWidth + x]; };
  EXPECT_EQ(at(0, 0), 14);
  EXPECT_EQ(at(7, 15), 14);
  EXPECT_EQ(at(8, 0), 4);
  EXPECT_EQ(at(15, 15), 4);
  EXPECT_EQ(at(632, 384), 14);
  EXPECT_EQ(at(633, 384), 1);
  EXPECT_EQ(at(639, 399), 1);
  EXPECT_EQ(at(100, 200), 0);

  plat::TempDir t;
  std::string err;
  ASSERT_TRUE(WritePng(px, t / "p.png", err)) << err;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, (t / "p.png").c_str()));
  ASSERT_EQ(img.width, 640u);
  ASSERT_EQ(img.height, 400u);
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
  for (int i = 0; i < kPictureWidth * kPictureHeight; ++i)
    ASSERT_EQ(std::memcmp(&rgb[i * 3], kTextPalette[px[i]].data(), 3), 0) << "pixel " << i;
  EXPECT_FALSE(WritePng(px, t / "no/such/folder/p.png", err));
}

TEST(Screens, KeyNotation) {
  struct Case {
    const char* keys;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"x1", true, "x1"},
      {"<F1>", true, std::string("\0;", 2)},
      {"a<ESC><ENTER>", true, "a\x1b\r"},
      {"<CTRL-P><ALT-8>", true, std::string("\x10\0\x7f", 3)},
      {"<DOWN><SPACE>", true, std::string("\0P ", 3)},
      {"<F11>", false, ""},
      {"<F1", false, ""},
      {"<CTRL-1>", false, ""},
  };
  for (const Case& c : cases) {
    std::string bytes;
    EXPECT_EQ(DecodeKeys(c.keys, bytes), c.ok) << c.keys;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.keys;
    }
  }
}

// Every picture of the README still shows its screen: the keys reach it and
// the screen has the text it is known by.
TEST(Screens, EveryPictureReachesItsScreen) {
  ASSERT_FALSE(ScreenShots().empty());
  for (const ScreenShot& s : ScreenShots()) {
    uint8_t page[4000];
    std::string err;
    EXPECT_TRUE(Capture(s, page, err, PICTURES_PROGDIR)) << err;
  }
  // A script that stops short is caught.
  ScreenShot wrong = ScreenShots().front();
  wrong.expect = "NOT ON ANY SCREEN";
  uint8_t page[4000];
  std::string err;
  EXPECT_FALSE(Capture(wrong, page, err));
  EXPECT_NE(err.find("does not show"), std::string::npos);
}

}  // namespace
}  // namespace pictures

namespace pictures {
namespace {

// A console program runs for real inside the picture: its output lands in
// ZELK20's run screen and its exit code reaches ZELK20.
TEST(Screens, RealConsoleProgramsRunInThePicture) {
  plat::TempDir programs;
  std::filesystem::copy_file(PICTURES_SCANREC, programs / "SCAN.EXE");
  setenv("SCANREC_EXIT", "1", 1);
  ScreenShot shot = {"t", "", "x11*<ESC>", Children::kRealConsolePrograms, "scanrec: "};
  uint8_t page[4000];
  std::string err;
  bool ok = Capture(shot, page, err, programs.path());
  unsetenv("SCANREC_EXIT");
  ASSERT_TRUE(ok) << err;
  std::string text = plat::PageText(page);
  EXPECT_NE(text.find("C:\\HOME\\ME\\*.*"), std::string::npos) << text;
  EXPECT_NE(text.find("VIRUS"), std::string::npos) << text;

  EXPECT_FALSE(Capture(shot, page, err, programs / "absent"));
  EXPECT_NE(err.find("cannot copy the programs"), std::string::npos) << err;
}

}  // namespace
}  // namespace pictures
