#include "shell/defaults/drivesel.h"

#include <string>

#include "console/keys.h"

namespace zelk {

namespace {

int DriveCount(const Program& p) {
  int n = 0;
  while (n < 9 && !p.drives[n + 1].empty()) ++n;
  return n;
}

bool DriveExists(const Program& p, int key) {
  for (int k = 1; k <= DriveCount(p); ++k)
    if (p.drives[k][0] == key) return true;
  return false;
}

}  // namespace

con::HotSpotTable DriveHotSpots(const Program& p) {
  con::HotSpotTable t;
  for (int k = 1; k <= DriveCount(p); ++k) t.Set(k, 288 + 24 * (k - 1), 16, 1, p.drives[k][0]);
  return t;
}

void SelectDrive(Program& p, int mode, Text80& result) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  const con::HotSpotTable table = DriveHotSpots(p);
  con::ClearWindow(c, 1, 1, 80, mode == kDriveBoxSubmenu ? 9 : 22, 0);
  con::ClearWindow(c, 15, 1, 66, 7, c.colors.boxBackground);
  m.Window(1, 1, 80, 8);
  m.TextColor(15);
  con::DrawFrame(c, 15, 66, 1, 7);
  m.TextColor(14);
  con::WriteAt(c, 32, 1, " SELECT   DRIVE ");
  m.TextColor(11);
  con::WriteAt(c, 17, 3, "LOGICAL DRIVE(s)  [ A: B: C: D: E: F: G: H: I: ]");
  m.TextColor(15);
  m.GotoXY(36, 3);
  for (int k = 1; k <= 9; ++k) {
    std::string_view name = p.drives[k].view();
    m.Write(std::string(3 - name.size(), ' '));
    m.Write(name);
  }
  m.TextColor(14);
  con::WriteAt(c, 26, 5, "PLEASE SELECT A DRIVE LETTER!!");
  if (c.mouseEnabled) m.MouseSetPosition(312, 64);
  int key;
  bool lead = false;
  for (;;) {
    // An extended key is 0 and its scan code in one go: a flush between the
    // two would throw the second byte away.
    if (!lead) {
      con::FlushKeyboard(c);
      con::WaitMouseRelease(c);
    }
    key = con::ReadMenuKey(c, table);
    lead = key == 0;
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    // Only the letters of drives that exist: with a gap in the list the
    // count of drives says nothing about which letters they are.
    if (key == con::kEsc || (key >= 'A' && key <= 'I' && DriveExists(p, key))) break;
  }
  if (key != con::kEsc) {
    const char name[2] = {static_cast<char>(key), ':'};
    result = std::string_view(name, 2);
  }
  con::FullWindow(c);
  m.TextColor(11);
}

}  // namespace zelk
