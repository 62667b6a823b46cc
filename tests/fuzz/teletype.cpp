// The teletype writer: what a console child prints, put into the text page.
// Byte 0 steers: bits 0-3 the chunk size - 1 (escape sequences and UTF-8 may
// be split between writes); byte 1 and 2 the starting column and row, also
// out-of-range ones.
#include "platform/teletype.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/machine.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t chunk = (data[0] & 0x0F) + 1;
  plat::Teletype tty;
  tty.col = static_cast<int8_t>(data[1]);
  tty.row = static_cast<int8_t>(data[2]);
  data += 3;
  size -= 3;

  // Every cell starts in one of two colours; the writer keeps colours, so no
  // third may appear. A guard band around the page catches stray writes.
  static constexpr int kGuard = 64;
  uint8_t mem[kGuard + plat::kPageBytes + kGuard];
  std::memset(mem, 0xA5, sizeof mem);
  uint8_t* page = mem + kGuard;
  for (int i = 0; i < plat::kPageBytes; i += 2) {
    page[i] = '.';
    page[i + 1] = (i / 2) % 3 == 0 ? 0x1E : 0x07;
  }

  for (std::size_t at = 0; at < size; at += chunk) {
    std::size_t n = size - at < chunk ? size - at : chunk;
    tty.Write(page, reinterpret_cast<const char*>(data + at), n);
    FUZZ_CHECK(tty.col >= 1 && tty.col <= plat::kCols);
    FUZZ_CHECK(tty.row >= 1 && tty.row <= plat::kRows);
    FUZZ_CHECK(tty.utf8Left >= 0 && tty.utf8Left <= 3);
  }
  for (int i = 0; i < kGuard; ++i) {
    FUZZ_CHECK(mem[i] == 0xA5);
    FUZZ_CHECK(mem[kGuard + plat::kPageBytes + i] == 0xA5);
  }
  for (int i = 1; i < plat::kPageBytes; i += 2) FUZZ_CHECK(page[i] == 0x1E || page[i] == 0x07);
  return 0;
}
