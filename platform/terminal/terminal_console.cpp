// A console program under the terminal backend: it runs on a pseudo-terminal
// of 80 x 25 whose output we put into the page, the way the video services'
// teletype output did; our own terminal stays as it is and what is typed is
// passed on.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/process.h"
#include "platform/teletype.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/termsignals.h"

namespace plat {

namespace {

// In the child, before the program: it leads a session of its own on the
// line, which is its terminal. Its end does not hang a pseudo-terminal up:
// the keys it left unread stay in the line for us to take back.
void LeadTheLine(void* slave) {
  const int fd = *static_cast<const int*>(slave);
  SystemSignals();
  setsid();
  ioctl(fd, TIOCSCTTY, 0);
  dup2(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  if (fd > 2) close(fd);
}

// ESC or Ctrl-C twice within the window ends a program that will not stop:
// TERM to its group, KILL after the grace.
class BreakWatch {
 public:
  void Keys(const char* buf, ssize_t k, uint64_t now, pid_t group) {
    for (ssize_t i = 0; i < k; ++i) {
      // Ctrl-C, or an ESC that does not begin a key's sequence.
      bool esc = buf[i] == 0x1b && (i + 1 == k || (buf[i + 1] != '[' && buf[i + 1] != 'O'));
      if (buf[i] != 0x03 && !esc) continue;
      if (last_ != 0 && now - last_ <= kWindowMs && !broken_) {
        broken_ = true;
        killAt_ = now + kGraceMs;
        kill(-group, SIGTERM);
      }
      last_ = now;
    }
  }
  void Tick(uint64_t now, pid_t group) {
    if (broken_ && killAt_ != 0 && now >= killAt_) {
      kill(-group, SIGKILL);
      killAt_ = 0;
    }
  }
  bool Broken() const { return broken_; }

 private:
  static constexpr uint64_t kWindowMs = 2000, kGraceMs = 2000;
  uint64_t last_ = 0, killAt_ = 0;
  bool broken_ = false;
};

}  // namespace

// One console program's run, step by step.
class ConsoleRun {
 public:
  ConsoleRun(TerminalBackend& t, const ChildRequest& req, uint8_t* page)
      : t_(t), req_(req), page_(page) {}
  ~ConsoleRun() {
    for (int fd : {slave_, master_})
      if (fd >= 0) close(fd);
  }
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;

  ChildResult Run(const ChildSpec& spec);

 private:
  bool OpenLine();
  void Show();
  bool Pump(int timeoutMs, int endFd);
  int PumpUntilEnded();
  void ReadLastOutput();
  ChildResult Outcome(int status);
  void TakeBackUnreadKeys();

  TerminalBackend& t_;
  const ChildRequest& req_;
  uint8_t* page_;
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  ErrorPipe errors_;
  Teletype tty_;
  CursorState cursor_;
  BreakWatch breaks_;
};

ChildResult TerminalBackend::RunOnConsole(const ChildRequest& req, const ChildSpec& spec,
                                          uint8_t* page) {
  return ConsoleRun(*this, req, page).Run(spec);
}

ChildResult ConsoleRun::Run(const ChildSpec& spec) {
  if (!OpenLine()) {
    ChildResult failed;
    failed.startError = 5;
    return failed;
  }
  t_.Tone(0);
  t_.MouseReports(false);
  ChildsInterrupts interrupts;
  ChildWatch watch;
  pid_ = Spawn(spec, errors_.WriteEnd(), LeadTheLine, &slave_);
  watch.Started(pid_, true, false);

  tty_.col = req_.cursorCol;
  tty_.row = req_.cursorRow;
  cursor_ = t_.lastCursor_;
  cursor_.pointerCol = cursor_.pointerRow = 0;
  cursor_.visible = true;
  Show();
  int status = pid_ >= 0 ? PumpUntilEnded() : 0;
  watch.Ended();
  ReadLastOutput();
  Show();

  ChildResult result = Outcome(status);
  close(slave_);
  close(master_);
  slave_ = master_ = -1;
  t_.MouseReports(true);
  result.cursorCol = tty_.col;
  result.cursorRow = tty_.row;
  return result;
}

// The line, not echoing (a DOS console program sees typed keys only if it
// reads them), and the pipe for the start error.
bool ConsoleRun::OpenLine() {
  termios mode = t_.saved_;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
  winsize size{static_cast<unsigned short>(kRows), static_cast<unsigned short>(kCols), 0, 0};
  if (openpty(&master_, &slave_, nullptr, t_.haveTty_ ? &mode : nullptr, &size) != 0) {
    master_ = slave_ = -1;
    return false;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  return errors_.Open();
}

void ConsoleRun::Show() {
  cursor_.col = tty_.col;
  cursor_.row = tty_.row;
  std::memcpy(t_.last_, page_, kPageBytes);
  t_.lastCursor_ = cursor_;
  t_.havePage_ = true;
  t_.screen_.Draw(page_, cursor_, t_.out_);
  if (tty_.rang) t_.out_ += '\a';
  tty_.rang = false;
  t_.Flush();
}

// One round: the program's output into the page, our keys onto its line.
// True when the page changed.
// endFd (when >= 0) becomes readable when the program ends, which ends the
// wait at once instead of at the next timeout.
bool ConsoleRun::Pump(int timeoutMs, int endFd) {
  pollfd fds[3] = {{master_, POLLIN, 0}, {endFd, POLLIN, 0}, {0, POLLIN, 0}};
  int n = poll(fds, t_.haveTty_ ? 3 : 2, timeoutMs);
  if (n <= 0) return false;
  bool got = false;
  char buf[4096];
  if (fds[0].revents & POLLIN) {
    ssize_t k = read(master_, buf, sizeof buf);
    if (k > 0) {
      tty_.Write(page_, buf, static_cast<std::size_t>(k));
      got = true;
    }
  }
  if (t_.haveTty_ && (fds[2].revents & POLLIN)) {
    ssize_t k = read(0, buf, sizeof buf);
    if (k > 0) WriteAll(master_, buf, static_cast<std::size_t>(k));
    if (req_.breakable) breaks_.Keys(buf, k, t_.NowMs(), pid_);
  }
  return got;
}

// Pumps until the program ends; its wait status.
int ConsoleRun::PumpUntilEnded() {
  int status = 0;
  // A descriptor for the program's end (none on an old kernel: poll skips a
  // negative one, and the timeout still finds the end).
  int endFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  for (bool ended = false; !ended;) {
    if (Pump(50, endFd)) Show();
    if (t_.Signalled()) Show();
    breaks_.Tick(t_.NowMs(), pid_);
    pid_t w = waitpid(pid_, &status, WNOHANG);
    ended = w == pid_ || (w < 0 && errno != EINTR);
  }
  if (endFd >= 0) close(endFd);
  return status;
}

// What the program wrote last, before it ended.
void ConsoleRun::ReadLastOutput() {
  fcntl(master_, F_SETFL, O_NONBLOCK);
  for (int guard = 0; guard < 64; ++guard) {
    char buf[4096];
    ssize_t k = read(master_, buf, sizeof buf);
    if (k <= 0) break;
    tty_.Write(page_, buf, static_cast<std::size_t>(k));
  }
}

ChildResult ConsoleRun::Outcome(int status) {
  ChildResult result;
  int e = pid_ >= 0 ? errors_.Result() : 0;
  if (e != 0) {
    result.startError = DosStartError(e);
  } else if (breaks_.Broken()) {
    // Ended by the user: an abnormal end, whatever status it left.
    result.exitCode = 128 + SIGTERM;
    result.signaled = true;
  } else {
    TerminalBackend::TakeStatus(status, result);
  }
  if (pid_ >= 0) TakeBackUnreadKeys();
  return result;
}

// Keys the program did not read stay for us, as in a shared keyboard buffer:
// whatever is left in the line, a half-typed line included.
void ConsoleRun::TakeBackUnreadKeys() {
  termios left{};
  if (tcgetattr(slave_, &left) != 0) return;
  left.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  left.c_cc[VMIN] = 0;
  left.c_cc[VTIME] = 0;
  if (tcsetattr(slave_, TCSANOW, &left) != 0) return;
  char keys[256];
  ssize_t n = read(slave_, keys, sizeof keys);
  if (n <= 0) return;
  uint64_t now = t_.NowMs();
  t_.decoder_.Feed(reinterpret_cast<const uint8_t*>(keys), static_cast<std::size_t>(n), now,
                   t_.typedAhead_);
  t_.decoder_.Tick(now + KeyDecoder::kEscWaitMs + 1, t_.typedAhead_);  // nothing more will follow
}

}  // namespace plat
