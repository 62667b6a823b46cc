/*
 * Carries the whole run, from the title page through the main menu loop to close-down. StartupLoad
 * has to come before the screens, which use the colours, rule lines and mouse flag it sets.
 * MainMenu reduces digits, function keys and hot spots to one key code, passes it to a submenu or
 * child program, then puts the saved picture of the menu back. That picture is kept at
 * screenSaveLevel and is drawn again only when menuDrawn is false.
 */
#include "shell/core/mainmenu.h"

#include <string>

#include "console/keys.h"
#include "shell/core/config.h"
#include "shell/core/launch.h"
#include "shell/defaults/editor.h"
#include "shell/files/extramenu.h"
#include "shell/scanner/menus.h"

namespace zelk {

namespace {
// clang-format off
constexpr con::HotSpot kMainSpots[] = {
    {1, 232, 72, 20, '1'},                    {2, 232, 80, 18, '2'},
    {3, 232, 88, 22, '3'},                    {4, 232, 96, 17, '4'},
    {6, 48, 184, 11, con::kCmdDosShell},      {7, 360, 184, 15, con::kCmdEditDefaults},
    {9, 536, 184, 7, con::kCmdHelp},          {10, 232, 112, 6, '6'},
    {11, 232, 104, 17, '5'},
};
// clang-format on
constexpr con::HotSpot kQuitSpots[] = {{1, 368, 104, 0, 'Y'}, {2, 384, 104, 0, 'N'}};

// Pads on the left only: the 34 characters of the title get 23 blanks. Text must stay within the
// 80 columns, since a negative count would turn into a huge string size.
std::string Centred(std::string_view s) {
  return std::string((80 - static_cast<int>(s.size())) / 2, ' ') + std::string(s);
}
}  // namespace

const con::HotSpotTable kMainMenuHotSpots = con::MakeHotSpots(kMainSpots);
const con::HotSpotTable kQuitHotSpots = con::MakeHotSpots(kQuitSpots);

// credit1 and credit3 fill their 25 and 33 characters exactly, so longer wording needs wider
// fields in Program. DrawMainMenu also counts on the 33 when it centres credit3.
void PrepareCredits(Program& p) {
  p.credit1 = "Front end for VIRUS tools";
  p.credit2 = "by The Kestrane Crew";
  p.credit3 = "Shareware (C) 1994 Kestrane Labs.";
}

void TitleScreen(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FlushKeyboard(c);
  m.TextColor(11);
  m.TextBackground(0);
  con::FullWindow(c);
  m.ClrScr();
  con::SetCursorVisible(c, false);
  // Each row is centred by its own length. The blanks that end the last two rows keep them as wide
  // as the two above, so the numbered list has a straight left edge.
  static constexpr std::string_view kRows[22] = {
      "**** THE VIRUS KESTRANE V2.0A ****",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "The ONLY files included with this program package are:",
      "",
      "1. ZELK20.EXE   ...... main program    5. README.1ST   ...... read this first",
      "2. ZELKHELP.EXE ...... help file       6. PRINTDOC.BAT ...... prints zelk.doc",
      "3. ZELK.DOC     ...... documentation   7. ZELKDPF.EXE  ...... aux.prgm.file  ",
      "4. DUNSKELP.EXE ...... makes VID list                                        ",
  };
  for (std::string_view row : kRows) m.WriteLn(row.empty() ? std::string() : Centred(row));
  con::PressAnyKey(c, 0);
  con::SetCursorVisible(c, false);
  // Only the lower rows are cleared, so the title at the top stays while the scanner credit is
  // shown for four seconds.
  con::ClearWindow(c, 1, 16, 80, 24, 0);
  con::FramedBox(c, 4, 18, 76, 23, c.colors.panelBackground, 15);
  con::ClearWindow(c, 5, 19, 75, 22, c.colors.alertBackground);
  con::FullWindow(c);
  con::DrawFrame(c, 5, 75, 19, 22);
  con::WriteAt(c, 7, 20, kScannerCredit);
  m.Delay(4000);
}

void DrawMainMenu(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  const con::ColorScheme& k = c.colors;
  con::ClearWindow(c, 1, 1, 80, 25, 0);
  con::ClearWindow(c, 20, 4, 62, 19, k.panelBackground);
  con::ClearWindow(c, 22, 5, 60, 18, k.boxBackground);
  m.TextColor(15);
  con::WriteAt(c, 1, 2, std::string(6, ' ') + "THE VIRUS KESTRANE -- V2.0A");
  m.TextColor(11);
  con::WriteAt(c, 1, 3, std::string(7, ' ') + p.credit1.str());
  con::WriteAt(c, 1, 4, std::string(9, ' ') + p.credit2.str());
  static constexpr std::string_view kChoices[6] = {"1. SCAN/CLEAN FILE(S)",   "2. SCAN/CLEAN DRIVE",
                                                   "3. VALIDATION FUNCTIONS", "4. EXTRA FUNCTIONS",
                                                   "5. MAKE VCLEAN.LST",      "6. QUIT"};
  // Rows count from the window's top at screen row 5, so choice 1 lands on screen row 10, column
  // 30. kMainSpots holds the same place in 8-pixel cells counted from zero (232 / 8 = 29, 72 / 8 =
  // 9); move the text and the hot spots together.
  for (int i = 0; i < 6; ++i)
    con::WriteAt(c, 1, 6 + i, std::string(8, ' ') + std::string(kChoices[i]));
  con::FullWindow(c, 3, k.boxBackground);
  con::DrawFrame(c, 22, 60, 5, 18);
  m.TextColor(1);
  m.TextBackground(k.panelBackground);
  con::WriteAt(c, 27, 4, p.menuBarRule.view());
  con::WriteAt(c, 27, 19, p.menuBarRule.view());
  m.TextBackground(k.boxBackground);
  m.GotoXY(5, 24);
  static constexpr con::ColouredText kLegend[] = {
      {15, "  F3"}, {14, "-DOS SHELL                         "},
      {15, "  F5"}, {14, "-CHG. DEFAULTS     "},
      {15, " F10"}, {14, "-HELP  "},
  };
  con::WriteColoured(c, kLegend);
  m.TextBackground(0);
  m.TextColor(5);
  con::WriteAt(c, 5, 23, p.horizontalRule.view());
  con::WriteAt(c, 5, 1, p.horizontalRule.view());
  m.TextColor(11);
  con::WriteAt(c, 7, 1, " QYN ");
  con::WriteAt(c, 65, 1, " KESTRANE! ");
  m.TextBackground(k.boxBackground);
  m.TextColor(15);
  con::WriteAt(c, 29, 17, "Please Enter Your Choice ");
  con::WriteBlinking(c, 15, "_");
  con::FullWindow(c, 11, 0);
  m.GotoXY(1, 21);
  m.Write(std::string((81 - 33) / 2, ' '));
  m.Write(p.credit3.view());
}

void ConfirmQuit(Program& p, int& key) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  const con::HotSpotTable table = kQuitHotSpots;
  con::ClearWindow(c, 24, 10, 58, 17, c.colors.boxBackground);
  con::FramedBox(c, 25, 10, 57, 16, c.colors.alertBackground, 15);
  m.Window(27, 11, 56, 15);
  m.GotoXY(4, 2);
  m.Write("Are You SURE You Wish To");
  m.GotoXY(6, 4);
  m.Write("QUIT Program  (Y/N) ");
  con::WriteBlinking(c, 15, "?");
  con::ErrorSound(c);
  for (;;) {
    key = con::ReadMenuKey(c, table);
    // Enter, Esc and Space close the box too, but MainMenu quits only on Y or y, so they count as
    // no.
    if (key == con::kEnter || key == con::kEsc || key == con::kSpace || key == 'N' || key == 'Y' ||
        key == 'n' || key == 'y')
      return;
  }
}

void MainMenu(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  const con::HotSpotTable table = kMainMenuHotSpots;
  while (m.KeyPressed()) m.ReadKey();
  c.screenSaveLevel = 1;
  bool quit = false;
  while (!quit) {
    con::SetCursorVisible(c, false);
    if (!c.menuDrawn) {
      DrawMainMenu(p);
      c.menuDrawn = true;
      // Saved before the memory box appears, so the box is not part of the picture restored after
      // each choice.
      con::SaveScreen(c, c.screenSaveLevel);
      ShowMemoryAvailable(p);
      con::RestoreScreen(c, c.screenSaveLevel);
    }
    // Column 40, row 25 in 8-pixel cells: one row below the F3, F5 and F10 hot spots, so the
    // pointer rests on none of them.
    if (c.mouseEnabled) m.MouseSetPosition(312, 192);
    int key;
    for (;;) {
      con::WaitMouseRelease(c);
      key = con::ReadMenuKey(c, table);
      if (key == con::kExtendedKey || key == con::kCtrlF || (key >= '1' && key <= '6') ||
          key == con::kCmdDosShell || key == con::kCmdEditDefaults || key == con::kCmdHelp)
        break;
    }
    if (key == con::kExtendedKey) {
      // An extended key comes as two reads. The scan code must be taken here even when it is
      // unwanted, or the next pass would read it as a key of its own.
      int scan = m.ReadKey();
      // Only F1, F3, F5 and F10: other scan codes would pass for menu digits
      // (Alt-N is 49, the byte of "1").
      key = scan == con::kScanF3                              ? con::kCmdDosShell
            : scan == con::kScanF5                            ? con::kCmdEditDefaults
            : (scan == con::kScanF1 || scan == con::kScanF10) ? con::kCmdHelp
                                                              : -1;
    }
    bool acted = true;
    switch (key) {
      case '1':
        ScanCleanFilesMenu(p);
        break;
      case '2':
        ScanCleanDrivesMenu(p);
        break;
      case '3':
        ValidationMenu(p);
        break;
      case '4':
        ExtraFunctionsMenu(p);
        break;
      case con::kCmdEditDefaults:
        EditDefaults(p, kFromMainMenu);
        break;
      case '5':
        LaunchListBuilder(p);
        // The builder may have written a new vclean.lst. A successful reload also drops the chosen
        // ID, which might not be in the new list; a failed one keeps the list in memory.
        LoadVirusIdList(p);
        break;
      case con::kCmdDosShell:
        RunDosShell(p);
        break;
      case con::kCmdHelp:
        LaunchHelp(p, "**main**");
        break;
      case '6': {
        int answer = 0;
        ConfirmQuit(p, answer);
        if (answer == 'Y' || answer == 'y') quit = true;
        break;
      }
      case con::kCtrlF:
        ShowMemoryAvailable(p);
        break;
      default:
        // Reached for an unwanted function key, set to -1 above: nothing was drawn over the menu,
        // so nothing needs restoring.
        acted = false;
        break;
    }
    if (acted && !quit) con::RestoreScreen(c, c.screenSaveLevel);
  }
  con::SetCursorVisible(c, true);
}

void CloseDown(Program& p) {
  plat::Machine& m = p.m;
  con::BlankScreen(p.con);
  m.TextColor(3);
  // Takes the drive from where the program was started, not from ProgramDir: "C:\ZELK\" leaves the
  // user in "C:\".
  std::string root(p.startDir.view().substr(0, 2));
  root += '\\';
  ChangeDirectory(p, root);
  m.SetTextMode(m.StartupTextMode());
}

int RunZelk(Program& p) {
  p.m.ClrScr();
  PrepareCredits(p);
  StartupLoad(p);
  con::SetCursorVisible(p.con, false);
  p.con.menuDrawn = false;
  TitleScreen(p);
  MainMenu(p);
  CloseDown(p);
  bool saved = false;
  // Runs after MainMenu so that changes made to the list during the session are kept. The path is
  // built from ProgramDir, not from the root CloseDown changed to.
  SavePickList(p, saved, p.pckFileName.view());
  return 0;
}

}  // namespace zelk
