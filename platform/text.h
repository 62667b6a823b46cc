// Fixed-capacity, length-counted texts: storing a longer text cuts it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat {

// The smallest count that holds N: the shell keeps a thousand names of 12.
template <std::size_t N>
using TextLength = std::conditional_t<(N <= UINT8_MAX), uint8_t,
                                      std::conditional_t<(N <= UINT16_MAX), uint16_t, std::size_t>>;

// Holds up to N bytes in place with no terminator, so read it through view or str, not s as a C
// string. A Text<12> set to 15 characters keeps the first 12. Bytes past len may be leftovers from
// longer values, as clear and cut only lower the count.
template <std::size_t N>
struct Text {
  static constexpr std::size_t kCapacity = N;
  TextLength<N> len = 0;
  char s[N > 0 ? N : 1] = {};

  Text() = default;
  Text(std::string_view v) { set(v); }  // NOLINT: implicit on purpose, texts are assigned freely
  Text& operator=(std::string_view v) {
    set(v);
    return *this;
  }
  template <std::size_t M>
  Text& operator=(const Text<M>& o) {
    set(o.view());
    return *this;
  }
  void set(std::string_view v) {
    len = static_cast<TextLength<N>>(v.size() < N ? v.size() : N);
    // memmove, since v may be a view of this same text; an empty view may carry a null pointer, so
    // nothing is copied then.
    if (len) std::memmove(s, v.data(), len);
  }
  void clear() { len = 0; }
  void append(std::string_view v) {
    // With N = 12 and len = 11 there is room for 1, so appending "abc" adds only the a.
    std::size_t room = N - len;
    std::size_t n = v.size() < room ? v.size() : room;
    if (n) std::memmove(s + len, v.data(), n);
    len = static_cast<TextLength<N>>(len + n);
  }
  void append(char c) { append(std::string_view(&c, 1)); }
  void cut(std::size_t n) {
    if (n < len) len = static_cast<TextLength<N>>(n);
  }
  std::string_view view() const { return std::string_view(s, len); }
  std::string str() const { return std::string(s, len); }
  bool empty() const { return len == 0; }
  std::size_t size() const { return len; }
  char operator[](std::size_t i) const { return s[i]; }
  char back() const { return len ? s[len - 1] : '\0'; }
  bool operator==(std::string_view v) const { return view() == v; }
  bool contains(std::string_view v) const { return view().find(v) != std::string_view::npos; }
};

// 1-based fixed array: valid indices 1..N.
template <typename T, std::size_t N>
struct Array1 {
  static constexpr std::size_t kSize = N;
  T items[N] = {};
  // Index 1 is items[0]; index 0 would wrap to the largest size_t, so callers must stay within
  // 1..N.
  constexpr T& operator[](std::size_t i) { return items[i - 1]; }
  constexpr const T& operator[](std::size_t i) const { return items[i - 1]; }
};

}  // namespace plat
