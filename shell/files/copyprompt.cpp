/*
 * Draws the COPY/MOVE box, places the mouse pointer when a mouse is enabled, and returns the key
 * ReadAnswerKey accepts.
 */
#include "shell/files/fileops.h"

namespace zelk {

namespace {

// Each letter here must also be in the string given to ReadAnswerKey, which ignores others and
// keeps waiting.
constexpr con::HotSpot kCopySpots[] = {
    {1, con::PixelX(23), con::PixelY(5), 7, 'C'},
    {2, con::PixelX(36), con::PixelY(5), 7, 'M'},
    {3, con::PixelX(51), con::PixelY(5), 8, 'A'},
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
  return ReadAnswerKey(p, kCopyHotSpots, "CMA");
}

}  // namespace zelk
