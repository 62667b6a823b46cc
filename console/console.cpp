/*
 * Drives a DOS-style text screen through the Machine held in Console: windows, frames, saved
 * pages, message boxes, sounds, and input from keyboard or mouse. ChooseColorScheme picks colours
 * by videoMode, so it has to come after InitVideo and after later changes to that mode. Drawing
 * functions leave window and colours set for whatever is written next. For input, WaitKeyOrButton
 * polls until something happens, then ReadKeyOrClick reads the key or turns the mouse position
 * into a key code through a HotSpotTable.
 */
#include "console/console.h"

#include <cstring>

#include "console/keys.h"

namespace con {

// Entries count from 1 and take 8 bytes each: entry 2, field 3 is read from bytes 14 and 15, low
// byte first. The indexes are not checked, so callers must stay within 1..26 and 0..3.
int16_t HotSpotTable::Field(int entry, int field) const {
  int o = (entry - 1) * 8 + field * 2;
  return static_cast<int16_t>(bytes[o] | (bytes[o + 1] << 8));
}

void HotSpotTable::SetField(int entry, int field, int16_t v) {
  int o = (entry - 1) * 8 + field * 2;
  bytes[o] = static_cast<uint8_t>(v & 0xFF);
  bytes[o + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}

void HotSpotTable::Set(int entry, int x, int y, int width, int key) {
  SetField(entry, 0, static_cast<int16_t>(x));
  SetField(entry, 1, static_cast<int16_t>(y));
  SetField(entry, 2, static_cast<int16_t>(width));
  SetField(entry, 3, static_cast<int16_t>(key));
}

void InitVideo(Console& c) {
  int mode = c.m.StartupTextMode();
  if (mode == 7) {
    c.videoMode = 7;
    c.realMono = true;
    c.m.SetTextMode(7);
  } else {
    c.videoMode = 3;
    c.realMono = false;
    c.m.SetTextMode(3);
  }
  // Read after the mode is set; SetCursorVisible puts this attribute back on a mono screen.
  c.startAttr = c.m.TextAttr();
}

void ChooseColorScheme(Console& c) {
  c.colors = c.videoMode == 7 ? kMonoScheme : kColourScheme;
}

void FullWindow(Console& c) {
  c.m.Window(1, 1, plat::kCols, plat::kRows);
}

void FullWindow(Console& c, int fg, int bg) {
  FullWindow(c);
  c.m.TextBackground(bg);
  c.m.TextColor(fg);
}

void BlankScreen(Console& c) {
  FullWindow(c);
  c.m.TextBackground(0);
  c.m.ClrScr();
}

void ClearWindow(Console& c, int x1, int y1, int x2, int y2, int bg) {
  c.m.Window(x1, y1, x2, y2);
  c.m.TextBackground(bg);
  c.m.ClrScr();
}

void WriteAt(Console& c, int col, int row, std::string_view text) {
  c.m.GotoXY(col, row);
  c.m.Write(text);
}

void FramedBox(Console& c, int left, int top, int right, int bottom, int bg, int frame) {
  ClearWindow(c, left, top, right, bottom, bg);
  // DrawFrame takes screen coordinates, so the window ClearWindow left must be widened first. Mind
  // the argument order: DrawFrame wants left, right, top, bottom.
  FullWindow(c);
  c.m.TextColor(frame);
  DrawFrame(c, left, right, top, bottom);
}

void DrawFrame(Console& c, int left, int right, int top, int bottom) {
  plat::Machine& m = c.m;
  auto line = [&](int row, char l, char r) {
    m.GotoXY(left, row);
    m.Write(std::string_view(&l, 1));
    for (int x = left + 1; x <= right - 1; ++x) m.Write("\xCD");
    m.GotoXY(right, row);
    m.WriteLn(std::string_view(&r, 1));
  };
  line(top, '\xD5', '\xB8');
  for (int y = top + 1; y <= bottom - 1; ++y) {
    m.GotoXY(left, y);
    m.Write("\xB3");
    m.GotoXY(right, y);
    m.WriteLn("\xB3");
  }
  line(bottom, '\xD4', '\xBE');
}

// Slots outside 1..4 are silently ignored. Only the page's cells are kept, not the window, colours
// or cursor.
void SaveScreen(Console& c, int slot) {
  if (slot < 1 || slot > 4) return;
  auto& saved = c.slots[slot - 1];
  if (!saved) saved = std::make_unique<Console::SavedScreen>();
  std::memcpy(saved->cells, c.m.Page(), plat::kPageBytes);
}

// A slot never saved holds a blank (black) screen.
const uint8_t* SavedCells(const Console& c, int slot) {
  // Unlike SaveScreen, this does not check the slot. The returned cells belong to the console, and
  // a later save to the same slot overwrites them in place.
  static const ScreenImage kBlank = {};
  const auto& saved = c.slots[slot - 1];
  return saved ? saved->cells : kBlank;
}

void RestoreScreen(Console& c, int slot) {
  if (slot < 1 || slot > 4) return;
  std::memcpy(c.m.Page(), SavedCells(c, slot), plat::kPageBytes);
}

void SetCursorVisible(Console& c, bool show) {
  if (c.realMono) {
    if (show)
      c.m.CursorShape(12, 13);
    else
      c.m.CursorShape(32, 14);
    // Showing or hiding the cursor on a mono screen also resets the text attribute, so colours
    // must be chosen after this call.
    c.m.SetTextAttr(c.startAttr);
  } else {
    if (show)
      c.m.CursorShape(6, 7);
    else
      c.m.CursorShape(32, 8);
  }
}

void WriteBlinking(Console& c, int colour, std::string_view text) {
  // Adding 128 sets the blink bit, so 14 becomes 142; the plain colour is put back for the text
  // that follows.
  c.m.TextColor(colour + 128);
  c.m.Write(text);
  c.m.TextColor(colour);
}

// The key that ends the wait is not read: it stays in the buffer for the caller.
void WaitKeyOrButton(Console& c) {
  for (;;) {
    if (c.m.KeyPressed()) return;
    if (c.mouseEnabled && (MouseButtonDown(c, 0) || MouseButtonDown(c, 1))) return;
    c.m.Idle();
  }
}

void PressAnyKey(Console& c, int variant) {
  plat::Machine& m = c.m;
  m.WriteLn();
  m.TextColor(14);
  if (variant == 0) {
    m.Write(std::string(25, ' '));
    m.Write("PRESS Any Key To Continue . . .");
  } else if (variant == 1) {
    m.WriteLn();
    m.WriteLn();
    m.Write(std::string(21, ' '));
    m.Write("FINISHED! -- PRESS Any Key to Continue");
  }
  ClickSound(c, 0);
  m.TextColor(3);
  if (c.mouseEnabled) {
    // The click that led here may still be held down; without this wait it would dismiss the
    // prompt at once.
    WaitMouseRelease(c);
    WaitKeyOrButton(c);
    if (c.menuDrawn) m.Delay(750);
    // In 8-pixel cells this is column 40, row 11 (312 / 8 + 1 and 80 / 8 + 1), the middle of the
    // screen.
    m.MouseSetPosition(312, 80);
  } else {
    WaitKeyOrButton(c);
  }
}

void ShowFileDiskError(Console& c) {
  plat::Machine& m = c.m;
  ClearWindow(c, 25, 8, 58, 11, c.colors.alertBackground);
  m.TextColor(15);
  FullWindow(c);
  DrawFrame(c, 25, 58, 8, 11);
  m.Window(26, 9, 57, 11);
  m.Write(std::string(7, ' '));
  m.WriteLn("FILE/DISK Error !");
  m.Write(" PRESS Any Key to Continue....");
  ErrorSound(c);
  if (c.mouseEnabled) {
    WaitMouseRelease(c);
    WaitKeyOrButton(c);
    // The click that closes the box must end here, or the next screen would take it as its own.
    WaitMouseRelease(c);
    m.MouseSetPosition(312, 80);
  } else {
    WaitKeyOrButton(c);
  }
}

// Each text is exactly 35 characters, padded where needed: from column 24 it ends at 58, one blank
// inside the frame at 22 and 60. Keep new texts to that length.
std::string_view MessageText(Message message) {
  switch (message) {
    case Message::kSwitchForcedOn:
      return "Switch Forced ON! For FILE Submenu!";
    case Message::kNoVirusIdChosen:
      return "You MUST! First Select A VIRUS I.D.";
    case Message::kSwitchNotActive:
      return "Switch NOT ACTIVE For FILE Submenu!";
    case Message::kNoVcleanList:
      return "  VCLEAN.LST File Was Not Found!!  ";
    case Message::kInstallationIncomplete:
      return "INSTALLATION INCOMPLETE! Read DOCS!";
    case Message::kExpVirusFileEmpty:
      return "EXP.VIRUS DAT.FILESPEC PARAM EMPTY!";
    case Message::kChangeDriveByPath:
      return "CHANGE DRIVES BY SELECTING NEW PATH";
    case Message::kPathSelectNotInDriveMenu:
      return "PATH SELECT NOT USED IN DRIVE MENU!";
    // These two share a text but differ in ClearsTheTop, so they must stay separate values.
    case Message::kOverlayExtEmptyDefaults:
    case Message::kOverlayExtEmpty:
      return "SCAN/CLEAN OVL EXT PARAMETER EMPTY!";
    case Message::kExtensionFormat:
      return "INCORRECT FORMAT! USE .OVL .BIN etc";
    case Message::kParameterFormat:
      return "INCORRECT FORMAT! MISSING  / [  etc";
    case Message::kCommandTooLong:
      return "COMMAND TOO LONG! SHORTEN PATH/PARM";
    case Message::kDeviceError:
      return "      **** DEVICE ERROR! ****      ";
  }
  return "";
}

// The boxes a submenu shows clear its top rows first; the editor's leave
// the screen behind them.
static bool ClearsTheTop(Message message) {
  switch (message) {
    case Message::kSwitchForcedOn:
    case Message::kNoVirusIdChosen:
    case Message::kSwitchNotActive:
    case Message::kNoVcleanList:
    case Message::kInstallationIncomplete:
    case Message::kChangeDriveByPath:
    case Message::kPathSelectNotInDriveMenu:
    case Message::kOverlayExtEmpty:
      return true;
    default:
      return false;
  }
}

// The box goes away after 4.5 seconds, not on a key. Saving comes before any clearing, so the
// restore brings back both the top rows and the cells under the box. This needs screenSaveLevel in
// 1..4; at 0 nothing is saved or restored.
void ShowMessageBox(Console& c, Message message) {
  plat::Machine& m = c.m;
  SaveScreen(c, c.screenSaveLevel);
  if (ClearsTheTop(message)) ClearWindow(c, 1, 1, 80, 9, 0);
  m.TextColor(15);
  ClearWindow(c, 22, 4, 60, 6, c.colors.alertBackground);
  FullWindow(c);
  DrawFrame(c, 22, 60, 4, 6);
  WriteAt(c, 24, 5, MessageText(message));
  ErrorSound(c);
  m.Delay(4500);
  RestoreScreen(c, c.screenSaveLevel);
}

void ErrorSound(Console& c) {
  plat::Machine& m = c.m;
  // Most terminals have no speaker we may drive: a refusal is still heard.
  if (!m.SpeakerWorks()) m.Bell();
  // Five rising sweeps, each lower and shorter: n = 5 runs from 1250 to 1750 and holds 50 ms, n =
  // 1 runs from 250 to 350 and holds 10 ms.
  for (int n = 5; n >= 1; --n) {
    for (int f = 500; f <= 700; ++f) m.Sound(static_cast<unsigned>(f * n / 2));
    m.Delay(static_cast<uint32_t>(n * 10));
  }
  m.NoSound();
  if (c.mouseEnabled) WaitMouseRelease(c);
  while (m.KeyPressed()) m.ReadKey();
}

void ClickSound(Console& c, int pitch) {
  if (pitch != 0 && pitch != 1) return;
  c.m.Sound(pitch == 0 ? 220 : 880);
  c.m.Delay(20);
  c.m.NoSound();
}

void FlushKeyboard(Console& c) {
  plat::Machine& m = c.m;
  // The delay comes before the first look, so keys still arriving are dropped too; a call takes at
  // least 100 ms.
  do {
    m.Delay(100);
    if (m.KeyPressed()) {
      m.ReadKey();
      while (m.KeyPressed()) m.ReadKey();
    }
  } while (m.KeyPressed());
}

void ShowBreakPauseStatus(Console& c) {
  plat::Machine& m = c.m;
  FullWindow(c);
  m.TextBackground(c.colors.listBackground);
  m.TextColor(c.colors.listText);
  WriteAt(c, 15, 17, " ALT-B  NOBREAK = ");
  m.Write(c.noBreak ? " ON " : "OFF ");
  WriteAt(c, 46, 17, " ALT-P  NOPAUSE = ");
  m.Write(c.noPause ? " ON " : "OFF ");
}

// --- mouse

bool MouseButtonDown(Console& c, int button) {
  int x, y;
  uint8_t b;
  c.m.MouseState(x, y, b);
  return (b & (button == 0 ? 1 : 2)) != 0;
}

void WaitMouseRelease(Console& c) {
  if (!c.mouseEnabled) return;
  for (int b = 0; b < 2; ++b) {
    while (MouseButtonDown(c, b)) {
      // Reads the release counter until it gives 0, so no old release is left to be counted later.
      while (c.m.MouseReleaseCount(b) != 0) {
      }
      if (MouseButtonDown(c, b)) c.m.Idle();
    }
  }
  int dx, dy;
  // The values are thrown away; reading them discards movement gathered during the click.
  c.m.MouseMotion(dx, dy);
}

// Takes pixels and covers width + 1 cells: x = 80 with width 5 inverts zero-based columns 10 to
// 15, matching the inclusive hit test in ReadKeyOrClick.
void InvertCells(Console& c, int x, int y, int width) {
  int c0 = x / 8, r0 = y / 8;
  for (int col = c0; col <= c0 + width; ++col) {
    c.m.BiosSetCursor(col, r0);
    uint8_t ch, a;
    c.m.BiosReadCell(ch, a);
    // Swaps the three-bit colours and keeps the blink and intensity bits in place: 0x1E becomes
    // 0x69, and a second call gives 0x1E again. Flash relies on this to leave the screen
    // unchanged.
    uint8_t swapped = static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a & 0x70) >> 4));
    c.m.BiosWriteCell(ch, swapped);
  }
}

namespace {
// The key does not count, so an entry holding only a key, such as a style entry, is never
// clickable.
bool IsHotSpot(const HotSpotTable& t, int e) {
  return t.X(e) != 0 || t.Y(e) != 0 || t.Width(e) != 0;
}

// The key of styleEntry selects the style: two slow passes lasting 700 ms in all, or one lasting
// 150 ms. An unset style entry has key 0 and gets the slow one.
void Flash(Console& c, const HotSpotTable& t, int e, int styleEntry) {
  int s = t.Key(styleEntry);
  bool twice = s == 0 || s == 206 || s == 213 || s == 227;
  int passes = twice ? 2 : 1;
  uint32_t wait = twice ? 175 : 75;
  for (int p = 0; p < passes; ++p) {
    InvertCells(c, t.X(e), t.Y(e), t.Width(e));
    c.m.Delay(wait);
    InvertCells(c, t.X(e), t.Y(e), t.Width(e));
    c.m.Delay(wait);
  }
}
}  // namespace

int ReadKeyOrClick(Console& c, const HotSpotTable& table) {
  return ReadKeyOrClick(c, table, ClickRules{});
}

int ReadKeyOrClick(Console& c, const HotSpotTable& table, const ClickRules& rules) {
  plat::Machine& m = c.m;
  const HotSpotTable t = table;
  // The cursor is not shown again on return; a caller that needs it must call SetCursorVisible.
  if (rules.hideCursor) SetCursorVisible(c, false);
  m.MouseShow();
  int key = 0;
  for (;;) {
    WaitKeyOrButton(c);
    if (m.KeyPressed()) {
      key = m.ReadKey();
      break;
    }
    int px, py;
    uint8_t buttons;
    m.MouseState(px, py, buttons);
    int hit = 0;
    for (int e = 1; e <= rules.entries && !hit; ++e) {
      if (!IsHotSpot(t, e) || t.Width(e) < 0) continue;
      // The row must match exactly, so Y has to be a multiple of 8 as PixelY gives. Where spots
      // overlap, the lowest entry wins.
      if (py == t.Y(e) && px >= t.X(e) && px <= t.X(e) + 8 * t.Width(e)) hit = e;
    }
    if (hit) {
      // Returns while the button may still be down, so a held button hits again on the next call.
      // The mask keeps codes within 0..255.
      key = t.Key(hit) & 0xFF;
      bool exempt = key == kScanUp || key == kScanLeft || key == kScanRight || key == kScanDown ||
                    (rules.exemptOneTwo && (key == kCtrlA || key == kCtrlB));
      if (!exempt) {
        // The pointer is hidden so that it is not on the cells while Flash reads and rewrites
        // them.
        m.MouseHide();
        Flash(c, t, hit, rules.styleEntry);
        m.MouseShow();
      }
      break;
    }
    // After a click outside every spot, a held button makes WaitKeyOrButton return at once; idling
    // here keeps the loop from spinning.
    m.Idle();
  }
  m.MouseHide();
  return key;
}

int ReadMenuKey(Console& c, const HotSpotTable& table) {
  if (c.mouseEnabled) return ReadKeyOrClick(c, table);
  return c.m.ReadKey();
}

}  // namespace con
