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

// Whether two texts take the same printf fields in the same order, so that
// either language can be formatted with the same values.
constexpr bool SameFields(const char* a, const char* b) {
  auto nextField = [](const char*& s) {
    for (; *s; ++s) {
      if (*s != '%') continue;
      if (s[1] != '%') return true;
      ++s;
    }
    return false;
  };
  auto conversion = [](char c) {
    for (const char* k = "diouxXfFeEgGaAcspn"; *k; ++k)
      if (c == *k) return true;
    return false;
  };
  for (;;) {
    const bool inA = nextField(a), inB = nextField(b);
    if (inA != inB) return false;
    if (!inA) return true;
    do {
      ++a;
      ++b;
      if (*a != *b) return false;
      if (!*a) return true;
    } while (!conversion(*a));
    ++a;
    ++b;
  }
}

// A text table's entry beside its id. A table kept in the order of its
// message enum (ending in kCount), with the same fields in both languages,
// is checked at compile time: static_assert(WellFormed(table)).
template <typename Id>
struct TextEntry {
  Id id;
  TextPair text;
};
template <typename Id, std::size_t N>
constexpr bool WellFormed(const TextEntry<Id> (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(table[i].id) != i ||
        !SameFields(table[i].text.en, table[i].text.fr))
      return false;
  return N == static_cast<std::size_t>(Id::kCount);
}
// The same check for a table of bare pairs kept in the order of `Id`:
// static_assert(WellFormed<Id>(table)).
template <typename Id, std::size_t N>
constexpr bool WellFormed(const TextPair (&table)[N]) {
  for (const TextPair& t : table)
    if (!SameFields(t.en, t.fr)) return false;
  return N == static_cast<std::size_t>(Id::kCount);
}
template <typename Id, std::size_t N>
const char* TextOf(const TextEntry<Id> (&table)[N], Id id, bool french) {
  const TextPair& t = table[static_cast<std::size_t>(id)].text;
  return Pick(french, t.en, t.fr);
}

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace scanbase
