// ZELK20: the menu shell.
#include <memory>

#include "platform/hostsession.h"
#include "platform/machine.h"
#include "platform/terminal/terminal.h"
#include "shell/core/mainmenu.h"
#include "shell/core/state.h"

// The inner block destroys the program first, then the machine it refers to, and both before the
// terminal backend they run on is stopped.
int main(int argc, char** argv) {
  plat::TerminalBackend term;
  term.Start();
  int rc = 0;
  {
    plat::Machine m(term);
    for (int i = 1; i < argc; ++i) m.args.emplace_back(argv[i]);
    plat::StartShellSession(m);
    auto program = std::make_unique<zelk::Program>(m);
    rc = zelk::RunZelk(*program);
  }
  term.Stop();
  return rc;
}
