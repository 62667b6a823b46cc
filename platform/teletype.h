// What a console program writes, put into the text page the way the video
// services' teletype output did: at the cursor, keeping each cell's colours,
// wrapping at the right edge and scrolling the whole screen.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

struct Teletype {
  int col = 1, row = 1;  // 1-based cursor
  // Parser state between calls: escape sequences and UTF-8 may be split.
  enum State : uint8_t { kText, kEsc, kCsi, kOsc, kOscEsc } state = kText;
  char32_t code = 0;
  int utf8Left = 0;
  bool rang = false;  // a bell was written since the caller last looked

  void Write(uint8_t* page, const char* bytes, std::size_t n);

 private:
  bool InEscape(uint8_t b);
  bool InUtf8(uint8_t* page, uint8_t b);
  void PutByte(uint8_t* page, uint8_t b);
  void Put(uint8_t* page, uint8_t ch);
  void LineFeed(uint8_t* page);
};

}  // namespace plat
