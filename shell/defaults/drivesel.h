// The SELECT DRIVE box: one of the drives A: to I: that exist.
#pragma once
#include "console/console.h"
#include "shell/core/state.h"

namespace zelk {

enum DriveBoxMode : int { kDriveBoxSubmenu = 1, kDriveBoxEditor = 2 };

// The box's hot spots: one per existing drive, over its name on row 3.
con::HotSpotTable DriveHotSpots(const Program& p);
// Mode 1 clears rows 1..9 first, mode 2 rows 1..22. A chosen letter goes to
// `result` as "X:"; ESC leaves it as it was.
void SelectDrive(Program& p, int mode, Text80& result);

}  // namespace zelk
