// The DEFAULT PARAMETERS editor: the one place where the defaults change and
// are written to zelk.cfg.
#pragma once
#include "console/console.h"
#include "shell/core/state.h"

namespace zelk {

enum EditorCaller : int { kFromMainMenu = 0, kFromSubmenu = 1 };

extern const con::HotSpotTable kEditorHotSpots;

void EditDefaults(Program& p, int caller);
void ShowDefaultParameters(Program& p);
// The label of DefaultTable entry e, as the editor and the submenus show it.
std::string_view DefaultLabel(int e);
bool DefaultsChanged(const Program& p, const DefaultTable& snapshot);
void ToggleSwitchEntry(Program& p, int e);
void DrawSideBar(Program& p);

}  // namespace zelk
