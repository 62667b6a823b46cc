// The directory pick list (remembered paths plus NEW ENTRY) and the launch of
// the directory picker ZELKDPF.
#pragma once
#include <string_view>

#include "shell/core/state.h"

namespace zelk {

enum PickMode : int { kPickFromEditor = 1, kPickFromSubmenu = 2 };

// Lets the user choose DefaultTable[entry] from the pick list; the entry's
// final value also goes to `result`. ESC changes nothing.
void PickDirectory(Program& p, int entry, int mode, Text255& result);

// Runs ZELKDPF and puts the directory it reports into `value`: the 36
// characters it left on row 21 when it chose one, else the value passed in
// padded to at least 35 characters; unchanged when it could not be started.
void RunDirectoryPicker(Program& p, Text255& value);

// True when a slot 1..15 equals `path` in its first 35 positions, letters
// compared without regard to case.
bool IsInPickList(const Program& p, std::string_view path);

// The command tail handed to ZELKDPF.
Text255 PickerTail(const Program& p);

}  // namespace zelk
