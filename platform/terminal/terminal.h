// The real terminal: raw keyboard bytes in, ANSI output of the text page.
// Start-up, input and drawing are in terminal.cpp; the child runs in
// terminal_child.cpp (handed-over terminal, shared page) and
// terminal_console.cpp (a console program's output into the page).
#pragma once
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/backend.h"
#include "platform/machine.h"
#include "platform/terminal/keydecode.h"
#include "platform/terminal/screenwriter.h"
#include "platform/terminal/speaker.h"
#include "platform/terminal/termsignals.h"

namespace plat {

class ChildSpec;
class ErrorPipe;

// What a child gets: our environment, less a page handed to us, with
// `settings` ("NAME=value") over it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& settings);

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
  void MouseReports(bool on);
  // Child runs (terminal_child.cpp, terminal_console.cpp).
  friend class ConsoleRun;
  static void TakeStatus(int waitStatus, ChildResult& result);
  void HandOver(bool shared, const uint8_t* page);
  void RunHandedOver(const ChildSpec& spec, ErrorPipe& errors, ChildWatch& watch, bool watched,
                     ChildResult& result);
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
  std::optional<TerminalSignals> signals_;
  termios saved_{}, raw_{};
  std::string smcup_, rmcup_;
  std::string enter_, leave_;  // sequences that take and give back the screen
  uint8_t last_[kPageBytes] = {};
  CursorState lastCursor_;
  bool havePage_ = false;
  PcSpeaker speaker_;
};

}  // namespace plat
