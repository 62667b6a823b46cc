// VALIDATE.COM: prints the name, size, date and check values of one file.
#include <cstdio>

#include "platform/hostsession.h"
#include "scanners/validate/validate.h"

int main(int argc, char** argv) {
  plat::DosFs fs;
  plat::ReadHostSession().Enter(fs);
  std::string out;
  int code = validate::RunValidate(fs, std::vector<std::string>(argv + 1, argv + argc), out);
  std::fputs(out.c_str(), code == 0 ? stdout : stderr);
  return code;
}
