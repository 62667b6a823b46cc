// ZELKDPF: the directory picker, started by ZELK20.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "picker/picker.h"
#include "platform/machine.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  plat::TerminalBackend term;
  term.Start();
  {
    plat::Machine m(term);
    // Draw over what the caller left; the answer goes back in the same page.
    plat::TerminalBackend::InheritedPage(m.Page());
    if (const char* drives = std::getenv("KESTRANE_DRIVES")) m.fs().MountFromSetting(drives);
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) m.fs().ChangeDirHost(cwd);
    auto pk = std::make_unique<picker::Picker>(m, std::vector<std::string>(argv + 1, argv + argc));
    picker::RunPicker(*pk);
    m.Present();
    plat::TerminalBackend::PublishPage(m.Page());
  }
  term.Stop();
  return 0;
}
