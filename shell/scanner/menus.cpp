/*
 * Runs the file, drive and validation submenus through one Submenu object that branches on its
 * kind. Run draws the screen and loops: ReadSubmenuKey turns a key or click into a command code,
 * Accepted filters it for the menu, and Dispatch acts on it until a leaving key ends the visit.
 * Actions with a screen of their own run inside OnOwnScreen, so a value they change has to be
 * painted again once the old picture is back. The free functions paint the shared boxes and keep
 * the switch bar, whose slots count from 1.
 */
#include "shell/scanner/menus.h"

#include <string>

#include "console/keys.h"
#include "shell/core/config.h"
#include "shell/core/launch.h"
#include "shell/defaults/drivesel.h"
#include "shell/defaults/editor.h"
#include "shell/defaults/pickdir.h"
#include "shell/files/browser.h"
#include "shell/files/fileops.h"
#include "shell/files/reports.h"
#include "shell/scanner/runner.h"
#include "shell/scanner/virusid.h"

namespace zelk {

namespace {

constexpr auto X = con::PixelX;
constexpr auto Y = con::PixelY;

// clang-format off
constexpr con::HotSpot kFileSpots[] = {
    {1, X(32), Y(3), 14, '1'},                      {2, X(32), Y(4), 19, '2'},
    {3, X(32), Y(5), 15, '3'},                      {4, X(32), Y(6), 6, '4'},
    {5, X(7), Y(24), 11, con::kCmdDosShell},        {6, X(67), Y(15), 11, '2'},
    {7, X(20), Y(25), 11, con::kCmdSelectDrive},    {8, X(15), Y(17), 21, con::kCmdToggleNoBreak},
    {9, X(46), Y(17), 21, con::kCmdToggleNoPause},  {10, X(46), Y(24), 14, con::kCmdEditDefaults},
    {11, X(68), Y(24), 7, con::kCmdHelp},           {12, X(7), Y(25), 10, con::kCmdPickPath},
    {13, X(26), Y(24), 14, con::kCmdViewReports},   {14, X(62), Y(25), 0, con::kCmdViewProgramDir},
    {15, X(64), Y(25), 0, con::kCmdViewFilesPath},  {16, X(35), Y(25), 8, con::kCmdDelete},
    {17, X(47), Y(25), 6, con::kCmdCopyMove},       {18, X(66), Y(25), 0, con::kCmdViewDriveRoot},
    {19, X(3), Y(15), 6, con::kCmdSwitch1},         {20, X(11), Y(15), 6, con::kCmdSwitch1 + 1},
    {21, X(19), Y(15), 6, con::kCmdSwitch1 + 2},    {22, X(27), Y(15), 6, con::kCmdSwitch1 + 3},
    {23, X(35), Y(15), 6, con::kCmdSwitch1 + 4},    {24, X(43), Y(15), 6, con::kCmdSwitch1 + 5},
    {25, X(51), Y(15), 6, con::kCmdSwitch1 + 6},    {26, X(59), Y(15), 6, con::kCmdSwitch8},
};

// The ids follow neither the rows nor the keys: QUIT in row 7 is id 4 and sends '5', while the
// checksum entry in row 6 is id 23 and sends '4'. What counts for Dispatch is the last field, the
// code a click delivers.
constexpr con::HotSpot kValidationSpots[] = {
    {1, X(31), Y(3), 16, '1'},                      {2, X(31), Y(4), 18, '2'},
    {3, X(31), Y(5), 19, '3'},                      {4, X(31), Y(7), 6, '5'},
    {5, X(7), Y(24), 11, con::kCmdDosShell},        {6, X(46), Y(24), 14, con::kCmdEditDefaults},
    {7, X(68), Y(24), 7, con::kCmdHelp},            {8, X(26), Y(24), 14, con::kCmdViewReports},
    {9, X(7), Y(25), 10, con::kCmdPickPath},        {13, X(62), Y(25), 0, con::kCmdViewProgramDir},
    {14, X(64), Y(25), 0, con::kCmdViewFilesPath},  {15, X(35), Y(25), 8, con::kCmdDelete},
    {16, X(47), Y(25), 6, con::kCmdCopyMove},       {17, X(66), Y(25), 0, con::kCmdViewDriveRoot},
    {18, X(30), Y(15), 6, con::kCmdSwitch1},        {19, X(38), Y(15), 6, con::kCmdSwitch1 + 1},
    {20, X(46), Y(15), 6, con::kCmdSwitch1 + 2},    {21, X(15), Y(17), 21, con::kCmdToggleNoBreak},
    {22, X(46), Y(17), 21, con::kCmdToggleNoPause}, {23, X(31), Y(6), 19, '4'},
    {24, X(20), Y(25), 11, con::kCmdSelectDrive},
};
// clang-format on

con::HotSpotTable DrivesTable() {
  // The drives menu shares the file menu's layout, so just the differing spots are replaced. The
  // width field is the label's length less one: "1. SCAN DRIVE" has 13 characters and gets 12,
  // where "1. SCAN FILE(S)" has 15 and gets 14.
  con::HotSpotTable t = con::MakeHotSpots(kFileSpots);
  t.Set(1, X(32), Y(3), 12, '1');
  t.Set(3, X(32), Y(5), 13, '3');
  // the F4 and CTRL-P entries change places
  t.Set(12, X(26), Y(24), 14, con::kCmdViewReports);
  t.Set(13, X(7), Y(25), 10, con::kCmdPickPath);
  return t;
}

// Single-line box characters.
constexpr char kTopLeft = '\xDA', kTop = '\xC2', kTopRight = '\xBF';
constexpr char kMidLeft = '\xC3', kMid = '\xC5', kMidRight = '\xB4';
constexpr char kBotLeft = '\xC0', kBot = '\xC1', kBotRight = '\xD9';
constexpr char kHoriz = '\xC4', kVert = '\xB3';

// One border row of a box of cells with the given widths.
std::string Border(const int* widths, int n, char left, char join, char right) {
  // The row is as long as the widths plus one character per cell and one for the left edge. The
  // switch bar's eight 7s and one 12 give 68 + 9 + 1 = 78, which fills columns 2 to 79.
  std::string s(1, left);
  for (int i = 0; i < n; ++i) {
    s.append(static_cast<size_t>(widths[i]), kHoriz);
    s += i + 1 < n ? join : right;
  }
  return s;
}

// Joins the cells with vertical bars and pads nothing: each text must already have its column's
// width, or the bars no longer meet the joints that Border draws.
std::string CellRow(const std::string_view* cells, int n) {
  std::string s(1, kVert);
  for (int i = 0; i < n; ++i) {
    s += cells[i];
    s += kVert;
  }
  return s;
}

// A slot of the switch bar as it shows.
std::string_view SwitchCell(Switch s) {
  // Indexed by the enum's number, so the order here must follow that of Switch. The texts are 7
  // characters wide, the width of a slot, so a new value fully covers the old one.
  static constexpr std::string_view kCells[] = {"  OFF  ", "  ON!  ", "  N/A  "};
  return kCells[static_cast<int>(s)];
}

// One visit to a submenu. The path, drive and switches live here, so picking another path or drive
// inside the menu changes what the next operation gets without assigning to the defaults.
// RunSubmenu fills the members by position, so their order matters.
struct Submenu {
  Program& p;
  SubmenuKind kind;
  con::HotSpotTable table;
  SwitchBar bar;
  Text80 path;    // the visit's own files path
  Text<2> drive;  // the visit's own drive

  con::Console& c() { return p.con; }

  // Stores the picture at the current save level, which Run has raised for this visit. It is
  // called after a change to the menu's own screen, to keep the stored picture in step with what
  // is shown.
  void Save() { con::SaveScreen(c(), c().screenSaveLevel); }
  void Restore() { con::RestoreScreen(c(), c().screenSaveLevel); }

  void DrawMenuBox() {
    plat::Machine& m = p.m;
    const bool validation = kind == kValidationMenu;
    // The validation menu has five entries in rows 3 to 7, the others four in rows 3 to 6, so its
    // frame ends one row lower.
    int bottom = validation ? 9 : 8;
    con::ClearWindow(c(), 1, 1, 80, 25, 0);
    con::FramedBox(c(), 21, 1, 61, bottom, c().colors.boxBackground, 11);
    m.TextColor(14);
    if (kind == kFileMenu) con::WriteAt(c(), 33, 1, " SCAN/CLEAN FILE ");
    if (kind == kDrivesMenu) con::WriteAt(c(), 31, 1, " SCAN/CLEAN - DRIVES ");
    if (validation) con::WriteAt(c(), 30, 1, " VALIDATION  FUNCTIONS ");
    m.TextColor(15);
    static constexpr std::string_view kFile[] = {"1. SCAN FILE(S)", "2. SELECT VIRUS I.D.",
                                                 "3. CLEAN FILE(S)", "4. QUIT"};
    static constexpr std::string_view kDrive[] = {"1. SCAN DRIVE", "2. SELECT VIRUS I.D.",
                                                  "3. CLEAN DRIVE", "4. QUIT"};
    static constexpr std::string_view kValid[] = {"1. ADD VALIDATION", "2. CHECK VALIDATION",
                                                  "3. REMOVE VALIDATION", "4. CRC FILE CHECKSUM",
                                                  "5. QUIT"};
    if (validation) {
      for (int i = 0; i < 5; ++i) con::WriteAt(c(), 31, 3 + i, kValid[i]);
    } else {
      const std::string_view* items = kind == kFileMenu ? kFile : kDrive;
      for (int i = 0; i < 4; ++i) con::WriteAt(c(), 32, 3 + i, items[i]);
    }
  }

  void Draw() {
    // This must come first because it clears the whole screen. In the same way each bar's frame is
    // drawn before its values, since the frame writes blank cells into row 15, where the values
    // go.
    DrawMenuBox();
    SubmenuKeyLegend(p);
    ShowCurrentOperationSpecs(p);
    con::ShowBreakPauseStatus(c());
    if (kind == kValidationMenu) {
      ShowValidationBarFrame(p);
      SetValidationTarget(p, bar, 1);
    } else {
      ShowSwitchBarFrame(p);
      PrepareSwitchBar(p, bar, kind, true);
      con::FullWindow(c(), 14, 0);
      // The star marks the line of the specs box that this menu works on: row 20 holds the files
      // path, row 21 the drive.
      con::WriteAt(c(), 7, kind == kFileMenu ? 20 : 21, "*");
    }
    Save();
    if (c().mouseEnabled) {
      con::WaitMouseRelease(c());
      p.m.MouseSetPosition(552, 24);
    }
  }

  // The validation operations follow the target switch: FILE(S) or DRIVE.
  void RunValidation(int key) {
    static constexpr ScanOperation kFileOps[] = {kAddValidationFiles, kCheckValidationFiles,
                                                 kRemoveValidationFiles};
    static constexpr ScanOperation kDriveOps[] = {kAddValidationDrive, kCheckValidationDrive,
                                                  kRemoveValidationDrive};
    // Finds the first slot that is on. SetValidationTarget keeps exactly one of slots 1 and 2 on,
    // so the REPORTS switch in slot 3 is never taken for the target. With DRIVE on, key '2' gives
    // kDriveOps[1], the drive check; Dispatch passes just '1' to '3', which keeps the index in
    // range.
    int target = 0;
    for (int s = 1; s <= 8 && !target; ++s)
      if (IsOn(bar[s])) target = s;
    if (target == 1) RunFileOperation(p, kFileOps[key - '1'], path.view(), bar);
    if (target == 2) RunDriveOperation(p, kDriveOps[key - '1'], drive.view(), bar);
  }

  template <typename F>
  void Screen(F action) {
    OnOwnScreen(p, action);
  }

  // Runs a scanner operation of this menu: the file or the drive one.
  void RunOperation(ScanOperation onFiles, ScanOperation onDrive) {
    // File operations get the visit's path and drive operations the visit's drive, so a path or
    // drive picked in this menu takes effect at once.
    if (kind == kFileMenu)
      Screen([&] { RunFileOperation(p, onFiles, path.view(), bar); });
    else
      Screen([&] { RunDriveOperation(p, onDrive, drive.view(), bar); });
  }

  // Alt-1 .. Alt-8 (Alt-1 .. Alt-3 in the validation menu).
  void SwitchCommand(int key) {
    // Command codes run on from kCmdSwitch1, so kCmdSwitch1 + 2 means slot 3.
    const int slot = key - con::kCmdSwitch1 + 1;
    if (kind == kValidationMenu) {
      // REPORTS is independent of the target, so it is flipped here. SetValidationTarget, given 3,
      // then leaves slots 1 and 2 alone and just repaints the bar.
      if (slot == 3) bar[3] = IsOn(bar[3]) ? Switch::kOff : Switch::kOn;
      SetValidationTarget(p, bar, slot);
      con::ClickSound(c(), 1);
      return;
    }
    // The message does not end the command. The toggle below still runs, and PrepareSwitchBar then
    // forces slots 1, 5 and 7 back to their fixed values for the file menu and repaints the bar.
    if (kind == kFileMenu && (slot == 1 || slot == 5))
      con::ShowMessageBox(c(), con::Message::kSwitchNotActive);
    if (kind == kFileMenu && slot == 7) con::ShowMessageBox(c(), con::Message::kSwitchForcedOn);
    ToggleSwitch(p, bar, slot);
    PrepareSwitchBar(p, bar, kind, false);
  }

  // Returns false when the key leaves the menu.
  bool Dispatch(int key) {
    const bool files = kind == kFileMenu;
    const bool validation = kind == kValidationMenu;
    // Leaving is tested first because the digit depends on the menu: '4' quits the file and drives
    // menus but starts the checksum in the validation menu, where '5' quits.
    const bool leave = key == con::kEsc || key == (validation ? '5' : '4');
    if (leave) return false;
    if (validation && key >= '1' && key <= '3') {
      if (p.scanFound)
        Screen([&] { RunValidation(key); });
      else
        con::ShowMessageBox(c(), con::Message::kInstallationIncomplete);
      return true;
    }
    if (validation && key == '4') {
      if (p.validateFound)
        Screen([&] { RunFileOperation(p, kCrcChecksumFiles, path.view(), bar); });
      else
        con::ShowMessageBox(c(), con::Message::kInstallationIncomplete);
      return true;
    }
    // Commands common to the submenus are taken here. The validation menu's digits were handled
    // above, so the cases '1' to '3' below belong to the file and drives menus.
    if (SubmenuCommand(p, key)) return true;
    switch (key) {
      case '1':
        if (!p.scanFound)
          con::ShowMessageBox(c(), con::Message::kInstallationIncomplete);
        else
          RunOperation(kScanFiles, kScanDrive);
        break;
      case '2':
        if (p.chosenVirusId == kListEmpty) {
          con::ShowMessageBox(c(), con::Message::kNoVcleanList);
        } else {
          Screen([&] { SelectVirusId(p); });
          // Screen has brought back the picture with the former virus code, so the bar is painted
          // again. Passing false keeps the switches as the user set them.
          PrepareSwitchBar(p, bar, kind, false);
        }
        break;
      case '3': {
        bool none = p.chosenVirusId == kNoneChosen, empty = p.chosenVirusId == kListEmpty;
        // Cleaning needs both the cleaner and a chosen virus. When several things are lacking, the
        // message names the missing program first, then the missing choice, then the empty list.
        if (!none && !empty && p.cleanFound)
          RunOperation(kCleanFiles, kCleanDrive);
        else
          con::ShowMessageBox(c(), !p.cleanFound ? con::Message::kInstallationIncomplete
                                   : none        ? con::Message::kNoVirusIdChosen
                                                 : con::Message::kNoVcleanList);
        break;
      }
      case con::kCmdHelp:
        Screen([&] {
          NormalizeDefaults(p);
          LaunchHelp(p, files ? "**files**" : validation ? "**validation**" : "**drives**");
        });
        break;
      case con::kCmdPickPath:
        if (kind == kDrivesMenu) {
          con::ShowMessageBox(c(), con::Message::kPathSelectNotInDriveMenu);
        } else {
          Text255 chosen;
          // The new path is written after Screen returns, because restoring the old picture would
          // cover it. Save then stores the corrected picture, so later restores show the new path.
          Screen([&] { PickDirectory(p, kFilesPath, kPickFromSubmenu, chosen); });
          path = chosen;
          WriteSpecsValue(p, 20, path.view());
          NormalizeDefaults(p);
          Save();
        }
        break;
      case con::kCmdSelectDrive:
        if (files) {
          con::ShowMessageBox(c(), con::Message::kChangeDriveByPath);
        } else {
          // The picker receives the visit's present drive in this variable and leaves its answer
          // there. As with the path, the value is painted and saved after the screen is back.
          Text80 chosen = drive.view();
          Screen([&] { SelectDrive(p, kDriveBoxSubmenu, chosen); });
          drive = chosen.view();
          WriteSpecsValue(p, 21, drive.view());
          Save();
        }
        break;
      case con::kCmdViewFilesPath:
        Screen([&] {
          ViewDirectory(p, kind == kDrivesMenu ? p.defaults[kFilesPath].view() : path.view());
        });
        break;
      case con::kCmdViewDriveRoot: {
        // Three characters hold a drive and its backslash: "C:" becomes "C:\". The file menu has
        // no drive of its own to choose, so it takes the one from the defaults.
        Text<3> root = files ? p.defaults[kDriveSpec].view() : drive.view();
        root.append('\\');
        Screen([&] { ViewDirectory(p, root.view()); });
        break;
      }
      case con::kCmdToggleNoBreak:
        ToggleSubmenuFlag(p, 1);
        Save();
        break;
      case con::kCmdToggleNoPause:
        ToggleSubmenuFlag(p, 2);
        Save();
        break;
      default:
        // The switches are a range of codes rather than single cases. A code that fits nothing
        // here is ignored and the menu stays open.
        if (key >= con::kCmdSwitch1 && key <= con::kCmdSwitch8) SwitchCommand(key);
        break;
    }
    return true;
  }

  // Decides which codes reach Dispatch; Run simply reads again after any other. The range tests
  // rely on the numeric order of the command codes, so a new command must lie inside one of the
  // ranges or get a test of its own. This is also what limits the validation menu to three
  // switches.
  bool Accepted(int key) const {
    if (key == con::kCtrlF || key == con::kEsc) return true;
    if (key >= '1' && key <= (kind == kValidationMenu ? '5' : '4')) return true;
    if (key >= con::kCmdDosShell && key <= con::kCmdCopyMove) return true;
    if (key >= con::kCmdViewProgramDir && key <= con::kCmdToggleNoPause) return true;
    const int lastSwitch = kind == kValidationMenu ? con::kCmdSwitch1 + 2 : con::kCmdSwitch8;
    return key >= con::kCmdSwitch1 && key <= lastSwitch;
  }

  void Run() {
    c().noPause = false;
    c().noBreak = false;
    // Paired with RestoreSavedDefaults at the end of the visit. The path and drive below are
    // copied after this call, so they start from the defaults it leaves in place.
    TakeSavedDefaults(p);
    if (kind != kDrivesMenu) ClearFileSelection(p);
    path = p.defaults[kFilesPath];
    drive = p.defaults[kDriveSpec];
    // Gives the visit a save level of its own, so its pictures do not replace the one the caller
    // stored. It must be lowered again on the way out, which is why the loop has a single exit.
    ++c().screenSaveLevel;
    if (kind == kValidationMenu) {
      // All eight slots are cleared, not just the three shown, because the whole bar is handed to
      // the operations and RunValidation searches it to the end.
      for (int s = 1; s <= 8; ++s) bar[s] = Switch::kOff;
      bar[1] = Switch::kOn;
    }
    Draw();
    for (;;) {
      int key =
          ReadSubmenuKey(p, table, kind == kValidationMenu ? con::kScanAlt1 + 3 : con::kScanAlt8);
      if (!Accepted(key)) continue;
      if (!Dispatch(key)) break;
    }
    --c().screenSaveLevel;
    RestoreSavedDefaults(p);
  }
};

void RunSubmenu(Program& p, SubmenuKind kind, const con::HotSpotTable& table) {
  Submenu menu{p, kind, table, {}, {}, {}};
  menu.Run();
}

}  // namespace

const con::HotSpotTable kFileMenuHotSpots = con::MakeHotSpots(kFileSpots);
// Built from the constexpr spots and not from kFileMenuHotSpots, so it does not depend on another
// table having been initialised first.
const con::HotSpotTable kDrivesMenuHotSpots = DrivesTable();
const con::HotSpotTable kValidationMenuHotSpots = con::MakeHotSpots(kValidationSpots);

void ScanCleanFilesMenu(Program& p) {
  RunSubmenu(p, kFileMenu, kFileMenuHotSpots);
}
void ScanCleanDrivesMenu(Program& p) {
  RunSubmenu(p, kDrivesMenu, kDrivesMenuHotSpots);
}
void ValidationMenu(Program& p) {
  RunSubmenu(p, kValidationMenu, kValidationMenuHotSpots);
}

int ReadSubmenuKey(Program& p, const con::HotSpotTable& table, int altLimit) {
  struct KeyCommand {
    int key, command;
  };
  static constexpr KeyCommand kControlKeys[] = {
      {con::kCtrlA, con::kCmdViewProgramDir}, {con::kCtrlB, con::kCmdViewFilesPath},
      {con::kCtrlC, con::kCmdViewDriveRoot},  {con::kCtrlD, con::kCmdSelectDrive},
      {con::kCtrlP, con::kCmdPickPath},
  };
  static constexpr KeyCommand kScanCodes[] = {
      {con::kScanF3, con::kCmdDosShell},        {con::kScanF4, con::kCmdViewReports},
      {con::kScanF5, con::kCmdEditDefaults},    {con::kScanF1, con::kCmdHelp},
      {con::kScanF10, con::kCmdHelp},           {con::kScanF6, con::kCmdDelete},
      {con::kScanF7, con::kCmdCopyMove},        {con::kScanAltB, con::kCmdToggleNoBreak},
      {con::kScanAltP, con::kCmdToggleNoPause},
  };
  // Keys typed ahead and a button still held from the last action are discarded, so they cannot
  // start another command by themselves.
  con::FlushKeyboard(p.con);
  con::WaitMouseRelease(p.con);
  int key = con::ReadMenuKey(p.con, table);
  for (const KeyCommand& k : kControlKeys)
    if (key == k.key) return k.command;
  if (key != con::kExtendedKey) return key;
  // An extended key arrives in two parts, and this second read fetches its scan code. Without it
  // the code would stay behind and be read as a key of its own.
  int scan = p.m.ReadKey();
  for (const KeyCommand& k : kScanCodes)
    if (scan == k.key) return k.command;
  // ALT digits have consecutive scan codes, so one offset maps them all to switch commands. The
  // caller's limit sets how many digits count.
  if (scan >= con::kScanAlt1 && scan <= altLimit) return scan + con::kAltDigitToCommand;
  return scan;
}

namespace {

void CopyOrMove(Program& p) {
  int choice = CopyMovePrompt(p);
  // The answer doubles as the mode for CopyMoveFiles; anything but 'C' or 'M' leaves the files
  // alone.
  if (choice == 'C' || choice == 'M') CopyMoveFiles(p, choice);
}

// Gives ViewDirectory the plain one-argument form that the table in SubmenuCommand calls through.
void ViewProgramDir(Program& p) {
  ViewDirectory(p, p.defaults[kProgramDir].view());
}

}  // namespace

bool SubmenuCommand(Program& p, int command) {
  struct OwnScreen {
    int command;
    void (*run)(Program&);
  };
  static constexpr OwnScreen kOwnScreens[] = {
      {con::kCtrlF, ShowMemoryAvailable},  {con::kCmdDosShell, RunDosShell},
      {con::kCmdViewReports, ViewReports}, {con::kCmdDelete, DeleteFiles},
      {con::kCmdCopyMove, CopyOrMove},     {con::kCmdViewProgramDir, ViewProgramDir},
  };
  // A command found in the table gets its own screen and is done. Nothing is repainted afterwards,
  // so an action that changes values shown in the submenu does not belong in the table.
  for (const OwnScreen& s : kOwnScreens) {
    if (command != s.command) continue;
    OnOwnScreen(p, [&] { s.run(p); });
    return true;
  }
  if (command != con::kCmdEditDefaults) return false;
  // Kept out of the table because the editor takes a second argument and can change what the specs
  // box shows. The box is repainted once the old picture is back.
  OnOwnScreen(p, [&] { EditDefaults(p, kFromSubmenu); });
  ShowCurrentOperationSpecs(p);
  con::SaveScreen(p.con, p.con.screenSaveLevel);  // a later restore shows the current specs
  return true;
}

void SubmenuKeyLegend(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FullWindow(c);
  m.TextBackground(c.colors.boxBackground);
  static constexpr con::ColouredText kRow24[] = {
      {15, "  F3"}, {14, "-DOS SHELL       "},    {15, "F4"},  {14, "-VIEW REPORTS     "},
      {15, "F5"},   {14, "-CHG.DEFAULTS       "}, {15, "F10"}, {14, "-HELP  "},
  };
  static constexpr con::ColouredText kRow25[] = {
      {15, "  CTRL-P"},   {14, "(ath)  "},     {15, "CTRL-D"}, {14, "(rive)   "},
      {15, "F6"},         {14, "-DELETE   "},  {15, "F7"},     {14, "-COPY   "},
      {15, "CTRL-A,B,C"}, {14, "-DIR.VIEW  "},
  };
  // The text must stay lined up with the hot spots. From column 5, two blanks put F3 in column 7,
  // and the 4 + 17 characters of the first two pieces put F4 in column 26, the columns of their
  // spots. Changing a text's length moves the labels away from where clicks register.
  m.GotoXY(5, 24);
  con::WriteColoured(c, kRow24);
  m.GotoXY(5, 25);
  con::WriteColoured(c, kRow25);
  m.TextBackground(0);
  m.TextColor(11);
  con::WriteAt(c, 5, 23, std::string(73, '_'));
}

void WriteSpecsValue(Program& p, int row, std::string_view value) {
  // Every cell up to the frame, as in the defaults editor: a longer zelk.cfg
  // value would run over it, a shorter new one would leave the old one's end.
  constexpr std::size_t kCells = 38;
  con::FullWindow(p.con, 11, p.con.colors.boxBackground);
  // 38 cells from column 35 end at column 72, just inside the frame in column 73.
  con::WriteAt(p.con, 35, row, std::string(kCells, ' '));
  con::WriteAt(p.con, 35, row, value.substr(0, kCells));
}

void ViewDirectory(Program& p, std::string_view dir) {
  // The browser needs somewhere to put its escape flag and chosen name; for viewing, both are
  // dropped.
  uint8_t esc = 1;
  Text255 chosen;
  BrowseFiles(p, kBrowseView, esc, dir, chosen);
}

void ShowCurrentOperationSpecs(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FramedBox(c, 9, 18, 73, 22, c.colors.boxBackground, 11);
  m.TextColor(15);
  con::WriteAt(c, 28, 18, " CURRENT OPERATION SPECS ");
  for (int i = 0; i < 3; ++i) {
    // Set again for each row because WriteSpecsValue changes the colours. Rows 19 to 21 take three
    // consecutive defaults starting at kProgramDir, and Dispatch relies on the path being in row
    // 20 and the drive in row 21.
    m.TextColor(14);
    con::WriteAt(c, 10, 19 + i, DefaultLabel(kProgramDir + i));
    WriteSpecsValue(p, 19 + i, p.defaults[kProgramDir + i].view());
  }
}

void ToggleSubmenuFlag(Program& p, int which) {
  if (which == 1) p.con.noBreak = !p.con.noBreak;
  if (which == 2) p.con.noPause = !p.con.noPause;
  con::ShowBreakPauseStatus(p.con);
  con::ClickSound(p.con, 1);
}

void PrepareSwitchBar(Program& p, SwitchBar& bar, int menu, bool reset) {
  if (reset) {
    // Slots 2 to 7 take six consecutive defaults: slot 2 gets kFrenchSwitch itself, slot 7 the
    // fifth after it. Slots 1 and 8 have no default here and start off.
    for (int s = 2; s <= 7; ++s) bar[s] = DefaultSwitch(p, kFrenchSwitch + s - 2);
    bar[1] = Switch::kOff;
    bar[8] = Switch::kOff;
  }
  // Applied on every call, with or without a reset, so a toggle cannot leave the file menu with
  // other values in these slots.
  if (menu == kFileMenu) {
    bar[1] = Switch::kNotApplicable;
    bar[5] = Switch::kNotApplicable;
    bar[7] = Switch::kOn;
  }
  ShowSwitchValues(p, bar);
}

void ShowSwitchValues(Program& p, const SwitchBar& bar) {
  con::FullWindow(p.con, 0, p.con.colors.highlightBackground);
  // A slot is 7 characters and a border, hence the step of 8: slot 1 starts in column 3, slot 8 in
  // column 59. The hot spots use the same columns.
  for (int s = 1; s <= 8; ++s) con::WriteAt(p.con, 3 + 8 * (s - 1), 15, SwitchCell(bar[s]));
  Text<12> code = p.chosenVirusId.view();
  std::string shown(code.view());
  // Padding to 12 makes a short code wipe out a longer one shown before.
  shown.resize(12, ' ');
  con::WriteAt(p.con, 67, 15, shown);
}

void ShowSwitchBarFrame(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FullWindow(c, 14, 0);
  con::WriteAt(c, 2, 10,
               " ALT - 1    2       3       4       5       6       7       8      PRESS #2");
  con::ClearWindow(c, 2, 11, 79, 16, c.colors.boxBackground);
  con::FullWindow(c);
  m.TextColor(11);
  static constexpr int kWidths[] = {7, 7, 7, 7, 7, 7, 7, 7, 12};
  static constexpr std::string_view kFirst[] = {" MANY! ", "FRENCH!", " LZEXE ",
                                                "MEMORY!", "ADD EXT", "DELETE!",
                                                "  ALL  ", "REPORTS", "  VIRUS ID  "};
  static constexpr std::string_view kSecond[] = {"  /M   ", "  /FR  ", " /NLZ  ",
                                                 " SCAN  ", "  /E   ", "  /D   ",
                                                 "  /A   ", "/REPORT", " CLEAN CODE "};
  std::string_view empty[9];
  // The views in empty point into these strings, so the strings must live until the blank row has
  // been written.
  std::string blanks7(7, ' '), blanks12(12, ' ');
  for (int i = 0; i < 8; ++i) empty[i] = blanks7;
  empty[8] = blanks12;
  con::WriteAt(c, 2, 11, Border(kWidths, 9, kTopLeft, kTop, kTopRight));
  con::WriteAt(c, 2, 12, CellRow(kFirst, 9));
  con::WriteAt(c, 2, 13, CellRow(kSecond, 9));
  con::WriteAt(c, 2, 14, Border(kWidths, 9, kMidLeft, kMid, kMidRight));
  con::WriteAt(c, 2, 15, CellRow(empty, 9));
  con::WriteAt(c, 2, 16, Border(kWidths, 9, kBotLeft, kBot, kBotRight));
}

void ToggleSwitch(Program& p, SwitchBar& bar, int slot) {
  // Other slots are refused before the bar is indexed. The function changes values without
  // painting them, so a caller has to show the bar afterwards.
  if (slot < 1 || slot > 8) return;
  bar[slot] = Flipped(bar[slot]);
  // ALL and ADD EXT exclude each other.
  if (IsOn(bar[7]) && slot == 7) bar[5] = Switch::kOff;
  if (IsOn(bar[5]) && slot == 5) bar[7] = Switch::kOff;
  // ADD EXT needs overlay extensions to add. When the default contains "NONE", the switch goes
  // straight back off and a message says so.
  if (slot == 5 && IsOn(bar[5]) && p.defaults[kOverlayExt].contains("NONE")) {
    bar[5] = Switch::kOff;
    con::ShowMessageBox(p.con, con::Message::kOverlayExtEmpty);
  }
  con::ClickSound(p.con, 1);
}

void SetValidationTarget(Program& p, SwitchBar& bar, int which) {
  // Turning both off before setting one keeps FILE(S) and DRIVE exclusive. Any other number
  // changes no switch and leaves the star where it is.
  if (which == 1 || which == 2) {
    bar[1] = Switch::kOff;
    bar[2] = Switch::kOff;
    bar[which] = Switch::kOn;
  }
  ShowValidationValues(p, bar);
  if (which == 1 || which == 2) {
    // Wipes the star from either row before the new one is written, so just one target is marked.
    con::ClearWindow(p.con, 1, 19, 7, 21, 0);
    con::FullWindow(p.con);
    p.m.TextColor(14);
    con::WriteAt(p.con, 7, which == 1 ? 20 : 21, "*");
  }
  con::FullWindow(p.con);
}

void ShowValidationValues(Program& p, const SwitchBar& bar) {
  con::FullWindow(p.con, 0, p.con.colors.highlightBackground);
  // Slots start in columns 30, 38 and 46, as do their hot spots.
  for (int s = 1; s <= 3; ++s) con::WriteAt(p.con, 30 + 8 * (s - 1), 15, SwitchCell(bar[s]));
}

void ShowValidationBarFrame(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FullWindow(c, 14, 0);
  con::WriteAt(c, 29, 11, " ALT - 1    2       3");
  con::ClearWindow(c, 29, 12, 49, 16, c.colors.boxBackground);
  con::FullWindow(c);
  m.TextColor(11);
  static constexpr int kWidths[] = {7, 7, 7};
  static constexpr std::string_view kLabels[] = {"FILE(S)", " DRIVE ", "REPORTS"};
  std::string blanks(7, ' ');
  std::string_view empty[] = {blanks, blanks, blanks};
  con::WriteAt(c, 29, 12, Border(kWidths, 3, kTopLeft, kTop, kTopRight));
  con::WriteAt(c, 29, 13, CellRow(kLabels, 3));
  con::WriteAt(c, 29, 14, Border(kWidths, 3, kMidLeft, kMid, kMidRight));
  con::WriteAt(c, 29, 15, CellRow(empty, 3));
  con::WriteAt(c, 29, 16, Border(kWidths, 3, kBotLeft, kBot, kBotRight));
}

}  // namespace zelk
