/*
 * Offers the remembered directories in a list box and, for a new one, starts the external picker
 * and reads its answer off the screen. PickDirectory runs the list: ReadPickInput turns keys,
 * buttons and mouse motion into one key code, and ENTER either copies the chosen slot into the
 * defaults entry or goes through RunDirectoryPicker and Remember. p.pickList is the shared state;
 * its paths fill slots 1 to `size` without gaps, oldest first. RunDirectoryPicker also works by
 * itself for callers that need a directory without the list.
 */
#include "shell/defaults/pickdir.h"

#include <cstring>
#include <string>

#include "console/keys.h"
#include "shell/core/config.h"
#include "shell/core/launch.h"

namespace zelk {

namespace {

// Paths occupy slots 1..15 at most. Slot 16 can be selected, but the code here neither deletes nor
// fills it.
constexpr int kSlots = 16;

char Upper(char ch) {
  return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// Slot 1 is on row 2 and slot 16 on row 17, inside the frame of rows 1..18. The 36 cells fill
// columns 23..58.
void PaintSlot(Program& p, int slot, bool highlight) {
  const con::ColorScheme& k = p.con.colors;
  con::FullWindow(p.con, highlight ? 0 : k.listText,
                  highlight ? k.highlightBackground : k.listBackground);
  // A path remembered from a long files path is kept whole but shown only
  // up to the frame.
  con::WriteAt(p.con, 23, slot + 1, p.pickList.slots[slot].view().substr(0, 36));
}

void DrawPickBox(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::ClearWindow(c, 22, 1, 59, 22, c.colors.listBackground);
  con::FullWindow(c);
  m.TextColor(15);
  con::DrawFrame(c, 22, 59, 1, 18);
  con::WriteAt(c, 33, 1, "DIRECTORY   PICK");
  for (int i = 1; i <= kSlots; ++i) PaintSlot(p, i, false);
  m.TextBackground(c.colors.listBackground);
  m.TextColor(c.colors.listText);
  con::WriteAt(c, 23, 20, "  <ESC> = QUIT      CTRL-D = DELETE");
  con::WriteAt(c, 23, 21, "<ENTER> = SELECT       F10 = HELP");
  m.TextColor(15);
  con::DrawFrame(c, 22, 59, 19, 22);
}

// Removes the path in `slot`; the paths below move up.
bool DeleteSlot(Program& p, int slot) {
  PickList& pl = p.pickList;
  // Refuses an empty list, the last line, a slot past the remembered paths and a NEW ENTRY line,
  // so the caller can sound an error.
  if (pl.size <= 0 || slot >= kSlots || slot > pl.size || pl.slots[slot] == kNewEntryLine)
    return false;
  // Deleting slot 3 of 5 moves slots 4..15 to 3..14, puts NEW ENTRY into slot 15 and leaves a size
  // of 4.
  for (int i = slot; i <= 14; ++i) pl.slots[i] = pl.slots[i + 1];
  pl.slots[15] = kNewEntryLine;
  if (pl.size > 0) --pl.size;
  return true;
}

// A full list gives up its oldest path.
void Remember(Program& p, std::string_view path) {
  PickList& pl = p.pickList;
  // A path that is already listed keeps its place, so the order is that of first use.
  if (IsInPickList(p, path)) return;
  if (pl.size < 15) {
    ++pl.size;
  } else {
    // With 15 paths, slots 2..15 move to 1..14 and the new path takes slot 15; the size stays 15.
    for (int i = 1; i <= 14; ++i) pl.slots[i] = pl.slots[i + 1];
  }
  // Padded like every remembered path, so a shorter one repaints cleanly.
  Text80& slot = pl.slots[pl.size];
  slot = path;
  while (slot.size() < 36) slot.append(' ');
}

// One input of the list: a key byte (the second byte of an extended key, so a
// typed H or P moves too), or ENTER / ESC from the buttons, or a move from the
// mouse's vertical motion.
int ReadPickInput(Program& p, int& downSum, int& upSum) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  for (;;) {
    // With the mouse off there is nothing else to poll, so the code goes straight to the key read.
    if (m.KeyPressed() || !c.mouseEnabled) {
      int key = m.ReadKey();
      if (key == con::kExtendedKey) key = m.ReadKey();
      return key;
    }
    if (con::MouseButtonDown(c, 0)) {
      con::WaitMouseRelease(c);
      return con::kEnter;
    }
    if (con::MouseButtonDown(c, 1)) {
      con::WaitMouseRelease(c);
      return con::kEsc;
    }
    int dx, dy;
    // Small motions add up until they exceed 10, and a turn in direction drops the opposite sum.
    // Motions of 4, 4 and 3 make 11 and give one step down. The caller owns the sums, so a partial
    // motion survives a key press in between.
    m.MouseMotion(dx, dy);
    if (dy > 0) {
      upSum = 0;
      downSum += dy;
      if (downSum > 10) {
        downSum = 0;
        return con::kScanDown;
      }
    } else if (dy < 0) {
      downSum = 0;
      upSum += dy;
      if (upSum < -10) {
        upSum = 0;
        return con::kScanUp;
      }
    }
    m.Idle();
  }
}

}  // namespace

bool IsInPickList(const Program& p, std::string_view path) {
  for (int i = 1; i <= 15; ++i) {
    std::string_view slot = p.pickList.slots[i].view();
    bool same = true;
    // Positions past the end of either text read as blanks, so "C:\TMP" matches its padded form.
    // Paths that differ only after position 35 count as the same.
    for (std::size_t k = 0; k < 35 && same; ++k) {
      char a = k < path.size() ? path[k] : ' ';
      char b = k < slot.size() ? slot[k] : ' ';
      same = Upper(a) == Upper(b);
    }
    if (same) return true;
  }
  return false;
}

Text255 PickerTail(const Program& p) {
  const con::ColorScheme& k = p.con.colors;
  int mode = p.firstArgument == "cga255" ? 255 : p.con.videoMode;
  // The fields are separated by single blanks. With colours 1, 3, 0 and 14 in video mode 3 the
  // tail is "1 3 0 14 3 2 " followed by kPickerMarker.
  std::string t = std::to_string(k.boxBackground) + ' ' + std::to_string(k.listBackground) + ' ' +
                  std::to_string(k.panelBackground) + ' ' + std::to_string(k.listText) + ' ' +
                  std::to_string(mode) + " 2 " + std::string(kPickerMarker);
  return Text255(t);
}

void RunDirectoryPicker(Program& p, Text255& value) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  const Text255 kept = value;
  // Rows 23..25 stay: a caller's prompt there remains visible. Row 21 is
  // blank now, so a picker that never answers reads as no choice.
  con::ClearWindow(c, 1, 1, 80, 22, 0);
  con::FullWindow(c);
  std::string program;
  // ProgramDir may be padded at this moment, and blanks between the directory and the file name
  // would spoil the path.
  for (char ch : p.defaults[kProgramDir].view())
    if (ch != ' ') program += ch;
  program += "zelkdpf.exe";
  plat::ChildResult r =
      RunChildOnly(p, program, PickerTail(p).view(), plat::Machine::kCompanionChild);
  if (r.startError != 0) {
    con::ErrorSound(c);
    return;
  }
  if (c.mouseEnabled) {
    con::WaitMouseRelease(c);
    m.MouseSetPosition(312, 168);
  }
  con::FlushKeyboard(c);
  con::FullWindow(c);
  char answer[36];
  // The answer occupies columns 23..58 of row 21 and must be read before anything else is drawn
  // there. A blank first cell means no choice.
  for (int i = 0; i < 36; ++i) answer[i] = static_cast<char>(m.CharAt(23 + i, 21));
  if (answer[0] != ' ') {
    value = std::string_view(answer, 36);
  } else {
    value = kept;
    while (value.size() < 35) value.append(' ');
  }
}

void PickDirectory(Program& p, int entry, int mode, Text255& result) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  // A level of its own keeps SaveScreen from overwriting the screen the caller saved; the
  // decrement at the end pairs with it.
  ++c.screenSaveLevel;
  if (mode == kPickFromSubmenu) con::ClearWindow(c, 1, 1, 80, 9, 0);
  con::FullWindow(c);
  con::SaveScreen(c, c.screenSaveLevel);
  DrawPickBox(p);
  int current = 1;
  PaintSlot(p, current, true);
  con::WaitMouseRelease(c);
  int downSum = 0, upSum = 0;
  int key = 0;
  while (key != con::kEnter && key != con::kEsc) {
    key = ReadPickInput(p, downSum, upSum);
    switch (key) {
      case con::kScanUp:
      case con::kScanDown:
        m.Delay(50);
        PaintSlot(p, current, false);
        if (key == con::kScanUp)
          current = current == 1 ? kSlots : current - 1;
        else
          current = current == kSlots ? 1 : current + 1;
        PaintSlot(p, current, true);
        con::WaitMouseRelease(c);
        break;
      case con::kCtrlD:
        if (DeleteSlot(p, current)) {
          // Every path below the deleted one has moved, so the whole list is repainted.
          for (int i = 1; i <= kSlots; ++i) PaintSlot(p, i, false);
          PaintSlot(p, current, true);
        } else {
          con::ErrorSound(c);
        }
        break;
      case con::kScanF1:
      case con::kScanF10: {
        uint8_t under[plat::kPageBytes];  // the screen under the help box
        // The page is copied by hand because the buffer of this save level still holds the screen
        // beneath the pick box, which is needed on leaving.
        std::memcpy(under, m.Page(), plat::kPageBytes);
        NormalizeDefaults(p);
        LaunchHelp(p, "**pick**");
        con::WaitMouseRelease(c);
        con::SetCursorVisible(c, false);
        PadDefaults(p);
        std::memcpy(m.Page(), under, plat::kPageBytes);
        break;
      }
      default:
        break;
    }
  }
  if (key == con::kEnter) {
    if (!(p.pickList.slots[current] == kNewEntryLine)) {
      p.defaults[entry] = p.pickList.slots[current];
    } else {
      Text255 value = p.defaults[entry].view();
      // The pick box goes away first, so the picker starts from the caller's screen.
      con::RestoreScreen(c, c.screenSaveLevel);
      RunDirectoryPicker(p, value);
      if (value.size() > 2) p.defaults[entry] = value;
      Remember(p, p.defaults[entry].view());
    }
  }
  // A submenu gets the normalized value, hence this step before `result` is filled; the editor
  // pads the table itself. After ESC, `result` receives the entry's present value.
  if (mode == kPickFromSubmenu) NormalizeDefaults(p);
  result = p.defaults[entry];
  con::RestoreScreen(c, c.screenSaveLevel);
  --c.screenSaveLevel;
}

}  // namespace zelk
