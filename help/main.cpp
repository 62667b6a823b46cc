// ZELKHELP: the help viewer, started by ZELK20.
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "help/viewer.h"
#include "platform/machine.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  plat::TerminalBackend term;
  term.Start();
  {
    plat::Machine m(term);
    // Draw over what the caller left on the screen.
    plat::TerminalBackend::InheritedPage(m.Page());
    auto c = std::make_unique<con::Console>(m);
    c->videoMode = m.StartupTextMode();
    help::RunHelpViewer(*c, args);
    m.Present();
    plat::TerminalBackend::PublishPage(m.Page());
  }
  term.Stop();
  return 0;
}
