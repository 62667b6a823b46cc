// Terminal input bytes to the original key bytes and mouse reports.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/backend.h"

namespace plat {

// Feed bytes as they arrive, with the time they arrived. A lone Esc is only
// known after kEscWaitMs without a following byte: call Tick(now) when idle.
// Unknown escape sequences are dropped whole.
class KeyDecoder {
 public:
  static constexpr uint64_t kEscWaitMs = 50;
  void Feed(const uint8_t* bytes, std::size_t n, uint64_t nowMs, std::vector<InputEvent>& out);
  void Tick(uint64_t nowMs, std::vector<InputEvent>& out);
  bool Pending() const { return len_ > 0; }

 private:
  void Parse(std::vector<InputEvent>& out, bool timedOut);
  uint8_t buf_[64] = {};
  std::size_t len_ = 0;
  uint64_t lastMs_ = 0;
  uint8_t buttons_ = 0;  // mouse buttons held, as the reports left them
};

}  // namespace plat
