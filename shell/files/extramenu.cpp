/*
 * Runs the EXTRA FUNCTIONS menu from drawing to exit. ExtraFunctionsMenu builds an ExtraMenu for
 * one visit, and its Run loop reads a key, filters it through Accepted and passes it to Dispatch
 * until that returns false. Dispatch offers the key to the common submenu commands first and then
 * handles its own. Screen saving works on the console's current save level, which Run raises for
 * the visit and lowers at the end.
 */
#include "shell/files/extramenu.h"

#include <string>

#include "console/keys.h"
#include "shell/core/config.h"
#include "shell/core/launch.h"
#include "shell/defaults/drivesel.h"
#include "shell/defaults/pickdir.h"
#include "shell/files/reports.h"
#include "shell/scanner/menus.h"

namespace zelk {

namespace {

// clang-format off
constexpr con::HotSpot kExtraSpots[] = {
    {1, 240, 24, 19, '1'},                      {2, 240, 48, 16, '4'},
    {3, 240, 56, 6, '5'},                       {4, 48, 184, 11, con::kCmdDosShell},
    {5, 240, 40, 15, '3'},                      {9, 536, 184, 7, con::kCmdHelp},
    {10, 272, 192, 8, con::kCmdDelete},         {11, 240, 32, 15, '2'},
    {12, 368, 192, 6, con::kCmdCopyMove},       {14, 360, 184, 14, con::kCmdEditDefaults},
    {15, 488, 192, 0, con::kCmdViewProgramDir}, {16, 504, 192, 0, con::kCmdViewFilesPath},
    {17, 520, 192, 0, con::kCmdViewDriveRoot},  {18, 48, 192, 10, con::kCmdPickPath},
    {19, 200, 184, 14, con::kCmdViewReports},   {20, 152, 192, 11, con::kCmdSelectDrive},
};
// clang-format on

// ALT-digits are not this menu's keys: no scan code is remapped.
constexpr int kNoAltKeys = con::kScanAlt1 - 1;

// State of one visit. The path and drive are copied from the defaults in Run, so they are empty
// until then, and the pickers update these copies.
struct ExtraMenu {
  Program& p;
  Text255 path;   // the visit's own files path
  Text255 drive;  // the visit's own drive

  con::Console& c() { return p.con; }
  void Save() { con::SaveScreen(c(), c().screenSaveLevel); }
  void Restore() { con::RestoreScreen(c(), c().screenSaveLevel); }
  template <typename F>
  void Screen(F action) {
    OnOwnScreen(p, action);
  }

  void Draw() {
    plat::Machine& m = p.m;
    con::ClearWindow(c(), 1, 1, 80, 25, 0);
    con::FramedBox(c(), 21, 2, 61, 10, c().colors.boxBackground, 11);
    m.TextColor(14);
    con::WriteAt(c(), 33, 2, " EXTRA FUNCTIONS ");
    m.TextColor(15);
    static constexpr std::string_view kItems[] = {"1. VIEW REPORT FILES", "2. MERGE REPORTS",
                                                  "3. PRINT REPORTS", "4. RUN BATCH FILE",
                                                  "5. QUIT"};
    // Item i stands at column 31, row 4 + i. The hot spots use pixels, 8 to a cell, so '1' lies at
    // (31 - 1) * 8 = 240 and (4 - 1) * 8 = 24. Moving an item means moving its hot spot too.
    for (int i = 0; i < 5; ++i) con::WriteAt(c(), 31, 4 + i, kItems[i]);
    SubmenuKeyLegend(p);
    ShowCurrentOperationSpecs(p);
    WorkDirectoryLine(p, p.defaults[kProgramDir].view());
    // Saved only once the menu is fully drawn, so a later Restore brings back all of it.
    Save();
    if (c().mouseEnabled) {
      con::WaitMouseRelease(c());
      m.MouseSetPosition(320, 88);
    }
  }

  // The two command ranges rest on the numeric order of the kCmd constants; renumbering them
  // changes which keys get through.
  static bool Accepted(int key) {
    return key == con::kCtrlF || key == con::kEsc || (key >= '1' && key <= '5') ||
           (key >= con::kCmdDosShell && key <= con::kCmdCopyMove) ||
           (key >= con::kCmdViewProgramDir && key <= con::kCmdSelectDrive);
  }

  // Returns false when the key leaves the menu.
  bool Dispatch(int key) {
    // A key taken here never reaches the switch, and the menu stays open.
    if (SubmenuCommand(p, key)) return true;
    switch (key) {
      case '5':
      case con::kEsc:
        return false;
      case '1':
        Screen([&] { ViewReports(p); });
        break;
      case '2':
        Screen([&] { MergeReports(p); });
        break;
      case '3':
        Screen([&] { PrintReports(p); });
        break;
      case '4':
        RunBatchFile(p);
        break;
      case con::kCmdHelp:
        Screen([&] { LaunchHelp(p, "**advanced**"); });
        break;
      case con::kCmdPickPath:
        // The picker's area is cleared next, so the menu must be saved first for Restore to bring
        // back.
        Save();
        con::ClearWindow(c(), 1, 1, 80, 10, 0);
        con::FullWindow(c());
        PickDirectory(p, kFilesPath, kPickFromSubmenu, path);
        Restore();
        // Written after Restore, which would otherwise paint the old value over it.
        WriteSpecsValue(p, 20, path.view());
        NormalizeDefaults(p);
        Save();  // as in the other submenus: the new path stays on show
        break;
      case con::kCmdViewFilesPath:
        Screen([&] { ViewDirectory(p, path.view()); });
        break;
      case con::kCmdViewDriveRoot: {
        // A drive of "C:" becomes "C:\", built in a copy so that the drive itself stays without
        // the backslash.
        Text255 root = drive;
        root.append('\\');
        Screen([&] { ViewDirectory(p, root.view()); });
        break;
      }
      case con::kCmdSelectDrive: {
        Save();
        con::ClearWindow(c(), 1, 1, 80, 10, 0);
        con::FullWindow(c());
        // SelectDrive works on a Text80 while the visit keeps a Text255, so the value goes in and
        // comes back through this local.
        Text80 chosen = drive.view();
        SelectDrive(p, kDriveBoxSubmenu, chosen);
        drive = chosen.view();
        Restore();
        WriteSpecsValue(p, 21, drive.view());
        // Takes the new drive into the saved image, as is done for the path.
        Save();
        break;
      }
      default:
        break;
    }
    return true;
  }

  void Run() {
    // Must come before the path and drive are read from p.defaults; RestoreSavedDefaults at the
    // end is its counterpart.
    TakeSavedDefaults(p);
    path = p.defaults[kFilesPath];
    drive = p.defaults[kDriveSpec];
    // A level of its own keeps this menu's saves from overwriting the caller's saved screen. The
    // decrement after the loop must match it, so leave the loop by break, not by return.
    ++c().screenSaveLevel;
    Draw();
    for (;;) {
      int key = ReadSubmenuKey(p, kExtraMenuHotSpots, kNoAltKeys);
      if (!Accepted(key)) continue;
      if (!Dispatch(key)) break;
    }
    --c().screenSaveLevel;
    RestoreSavedDefaults(p);
  }
};

}  // namespace

// The extern declaration in the header gives this const external linkage; without it the table
// would be local to this source.
const con::HotSpotTable kExtraMenuHotSpots = con::MakeHotSpots(kExtraSpots);

void ExtraFunctionsMenu(Program& p) {
  ExtraMenu menu{p, {}, {}};
  menu.Run();
}

void WorkDirectoryLine(Program& p, std::string_view directory) {
  con::Console& c = p.con;
  con::FullWindow(c, 15, c.colors.alertBackground);
  con::WriteAt(c, 10, 14, " WORK!  DIRECTORY:  >                                        < ");
  p.m.TextColor(14);
  // The text starts at column 10 and its '>' falls on column 30, so the directory begins at 31.
  con::WriteAt(c, 31, 14, directory);
}

}  // namespace zelk
