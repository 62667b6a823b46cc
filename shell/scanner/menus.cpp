#include "shell/scanner/menus.h"

#include <string>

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

constexpr int X(int col) {
  return (col - 1) * 8;
}
constexpr int Y(int row) {
  return (row - 1) * 8;
}

constexpr con::HotSpot kFileSpots[] = {
    {1, X(32), Y(3), 14, '1'},   {2, X(32), Y(4), 19, '2'},  {3, X(32), Y(5), 15, '3'},
    {4, X(32), Y(6), 6, '4'},    {5, X(7), Y(24), 11, 200},  {6, X(67), Y(15), 11, '2'},
    {7, X(20), Y(25), 11, 213},  {8, X(15), Y(17), 21, 214}, {9, X(46), Y(17), 21, 215},
    {10, X(46), Y(24), 14, 202}, {11, X(68), Y(24), 7, 204}, {12, X(7), Y(25), 10, 203},
    {13, X(26), Y(24), 14, 201}, {14, X(62), Y(25), 0, 210}, {15, X(64), Y(25), 0, 211},
    {16, X(35), Y(25), 8, 205},  {17, X(47), Y(25), 6, 206}, {18, X(66), Y(25), 0, 212},
    {19, X(3), Y(15), 6, 220},   {20, X(11), Y(15), 6, 221}, {21, X(19), Y(15), 6, 222},
    {22, X(27), Y(15), 6, 223},  {23, X(35), Y(15), 6, 224}, {24, X(43), Y(15), 6, 225},
    {25, X(51), Y(15), 6, 226},  {26, X(59), Y(15), 6, 227},
};

constexpr con::HotSpot kValidationSpots[] = {
    {1, X(31), Y(3), 16, '1'},   {2, X(31), Y(4), 18, '2'},  {3, X(31), Y(5), 19, '3'},
    {4, X(31), Y(7), 6, '5'},    {5, X(7), Y(24), 11, 200},  {6, X(46), Y(24), 14, 202},
    {7, X(68), Y(24), 7, 204},   {8, X(26), Y(24), 14, 201}, {9, X(7), Y(25), 10, 203},
    {13, X(62), Y(25), 0, 210},  {14, X(64), Y(25), 0, 211}, {15, X(35), Y(25), 8, 205},
    {16, X(47), Y(25), 6, 206},  {17, X(66), Y(25), 0, 212}, {18, X(30), Y(15), 6, 220},
    {19, X(38), Y(15), 6, 221},  {20, X(46), Y(15), 6, 222}, {21, X(15), Y(17), 21, 214},
    {22, X(46), Y(17), 21, 215}, {23, X(31), Y(6), 19, '4'}, {24, X(20), Y(25), 11, 213},
};

con::HotSpotTable DrivesTable() {
  con::HotSpotTable t = con::MakeHotSpots(kFileSpots);
  t.Set(1, X(32), Y(3), 12, '1');
  t.Set(3, X(32), Y(5), 13, '3');
  t.Set(12, X(26), Y(24), 14, 201);  // the F4 and CTRL-P entries change places
  t.Set(13, X(7), Y(25), 10, 203);
  return t;
}

// Single-line box characters.
constexpr char kTopLeft = '\xDA', kTop = '\xC2', kTopRight = '\xBF';
constexpr char kMidLeft = '\xC3', kMid = '\xC5', kMidRight = '\xB4';
constexpr char kBotLeft = '\xC0', kBot = '\xC1', kBotRight = '\xD9';
constexpr char kHoriz = '\xC4', kVert = '\xB3';

// One border row of a box of cells with the given widths.
std::string Border(const int* widths, int n, char left, char join, char right) {
  std::string s(1, left);
  for (int i = 0; i < n; ++i) {
    s.append(static_cast<size_t>(widths[i]), kHoriz);
    s += i + 1 < n ? join : right;
  }
  return s;
}

std::string CellRow(const std::string_view* cells, int n) {
  std::string s(1, kVert);
  for (int i = 0; i < n; ++i) {
    s += cells[i];
    s += kVert;
  }
  return s;
}

std::string_view SwitchText(const Text<3>& slot) {
  if (slot == "OFF") return "  OFF  ";
  if (slot == "ON") return "  ON!  ";
  if (slot == "N/A") return "  N/A  ";
  return "";
}

struct Submenu {
  Program& p;
  SubmenuKind kind;
  con::HotSpotTable table;
  SwitchBar bar;
  Text80 path;    // the visit's own files path
  Text<2> drive;  // the visit's own drive

  con::Console& c() { return p.con; }

  void Save() { con::SaveScreen(c(), c().screenSaveLevel); }
  void Restore() { con::RestoreScreen(c(), c().screenSaveLevel); }

  void DrawMenuBox() {
    plat::Machine& m = p.m;
    const bool validation = kind == kValidationMenu;
    int bottom = validation ? 9 : 8;
    con::ClearWindow(c(), 1, 1, 80, 25, 0);
    con::ClearWindow(c(), 21, 1, 61, bottom, c().colors.boxBackground);
    con::FullWindow(c());
    m.TextColor(11);
    con::DrawFrame(c(), 21, 61, 1, bottom);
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
      con::FullWindow(c());
      p.m.TextBackground(0);
      p.m.TextColor(14);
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
    static constexpr int kFileOps[] = {kAddValidationFiles, kCheckValidationFiles,
                                       kRemoveValidationFiles};
    static constexpr int kDriveOps[] = {kAddValidationDrive, kCheckValidationDrive,
                                        kRemoveValidationDrive};
    int target = 0;
    for (int s = 1; s <= 8 && !target; ++s)
      if (bar[s].contains("ON")) target = s;
    if (target == 1) RunFileOperation(p, kFileOps[key - '1'], path.view(), bar);
    if (target == 2) RunDriveOperation(p, kDriveOps[key - '1'], drive.view(), bar);
  }

  // Runs an action that draws a screen of its own, then gives the menu back.
  template <typename F>
  void Screen(F action) {
    Save();
    action();
    Restore();
  }

  // Returns false when the key leaves the menu.
  bool Dispatch(int key) {
    const bool files = kind == kFileMenu;
    const bool validation = kind == kValidationMenu;
    const bool leave = key == 27 || key == (validation ? '5' : '4');
    if (leave) return false;
    if (validation && key >= '1' && key <= '3') {
      if (p.scanFound)
        Screen([&] { RunValidation(key); });
      else
        con::ShowMessageBox(c(), 5);
      return true;
    }
    if (validation && key == '4') {
      if (p.validateFound)
        Screen([&] { RunFileOperation(p, kCrcChecksumFiles, path.view(), bar); });
      else
        con::ShowMessageBox(c(), 5);
      return true;
    }
    switch (key) {
      case '1':
        if (!p.scanFound) {
          con::ShowMessageBox(c(), 5);
        } else if (files) {
          Screen([&] { RunFileOperation(p, kScanFiles, path.view(), bar); });
        } else {
          Screen([&] { RunDriveOperation(p, kScanDrive, drive.view(), bar); });
        }
        break;
      case '2':
        if (p.chosenVirusId == kListEmpty) {
          con::ShowMessageBox(c(), 4);
        } else {
          Screen([&] { SelectVirusId(p); });
          PrepareSwitchBar(p, bar, kind, false);
        }
        break;
      case '3': {
        bool none = p.chosenVirusId == kNoneChosen, empty = p.chosenVirusId == kListEmpty;
        if (!none && !empty && p.cleanFound) {
          if (files)
            Screen([&] { RunFileOperation(p, kCleanFiles, path.view(), bar); });
          else
            Screen([&] { RunDriveOperation(p, kCleanDrive, drive.view(), bar); });
        } else {
          con::ShowMessageBox(c(), !p.cleanFound ? 5 : none ? 2 : 4);
        }
        break;
      }
      case 6:
        Screen([&] { ShowMemoryAvailable(p); });
        break;
      case 200:
        Screen([&] { RunDosShell(p); });
        break;
      case 204:
        Screen([&] {
          NormalizeDefaults(p);
          LaunchHelp(p, files ? "**files**" : validation ? "**validation**" : "**drives**");
        });
        break;
      case 201:
        Screen([&] { ViewReports(p); });
        break;
      case 205:
        Screen([&] { DeleteFiles(p); });
        break;
      case 206:
        Screen([&] {
          int choice = CopyMovePrompt(p);
          if (choice == 'C' || choice == 'M') CopyMoveFiles(p, choice);
        });
        break;
      case 202:
        Screen([&] { EditDefaults(p, kFromSubmenu); });
        ShowCurrentOperationSpecs(p);
        Save();  // what a later restore shows is the current specs
        break;
      case 203:
        if (kind == kDrivesMenu) {
          con::ShowMessageBox(c(), 9);
        } else {
          Text255 chosen;
          Screen([&] { PickDirectory(p, kFilesPath, kPickFromSubmenu, chosen); });
          path = chosen;
          WriteSpecsValue(p, 20, path.view());
          NormalizeDefaults(p);
          Save();
        }
        break;
      case 213:
        if (files) {
          con::ShowMessageBox(c(), 8);
        } else {
          Text80 chosen = drive.view();
          Screen([&] { SelectDrive(p, kDriveBoxSubmenu, chosen); });
          drive = chosen.view();
          WriteSpecsValue(p, 21, drive.view());
          Save();
        }
        break;
      case 210:
        Screen([&] { ViewDirectory(p, p.defaults[kProgramDir].view()); });
        break;
      case 211:
        Screen([&] {
          ViewDirectory(p, kind == kDrivesMenu ? p.defaults[kFilesPath].view() : path.view());
        });
        break;
      case 212: {
        Text<3> root = files ? p.defaults[kDriveSpec].view() : drive.view();
        root.append('\\');
        Screen([&] { ViewDirectory(p, root.view()); });
        break;
      }
      case 214:
      case 215:
        ToggleSubmenuFlag(p, key - 213);
        Save();
        break;
      default:
        if (key >= 220 && key <= 227) {
          if (validation) {
            if (key == 222) bar[3] = bar[3].contains("ON") ? "OFF" : "ON";
            SetValidationTarget(p, bar, key - 219);
            con::ClickSound(c(), 1);
            break;
          }
          if (files && (key == 220 || key == 224)) con::ShowMessageBox(c(), 3);
          if (files && key == 226) con::ShowMessageBox(c(), 1);
          ToggleSwitch(p, bar, key - 219);
          PrepareSwitchBar(p, bar, kind, false);
        }
        break;
    }
    return true;
  }

  bool Accepted(int key) const {
    if (key == 6 || key == 27) return true;
    if (key >= '1' && key <= (kind == kValidationMenu ? '5' : '4')) return true;
    if (key >= 200 && key <= 206) return true;
    if (key >= 210 && key <= 215) return true;
    return key >= 220 && key <= (kind == kValidationMenu ? 222 : 227);
  }

  void Run() {
    c().noPause = false;
    c().noBreak = false;
    TakeSavedDefaults(p);
    if (kind != kDrivesMenu) ClearFileSelection(p);
    path = p.defaults[kFilesPath];
    drive = p.defaults[kDriveSpec];
    ++c().screenSaveLevel;
    if (kind == kValidationMenu) {
      for (int s = 1; s <= 8; ++s) bar[s] = "OFF";
      bar[1] = "ON";
    }
    Draw();
    for (;;) {
      int key = ReadSubmenuKey(p, table, kind == kValidationMenu ? 123 : 127);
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
  con::FlushKeyboard(p.con);
  con::WaitMouseRelease(p.con);
  int key = con::ReadMenuKey(p.con, table);
  switch (key) {
    case 1:
      return 210;
    case 2:
      return 211;
    case 3:
      return 212;
    case 4:
      return 213;
    case 16:
      return 203;
    default:
      break;
  }
  if (key != 0) return key;
  int scan = p.m.ReadKey();
  switch (scan) {
    case 61:
      return 200;
    case 62:
      return 201;
    case 63:
      return 202;
    case 59:
    case 68:
      return 204;
    case 64:
      return 205;
    case 65:
      return 206;
    case 48:
      return 214;
    case 25:
      return 215;
    default:
      break;
  }
  if (scan >= 120 && scan <= altLimit) return scan + 100;
  return scan;
}

void SubmenuKeyLegend(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FullWindow(c);
  m.TextBackground(c.colors.boxBackground);
  auto pair = [&](std::string_view key, std::string_view meaning) {
    m.TextColor(15);
    m.Write(key);
    m.TextColor(14);
    m.Write(meaning);
  };
  m.GotoXY(5, 24);
  pair("  F3", "-DOS SHELL");
  m.Write(std::string(7, ' '));
  pair("F4", "-VIEW REPORTS");
  m.Write(std::string(5, ' '));
  pair("F5", "-CHG.DEFAULTS");
  m.Write(std::string(7, ' '));
  pair("F10", "-HELP  ");
  m.GotoXY(5, 25);
  pair("  CTRL-P", "(ath)  ");
  pair("CTRL-D", "(rive)");
  m.Write(std::string(3, ' '));
  pair("F6", "-DELETE");
  m.Write(std::string(3, ' '));
  pair("F7", "-COPY");
  m.Write(std::string(3, ' '));
  pair("CTRL-A,B,C", "-DIR.VIEW  ");
  m.TextBackground(0);
  m.TextColor(11);
  con::WriteAt(c, 5, 23, std::string(73, '_'));
}

void WriteSpecsValue(Program& p, int row, std::string_view value) {
  con::FullWindow(p.con);
  p.m.TextBackground(p.con.colors.boxBackground);
  p.m.TextColor(11);
  con::WriteAt(p.con, 35, row, std::string(35, ' '));
  con::WriteAt(p.con, 35, row, value);
}

void ViewDirectory(Program& p, std::string_view dir) {
  uint8_t esc = 1;
  Text255 chosen;
  BrowseFiles(p, kBrowseView, esc, dir, chosen);
}

void ShowCurrentOperationSpecs(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::ClearWindow(c, 9, 18, 73, 22, c.colors.boxBackground);
  con::FullWindow(c);
  m.TextColor(11);
  con::DrawFrame(c, 9, 73, 18, 22);
  m.TextColor(15);
  con::WriteAt(c, 28, 18, " CURRENT OPERATION SPECS ");
  static constexpr std::string_view kLabels[] = {
      " SCAN/CLEAN PROGRAM DIR: ", " SCAN/CLEAN FILES  PATH: ", " SCAN/CLEAN DRIVE  SPEC: "};
  for (int i = 0; i < 3; ++i) {
    m.TextColor(14);
    con::WriteAt(c, 10, 19 + i, kLabels[i]);
    m.TextColor(11);
    con::WriteAt(c, 35, 19 + i, p.defaults[kProgramDir + i].view());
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
    for (int s = 2; s <= 7; ++s) bar[s] = p.defaults[kFrenchSwitch + s - 2].view();
    bar[1] = "OFF";
    bar[8] = "OFF";
  }
  if (menu == kFileMenu) {
    bar[1] = "N/A";
    bar[5] = "N/A";
    bar[7] = "ON";
  }
  ShowSwitchValues(p, bar);
}

void ShowSwitchValues(Program& p, const SwitchBar& bar) {
  plat::Machine& m = p.m;
  con::FullWindow(p.con);
  m.TextBackground(p.con.colors.highlightBackground);
  m.TextColor(0);
  for (int s = 1; s <= 8; ++s) con::WriteAt(p.con, 3 + 8 * (s - 1), 15, SwitchText(bar[s]));
  Text<12> code = p.chosenVirusId.view();
  std::string shown(code.view());
  shown.resize(12, ' ');
  con::WriteAt(p.con, 67, 15, shown);
}

void ShowSwitchBarFrame(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FullWindow(c);
  m.TextBackground(0);
  m.TextColor(14);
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
  if (slot < 1 || slot > 8) return;
  if (bar[slot] == "OFF")
    bar[slot] = "ON";
  else if (bar[slot] == "ON")
    bar[slot] = "OFF";
  if (bar[7] == "ON" && slot == 7) bar[5] = "OFF";
  if (bar[5] == "ON" && slot == 5) bar[7] = "OFF";
  if (slot == 5 && bar[5] == "ON" && p.defaults[kOverlayExt].contains("NONE")) {
    bar[5] = "OFF";
    con::ShowMessageBox(p.con, 12);
  }
  con::ClickSound(p.con, 1);
}

void SetValidationTarget(Program& p, SwitchBar& bar, int which) {
  if (which == 1 || which == 2) {
    bar[1] = "OFF";
    bar[2] = "OFF";
    bar[which] = "ON";
  }
  ShowValidationValues(p, bar);
  if (which == 1 || which == 2) {
    con::ClearWindow(p.con, 1, 19, 7, 21, 0);
    con::FullWindow(p.con);
    p.m.TextColor(14);
    con::WriteAt(p.con, 7, which == 1 ? 20 : 21, "*");
  }
  con::FullWindow(p.con);
}

void ShowValidationValues(Program& p, const SwitchBar& bar) {
  con::FullWindow(p.con);
  p.m.TextBackground(p.con.colors.highlightBackground);
  p.m.TextColor(0);
  for (int s = 1; s <= 3; ++s) con::WriteAt(p.con, 30 + 8 * (s - 1), 15, SwitchText(bar[s]));
}

void ShowValidationBarFrame(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FullWindow(c);
  m.TextBackground(0);
  m.TextColor(14);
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
