// VALIDATE.COM: prints the name, size, date and check values of one file.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "scanners/validate.h"

int main(int argc, char** argv) {
  plat::DosFs fs;
  if (const char* drives = std::getenv("KESTRANE_DRIVES")) fs.MountFromSetting(drives);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) fs.ChangeDirHost(cwd);
  std::string out;
  int code = scanners::RunValidate(fs, std::vector<std::string>(argv + 1, argv + argc), out);
  std::fputs(out.c_str(), code == 0 ? stdout : stderr);
  return code;
}
