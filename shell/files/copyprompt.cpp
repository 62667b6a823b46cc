#include "shell/files/fileops.h"

namespace zelk {

namespace {

constexpr con::HotSpot kCopySpots[] = {
    {1, (23 - 1) * 8, (5 - 1) * 8, 7, 'C'},
    {2, (36 - 1) * 8, (5 - 1) * 8, 7, 'M'},
    {3, (51 - 1) * 8, (5 - 1) * 8, 8, 'A'},
};
const con::HotSpotTable kCopyHotSpots = con::MakeHotSpots(kCopySpots);

}  // namespace

int CopyMovePrompt(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::ClearWindow(c, 1, 1, 80, 16, 0);
  con::FramedBox(c, 21, 3, 61, 7, c.colors.listBackground, 15);
  m.TextColor(c.colors.listText);
  con::WriteAt(c, 22, 5, " C = COPY     M = MOVE       A = ABORT");
  m.TextColor(14);
  con::WriteAt(c, 33, 3, " COPY/MOVE FILES ");
  if (c.mouseEnabled) m.MouseSetPosition(328, 88);
  for (;;) {
    con::WaitMouseRelease(c);
    int key = con::ReadMenuKey(c, kCopyHotSpots);
    // An extended key's second byte is no answer (F10 would read as 'D').
    if (key == 0) {
      m.ReadKey();
      continue;
    }
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == 'C' || key == 'M' || key == 'A' || key == 27) return key;
  }
}

}  // namespace zelk
