/*
 * Reads single keys from stdin and notes Ctrl-C in a flag shared by the process. The constructor
 * turns off line input and echo when stdin is a terminal, and the destructor restores the saved
 * mode. Poll and Wait both go through Read.
 */
#include "scanners/kit/keys.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>

namespace scankit {

namespace {

volatile std::sig_atomic_t g_broken = 0;

void OnInterrupt(int) {
  g_broken = 1;
}

}  // namespace

Keys::Keys(bool noBreak) {
  struct sigaction sa {};
  sa.sa_handler = noBreak ? SIG_IGN : OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  if (isatty(0) && tcgetattr(0, &saved_) == 0) {
    tty_ = true;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  }
}

Keys::~Keys() {
  if (tty_) tcsetattr(0, TCSANOW, &saved_);
}

bool Keys::Broken() const {
  return g_broken != 0;
}

int Keys::Read(int timeoutMs) {
  if (ended_) return -1;
  pollfd p{0, POLLIN, 0};
  int n = poll(&p, 1, timeoutMs);
  if (n <= 0) return -1;
  unsigned char c = 0;
  ssize_t k = read(0, &c, 1);
  if (k <= 0) {
    // End of input is remembered, so Wait returns -1 instead of looping; a failed read with POLLIN
    // set may be tried again.
    if (k == 0 || !(p.revents & POLLIN)) ended_ = true;
    return -1;
  }
  if (c != kEscKey) return c;
  // A lone ESC, or the start of a cursor or function key sequence.
  pollfd q{0, POLLIN, 0};
  if (poll(&q, 1, 30) <= 0) return kEscKey;
  unsigned char next = 0;
  if (read(0, &next, 1) != 1) return kEscKey;
  if (next != '[' && next != 'O') return next;
  for (int i = 0; i < 16; ++i) {
    if (poll(&q, 1, 30) <= 0 || read(0, &next, 1) != 1) break;
    // A byte from 0x40 to 0x7E ends the sequence: in ESC [ 3 ~ the 3 is skipped and ~ stops the
    // loop.
    if (next >= 0x40 && next <= 0x7E) break;
  }
  return 0;
}

int Keys::Poll() {
  return Read(0);
}

int Keys::Wait() {
  for (;;) {
    if (ended_) return -1;
    if (g_broken) return kEscKey;
    // Waits in slices of 200 ms so that a Ctrl-C is noticed between them.
    int k = Read(200);
    if (k >= 0) return k;
  }
}

}  // namespace scankit
