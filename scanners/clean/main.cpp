// CLEAN.EXE: moves the files infected by the chosen virus into the
// quarantine; "clean.exe /restore [all]" puts them back.
#include <cctype>
#include <string>
#include <vector>

#include "scanners/base/progdir.h"
#include "scanners/clean/clean.h"
#include "scanners/kit/tail.h"

namespace {

bool IsRestore(const std::string& w) {
  std::string s = w;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == scankit::kRestoreSwitch;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && IsRestore(words[0]))
    return clean::RunRestore(words, scanbase::ProgramFolder(), stdin, stdout);
  clean::CleanSession session(std::move(words), scanbase::ProgramFolder());
  return session.Run();
}
