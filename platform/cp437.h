// The IBM PC character set (code page 437) and Unicode.
#pragma once
#include <cstdint>

namespace plat {

// The glyph a text-mode screen shows for a byte; 0 shows as a space.
char32_t Cp437ToUnicode(uint8_t c);

// The byte whose glyph is `u`; false when code page 437 has no such glyph.
bool UnicodeToCp437(char32_t u, uint8_t& c);

// Something recognisable in ASCII, for terminals that cannot take UTF-8 and
// for the text of a page in test messages.
char Cp437ToAscii(uint8_t c);

}  // namespace plat
