// Keys of a console program: read from stdin (a terminal in the run screen,
// or whatever else stdin is), with Ctrl-C as a break unless /nobreak.
#pragma once
#include <termios.h>

namespace scankit {

inline constexpr int kEscKey = 27;

class Keys {
 public:
  // noBreak: Ctrl-C is ignored instead of ending the run.
  explicit Keys(bool noBreak);
  ~Keys();
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // A key when one is waiting, else -1. Cursor and function keys count as
  // one key that is not ESC.
  int Poll();
  // Waits for a key; -1 when stdin has ended (no key will come).
  int Wait();
  // Ctrl-C was pressed (only without noBreak).
  bool Broken() const;

 private:
  int Read(int timeoutMs);
  bool tty_ = false;
  bool ended_ = false;
  termios saved_{};
};

}  // namespace scankit
