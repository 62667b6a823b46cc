// The key decoder with its mouse report parsers, fed raw terminal bytes.
// Byte 0 steers the feeding: bits 0-3 the chunk size - 1, bits 4-5 the pause
// between chunks in steps of 30 ms (from 60 ms on a lone Esc times out).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/terminal/keydecode.h"
#include "tests/fuzz/fuzz.h"

namespace {

void CheckEvents(const std::vector<plat::InputEvent>& events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    const plat::InputEvent& e = events[i];
    if (e.kind == plat::InputEvent::kMouse) {
      FUZZ_CHECK(e.col >= 1 && e.row >= 1);
      FUZZ_CHECK((e.buttons & ~3) == 0);
      continue;
    }
    // An extended key is two bytes: a lone 0 would eat the next key as a scan code.
    if (e.byte == 0) {
      FUZZ_CHECK(i + 1 < events.size());
      FUZZ_CHECK(events[i + 1].kind == plat::InputEvent::kKey && events[i + 1].byte != 0);
      ++i;
    }
  }
}

bool Same(const std::vector<plat::InputEvent>& a, const std::vector<plat::InputEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].byte != b[i].byte || a[i].buttons != b[i].buttons ||
        a[i].col != b[i].col || a[i].row != b[i].row)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = (data[0] & 0x0F) + 1;
  const uint64_t pause = ((data[0] >> 4) & 3) * 30;
  data += 1;
  size -= 1;

  plat::KeyDecoder split;
  std::vector<plat::InputEvent> got;
  uint64_t now = 1000;
  for (std::size_t at = 0; at < size; at += chunk) {
    std::size_t n = size - at < chunk ? size - at : chunk;
    split.Feed(data + at, n, now, got);
    now += pause;
    split.Tick(now, got);
  }
  now += plat::KeyDecoder::kEscWaitMs;
  split.Tick(now, got);
  CheckEvents(got);
  // Once the wait has passed, nothing may stay held back.
  FUZZ_CHECK(!split.Pending());

  // Plain ASCII is typed as it comes: Backspace for DEL, NUL dropped.
  bool plain = true;
  for (std::size_t i = 0; i < size; ++i) plain = plain && data[i] != 0x1B && data[i] < 0x80;
  if (plain) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == 0) continue;
      FUZZ_CHECK(k < got.size() && got[k].kind == plat::InputEvent::kKey);
      FUZZ_CHECK(got[k].byte == (data[i] == 127 ? 8 : data[i]));
      ++k;
    }
    FUZZ_CHECK(k == got.size());
  }

  if (pause == 0) {
    // Without pauses, how the bytes were split into reads must not matter.
    plat::KeyDecoder whole;
    std::vector<plat::InputEvent> once;
    whole.Feed(data, size, 1000, once);
    whole.Tick(1000 + plat::KeyDecoder::kEscWaitMs, once);
    FUZZ_CHECK(Same(got, once));
  }
  return 0;
}
