// The machine the DOS programs see: the text page with the console of the
// original run-time, the keyboard buffer, the mouse driver, clock and speaker,
// and the drive namespace. One Machine per program; the backend decides whether
// it is a real terminal or the in-memory test platform.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/dos/dosfs.h"

namespace plat {

constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kPageBytes = kCols * kRows * 2;

// The mouse driver's state (services 0, 1, 2, 3, 4, 6, 11).
struct MouseDriver {
  bool installed = false;
  int showCount = -1;  // pointer visible when >= 0
  int x = 0, y = 0;    // pixels, 8 per cell
  uint8_t buttons = 0;
  uint16_t releases[2] = {0, 0};
  uint16_t presses[2] = {0, 0};
  int16_t mickeyX = 0, mickeyY = 0;
  int lastCol = 1, lastRow = 1;  // cell of the last report, for motion
  // Applies one terminal report (cell 1-based, buttons bit 0 left, bit 1 right).
  void Apply(int col, int row, uint8_t newButtons);
  void Reset();
};

class Machine {
 public:
  explicit Machine(Backend& backend);

  Backend& backend() { return backend_; }
  DosFs& fs() { return fs_; }

  // --- the text page: 4000 bytes, character then attribute, row by row
  uint8_t* Page() { return page_; }
  const uint8_t* Page() const { return page_; }
  uint8_t CharAt(int col, int row) const { return page_[Offset(col, row)]; }
  uint8_t AttrAt(int col, int row) const { return page_[Offset(col, row) + 1]; }
  static int Offset(int col, int row) { return ((row - 1) * kCols + (col - 1)) * 2; }

  // --- text mode
  int StartupTextMode() const { return startupMode_; }
  int TextMode() const { return mode_; }
  void SetTextMode(int mode);  // clears the page, full window, attribute 7

  // --- console of the original run-time (coordinates 1-based)
  void Window(int x1, int y1, int x2, int y2);  // ignored when invalid
  void ClrScr();                                // window cleared in the current attribute
  void ClrEol();
  void GotoXY(int x, int y);  // relative to the window; ignored outside it
  int WhereX() const { return curX_ - winX1_ + 1; }
  int WhereY() const { return curY_ - winY1_ + 1; }
  void TextColor(int c);       // c > 15: c mod 16 with blink
  void TextBackground(int b);  // b mod 8
  uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(uint8_t a) { attr_ = a; }
  void Write(std::string_view cp437);  // with the run-time's control characters
  void WriteLn(std::string_view cp437 = {});
  void CursorShape(int startLine, int endLine);
  bool CursorVisible() const { return cursor_.visible; }
  int WinX1() const { return winX1_; }
  int WinY1() const { return winY1_; }
  int WinX2() const { return winX2_; }
  int WinY2() const { return winY2_; }

  // --- video services on page 0: cursor, read and write character and attribute
  void BiosSetCursor(int col0, int row0);  // 0-based
  void BiosReadCell(uint8_t& ch, uint8_t& attr) const;
  void BiosWriteCell(uint8_t ch, uint8_t attr);  // at the cursor, cursor stays

  // --- keyboard
  bool KeyPressed();
  uint8_t ReadKey();  // waits
  // The program is waiting for the user: shows the page, lets input arrive.
  void Idle();

  // --- mouse driver services
  bool MouseReset();                                  // 0
  void MouseShow();                                   // 1
  void MouseHide();                                   // 2
  void MouseState(int& x, int& y, uint8_t& buttons);  // 3
  void MouseSetPosition(int x, int y);                // 4
  int MouseReleaseCount(int button);                  // 6
  void MouseMotion(int& dx, int& dy);                 // 11
  const MouseDriver& mouse() const { return mouse_; }

  // --- clock and speaker
  void Delay(uint32_t ms);
  void Sound(unsigned hz);
  void NoSound();
  void Bell();
  bool SpeakerWorks() { return backend_.SpeakerWorks(); }
  WallClock Now() { return backend_.LocalTime(); }

  // --- process
  std::vector<std::string> args;  // command-line arguments, without the program name
  std::string envFirst;           // the first environment string, "COMSPEC=..."
  uint64_t LargestFreeBlockParagraphs();
  ChildResult Exec(const ChildRequest& req);
  // Runs a DOS program with a command tail, split at blanks into its
  // arguments (never through a shell), in the host folder of the current
  // directory; the child inherits the drive mounts. startError 2: the program
  // does not exist.
  enum ChildMode {
    kHandOverChild,   // the terminal is the child's (the DOS shell)
    kCompanionChild,  // one of ours, drawing over the page
    kConsoleChild,    // a console program: its output goes into the page
    // A console program that ESC or Ctrl-C pressed twice within two seconds
    // ends (a scanner run without /nobreak).
    kBreakableConsoleChild,
  };
  ChildResult RunProgram(std::string_view dosProgram, std::string_view tail, ChildMode mode);
  // The drive mounts in the form the layer's setting takes.
  std::string MountSetting() const;

  // Shows the page now (the backend draws only what changed).
  void Present();

 private:
  void Pump(bool idle);
  void Scroll();
  void PutChar(uint8_t c);
  void LineFeed();

  Backend& backend_;
  DosFs fs_;
  uint8_t page_[kPageBytes];
  int startupMode_ = 3, mode_ = 3;
  int winX1_ = 1, winY1_ = 1, winX2_ = kCols, winY2_ = kRows;
  int curX_ = 1, curY_ = 1;  // absolute
  uint8_t attr_ = 0x07;
  CursorState cursor_;
  MouseDriver mouse_;
  static constexpr size_t kMaxPendingReports = 64;
  std::vector<InputEvent> pending_;
  bool mouseSeen_ = true;  // the button state was read since the last report
  uint8_t keys_[64] = {};
  int keyHead_ = 0, keyCount_ = 0;
};

}  // namespace plat
