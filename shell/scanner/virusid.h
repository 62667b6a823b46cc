// Choosing a virus clean code from the list read from VCLEAN.LST.
#pragma once
#include "shell/core/state.h"

namespace zelk {

void SelectVirusId(Program& p);

}  // namespace zelk
