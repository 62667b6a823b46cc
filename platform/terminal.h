// The real terminal: raw keyboard bytes in, ANSI output of the text page.
#pragma once
#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/backend.h"
#include "platform/keydecode.h"
#include "platform/machine.h"

namespace plat {

class ChildSpec;

// How many colours the terminal can show.
enum class ColorMode : uint8_t { kMono, k8, k16, k256 };

// The fixed 256-colour palette entry (16..255) nearest to a DOS colour 0..15;
// entries 0..15 follow the user's theme, so they are not used.
int Xterm256Index(int dos);
// The ANSI colour (0..7, +8 for bright) of a DOS colour 0..15.
int AnsiIndex(int dos);
// The mouse driver's text pointer: the cell with its colours inverted.
uint8_t PointerAttr(uint8_t attr);

// The terminal rendition of an attribute byte.
struct Pen {
  int16_t fg = -1, bg = -1;  // colour numbers of the mode; -1 the terminal's own
  bool bold = false, blink = false, underline = false, reverse = false;
  bool blank = false;  // monochrome attributes that show nothing
  bool operator==(const Pen&) const = default;
};
Pen PenFor(uint8_t attr, ColorMode mode);
// Appends the SGR sequence that turns `from` (nullptr: unknown) into `to`.
void AppendSgr(std::string& out, const Pen* from, const Pen& to, ColorMode mode);

// Draws text pages at the top-left of an ANSI terminal, sending only the cells
// that changed since the last page.
class ScreenWriter {
 public:
  ColorMode mode = ColorMode::k256;
  bool utf8 = true;

  void SetSize(int cols, int rows);
  // The screen content is unknown: the next Draw sends every cell.
  void Forget(bool clear);
  // The screen already shows `page`, with unknown cursor and rendition.
  void Assume(const uint8_t* page);
  void Draw(const uint8_t* page, const CursorState& cursor, std::string& out);

 private:
  void MoveTo(int row, int col, std::string& out);
  void SetPen(const Pen& pen, std::string& out);
  void DrawTooSmall(std::string& out);

  int cols_ = kCols, rows_ = kRows;
  uint8_t shown_[kPageBytes] = {};
  bool valid_ = false, clear_ = true, tooSmallShown_ = false;
  Pen pen_;
  bool penKnown_ = false;
  int row_ = -1, col_ = -1;  // where the terminal cursor is, 0-based; -1 unknown
  int cursorShown_ = -1;     // -1 unknown
};

class TerminalBackend : public Backend {
 public:
  TerminalBackend() = default;
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  // Takes the terminal (raw keyboard, alternate screen, mouse) and gives it back.
  void Start();
  void Stop();
  uint64_t BytesWritten() const { return bytesWritten_; }

  // For a companion program started with the page shared: the page the parent
  // left on the screen, and the page to hand back before exiting.
  static bool InheritedPage(uint8_t* page);
  static void PublishPage(const uint8_t* page);

  void PollInput(std::vector<InputEvent>& out, bool idle) override;
  void Present(const uint8_t* page, const CursorState& cursor) override;
  uint64_t NowMs() override;
  void SleepMs(uint32_t ms) override;
  void Tone(unsigned hz) override;
  bool SpeakerWorks() override;
  void Bell() override;
  WallClock LocalTime() override;
  bool HasMouse() override { return mouse_; }
  bool ColorDisplay() override { return screen_.mode != ColorMode::kMono; }
  ChildResult RunChild(const ChildRequest& req, uint8_t* page) override;
  uint64_t FreeMemoryBytes() override;

 private:
  void ReadTerminfo();
  void BuildSequences();
  void Flush();
  void TakeTerminal(bool screenKept);
  void ReleaseTerminal(bool keepScreen);
  void UpdateSize();
  bool Signalled();
  bool ReadInput(std::vector<InputEvent>& out, int timeoutMs);
  ChildResult RunOnConsole(const ChildRequest& req, const ChildSpec& spec, uint8_t* page);
  void ResumeAfterChild(bool shared, bool pageBack, const uint8_t* page);
  std::vector<InputEvent> typedAhead_;  // keys a console program left unread
  [[noreturn]] void HangUp();

  ScreenWriter screen_;
  KeyDecoder decoder_;
  std::string out_;
  uint64_t bytesWritten_ = 0;
  bool started_ = false, companion_ = false, mouse_ = false, eof_ = false;
  bool haveTty_ = false;
  termios saved_{}, raw_{};
  std::string smcup_, rmcup_;
  std::string enter_, leave_;  // sequences that take and give back the screen
  uint8_t last_[kPageBytes] = {};
  CursorState lastCursor_;
  bool havePage_ = false;
  int speakerFd_ = -1;
  bool speakerTried_ = false;
};

}  // namespace plat
