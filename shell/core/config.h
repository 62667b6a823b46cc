// The configuration files zelk.cfg and zelk.pck, start-up loading, the copies
// of the DefaultTable and the one shared list file handle.
#pragma once
#include <string_view>

#include "shell/core/state.h"

namespace zelk {

void StartupLoad(Program& p);

void LoadDefaults(Program& p, bool& success, std::string_view name);
void SaveDefaults(Program& p, bool& success, std::string_view name);
// Takes the display padding off: no spaces at all, except entries 5, 14 and 15
// which only lose trailing spaces.
void NormalizeDefaults(Program& p);
// Pads every entry with spaces to at least 36 characters for display.
void PadDefaults(Program& p);

// A switch entry (kExpVirusDataSwitch .. kAllSwitch): on when its text holds "ON".
Switch DefaultSwitch(const Program& p, int entry);
void SetDefaultSwitch(Program& p, int entry, Switch s);

void LoadPickList(Program& p, bool& success, std::string_view name);
void SavePickList(Program& p, bool& success, std::string_view name);

void CheckScannerFiles(Program& p);
void ListDrives(Program& p);

// Binds p.listFile to `name` (cut to 80 characters): mode 'L' opens it for
// reading, any other letter creates or truncates it for writing.
bool OpenListFile(Program& p, std::string_view name, char mode);

enum CopyMode : int { kTakeSaved = 0, kRestoreSaved = 1, kBeginEdit = 2, kEndEdit = 3 };
void CopyDefaults(Program& p, int mode);
inline void TakeSavedDefaults(Program& p) {
  CopyDefaults(p, kTakeSaved);
}
inline void RestoreSavedDefaults(Program& p) {
  CopyDefaults(p, kRestoreSaved);
}
inline void BeginDefaultsEdit(Program& p) {
  CopyDefaults(p, kBeginEdit);
}
inline void EndDefaultsEdit(Program& p) {
  CopyDefaults(p, kEndEdit);
}

void ClearFileSelection(Program& p);
void LoadVirusIdList(Program& p);

}  // namespace zelk
