/*
 * Turns console font files into one 8 x 16 bitmap for each of the 256 character bytes. LoadPsf
 * unpacks a whole file into memory, takes the glyph rows from it and then walks the table behind
 * them to learn which code points each glyph draws. BuildCp437Font goes the other way, from byte
 * to code point to glyph, over a list of loaded fonts whose order is their priority.
 */
#include "pictures/font.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/utf8.h"

namespace pictures {
namespace {

bool ReadAll(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
  gzFile f = gzopen(path.c_str(), "rb");  // reads plain files as they are
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  // gzread gives 0 at the end of the data and a negative number on an error, such as damaged gzip
  // data.
  bool ok = n == 0;
  gzclose(f);
  if (!ok) error = "cannot read " + path;
  return ok;
}

// The top byte needs the cast: as an int, 0x86 << 24 would run into the sign bit. The bytes 72 B5
// 4A 86 give 0x864AB572.
uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Code points that stand for a character in fonts whose tables use another
// of its names.
char32_t Alternative(char32_t u) {
  switch (u) {
    case 0x25BA:
      return 0x25B6;  // black right-pointing pointer / triangle
    case 0x25C4:
      return 0x25C0;  // left
    case 0x00A0:
      return 0x0020;
    default:
      return 0;
  }
}

}  // namespace

// A linear search; when a code point is listed twice, the first glyph wins.
int PsfFont::GlyphOf(char32_t u) const {
  for (const auto& [code, index] : unicode)
    if (code == u) return index;
  return -1;
}

bool LoadPsf(const std::string& path, PsfFont& font, std::string& error) {
  std::vector<uint8_t> d;
  if (!ReadAll(path, d, error)) return false;
  font = PsfFont{};
  std::size_t count = 0, size = 0, offset = 0;
  bool table = false, utf8 = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    count = d[2] & 1 ? 512 : 256;
    table = d[2] & 6;
    size = d[3];
    font.width = 8;
    font.height = d[3];
    offset = 4;
  } else if (d.size() >= 32 && Le32(&d[0]) == 0x864AB572u) {
    offset = Le32(&d[8]);
    table = Le32(&d[12]) & 1;
    utf8 = true;
    count = Le32(&d[16]);
    size = Le32(&d[20]);
    font.height = static_cast<int>(Le32(&d[24]));
    font.width = static_cast<int>(Le32(&d[28]));
  } else {
    error = path + ": not a PSF font";
    return false;
  }
  // At 8 pixels a row is one byte, so the glyph size must equal the height. The limit of 32 is the
  // room in a glyph array, and the last test keeps the copies below inside the file.
  if (font.width != 8 || size != static_cast<std::size_t>(font.height) || size > 32 ||
      offset + count * size > d.size()) {
    error = path + ": not an 8-pixel-wide font";
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::array<uint8_t, 32> g{};
    std::memcpy(g.data(), &d[offset + i * size], size);
    font.glyphs.push_back(g);
  }
  if (!table) return true;
  // Each glyph's code points, ended by 0xFFFF (PSF 1) or 0xFF (PSF 2); what
  // follows a sequence mark (0xFFFE, 0xFE) are combined sequences, skipped.
  std::size_t p = offset + count * size;
  int glyph = 0;
  bool inSequence = false;
  // Stopping at count keeps every recorded index inside font.glyphs, even when the table has more
  // entries than the font has glyphs.
  while (p < d.size() && glyph < static_cast<int>(count)) {
    char32_t u;
    if (!utf8) {
      if (p + 1 >= d.size()) break;
      u = d[p] | d[p + 1] << 8;
      p += 2;
      if (u == 0xFFFF) {
        ++glyph;
        inSequence = false;
        continue;
      }
      if (u == 0xFFFE) {
        inSequence = true;
        continue;
      }
    } else {
      uint8_t b = d[p];
      if (b == 0xFF) {
        ++glyph;
        ++p;
        inSequence = false;
        continue;
      }
      if (b == 0xFE) {
        inSequence = true;
        ++p;
        continue;
      }
      ++p;
      u = b;
      if (b >= 0x80) {
        // A byte that begins no sequence, or a sequence cut short, names no
        // code point; the bytes after it are read afresh.
        int left = plat::Utf8Lead(b, u);
        if (left == 0) continue;
        for (; left > 0 && p < d.size() && plat::Utf8Continues(d[p]); --left, ++p)
          u = plat::Utf8Add(u, d[p]);
        if (left != 0) continue;
      }
    }
    // In PSF 2 the bytes 41 FE 41 CC 81 FF record U+0041 for the current glyph, drop the sequence
    // U+0041 U+0301 and move on to the next glyph.
    if (!inSequence) font.unicode.push_back({u, glyph});
  }
  return true;
}

bool BuildCp437Font(const std::vector<PsfFont>& fonts, Cp437Font& out, std::string& missing) {
  missing.clear();
  for (int c = 0; c < 256; ++c) {
    Glyph& g = out.glyphs[c];
    g.fill(0);
    if (c == 0 || c == 255) continue;  // blank, as on the screen
    char32_t u = plat::Cp437ToUnicode(static_cast<uint8_t>(c));
    bool found = false;
    // The proper code point is tried in all fonts before its alternative in any, so an exact match
    // in the second font beats a substitute in the first. An alternative of 0 means there is none
    // and matches nothing.
    for (const char32_t want : {u, Alternative(u)}) {
      for (const PsfFont& f : fonts) {
        int i = want ? f.GlyphOf(want) : -1;
        if (i < 0 || f.height != 16) continue;
        std::copy_n(f.glyphs[i].begin(), 16, g.begin());
        found = true;
        break;
      }
      if (found) break;
    }
    if (!found) {
      // With bytes 0x10 and 0x11 not found, the list reads "10 11"; their glyphs stay blank.
      char hex[8];
      std::snprintf(hex, sizeof hex, "%s%02X", missing.empty() ? "" : " ", c);
      missing += hex;
    }
  }
  return missing.empty();
}

std::vector<std::string> DefaultFontPaths() {
  return {"/usr/share/consolefonts/FullGreek-VGA16.psf.gz",
          "/usr/share/consolefonts/Uni2-VGA16.psf.gz"};
}

}  // namespace pictures
