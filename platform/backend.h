// What differs between the real terminal and the in-memory test platform.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// One decoded input event: a key byte, or one mouse report (cell 1-based).
struct InputEvent {
  enum Kind : uint8_t { kKey, kMouse } kind = kKey;
  uint8_t byte = 0;      // kKey: the key byte (an extended key is two events: 0, scan code)
  uint8_t buttons = 0;   // kMouse: bit 0 left, bit 1 right
  int col = 1, row = 1;  // kMouse: cell, 1-based
};

struct CursorState {
  bool visible = false;
  int col = 1, row = 1;  // 1-based
  int startLine = 6, endLine = 7;
  int pointerCol = 0, pointerRow = 0;  // mouse pointer cell; 0 = hidden
};

struct ChildRequest {
  std::string program;            // host path of the program
  std::vector<std::string> argv;  // argv[0] = program name as given
  std::string workDir;            // host folder
  std::vector<std::string> env;   // "NAME=value" entries set for the child
  bool sharesPage = false;        // a companion program that draws over our page
  // A console program: what it writes goes into the page at the cursor, as
  // the video services' teletype output did, instead of the terminal being
  // handed over.
  bool console = false;
  bool breakable = false;  // console: ESC or Ctrl-C twice within 2 s ends it
  int cursorCol = 1, cursorRow = 1;
};

struct ChildResult {
  int exitCode = 0;                  // 0..255 when started
  int startError = 0;                // 0 started; 2 not found; 5 cannot run
  bool signaled = false;             // ended by a signal (exitCode is then 128 + signal)
  int cursorCol = 0, cursorRow = 0;  // console programs: where the cursor was left
};

struct WallClock {
  int year, month, day, dayOfWeek, hour, minute, second, hundredths;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Appends input that has arrived. `idle` is true when the program found
  // nothing waiting: the backend may block a little (terminal) or release the
  // next scripted event (test).
  virtual void PollInput(std::vector<InputEvent>& out, bool idle) = 0;
  // Makes the display show the page and cursor (only changed cells are drawn).
  virtual void Present(const uint8_t* page, const CursorState& cursor) = 0;
  virtual uint64_t NowMs() = 0;  // monotonic milliseconds
  virtual void SleepMs(uint32_t ms) = 0;
  virtual void Tone(unsigned hz) = 0;  // 0 = silence
  // Whether tones are heard (a PC speaker the user may drive).
  virtual bool SpeakerWorks() { return true; }
  virtual void Bell() = 0;
  virtual WallClock LocalTime() = 0;
  virtual bool HasMouse() = 0;
  virtual bool ColorDisplay() = 0;
  // Runs a child with the terminal handed over; the page is shared with
  // companion programs (read back into `page` after the child ends).
  virtual ChildResult RunChild(const ChildRequest& req, uint8_t* page) = 0;
  virtual uint64_t FreeMemoryBytes() = 0;
};

}  // namespace plat
