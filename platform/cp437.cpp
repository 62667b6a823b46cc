/*
 * Converts between screen bytes and Unicode, and reduces a byte to one ASCII character. Both
 * Unicode directions rest on the same two glyph tables: the forward one indexes them through
 * Glyph, the reverse one searches a sorted copy built from Glyph at compile time, so a change to a
 * table reaches both. The ASCII reduction uses neither and works on byte ranges alone.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace plat {
namespace {

constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Needs c below 256, as nothing here checks the index. Byte 127 lies between the two tables and
// has its own case. For 0xE1 (225) the index is 97, which holds 0x00DF.
constexpr char32_t Glyph(unsigned c) {
  if (c < 32) return kLow[c];
  if (c < 127) return c;
  if (c == 127) return 0x2302;
  return kHigh[c - 128];
}

using Pair = std::pair<char32_t, uint8_t>;

// Glyphs sorted by code point, for the reverse look-up. Byte 0 is left out:
// a typed space is byte 32.
constexpr auto kSorted = [] {
  std::array<Pair, 255> a{};
  // Slot c - 1 because byte 0 is skipped; pairs sort by code point first, as the binary search
  // requires.
  for (unsigned c = 1; c < 256; ++c) a[c - 1] = {Glyph(c), static_cast<uint8_t>(c)};
  std::sort(a.begin(), a.end());
  return a;
}();

// Look-alikes people type for the Greek-ish letters of the set.
constexpr std::array<Pair, 4> kAlike = {{
    {0x03B2, 0xE1},  // beta for sharp s
    {0x03BC, 0xE6},  // mu for micro sign
    {0x2126, 0xEA},  // ohm sign for omega
    {0x2205, 0xED},  // empty set for phi
}};

}  // namespace

char32_t Cp437ToUnicode(uint8_t c) {
  return Glyph(c);
}

bool UnicodeToCp437(char32_t u, uint8_t& c) {
  // Byte 0 in the key sorts before every stored byte, so the search lands on the entry for u
  // itself and not past it.
  auto it = std::lower_bound(kSorted.begin(), kSorted.end(), Pair{u, 0});
  if (it != kSorted.end() && it->first == u) {
    c = it->second;
    return true;
  }
  // Reached only when no glyph matches exactly: 0x03B2 is in neither table and so gives 0xE1.
  for (const Pair& p : kAlike) {
    if (p.first == u) {
      c = p.second;
      return true;
    }
  }
  // c keeps its old value here.
  return false;
}

char Cp437ToAscii(uint8_t c) {
  if (c >= 32 && c < 127) return static_cast<char>(c);
  // The plain lines must be tested before the range 180 to 218, which contains 186, 196 and 205
  // and would turn them into '+'.
  if (c == 179 || c == 186) return '|';
  if (c == 196 || c == 205) return '-';
  if (c >= 180 && c <= 218) return '+';
  if ((c >= 176 && c <= 178) || (c >= 219 && c <= 223) || c == 254) return '#';
  switch (c) {
    case 16:
    case 26:
      return '>';
    case 17:
    case 27:
      return '<';
    case 24:
    case 30:
      return '^';
    case 25:
    case 31:
      return 'v';
    case 4:
    case 7:
    case 249:
    case 250:
      return '.';
    case 0:
    case 255:
      return ' ';
    // Accented letters end here too: 129 (0x00FC) gives '?'.
    default:
      return '?';
  }
}

}  // namespace plat
