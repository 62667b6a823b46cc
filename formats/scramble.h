// Texts kept scrambled in the program file and unscrambled just before use.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Byte i is XORed with key + step * i.
template <uint8_t Key, uint8_t Step, std::size_t N>
constexpr std::array<uint8_t, N - 1> Scramble(const char (&plain)[N]) {
  std::array<uint8_t, N - 1> out{};
  for (std::size_t i = 0; i + 1 < N; ++i)
    out[i] =
        static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ static_cast<uint8_t>(Key + Step * i));
  return out;
}

template <uint8_t Key, uint8_t Step, std::size_t N>
std::string Unscramble(const std::array<uint8_t, N>& stored) {
  std::string s;
  for (std::size_t i = 0; i < N; ++i)
    s += static_cast<char>(stored[i] ^ static_cast<uint8_t>(Key + Step * i));
  return s;
}

}  // namespace plat
