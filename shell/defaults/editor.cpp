/*
 * Lets the user change the fifteen default entries on one screen, working directly on p.defaults.
 * EditDefaults takes a snapshot and then loops on keys: Move shifts the highlight, EditEntry hands
 * the current entry to the matching editor, and ESC ends the loop. The table switches between two
 * forms: padded while it is on screen, so that new text covers old, and normalized around the
 * snapshot, the help viewer, the DOS shell and the final comparison. Code added to the loop has to
 * leave the table padded. SavePrompt appears only when the normalized table differs from the
 * snapshot.
 */
#include "shell/defaults/editor.h"

#include <string>

#include "console/keys.h"
#include "shell/core/config.h"
#include "shell/core/launch.h"
#include "shell/defaults/drivesel.h"
#include "shell/defaults/pickdir.h"
#include "shell/defaults/textfield.h"

namespace zelk {

namespace {

constexpr auto X = con::PixelX;
constexpr auto Y = con::PixelY;

// clang-format off
constexpr con::HotSpot kSpots[] = {
    {1, X(7), Y(25), 12, con::kCmdDosShell}, {2, X(56), Y(25), 8, con::kCmdHelp},
    {3, X(68), Y(25), 7, con::kEsc},         {4, X(53), Y(4), 0, 'Y'},
    {5, X(55), Y(4), 0, 'N'},                {8, X(42), Y(25), 9, con::kEnter},
    {9, X(75), Y(6), 0, con::kScanUp},       {10, X(75), Y(22), 0, con::kScanDown},
};
// clang-format on

constexpr std::string_view kLabels[kDefaultCount] = {
    " SCAN/CLEAN PROGRAM DIR: ", " SCAN/CLEAN FILES  PATH: ", " SCAN/CLEAN DRIVE  SPEC: ",
    " DOS SHELL  PATH & FILE: ", " SCAN/CLEAN OVERLAY EXT: ", " EXP.VIRUS DAT.FILESPEC: ",
    " EXP.VIRUS DATA  ON/OFF: ", " FRENCH MESSAGES ON/OFF: ", " SCAN   -LZEXE-  ON/OFF: ",
    " SCAN  -MEMORY-  ON/OFF: ", " ADD OVERLAY EXT ON/OFF: ", " SCAN/DELETE     ON/OFF: ",
    " SCAN/CLEAN -ALL ON/OFF: ", " ADD  SCAN   PARAMETERS: ", " ADD  CLEAN  PARAMETERS: ",
};

// A value shows from column 35 up to the frame; a longer one would run over
// the frame and into the next row's label.
constexpr std::size_t kValueCells = 38;

// Entry e sits on row e + 6, its value in columns 35..72. The highlight covers the value's own
// characters, while the free cells after it get the plain box background.
void WriteValue(Program& p, int e, bool highlight) {
  const con::ColorScheme& k = p.con.colors;
  const std::string_view value = p.defaults[e].view().substr(0, kValueCells);
  con::FullWindow(p.con, highlight ? 0 : 11, highlight ? k.highlightBackground : k.boxBackground);
  con::WriteAt(p.con, 35, e + 6, value);
  // The cells up to the frame that the (padded) value leaves free may still
  // hold a longer old value.
  con::FullWindow(p.con, 7, k.boxBackground);
  // A 36-character value leaves two cells, so two blanks go to column 71; a 38-character value
  // leaves none and the string is empty.
  con::WriteAt(p.con, 35 + static_cast<int>(value.size()), e + 6,
               std::string(kValueCells - value.size(), ' '));
}

// The bar has one cell per entry on the entry's own row: 7 for the first, 21 for the fifteenth,
// between the arrows on rows 6 and 22.
void WriteThumb(Program& p, int e, bool on) {
  con::FullWindow(p.con, 11, p.con.colors.boxBackground);
  con::WriteAt(p.con, 75, e + 6, on ? "\xDB" : "\xB1");
}

void KeyLegend(Program& p) {
  plat::Machine& m = p.m;
  con::FullWindow(p.con);
  m.TextBackground(p.con.colors.boxBackground);
  m.GotoXY(5, 25);
  static constexpr con::ColouredText kPieces[] = {
      {15, "  F3"},      {14, "-DOS SHELL"}, {14, "   "},     {11, " CRSR U/D"}, {11, "-SELECT"},
      {11, "    "},      {15, "ENTER"},      {14, "-EDIT"},   {14, "    "},      {15, "F10"},
      {14, "-HELP    "}, {15, "ESC"},        {14, "-QUIT  "},
  };
  // The lengths of the pieces place the words. Counted from column 5, ENTER starts at column 42,
  // F10 at 56 and ESC at 68, the columns of their hot spots in kSpots, so a changed text needs
  // changed spots.
  con::WriteColoured(p.con, kPieces);
  m.TextBackground(0);
  m.TextColor(3);
  con::WriteAt(p.con, 5, 24, std::string(73, '_'));
}

// The old row is repainted plain before `current` changes, or its highlight would stay behind. The
// bar wraps: up from entry 1 goes to the last entry, down from the last to 1.
void Move(Program& p, int& current, bool up) {
  p.m.Delay(100);
  WriteThumb(p, current, false);
  WriteValue(p, current, false);
  if (up)
    current = current == 1 ? kDefaultCount : current - 1;
  else
    current = current == kDefaultCount ? 1 : current + 1;
  WriteThumb(p, current, true);
  WriteValue(p, current, true);
}

// The switch entries are found by range, so their enum values must stay consecutive. All the
// editors called here write into p.defaults themselves.
void EditEntry(Program& p, int e) {
  con::Console& c = p.con;
  if (e == kFilesPath) {
    Text255 result;
    PickDirectory(p, kFilesPath, kPickFromEditor, result);
  } else if (e >= kExpVirusDataSwitch && e <= kAllSwitch) {
    ToggleSwitchEntry(p, e);
  } else if (e == kDriveSpec) {
    // In editor mode SelectDrive clears rows 1..22, which would wipe out the parameter list.
    con::SaveScreen(c, c.screenSaveLevel);
    SelectDrive(p, kDriveBoxEditor, p.defaults[kDriveSpec]);
    con::RestoreScreen(c, c.screenSaveLevel);
  } else {
    EnterTextField(p, e);
  }
  // The drive box stores just two characters, such as "C:", so the table is padded again before
  // the row is repainted.
  PadDefaults(p);
  WriteValue(p, e, true);
}

// Offers to write the changed defaults to zelk.cfg in the program directory.
void SavePrompt(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  CheckScannerFiles(p);
  con::FullWindow(c, 14, c.colors.alertBackground);
  con::WriteAt(c, 15, 2, " SCAN/CLEAN DIR: ");
  std::string dir(p.defaults[kProgramDir].view());
  // A directory of 39 or more characters is cut to 37 and then gets one blank, while one of
  // exactly 38 is shown whole.
  if (dir.size() > 38) dir.resize(37);
  dir.resize(38, ' ');
  m.TextColor(15);
  m.Write(dir);
  m.TextBackground(0);
  m.TextColor(11);
  // From column 20 the Y of "(Y/N)" falls on column 53 and the N on column 55, where kSpots has
  // their click spots.
  con::WriteAt(c, 20, 4, "SAVE DEFAULTS TO SCAN/CLEAN DIR (Y/N) : ");
  con::WriteBlinking(c, 11, "?");
  if (c.mouseEnabled) m.MouseSetPosition(496, 24);
  const con::HotSpotTable table = kEditorHotSpots;
  int key;
  do {
    key = con::ReadMenuKey(c, table);
  } while (key != con::kEnter && key != con::kEsc && key != ' ' && key != 'N' && key != 'Y' &&
           key != 'n' && key != 'y');
  // ENTER, ESC, blank and N leave without writing; the changed values then still hold in
  // p.defaults.
  if (key == 'Y' || key == 'y') {
    bool ok = false;
    SaveDefaults(p, ok, p.cfgFileName.view());
  }
}

}  // namespace

// The edit loop and SavePrompt share this table. Each ignores the other's spots: Y and N fall to
// the default case of the loop, and the prompt keeps reading after F3 or F10.
const con::HotSpotTable kEditorHotSpots = con::MakeHotSpots(kSpots);

// Entries count from 1 and the array from 0. There is no range check, so e must be
// 1..kDefaultCount.
std::string_view DefaultLabel(int e) {
  return kLabels[e - 1];
}

void ShowDefaultParameters(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FramedBox(c, 9, 6, 73, 22, c.colors.boxBackground, 11);
  m.TextColor(15);
  con::WriteAt(c, 30, 6, " DEFAULT    PARAMETERS ");
  for (int e = 1; e <= kDefaultCount; ++e) {
    // WriteValue leaves another colour set, so the label colour is chosen again for each row.
    m.TextColor(14);
    con::WriteAt(c, 10, e + 6, DefaultLabel(e));
    WriteValue(p, e, false);
  }
}

void DrawSideBar(Program& p) {
  con::FullWindow(p.con, 11, p.con.colors.boxBackground);
  con::WriteAt(p.con, 75, 6, "\x18");
  for (int e = 1; e <= kDefaultCount; ++e) WriteThumb(p, e, e == 1);
  con::WriteAt(p.con, 75, 22, "\x19");
}

// The texts are compared exactly, so padding alone counts as a change. Both tables must be
// normalized first.
bool DefaultsChanged(const Program& p, const DefaultTable& snapshot) {
  for (int e = 1; e <= kDefaultCount; ++e)
    if (p.defaults[e].view() != snapshot[e].view()) return true;
  return false;
}

void ToggleSwitchEntry(Program& p, int e) {
  // Only an entry that reads OFF turns on; any other text turns off.
  SetDefaultSwitch(p, e, p.defaults[e].contains("OFF") ? Switch::kOn : Switch::kOff);
  // This test follows the toggle in both directions: while the data file entry reads NONE, the
  // switch ends up OFF and the message appears.
  if (e == kExpVirusDataSwitch && p.defaults[kExpVirusDataFile].contains("NONE")) {
    con::ShowMessageBox(p.con, con::Message::kExpVirusFileEmpty);
    SetDefaultSwitch(p, e, Switch::kOff);
  }
  if (e == kAddExtSwitch && p.defaults[kOverlayExt].contains("NONE")) {
    con::ShowMessageBox(p.con, con::Message::kOverlayExtEmptyDefaults);
    SetDefaultSwitch(p, e, Switch::kOff);
  }
}

void EditDefaults(Program& p, int caller) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  if (caller == kFromSubmenu) BeginDefaultsEdit(p);
  ++c.screenSaveLevel;
  // The order matters: the snapshot is taken after normalizing and before padding, so that it can
  // be compared with the normalized table at the end.
  NormalizeDefaults(p);
  const DefaultTable snapshot = p.defaults;
  int current = 1;
  PadDefaults(p);
  con::SetCursorVisible(c, false);
  con::ClearWindow(c, 1, 1, 80, 25, 0);
  ShowDefaultParameters(p);
  DrawSideBar(p);
  KeyLegend(p);
  con::SaveScreen(c, c.screenSaveLevel);
  WriteValue(p, current, true);
  if (c.mouseEnabled) {
    m.MouseSetPosition(312, 24);
    con::WaitMouseRelease(c);
  }

  const con::HotSpotTable table = kEditorHotSpots;
  for (;;) {
    // A typed H or P moves the bar like the arrow keys.
    int key = con::ReadMenuKey(c, table);
    if (key == con::kScanUp || key == con::kScanDown) {
      m.Delay(65);
    } else if (key == con::kExtendedKey) {
      int scan = m.ReadKey();
      key = scan == con::kScanF1 || scan == con::kScanF10 ? con::kCmdHelp
            : scan == con::kScanF3                        ? con::kCmdDosShell
                                                          : scan;
      // Other scan codes are dropped here, since the switch below would compare them with ordinary
      // character codes.
      if (key != con::kScanUp && key != con::kScanDown && key != con::kCmdDosShell &&
          key != con::kCmdHelp)
        continue;
    }
    // ESC is tested ahead of the switch, where a break would leave only the switch and not the
    // loop.
    if (key == con::kEsc) break;
    switch (key) {
      case con::kEnter:
        EditEntry(p, current);
        break;
      case con::kCtrlF:
        con::SaveScreen(c, c.screenSaveLevel);
        ShowMemoryAvailable(p);
        con::RestoreScreen(c, c.screenSaveLevel);
        break;
      case con::kCmdHelp:
        con::SaveScreen(c, c.screenSaveLevel);
        NormalizeDefaults(p);  // the help viewer is found through ProgramDir
        LaunchHelp(p, "**defs**");
        con::SetCursorVisible(c, false);
        con::RestoreScreen(c, c.screenSaveLevel);
        if (c.mouseEnabled) {
          m.MouseSetPosition(312, 180);
          con::WaitMouseRelease(c);
        }
        PadDefaults(p);
        break;
      case con::kCmdDosShell:
        NormalizeDefaults(p);
        con::SaveScreen(c, c.screenSaveLevel);
        RunDosShell(p);
        con::RestoreScreen(c, c.screenSaveLevel);
        PadDefaults(p);
        break;
      case con::kScanUp:
      case con::kScanDown:
        Move(p, current, key == con::kScanUp);
        break;
      default:
        break;
    }
  }

  WriteValue(p, current, false);
  NormalizeDefaults(p);
  if (DefaultsChanged(p, snapshot)) SavePrompt(p);
  if (c.mouseEnabled) m.MouseSetPosition(312, 80);
  --c.screenSaveLevel;
  if (caller == kFromSubmenu) EndDefaultsEdit(p);
}

}  // namespace zelk
