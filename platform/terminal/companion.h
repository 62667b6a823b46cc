// A companion program's run on the real terminal (ZELKHELP, DUNSKELP, ZELKDPF):
// it draws over the page the program that started it left on the screen and
// hands back the page it leaves, so the screen never flashes between them.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

class Machine;

// What a companion's Machine is given besides the caller's page.
enum class CompanionFiles {
  kSession,  // the host session: the caller's drives and start folder
  kNone,     // no file system at all (a program that reads no files)
};

// Takes the terminal, gives `body` a Machine holding the caller's page (and
// the host session, unless it needs no files), hands the page back, gives the
// terminal back.
void RunCompanion(const std::function<void(Machine&)>& body,
                  CompanionFiles files = CompanionFiles::kSession);

// The same for a program made of its state (built from the Machine and the
// command-line arguments) and the procedure that runs it. Its exit code is 0.
template <class State, class Run>
int RunCompanionProgram(int argc, char** argv, Run run) {
  std::vector<std::string> args(argv + 1, argv + argc);
  RunCompanion([&args, &run](Machine& m) {
    auto state = std::make_unique<State>(m, args);  // large: not on the stack
    run(*state);
  });
  return 0;
}

}  // namespace plat
