/*
 * Lets the user tag reports in the file browser and scrolls each tagged one up the screen.
 * PickReports leaves the choice in p.selection, ViewReports walks it, and ShowReportFile does the
 * reading and pacing through the shared p.listFile, which it closes before waiting for a key.
 */
#include <string>

#include "shell/core/config.h"
#include "shell/files/browser.h"
#include "shell/files/reports.h"

namespace zelk {

namespace {

constexpr int kBatchLines = 19;
constexpr std::size_t kShownWidth = 79;

// A key or a button stops the output until the next key or button.
void PauseOnRequest(Program& p) {
  con::Console& c = p.con;
  // The mouse is asked only when enabled. With no key and no button down the function returns at
  // once, so it can run after each line.
  bool button = c.mouseEnabled && (con::MouseButtonDown(c, 0) || con::MouseButtonDown(c, 1));
  if (!p.m.KeyPressed() && !button) return;
  con::FlushKeyboard(c);
  con::WaitMouseRelease(c);
  con::WaitKeyOrButton(c);
  con::FlushKeyboard(c);
  con::WaitMouseRelease(c);
}

}  // namespace

bool PickReports(Program& p) {
  uint8_t esc = 1;
  Text255 chosen;
  BrowseFiles(p, kBrowsePickReports, esc, p.defaults[kProgramDir].view(), chosen);
  return p.selection.count > 0;
}

void ViewReports(Program& p) {
  if (!PickReports(p)) return;
  bool abort = false;
  // The tagged names count from 1, and a report that fails to open ends the whole round.
  for (int i = 1; i <= p.selection.count && !abort; ++i)
    ShowReportFile(p, abort, p.selection.names[i].view());
}

void ShowReportFile(Program& p, bool& abort, std::string_view name) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::BlankScreen(c);
  m.TextColor(14);
  m.Write(std::string(25, ' '));
  m.WriteLn("PRESS <SPACE> TO TOGGLE SCROLL!");
  m.Window(1, 4, plat::kCols, plat::kRows);
  m.TextColor(11);

  Text255 path = p.defaults[kProgramDir].view();
  path.append(name);
  if (!OpenListFile(p, path.view(), 'L')) {
    con::ShowFileDiskError(c);
    abort = true;
    con::BlankScreen(c);
    return;
  }

  char line[Text255::kCapacity + 1];
  std::size_t len = 0;
  bool more = true;
  for (int batch = 1; more; ++batch) {
    con::FlushKeyboard(c);
    for (int n = 0; n < kBatchLines; ++n) {
      if (!p.listFile.ReadLine(line, Text255::kCapacity, len)) {
        more = false;
        break;
      }
      m.WriteLn(std::string_view(line, len < kShownWidth ? len : kShownWidth));
      if (batch > 1) m.Delay(100);
      PauseOnRequest(p);
    }
    // A file of exactly 19 lines ends here, without the pause and an empty second batch.
    if (more && p.listFile.Eof()) more = false;
    if (more) m.Delay(1500);
  }
  p.listFile.Close();

  // Row 1 goes; the prompt follows the last line shown.
  int x = m.WhereX(), y = m.WhereY();
  // The header is in row 1, outside the scrolling window, so the full window is needed to erase
  // it.
  con::FullWindow(c);
  m.GotoXY(1, 1);
  m.TextBackground(0);
  m.ClrEol();
  m.Window(1, 4, plat::kCols, plat::kRows);
  m.GotoXY(x, y);
  con::FlushKeyboard(c);
  con::WaitMouseRelease(c);
  con::PressAnyKey(c, 0);
  con::BlankScreen(c);
}

}  // namespace zelk
