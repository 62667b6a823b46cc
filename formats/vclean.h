// VCLEAN.LST: one virus clean code per line, CR LF line ends. The list builder
// writes it; the shell reads it back for the clean code pick list.
#pragma once
#include <functional>
#include <string_view>

#include "platform/dos/dosfs.h"
#include "platform/text.h"

namespace formats {

constexpr int kVirusIdFileLines = 395;
using VirusIdLines = plat::Array1<plat::Text<12>, kVirusIdFileLines>;

// Reads the first 395 lines; of each line the first 12 characters count and
// every blank in them is dropped. Entries past `count` are left empty.
// Returns false when the file cannot be opened (out is then untouched).
bool ReadVirusIdFile(plat::DosFs& fs, std::string_view dosPath, VirusIdLines& out, int& count);

// Writes lines 1..count, each ended by CR LF; line(i) gives line i. The old file
// is replaced only when everything was written.
bool WriteVirusIdFile(plat::DosFs& fs, std::string_view dosPath, int count,
                      const std::function<std::string_view(int)>& line);

}  // namespace formats
