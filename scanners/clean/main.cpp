// CLEAN.EXE: moves the files infected by the chosen virus into the
// quarantine; "clean.exe /restore [all]" puts them back.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "scanners/clean/clean.h"

namespace {

std::string ProgramDir() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool IsRestore(const std::string& w) {
  std::string s = w;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == "/restore";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && IsRestore(words[0]))
    return scanners::RunRestore(words, ProgramDir(), stdin, stdout);
  scanners::CleanSession session(std::move(words), ProgramDir());
  return session.Run();
}
