// ZELK20: the menu shell.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/terminal.h"
#include "shell/core/mainmenu.h"
#include "shell/core/state.h"

namespace {

std::string ExeDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string s(buf, static_cast<size_t>(n));
  auto slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash == 0 ? 1 : slash);
}

std::string HostCwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

}  // namespace

int main(int argc, char** argv) {
  plat::TerminalBackend term;
  term.Start();
  int rc = 0;
  {
    plat::Machine m(term);
    for (int i = 1; i < argc; ++i) m.args.emplace_back(argv[i]);
    if (const char* drives = std::getenv("KESTRANE_DRIVES")) m.fs().MountFromSetting(drives);
    if (const char* lpt = std::getenv("KESTRANE_LPT1")) m.fs().printer().SetTarget(lpt);
    m.fs().ChangeDirHost(HostCwd());
    // The command interpreter: the host's COMSPEC, else our stand-in beside the program.
    const char* comspec = std::getenv("COMSPEC");
    std::string interp = comspec && *comspec ? comspec : ExeDir() + "/COMMAND.COM";
    std::string dos = interp.find('/') != std::string::npos ? m.fs().HostToDos(interp) : interp;
    m.envFirst = "COMSPEC=" + (dos.empty() ? interp : dos);
    auto program = std::make_unique<zelk::Program>(m);
    rc = zelk::RunZelk(*program);
  }
  term.Stop();
  return rc;
}
