/*
 * Loads and saves a list of virus codes, one per text line. Reading passes each line through
 * VirusIdAsOffered, while writing stores lines just as the callback gives them, so blanks and
 * extra characters go only on the way back in.
 */
#include "formats/vclean.h"

#include "formats/virlist.h"

namespace formats {

bool ReadVirusIdFile(plat::DosFs& fs, std::string_view dosPath, VirusIdLines& out, int& count) {
  plat::DosFile f;
  if (f.Open(fs, dosPath, plat::DosFile::kReadText) != plat::kDosOk) return false;
  for (int i = 1; i <= kVirusIdFileLines; ++i) out[i].clear();
  count = 0;
  char line[255];
  while (!f.Eof() && count < kVirusIdFileLines) {
    ++count;
    std::size_t len = 0;
    // A failed read still takes up an entry, which stays empty.
    if (!f.ReadLine(line, sizeof line, len)) len = 0;
    out[count] = VirusIdAsOffered(std::string_view(line, len));
  }
  f.Close();
  return true;
}

bool WriteVirusIdFile(plat::DosFs& fs, std::string_view dosPath, int count,
                      const std::function<std::string_view(int)>& line) {
  plat::DosFile f;
  if (f.Open(fs, dosPath, plat::DosFile::kWriteText) != plat::kDosOk) return false;
  bool ok = true;
  for (int i = 1; i <= count && ok; ++i) ok = f.WriteLine(line(i));
  // A failed write leaves the old file in place: Close does not rename then.
  return f.Close() && ok;
}

}  // namespace formats
