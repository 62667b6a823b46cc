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

// Inside an escape sequence: the byte is swallowed. Colours and moves are
// not ours to follow.
bool Teletype::InEscape(uint8_t b) {
  switch (state) {
    case kEsc:
      state = b == '[' ? kCsi : b == ']' ? kOsc : kText;
      return true;
    case kCsi:
      if (b >= 0x40 && b <= 0x7E) state = kText;
      return true;
    case kOsc:
      if (b == 7) state = kText;
      if (b == 0x1B) state = kOscEsc;
      return true;
    case kOscEsc:
      state = kText;
      return true;
    case kText:
      break;
  }
  return false;
}

// A UTF-8 lead or continuation byte: true when the byte was taken.
bool Teletype::InUtf8(uint8_t* page, uint8_t b) {
  if (utf8Left > 0) {
    if (Utf8Continues(b)) {
      code = Utf8Add(code, b);
      if (--utf8Left == 0) {
        uint8_t ch = '?';
        UnicodeToCp437(code, ch);
        Put(page, ch);
      }
      return true;
    }
    utf8Left = 0;
    Put(page, '?');
  }
  if (b >= 0xC0 && b < 0xF8) {
    // An overlong or out-of-range lead begins nothing: shown as unknown.
    utf8Left = Utf8Lead(b, code);
    if (utf8Left == 0) Put(page, '?');
    return true;
  }
  return false;
}

void Teletype::PutByte(uint8_t* page, uint8_t b) {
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

void Teletype::Write(uint8_t* page, const char* bytes, std::size_t n) {
  if (col < 1 || col > kCols) col = 1;
  if (row < 1 || row > kRows) row = kRows;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (InEscape(b) || InUtf8(page, b)) continue;
    PutByte(page, b);
  }
}

}  // namespace plat
