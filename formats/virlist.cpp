/*
 * Splits lines of the virus list into a name and a code and hands each pair to a callback. The
 * views in an entry point into ReadVirusList's line buffer, which the next read reuses, so a
 * callback must copy what it keeps.
 */
#include "formats/virlist.h"

namespace formats {

bool ParseVirusListLine(std::string_view line, VirusListEntry& entry) {
  line = line.substr(0, kVirusListLineChars);
  const std::size_t open = line.find('['), close = line.find(']');
  // The last test refuses "[]" as well as a "]" that comes before the first "[".
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1)
    return false;
  entry.code = line.substr(open + 1, close - open - 1).substr(0, kVirusListCodeChars);
  // "AB CD [X]" and "AB[X]" both give the name "AB".
  entry.name = line.substr(0, std::min(open, line.find_first_of(" \t")));
  return true;
}

bool ReadVirusList(plat::DosFs& fs, std::string_view dosPath, int maxLines,
                   const std::function<void(const VirusListEntry&)>& take) {
  plat::DosFile f;
  if (f.Open(fs, dosPath, plat::DosFile::kReadText) != plat::kDosOk) return false;
  char line[kVirusListLineChars];
  for (int n = 1; n <= maxLines && !f.Eof(); ++n) {
    std::size_t len = 0;
    if (!f.ReadLine(line, sizeof line, len)) break;
    VirusListEntry entry;
    if (ParseVirusListLine(std::string_view(line, len), entry)) take(entry);
  }
  f.Close();
  return true;
}

std::string VirusIdAsOffered(std::string_view code) {
  std::string offered;
  for (char c : code.substr(0, 12))
    if (c != ' ') offered += c;
  return offered;
}

}  // namespace formats
