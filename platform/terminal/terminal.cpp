/*
 * Takes the terminal into raw mode, turns its bytes into input events and sends it the text page.
 * Start reads the capabilities, builds the enter and leave sequences and installs the signal
 * handlers before it switches modes; Stop undoes this in reverse. Output gathers in out_ until
 * Flush writes it. Present keeps a copy of the page and cursor, from which PollInput redraws after
 * a resize or a resume.
 */
#include "platform/terminal/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos/aliasshare.h"
#include "platform/terminal/meminfo.h"
#include "platform/terminal/pageshare.h"
#include "platform/terminal/termcaps.h"
#include "platform/terminal/termsignals.h"

// Last: terminfo defines many short lower-case macros.
#include <term.h>

namespace plat {

namespace {

constexpr const char* kMouseOn = "\x1b[?1000h\x1b[?1003h\x1b[?1006h";
constexpr const char* kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1000l";

TerminalBackend* g_backend = nullptr;

// Stop clears g_backend, so a backend already stopped or destroyed is not touched here.
void AtExit() {
  if (g_backend) g_backend->Stop();
  RemoveOwnAliasTableNow();
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A terminfo string without its padding (no terminal we meet needs the delays).
std::string Capability(const char* name) {
  const char* s = tigetstr(name);
  // tigetstr returns null for an absent capability and -1 for a name that is not a string
  // capability.
  if (!s || s == reinterpret_cast<const char*>(-1)) return "";
  std::string out;
  for (const char* p = s; *p; ++p) {
    // Padding looks like $<5>: p moves to the '>' and the loop steps past it. A "$<" with no '>'
    // after it is kept as text.
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- the backend

TerminalBackend::~TerminalBackend() {
  Stop();
}

void TerminalBackend::ReadTerminfo() {
  TermEnv env;
  int err = 0;
  // With an error pointer setupterm returns on failure; with a null one it would print a message
  // and exit the program.
  if (setupterm(nullptr, 1, &err) == 0) {
    // Negative when terminfo has no such number, which DetectCaps takes as monochrome.
    env.colors = tigetnum("colors");
    smcup_ = Capability("smcup");
    rmcup_ = Capability("rmcup");
    env.kmous = !Capability("kmous").empty();
    del_curterm(cur_term);
  } else {
    smcup_ = "\x1b[?1049h";
    rmcup_ = "\x1b[?1049l";
  }
  env.term = Env("TERM");
  env.colorterm = Env("COLORTERM");
  env.noColor = Env("NO_COLOR");
  env.lcAll = Env("LC_ALL");
  env.lcCtype = Env("LC_CTYPE");
  env.lang = Env("LANG");
  env.forcedColors = Env("KESTRANE_COLORS");
  env.forcedMouse = Env("KESTRANE_MOUSE");
  TermCaps caps = DetectCaps(env);
  screen_.mode = caps.mode;
  screen_.utf8 = caps.utf8;
  mouse_ = caps.mouse;
}

void TerminalBackend::BuildSequences() {
  // A companion starts on a screen that already shows its page, so it neither enters nor leaves
  // the alternate screen.
  enter_ = companion_ ? "" : smcup_;
  if (mouse_) enter_ += kMouseOn;
  leave_ = std::string(kMouseOff) + "\x1b[0m\x1b[?25h";
  if (!companion_) leave_ += rmcup_.empty() ? "\x1b[H\x1b[2J" : rmcup_;
  if (signals_) signals_->SetSequences(enter_, leave_);
}

void TerminalBackend::Start() {
  if (started_) return;
  haveTty_ = tcgetattr(0, &saved_) == 0;
  ReadTerminfo();
  uint8_t inherited[kPageBytes];
  // Must come before BuildSequences, which reads companion_.
  companion_ = InheritedPage(inherited);
  BuildSequences();

  raw_ = saved_;
  raw_.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  // Without ISIG, Ctrl-C and Ctrl-Z arrive as bytes to decode instead of raising signals; without
  // ICANON, keys arrive before Enter is pressed.
  raw_.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_.c_cflag = (raw_.c_cflag & ~(CSIZE | PARENB)) | CS8;
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  signals_.emplace(saved_, raw_, haveTty_);
  // BuildSequences ran while signals_ was still empty, so the handlers get their copies here.
  signals_->SetSequences(enter_, leave_);
  g_backend = this;
  static bool atExitSet = false;
  if (!atExitSet) {
    atExitSet = true;
    std::atexit(AtExit);
    // A run killed outright could not remove its alias table.
    if (!companion_) SweepDeadRunTables();
  }

  UpdateSize();
  if (companion_) {
    // The parent's page is on the screen already: draw only what differs.
    screen_.Assume(inherited);
    std::memcpy(last_, inherited, kPageBytes);
    havePage_ = true;
  } else {
    screen_.Forget(true);
  }
  eof_ = false;
  started_ = true;
  TakeTerminal(false);
}

void TerminalBackend::Stop() {
  if (!started_) return;
  speaker_.Forget();
  // Needs signals_ to mark the terminal as released, so the reset, which restores the old
  // handlers, comes after it.
  ReleaseTerminal(false);
  signals_.reset();
  started_ = false;
  if (g_backend == this) g_backend = nullptr;
}

void TerminalBackend::TakeTerminal(bool screenKept) {
  // Raw mode comes before the mouse is turned on, or early reports could be echoed onto the
  // screen.
  if (haveTty_) tcsetattr(0, TCSADRAIN, &raw_);
  if (!screenKept) {
    out_ += enter_;
  } else if (mouse_) {
    out_ += kMouseOn;  // already on the alternate screen: entering again may clear it
  }
  Flush();
  if (signals_) signals_->SetLive(true);
}

void TerminalBackend::ReleaseTerminal(bool keepScreen) {
  // Cleared first, so that a signal handler does not send the leave sequence a second time.
  if (signals_) signals_->SetLive(false);
  if (keepScreen) {
    out_ += kMouseOff;
    out_ += "\x1b[0m";
  } else {
    out_ += leave_;
  }
  Flush();
  if (haveTty_) tcsetattr(0, TCSADRAIN, &saved_);
}

void TerminalBackend::MouseReports(bool on) {
  if (!mouse_) return;
  out_ += on ? kMouseOn : kMouseOff;
  Flush();
}

void TerminalBackend::Flush() {
  std::size_t done = 0;
  while (done < out_.size()) {
    // write may take only part: if 4096 of 5000 bytes go out, the next round sends the remaining
    // 904.
    ssize_t k = write(1, out_.data() + done, out_.size() - done);
    if (k > 0) {
      done += static_cast<std::size_t>(k);
      bytesWritten_ += static_cast<uint64_t>(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else if (k < 0 && errno == EAGAIN) {
      pollfd p{1, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      break;  // the terminal is gone; input will tell
    }
  }
  out_.clear();
}

void TerminalBackend::UpdateSize() {
  winsize ws{};
  // Asks standard output, then standard input. A failure or a zero size keeps the size set before.
  if ((ioctl(1, TIOCGWINSZ, &ws) == 0 || ioctl(0, TIOCGWINSZ, &ws) == 0) && ws.ws_col > 0 &&
      ws.ws_row > 0) {
    screen_.SetSize(ws.ws_col, ws.ws_row);
  }
}

bool TerminalBackend::Signalled() {
  bool any = false;
  if (signals_ && signals_->TakeResized()) {
    UpdateSize();
    any = true;
  }
  if (signals_ && signals_->TakeResumed()) {
    // Other programs may have drawn while we were stopped, so the next Draw must clear and send
    // everything.
    screen_.Forget(true);
    any = true;
  }
  return any;
}

bool TerminalBackend::ReadInput(std::vector<InputEvent>& out, int timeoutMs) {
  if (eof_) return false;
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  // Looked at before the hang-up flags, so bytes that arrived before the end are still read.
  if (p.revents & POLLIN) {
    uint8_t buf[512];
    ssize_t n = read(0, buf, sizeof buf);
    if (n > 0) {
      decoder_.Feed(buf, static_cast<std::size_t>(n), NowMs(), out);
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    eof_ = true;
  } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    eof_ = true;
  }
  return false;
}

void TerminalBackend::HangUp() {
  // _exit runs neither destructors nor atexit handlers, so the work of AtExit is done here by
  // hand.
  Stop();
  RemoveOwnAliasTableNow();
  _exit(1);
}

void TerminalBackend::PollInput(std::vector<InputEvent>& out, bool idle) {
  if (!started_) return;
  // These keys were typed before anything still waiting in the terminal, so they go first.
  if (!typedAhead_.empty()) {
    out.insert(out.end(), typedAhead_.begin(), typedAhead_.end());
    typedAhead_.clear();
  }
  bool got = ReadInput(out, 0);
  if (!got && idle) {
    if (eof_) HangUp();  // the keys read before the end have been used up
    // Input wakes the wait at once; the timeout only matters for a lone Esc.
    ReadInput(out, decoder_.Pending() ? 10 : 50);
  }
  // Runs even when nothing was read, since only the passing of time tells a lone Esc from the
  // start of a sequence.
  decoder_.Tick(NowMs(), out);
  if (Signalled() && havePage_) {
    screen_.Draw(last_, lastCursor_, out_);
    Flush();
  }
}

void TerminalBackend::Present(const uint8_t* page, const CursorState& cursor) {
  if (!started_) return;
  // Picks up a new size before drawing; the result is not needed, as the page is drawn anyway.
  Signalled();
  std::memcpy(last_, page, kPageBytes);
  lastCursor_ = cursor;
  havePage_ = true;
  screen_.Draw(page, cursor, out_);
  Flush();
}

uint64_t TerminalBackend::NowMs() {
  timespec ts{};
  // The monotonic clock does not jump when the date is set. 12 s and 345000000 ns give 12345.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void TerminalBackend::SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep leaves the remaining time in ts, so a signal does not shorten or restart the sleep.
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

bool TerminalBackend::SpeakerWorks() {
  return speaker_.Works();
}

void TerminalBackend::Tone(unsigned hz) {
  speaker_.Tone(hz);
}

void TerminalBackend::Bell() {
  out_ += '\a';
  Flush();
}

WallClock TerminalBackend::LocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  tm t{};
  localtime_r(&secs, &t);
  // tm counts years from 1900 and months from 0. The last field is hundredths of a second:
  // 987654321 ns gives 98.
  return WallClock{
      t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday,
      t.tm_hour,        t.tm_min,     t.tm_sec,  static_cast<int>(ts.tv_nsec / 10000000)};
}

uint64_t TerminalBackend::FreeMemoryBytes() {
  return AvailableMemoryBytes();
}

}  // namespace plat
