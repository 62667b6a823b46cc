// Child programs and what goes with running them: memory box, run error,
// change of directory.
#pragma once
#include <string_view>

#include "shell/core/state.h"

namespace zelk {

void ShowMemoryAvailable(Program& p);
void ShowRunError(Program& p);
bool ChangeDirectory(Program& p, std::string_view path);

}  // namespace zelk
