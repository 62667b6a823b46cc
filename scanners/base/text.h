// The scanner programs' way with texts: each area keeps a table of its
// messages in English and French, in the order of its message enum.
#pragma once
#include <cstddef>
#include <string>

namespace scanbase {

// A text in both languages, and the one chosen.
struct TextPair {
  const char* en;
  const char* fr;
};
inline const char* Pick(bool french, const char* en, const char* fr) {
  return french ? fr : en;
}
// One text of a table kept in the order of its message enum, which ends in kCount.
template <typename Id, std::size_t N>
const char* TextOf(const TextPair (&table)[N], Id id, bool french) {
  static_assert(N == static_cast<std::size_t>(Id::kCount), "one text for each message");
  const TextPair& t = table[static_cast<std::size_t>(id)];
  return Pick(french, t.en, t.fr);
}

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace scanbase
