// The SCAN/CLEAN FILE, SCAN/CLEAN - DRIVES and VALIDATION FUNCTIONS submenus
// and the screen pieces all submenus share.
#pragma once
#include "console/console.h"
#include "shell/core/state.h"

namespace zelk {

enum SubmenuKind : int { kFileMenu = 1, kDrivesMenu = 2, kValidationMenu = 3 };

extern const con::HotSpotTable kFileMenuHotSpots;
extern const con::HotSpotTable kDrivesMenuHotSpots;
extern const con::HotSpotTable kValidationMenuHotSpots;

void ScanCleanFilesMenu(Program& p);
void ScanCleanDrivesMenu(Program& p);
void ValidationMenu(Program& p);

// Shared by every submenu screen.
void SubmenuKeyLegend(Program& p);
void ShowCurrentOperationSpecs(Program& p);
// A value of the CURRENT OPERATION SPECS box, written over the old one.
void WriteSpecsValue(Program& p, int row, std::string_view value);
// Ctrl-A/B/C: a directory listed in the file browser, for viewing only.
void ViewDirectory(Program& p, std::string_view dir);
void ToggleSubmenuFlag(Program& p, int which);

// Runs an action that draws a screen of its own, then gives the submenu's
// screen back.
template <typename F>
void OnOwnScreen(Program& p, F action) {
  con::SaveScreen(p.con, p.con.screenSaveLevel);
  action();
  con::RestoreScreen(p.con, p.con.screenSaveLevel);
}
// The commands every submenu answers alike: the memory box, F3, F4, F5, F6,
// F7 and Ctrl-A. False for any other command.
bool SubmenuCommand(Program& p, int command);

// The scan/clean switch bar.
void PrepareSwitchBar(Program& p, SwitchBar& bar, int menu, bool reset);
void ShowSwitchValues(Program& p, const SwitchBar& bar);
void ShowSwitchBarFrame(Program& p);
void ToggleSwitch(Program& p, SwitchBar& bar, int slot);

// The validation switch bar.
void SetValidationTarget(Program& p, SwitchBar& bar, int which);
void ShowValidationValues(Program& p, const SwitchBar& bar);
void ShowValidationBarFrame(Program& p);

// Reads one submenu key: control and extended keys mapped to their codes.
// altLimit is the last ALT-digit scan code that is mapped (127 or 123).
int ReadSubmenuKey(Program& p, const con::HotSpotTable& table, int altLimit);

}  // namespace zelk
