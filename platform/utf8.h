// UTF-8, as the terminal sends and takes it.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// How many continuation bytes follow lead byte b (1..3), with its bits of the
// code point in `bits`; 0 for a byte that begins no sequence (ASCII, a
// continuation byte, an overlong or out-of-range lead).
inline int Utf8Lead(uint8_t b, char32_t& bits) {
  if (b >= 0xC2 && b <= 0xDF) {
    bits = b & 0x1F;
    return 1;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    bits = b & 0x0F;
    return 2;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    bits = b & 0x07;
    return 3;
  }
  return 0;
}

inline bool Utf8Continues(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

inline char32_t Utf8Add(char32_t code, uint8_t b) {
  return (code << 6) | (b & 0x3F);
}

// Code points up to U+FFFF: all that code page 437 maps to.
inline void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace plat
