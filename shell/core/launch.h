// Child programs and what goes with running them: memory box, run error,
// change of directory.
#pragma once
#include <string_view>

#include "platform/backend.h"
#include "shell/core/state.h"

namespace zelk {

// Runs a program with the terminal handed over and waits for it. The caller
// restores its own screen afterwards.
plat::ChildResult RunChildOnly(Program& p, std::string_view program, std::string_view tail,
                               plat::Machine::ChildMode mode);
void RunChild(Program& p, std::string_view program, std::string_view tail,
              plat::Machine::ChildMode mode);
void LaunchHelp(Program& p, std::string_view key);
void LaunchListBuilder(Program& p);
void RunDosShell(Program& p);
void ShowMemoryAvailable(Program& p);
void ShowRunError(Program& p);
bool ChangeDirectory(Program& p, std::string_view path);

}  // namespace zelk
