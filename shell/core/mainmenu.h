// Start-up, title screen, main menu, quit box and close-down of ZELK20.
#pragma once
#include "console/console.h"
#include "shell/core/state.h"

namespace zelk {

constexpr std::string_view kScannerCredit =
    "SCAN.EXE, CLEAN.EXE & VALIDATE.COM are (C) Aldercrest Software, Inc.";

extern const con::HotSpotTable kMainMenuHotSpots;
extern const con::HotSpotTable kQuitHotSpots;

void PrepareCredits(Program& p);
void TitleScreen(Program& p);
void DrawMainMenu(Program& p);
void MainMenu(Program& p);
void ConfirmQuit(Program& p, int& key);
void CloseDown(Program& p);
// The whole run: start-up, menus, close-down. Returns the exit code.
int RunZelk(Program& p);

}  // namespace zelk
