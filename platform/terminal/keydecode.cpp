#include "platform/terminal/keydecode.h"

#include <cstring>

#include "platform/cp437.h"
#include "platform/utf8.h"

namespace plat {
namespace {

constexpr std::size_t kMore = static_cast<std::size_t>(-1);  // the sequence is not complete yet
constexpr uint8_t kEsc = 0x1B;

enum Scan : uint8_t {
  kShiftTab = 15,
  kAltO = 24,
  kF1 = 59,
  kHome = 71,
  kUp = 72,
  kPgUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPgDn = 81,
  kIns = 82,
  kDel = 83,
};

void Key(std::vector<InputEvent>& out, uint8_t b) {
  InputEvent e;
  e.kind = InputEvent::kKey;
  e.byte = b;
  out.push_back(e);
}

void Extended(std::vector<InputEvent>& out, uint8_t scan) {
  Key(out, 0);
  Key(out, scan);
}

void Mouse(std::vector<InputEvent>& out, uint8_t buttons, int col, int row) {
  InputEvent e;
  e.kind = InputEvent::kMouse;
  e.buttons = buttons;
  e.col = col < 1 ? 1 : col;
  e.row = row < 1 ? 1 : row;
  out.push_back(e);
}

// Scan code of Alt with a letter, digit, minus or equals; 0 for anything else.
uint8_t AltScan(uint8_t c) {
  static constexpr uint8_t kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                           49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

// Final letters shared by the CSI and SS3 forms of the cursor and F1..F4 keys.
uint8_t LetterKeyScan(uint8_t f) {
  static constexpr char kFinals[] = "ABCDHFPQRS";
  static constexpr uint8_t kScans[] = {kUp,  kDown, kRight,  kLeft,   kHome,
                                       kEnd, kF1,   kF1 + 1, kF1 + 2, kF1 + 3};
  for (int i = 0; i < 10; ++i) {
    if (kFinals[i] == f) return kScans[i];
  }
  return 0;
}

// ESC [ n ~ keys: editing keys 1..8, F1..F5 11..15, F6..F10 17..21.
uint8_t TildeKeyScan(int n) {
  static constexpr uint8_t kEditing[] = {0, kHome, kIns, kDel, kEnd, kPgUp, kPgDn, kHome, kEnd};
  if (n >= 1 && n <= 8) return kEditing[n];
  if (n >= 11 && n <= 15) return static_cast<uint8_t>(kF1 + n - 11);
  if (n >= 17 && n <= 21) return static_cast<uint8_t>(kF1 + 5 + n - 17);
  return 0;
}

// Applies one mouse report to the held buttons. Reports without the button
// held are trusted over our memory, so a release lost outside the window heals.
void TrackButtons(uint8_t& held, int code, bool release) {
  int button = code & 3;
  uint8_t bit = button == 0 ? 1 : button == 2 ? 2 : 0;
  if (code & 32) {  // motion
    if (button == 3) held = 0;
    held |= bit;
  } else if (release) {
    held &= static_cast<uint8_t>(~bit);
  } else {
    held |= bit;
  }
}

// Parameter numbers of a CSI; false when they are not plain decimal numbers.
bool Numbers(const uint8_t* p, std::size_t n, int* nums, int& count, int maxCount) {
  count = 0;
  if (n == 0) return true;
  int v = 0;
  bool digits = false;
  for (std::size_t i = 0; i <= n; ++i) {
    if (i == n || p[i] == ';') {
      if (count == maxCount) return false;
      nums[count++] = digits ? v : 0;
      v = 0;
      digits = false;
    } else if (p[i] >= '0' && p[i] <= '9') {
      if (v < 100000) v = v * 10 + (p[i] - '0');
      digits = true;
    } else {
      return false;
    }
  }
  return true;
}

void Csi(const uint8_t* params, std::size_t n, uint8_t final, uint8_t& held,
         std::vector<InputEvent>& out) {
  if (n > 0 && params[0] == '<') {
    int v[3];
    int count;
    if ((final == 'M' || final == 'm') && Numbers(params + 1, n - 1, v, count, 3) && count == 3) {
      if (v[0] & (64 | 128)) return;  // wheel and extra buttons
      TrackButtons(held, v[0], final == 'm');
      Mouse(out, held, v[1], v[2]);
    }
    return;
  }
  int v[2];
  int count;
  if (!Numbers(params, n, v, count, 2)) return;  // private forms, sub-parameters
  if (final == '~') {
    if (count == 1 && TildeKeyScan(v[0])) Extended(out, TildeKeyScan(v[0]));
    return;
  }
  bool plain = count == 0 || (count == 1 && v[0] <= 1);  // no modifier
  if (!plain) return;
  if (final == 'Z') {
    Extended(out, kShiftTab);
  } else if (uint8_t scan = LetterKeyScan(final)) {
    Extended(out, scan);
  }
}

bool IsParam(uint8_t c) {
  return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediate(uint8_t c) {
  return c >= 0x20 && c <= 0x2F;
}
bool IsFinal(uint8_t c) {
  return c >= 0x40 && c <= 0x7E;
}

// ESC [ ...: returns the bytes used, or kMore.
std::size_t DecodeCsi(const uint8_t* p, std::size_t n, uint8_t& held,
                      std::vector<InputEvent>& out) {
  if (n < 3) return kMore;
  if (p[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
    if (n < 4) return kMore;
    if (p[3] >= 'A' && p[3] <= 'E') Extended(out, static_cast<uint8_t>(kF1 + p[3] - 'A'));
    return 4;
  }
  if (p[2] == 'M') {  // X10 mouse: ESC [ M button col row, each + 32
    if (n < 6) return kMore;
    int code = p[3] - 32;
    if (code >= 0 && !(code & 64)) {
      if ((code & 3) == 3 && !(code & 32)) {
        held = 0;  // X10 releases do not say which button
      } else {
        TrackButtons(held, code, false);
      }
      Mouse(out, held, p[4] - 32, p[5] - 32);
    }
    return 6;
  }
  std::size_t i = 2;
  while (i < n && IsParam(p[i])) ++i;
  std::size_t paramEnd = i;
  if (i < n && p[i] == '$') return i + 1;  // rxvt's shifted editing keys end in $
  while (i < n && IsIntermediate(p[i])) ++i;
  if (i == n) return kMore;
  if (!IsFinal(p[i])) return i;  // broken off: drop it, the odd byte is read afresh
  if (i == paramEnd) Csi(p + 2, paramEnd - 2, p[i], held, out);
  return i + 1;
}

// ESC O ...: the SS3 keys, or Alt-O when something else follows.
std::size_t DecodeSs3(const uint8_t* p, std::size_t n, std::vector<InputEvent>& out) {
  if (n < 3) return kMore;
  std::size_t i = 2;
  while (i < n && IsParam(p[i])) ++i;
  if (i == n) return kMore;
  if (!IsFinal(p[i])) {
    if (i > 2) return i;
    Extended(out, kAltO);
    return 2;
  }
  if (i == 2) {
    if (uint8_t scan = LetterKeyScan(p[2])) {
      Extended(out, scan);
    } else if (p[2] == 'M') {
      Key(out, 13);  // keypad Enter
    }
  }
  return i + 1;
}

std::size_t DecodeEsc(const uint8_t* p, std::size_t n, uint8_t& held,
                      std::vector<InputEvent>& out) {
  if (n < 2) return kMore;
  if (p[1] == '[') return DecodeCsi(p, n, held, out);
  if (p[1] == 'O') return DecodeSs3(p, n, out);
  if (uint8_t scan = AltScan(p[1])) {
    Extended(out, scan);
    return 2;
  }
  Key(out, 27);  // Esc followed by a key that has no Alt form: two keys
  return 1;
}

std::size_t DecodeUtf8(const uint8_t* p, std::size_t n, std::vector<InputEvent>& out) {
  char32_t u = 0;
  std::size_t len = static_cast<std::size_t>(Utf8Lead(p[0], u)) + 1;
  if (len == 1) return 1;  // stray continuation or invalid lead byte
  for (std::size_t i = 1; i < len; ++i) {
    if (i == n) return kMore;
    if (!Utf8Continues(p[i])) return i;
    u = Utf8Add(u, p[i]);
  }
  uint8_t c;
  // Only the upper half: the lower glyphs would turn into control keys.
  if (UnicodeToCp437(u, c) && c >= 0x80) Key(out, c);
  return len;
}

std::size_t Decode(const uint8_t* p, std::size_t n, uint8_t& held, std::vector<InputEvent>& out) {
  uint8_t b = p[0];
  if (b == kEsc) return DecodeEsc(p, n, held, out);
  if (b >= 0x80) return DecodeUtf8(p, n, out);
  if (b == 127) {
    Key(out, 8);
  } else if (b != 0) {
    Key(out, b);
  }
  return 1;
}

}  // namespace

void KeyDecoder::Feed(const uint8_t* bytes, std::size_t n, uint64_t nowMs,
                      std::vector<InputEvent>& out) {
  if (n == 0) return;
  lastMs_ = nowMs;
  while (n > 0) {
    std::size_t k = sizeof(buf_) - len_;
    if (k > n) k = n;
    std::memcpy(buf_ + len_, bytes, k);
    len_ += k;
    bytes += k;
    n -= k;
    Parse(out, false);
    if (len_ == sizeof(buf_)) {
      // An endless parameter run. Keep it a CSI that cannot mean anything, so
      // its tail is dropped too instead of being typed.
      if (buf_[1] == '[') {
        buf_[2] = '?';
        len_ = 3;
      } else {
        len_ = 0;
      }
    }
  }
}

void KeyDecoder::Tick(uint64_t nowMs, std::vector<InputEvent>& out) {
  if (len_ > 0 && nowMs >= lastMs_ && nowMs - lastMs_ >= kEscWaitMs) Parse(out, true);
}

void KeyDecoder::Parse(std::vector<InputEvent>& out, bool timedOut) {
  std::size_t pos = 0;
  while (pos < len_) {
    std::size_t used = Decode(buf_ + pos, len_ - pos, buttons_, out);
    if (used == kMore) {
      if (!timedOut) break;
      // Nothing more is coming: a lone Esc, Alt-O, or a cut-off sequence.
      std::size_t left = len_ - pos;
      if (buf_[pos] == kEsc && left == 1) {
        Key(out, 27);
      } else if (buf_[pos] == kEsc && left == 2 && buf_[pos + 1] == 'O') {
        Extended(out, kAltO);
      }
      pos = len_;
      break;
    }
    pos += used;
  }
  std::memmove(buf_, buf_ + pos, len_ - pos);
  len_ -= pos;
}

}  // namespace plat
