// VIRLIST.TXT, the scanner maker's list of viruses: DUNSKELP takes the clean
// codes from it, CLEAN the code that belongs to a signature name. Both read it
// here, by one rule, so every code the list builder offers is one CLEAN knows.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/dos/dosfs.h"

namespace formats {

constexpr std::size_t kVirusListLineChars = 255;  // of a longer line the rest is skipped
constexpr std::size_t kVirusListCodeChars = 80;

// What one line gives: the code is the text after the line's first "[" up to
// its first "]" (at least one character, cut to 80); the name is the line's
// first word, ended by a blank, a tab or that "[" (it may be empty).
struct VirusListEntry {
  std::string_view name;
  std::string_view code;
};
// False when the line gives no code.
bool ParseVirusListLine(std::string_view line, VirusListEntry& entry);

// Reads the first `maxLines` lines (each cut to 255 characters) and hands the
// entry of every line that gives one to `take`, in file order. False when the
// file cannot be opened.
bool ReadVirusList(plat::DosFs& fs, std::string_view dosPath, int maxLines,
                   const std::function<void(const VirusListEntry&)>& take);

// A code as the shell offers it once it went through VCLEAN.LST: its first 12
// characters without blanks.
std::string VirusIdAsOffered(std::string_view code);

}  // namespace formats
