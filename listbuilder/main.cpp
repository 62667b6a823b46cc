// DUNSKELP: the virus ID list builder, started by ZELK20.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "listbuilder/builder.h"
#include "platform/machine.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  plat::TerminalBackend term;
  term.Start();
  {
    plat::Machine m(term);
    plat::TerminalBackend::InheritedPage(m.Page());
    if (const char* drives = std::getenv("KESTRANE_DRIVES")) m.fs().MountFromSetting(drives);
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) m.fs().ChangeDirHost(cwd);
    auto b =
        std::make_unique<listbuilder::Builder>(m, std::vector<std::string>(argv + 1, argv + argc));
    listbuilder::RunListBuilder(*b);
    m.Present();
    plat::TerminalBackend::PublishPage(m.Page());
  }
  term.Stop();
  return 0;
}
