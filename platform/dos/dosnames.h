// DOS names as pure functions: 8.3 validity, the "~n" alias rule, wildcard
// matching and packed DOS dates.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

char DosUp(char c);
std::string DosUpper(std::string_view s);
// The spelling in lower case, the way DosUpper goes back ('A'-'Z' only).
std::string DosLower(std::string_view s);
// A character DOS allows in a name (upper case).
bool IsDosChar(char ch);
// An uppercase name DOS could store as it is.
bool IsValid83(std::string_view u);
// The parts an alias is made of: up to six DOS characters of the name before
// its last dot ("_" when none is left) and up to three of the extension.
void AliasParts(std::string_view name, std::string& prefix, std::string& ext);
// The number after the '~' of an alias; 0 when there is none.
uint32_t AliasNumber(std::string_view alias);

// Name and extension blank-padded to 8 + 3, as a DOS directory entry holds them.
void NameToFcb(std::string_view name, char* out);
// A pattern the same way, '*' filling its part with '?'.
void PatternToFcb(std::string_view p, char* out);
bool FcbMatch(const char* pattern, const char* name);

struct DosDateTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
uint32_t PackDosTime(const DosDateTime& t);
DosDateTime UnpackDosTime(uint32_t packed);

// DOS wildcard match of one file name ("RPT*.TXT" against "RPT1.TXT"): name and
// extension apart, '*' fills the rest of its part, '?' also matches the blank
// after a short part, case-insensitive. "*" alone matches every name.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace plat
