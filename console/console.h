// The text screen toolkit shared by ZELK20 and ZELKHELP: video set-up, colour
// scheme, frames, save slots, sounds, keyboard flush, message boxes, mouse
// hot spots.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/machine.h"
#include "platform/text.h"

namespace con {

struct ColorScheme {
  int boxBackground;
  int listBackground;
  int panelBackground;
  int alertBackground;
  int highlightText;
  int listText;
  int highlightBackground;
};
constexpr ColorScheme kColourScheme{1, 3, 7, 12, 14, 0, 7};
constexpr ColorScheme kMonoScheme{0, 0, 0, 0, 142, 15, 15};

// 26 entries of x, y, width, key: four signed 16-bit little-endian numbers each.
struct HotSpotTable {
  static constexpr int kEntries = 26;
  uint8_t bytes[208] = {};
  int16_t Field(int entry, int field) const;  // entry 1..26, field 0 x, 1 y, 2 width, 3 key
  void SetField(int entry, int field, int16_t v);
  void Set(int entry, int x, int y, int width, int key);
  int X(int e) const { return Field(e, 0); }
  int Y(int e) const { return Field(e, 1); }
  int Width(int e) const { return Field(e, 2); }
  int Key(int e) const { return Field(e, 3); }
};
struct HotSpot {
  int entry, x, y, width, key;
};
template <std::size_t N>
HotSpotTable MakeHotSpots(const HotSpot (&spots)[N]) {
  HotSpotTable t;
  for (const HotSpot& s : spots) t.Set(s.entry, s.x, s.y, s.width, s.key);
  return t;
}

// The mouse position of a cell, in the driver's pixel units.
constexpr int PixelX(int col) {
  return (col - 1) * 8;
}
constexpr int PixelY(int row) {
  return (row - 1) * 8;
}

using ScreenImage = uint8_t[plat::kPageBytes];

struct Console {
  explicit Console(plat::Machine& machine) : m(machine) {}
  plat::Machine& m;
  int videoMode = 3;
  bool realMono = false;  // started in text mode 7 (not forced by the argument)
  uint8_t startAttr = 0x07;
  ColorScheme colors = kColourScheme;
  bool mouseEnabled = false;
  bool menuDrawn = false;
  int screenSaveLevel = 0;
  bool noBreak = false;
  bool noPause = false;
  // Saved screens, each made on its first save: a run uses one or two.
  struct SavedScreen {
    ScreenImage cells = {};
  };
  std::unique_ptr<SavedScreen> slots[4];
};

// --- video and drawing
void InitVideo(Console& c);
void ChooseColorScheme(Console& c);
void FullWindow(Console& c);
// The whole screen as the window, text in colour fg on background bg.
void FullWindow(Console& c, int fg, int bg);
// The whole screen cleared to black, the whole screen the window.
void BlankScreen(Console& c);
// Text window x1..x2, y1..y2 cleared in background bg (the window stays set).
void ClearWindow(Console& c, int x1, int y1, int x2, int y2, int bg);
void WriteAt(Console& c, int col, int row, std::string_view text);
void DrawFrame(Console& c, int left, int right, int top, int bottom);
// A box: the rectangle cleared to background bg and framed in colour `frame`;
// the whole screen is the window afterwards, the colours stay set.
void FramedBox(Console& c, int left, int top, int right, int bottom, int bg, int frame);
void SaveScreen(Console& c, int slot);
void RestoreScreen(Console& c, int slot);
// The cells saved in a slot (1..4); a blank screen when none was saved.
const uint8_t* SavedCells(const Console& c, int slot);
void SetCursorVisible(Console& c, bool show);
void WriteBlinking(Console& c, int colour, std::string_view text);
// Texts in their own colours, one after the other from the cursor: the key
// legends.
struct ColouredText {
  int colour;
  std::string_view text;
};
template <std::size_t N>
void WriteColoured(Console& c, const ColouredText (&pieces)[N]) {
  for (const ColouredText& piece : pieces) {
    c.m.TextColor(piece.colour);
    c.m.Write(piece.text);
  }
}

// --- prompts, boxes and sounds
void PressAnyKey(Console& c, int variant);
void ShowFileDiskError(Console& c);
// The message boxes, each under the number the manual's troubleshooting
// chapter explains it by.
enum class Message {
  kSwitchForcedOn = 1,            // a switch the FILE submenu needs on
  kNoVirusIdChosen = 2,           // CLEAN before a virus code was chosen
  kSwitchNotActive = 3,           // a switch the FILE submenu does not use
  kNoVcleanList = 4,              // no VCLEAN.LST to choose a code from
  kInstallationIncomplete = 5,    // a scanner program is missing
  kExpVirusFileEmpty = 7,         // defaults: the extra database switch without a file
  kChangeDriveByPath = 8,         // the FILE submenu changes drives through its path
  kPathSelectNotInDriveMenu = 9,  // the DRIVE submenu has no path to pick
  kOverlayExtEmptyDefaults = 11,  // defaults: ADD EXT without extensions
  kOverlayExtEmpty = 12,          // the submenu's ADD EXT without extensions
  kExtensionFormat = 13,          // extensions not written .OVL .BIN
  kParameterFormat = 14,          // extra parameters without / or [
  kCommandTooLong = 15,           // a command tail DOS cannot hold: nothing was run
  kDeviceError = 16,              // a drive whose root cannot be made current
};
inline constexpr Message kMessages[] = {
    Message::kSwitchForcedOn,          Message::kNoVirusIdChosen,
    Message::kSwitchNotActive,         Message::kNoVcleanList,
    Message::kInstallationIncomplete,  Message::kExpVirusFileEmpty,
    Message::kChangeDriveByPath,       Message::kPathSelectNotInDriveMenu,
    Message::kOverlayExtEmptyDefaults, Message::kOverlayExtEmpty,
    Message::kExtensionFormat,         Message::kParameterFormat,
    Message::kCommandTooLong,          Message::kDeviceError,
};
inline int MessageNumber(Message message) {
  return static_cast<int>(message);
}
void ShowMessageBox(Console& c, Message message);
std::string_view MessageText(Message message);
void ErrorSound(Console& c);
void ClickSound(Console& c, int pitch);
void FlushKeyboard(Console& c);
void ShowBreakPauseStatus(Console& c);

// --- mouse
bool MouseButtonDown(Console& c, int button);
void WaitMouseRelease(Console& c);
void InvertCells(Console& c, int x, int y, int width);
int ReadKeyOrClick(Console& c, const HotSpotTable& table);
// The help viewer's variant: fewer entries, its own flash-style entry, the
// cursor left alone and only the arrow codes exempt from the flash.
struct ClickRules {
  int entries = HotSpotTable::kEntries;
  int styleEntry = HotSpotTable::kEntries;
  bool hideCursor = true;
  bool exemptOneTwo = true;
};
int ReadKeyOrClick(Console& c, const HotSpotTable& table, const ClickRules& rules);
// ReadKeyOrClick when the mouse is enabled, else a plain key read.
int ReadMenuKey(Console& c, const HotSpotTable& table);
// Waits until a key is waiting or (with the mouse) a button is down.
void WaitKeyOrButton(Console& c);

}  // namespace con
