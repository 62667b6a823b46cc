#include "platform/teletype.h"

#include <cstring>

#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/utf8.h"

namespace plat {

void Teletype::LineFeed(uint8_t* page) {
  if (row < kRows) {
    ++row;
    return;
  }
  // The new bottom line takes the colours of the cell under the cursor.
  uint8_t fill = page[Machine::Offset(col, row) + 1];
  std::memmove(page, page + kCols * 2, static_cast<size_t>(kCols * (kRows - 1) * 2));
  for (int c = 1; c <= kCols; ++c) {
    page[Machine::Offset(c, kRows)] = ' ';
    page[Machine::Offset(c, kRows) + 1] = fill;
  }
}

void Teletype::Put(uint8_t* page, uint8_t ch) {
  page[Machine::Offset(col, row)] = ch;
  if (++col > kCols) {
    col = 1;
    LineFeed(page);
  }
}

void Teletype::Write(uint8_t* page, const char* bytes, std::size_t n) {
  if (col < 1 || col > kCols) col = 1;
  if (row < 1 || row > kRows) row = kRows;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    switch (state) {
      case kEsc:
        state = b == '[' ? kCsi : b == ']' ? kOsc : kText;
        continue;
      case kCsi:
        if (b >= 0x40 && b <= 0x7E) state = kText;  // colours and moves are not ours to follow
        continue;
      case kOsc:
        if (b == 7) state = kText;
        if (b == 0x1B) state = kOscEsc;
        continue;
      case kOscEsc:
        state = kText;
        continue;
      case kText:
        break;
    }
    if (utf8Left > 0) {
      if (Utf8Continues(b)) {
        code = Utf8Add(code, b);
        if (--utf8Left == 0) {
          uint8_t ch = '?';
          UnicodeToCp437(code, ch);
          Put(page, ch);
        }
        continue;
      }
      utf8Left = 0;
      Put(page, '?');
    }
    if (b >= 0xC0 && b < 0xF8) {
      // An overlong or out-of-range lead begins nothing: shown as unknown.
      utf8Left = Utf8Lead(b, code);
      if (utf8Left == 0) Put(page, '?');
      continue;
    }
    switch (b) {
      case 0x1B:
        state = kEsc;
        break;
      case '\r':
        col = 1;
        break;
      case '\n':
        LineFeed(page);
        break;
      case '\b':
        if (col > 1) --col;
        break;
      case '\t':
        do Put(page, ' ');
        while ((col - 1) % 8 != 0 && col != 1);
        break;
      case 7:
        rang = true;
        break;
      default:
        if (b >= 0x20 && b < 0x7F) Put(page, b);
        break;
    }
  }
}

}  // namespace plat
