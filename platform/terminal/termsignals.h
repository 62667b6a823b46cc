// The terminal's signals: Ctrl-Z, continue, resize, and the signals that end
// us, which give the terminal back (and end a running child first). The
// handlers' state lives here, prepared while nothing can interrupt.
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <string>

namespace plat {

// Installs the handlers for as long as it lives; one at a time.
class TerminalSignals {
 public:
  // The terminal's modes as found (restored on leaving) and ours.
  TerminalSignals(const termios& saved, const termios& raw, bool haveTty);
  ~TerminalSignals();
  // What leaving and taking back the terminal send (at most 256 bytes each).
  void SetSequences(const std::string& enter, const std::string& leave);
  // Whether the terminal is in our modes, so a signal must give it back.
  void SetLive(bool live);
  // A resize, or a continue after a stop, since the last asking.
  bool TakeResized();
  bool TakeResumed();
  void MarkResized();

  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;
};

// In a new child: the system's handling of every signal, none blocked.
void SystemSignals();

// Ctrl-C and Ctrl-\ are the child's business while it runs.
class ChildsInterrupts {
 public:
  ChildsInterrupts();
  ~ChildsInterrupts();
  ChildsInterrupts(const ChildsInterrupts&) = delete;
  ChildsInterrupts& operator=(const ChildsInterrupts&) = delete;

 private:
  struct sigaction oldInt_ {
  }, oldQuit_{};
};

// Makes the running child known to the terminating signals' handler: from
// before the fork until it has been waited for, a signal that ends us ends
// it first (with its process group when it leads one).
class ChildWatch {
 public:
  ChildWatch();
  void Started(pid_t pid, bool group, bool hasTerminal);
  // The child has been waited for: its number may go to another process.
  void Ended();
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

 private:
  sigset_t old_{};
  bool armed_ = false;
};

}  // namespace plat
