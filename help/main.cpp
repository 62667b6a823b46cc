// ZELKHELP: the help viewer, started by ZELK20.
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "help/viewer.h"
#include "platform/machine.h"
#include "platform/terminal/companion.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The help text is built in: the viewer reads no files.
  plat::RunCompanion(
      [&args](plat::Machine& m) {
        auto c = std::make_unique<con::Console>(m);
        c->videoMode = m.StartupTextMode();
        help::RunHelpViewer(*c, args);
      },
      plat::CompanionFiles::kNone);
  return 0;
}
