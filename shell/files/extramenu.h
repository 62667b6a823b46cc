// The EXTRA FUNCTIONS menu: reports, batch files and the submenu keys.
#pragma once
#include <string_view>

#include "console/console.h"
#include "shell/core/state.h"

namespace zelk {

extern const con::HotSpotTable kExtraMenuHotSpots;

void ExtraFunctionsMenu(Program& p);
// The WORK! DIRECTORY line with the given directory.
void WorkDirectoryLine(Program& p, std::string_view directory);
// Chooses a .bat file and runs it through the command interpreter.
void RunBatchFile(Program& p);
// The command interpreter: the first environment string after its "=",
// when that string is the COMSPEC entry, else the DOS shell default.
Text255 CommandInterpreter(const Program& p);

}  // namespace zelk
