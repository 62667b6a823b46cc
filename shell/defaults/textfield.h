// The ENTER TEXT box: a one-line editor for a free-text DefaultTable entry.
#pragma once
#include "shell/core/state.h"

namespace zelk {

// The console's line input in the field at column 22, row 2: at most 35
// characters, with the editing keys of the run-time's line input.
Text80 ReadFieldLine(Program& p);
// Reads a new value for entry e (1, 4, 5, 6, 14 or 15) and cleans and checks it
// in place; an empty line keeps the old value.
void EnterTextField(Program& p, int e);

}  // namespace zelk
