/*
 * Turns host spellings into the forms DOS compares and stores: upper-cased 8.3 names, alias parts,
 * 11-byte blank-padded fields and packed times. Wildcard matching expands pattern and name to the
 * same 11-byte layout, so the comparison itself is position by position. Apart from a constant
 * character table nothing is shared, so the functions can be called in any order.
 */
#include "platform/dos/dosnames.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace plat {

// Only ASCII letters change, whatever the locale; bytes above 127 pass through.
char DosUp(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string DosUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = DosUp(c);
  return r;
}

std::string DosLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

namespace {

// Every byte, whether DOS allows it in a name: asked for each entry of every
// folder read.
constexpr std::array<bool, 256> MakeDosChars() {
  std::array<bool, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  // Lower-case letters stay out, so callers capitalize first. '~' is in, which lets aliases such
  // as "REPORT~1.TXT" pass IsValid83. The cast keeps bytes above 127 from becoming negative
  // indexes.
  for (char c : std::string_view("!#$%&'()-@^_`{}~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kDosChars = MakeDosChars();

}  // namespace

bool IsDosChar(char ch) {
  return kDosChars[static_cast<unsigned char>(ch)];
}

// An uppercase name DOS could store as it is.
bool IsValid83(std::string_view u) {
  if (u.empty() || u.size() > 12) return false;
  // Splitting at the first dot leaves a second one in the extension, where the character check
  // refuses it: "A.B.C" fails on "B.C".
  std::size_t dot = u.find('.');
  std::string_view base = u.substr(0, dot);
  std::string_view ext;
  if (dot != std::string_view::npos) {
    ext = u.substr(dot + 1);
    // A trailing dot, as in "NAME.", is refused here.
    if (ext.empty() || ext.size() > 3) return false;
  }
  if (base.empty() || base.size() > 8) return false;
  for (char c : base)
    if (!IsDosChar(c)) return false;
  for (char c : ext)
    if (!IsDosChar(c)) return false;
  return true;
}

void AliasParts(std::string_view name, std::string& prefix, std::string& ext) {
  // Leading dots are dropped first, so ".profile" yields the prefix "PROFIL" and no extension
  // instead of an empty base.
  std::size_t lead = name.find_first_not_of('.');
  name = lead == std::string_view::npos ? std::string_view() : name.substr(lead);
  std::size_t dot = name.rfind('.');
  std::string_view base = name.substr(0, dot);
  std::string_view e = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  prefix.clear();
  ext.clear();
  // Characters DOS forbids are skipped without using up room: "my long file.html" gives "MYLONG"
  // and "HTM". Six characters leave space for "~1" within eight.
  for (char c : base) {
    if (prefix.size() == 6) break;
    if (IsDosChar(DosUp(c))) prefix += DosUp(c);
  }
  for (char c : e) {
    if (ext.size() == 3) break;
    if (IsDosChar(DosUp(c))) ext += DosUp(c);
  }
  if (prefix.empty()) prefix.push_back('_');
}

// The number after the '~' of an alias; 0 when there is none.
uint32_t AliasNumber(std::string_view alias) {
  std::size_t tilde = alias.rfind('~');
  if (tilde == std::string_view::npos) return 0;
  uint32_t n = 0;
  for (std::size_t i = tilde + 1; i < alias.size() && alias[i] >= '0' && alias[i] <= '9'; ++i)
    n = n * 10 + static_cast<uint32_t>(alias[i] - '0');
  return n;
}

// Name and extension blank-padded to 8 + 3, as a DOS directory entry holds them.
void NameToFcb(std::string_view name, char* out) {
  // The caller supplies exactly 11 bytes; no terminator is written.
  std::memset(out, ' ', 11);
  // Splitting at the last dot would lose a dot from these two names.
  if (name == "." || name == "..") {
    std::memcpy(out, name.data(), name.size());
    return;
  }
  std::size_t dot = name.rfind('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (std::size_t i = 0; i < base.size() && i < 8; ++i) out[i] = DosUp(base[i]);
  for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = DosUp(ext[i]);
}

namespace {
// Whatever follows '*' in its part is ignored: "A*B" becomes "A" and seven '?'.
void PatternPart(std::string_view s, char* out, std::size_t width) {
  std::size_t i = 0;
  for (char c : s) {
    if (i >= width) break;
    if (c == '*') {
      while (i < width) out[i++] = '?';
      return;
    }
    out[i++] = DosUp(c);
  }
  while (i < width) out[i++] = ' ';
}

}  // namespace

void PatternToFcb(std::string_view p, char* out) {
  std::size_t dot = p.rfind('.');
  if (dot == std::string_view::npos) {
    PatternPart(p, out, 8);
    // Without a dot, a starred pattern takes any extension ("*" lists all).
    PatternPart(p.find('*') != std::string_view::npos ? "*" : "", out + 8, 3);
    return;
  }
  // A bare trailing dot gives a blank extension, so "*." matches only names without one.
  PatternPart(p.substr(0, dot), out, 8);
  PatternPart(p.substr(dot + 1), out + 8, 3);
}

// Case is not folded here; both sides must already be capitals.
bool FcbMatch(const char* pattern, const char* name) {
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  char p[11], n[11];
  PatternToFcb(pattern, p);
  NameToFcb(name, n);
  return FcbMatch(p, n);
}

uint32_t PackDosTime(const DosDateTime& t) {
  // The year has seven bits counted from 1980, hence the clamp; other fields are merely masked.
  int year = std::clamp(t.year, 1980, 2107);
  uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                  (static_cast<uint32_t>(t.month & 0x0F) << 5) |
                  static_cast<uint32_t>(t.day & 0x1F);
  // Seconds are stored halved, so 59 becomes 29 and unpacks as 58.
  uint32_t time = (static_cast<uint32_t>(t.hour & 0x1F) << 11) |
                  (static_cast<uint32_t>(t.minute & 0x3F) << 5) |
                  static_cast<uint32_t>((t.second / 2) & 0x1F);
  return (date << 16) | time;
}

// Fields are not checked: a packed 0 gives month 0 and day 0.
DosDateTime UnpackDosTime(uint32_t packed) {
  DosDateTime t;
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  t.year = 1980 + static_cast<int>(date >> 9);
  t.month = static_cast<int>((date >> 5) & 0x0F);
  t.day = static_cast<int>(date & 0x1F);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 0x3F);
  t.second = static_cast<int>(time & 0x1F) * 2;
  return t;
}

}  // namespace plat
