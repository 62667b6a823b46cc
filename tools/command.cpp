// Stand-in for the command interpreter: with no arguments it starts the user's
// login shell; with "/c FILE ARGS..." it runs FILE (a DOS or host path) as a
// shell script with the arguments after it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dosfs.h"
#include "platform/hostsession.h"
#include "platform/process/process.h"

namespace {

std::string LoginShell() {
  if (const char* s = std::getenv("SHELL"); s && *s) return s;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_shell && *pw->pw_shell)
    return pw->pw_shell;
  return "/bin/sh";
}

std::string HostPathOf(const std::string& given) {
  struct stat st;
  plat::DosFs fs;
  plat::ReadHostSession().Enter(fs);
  std::string host;
  int err = 0;
  if (fs.Resolve(given, host, &err) && err == 0 && stat(host.c_str(), &st) == 0) return host;
  return given;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::string shell = LoginShell();
    std::string base = shell.substr(shell.rfind('/') + 1);
    std::string argv0 = "-" + base;  // a leading dash makes it a login shell
    plat::ChildSpec(shell, {argv0}).Exec();
    std::perror(shell.c_str());
    return 127;
  }
  if (std::strcmp(argv[1], "/c") != 0 && std::strcmp(argv[1], "/C") != 0) {
    std::fprintf(stderr, "usage: %s [/c FILE [ARGS...]]\n", argv[0]);
    return 1;
  }
  if (argc < 3) return 0;
  std::string script = HostPathOf(argv[2]);
  std::string sh = "/bin/sh";
  std::vector<std::string> args{sh, script};
  for (int i = 3; i < argc; ++i) args.emplace_back(argv[i]);
  plat::ChildSpec(sh, std::move(args)).Exec();
  std::perror(sh.c_str());
  return 127;
}
