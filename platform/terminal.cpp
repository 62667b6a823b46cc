#include "platform/terminal.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/aliasshare.h"
#include "platform/cp437.h"
#include "platform/process.h"
#include "platform/teletype.h"
#include "platform/termcaps.h"
#include "platform/termsignals.h"
#include "platform/utf8.h"

// Last: terminfo defines many short lower-case macros.
#include <term.h>

extern char** environ;

namespace plat {

// ---------------------------------------------------------------- signals

namespace {

constexpr const char* kMouseOn = "\x1b[?1000h\x1b[?1003h\x1b[?1006h";
constexpr const char* kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1000l";
constexpr const char* kPageFdVar = "KESTRANE_PAGE_FD";

TerminalBackend* g_backend = nullptr;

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
  if (!s || s == reinterpret_cast<const char*>(-1)) return "";
  std::string out;
  for (const char* p = s; *p; ++p) {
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

int PageFd() {
  std::string v = Env(kPageFdVar);
  if (v.empty()) return -1;
  char* end = nullptr;
  long fd = std::strtol(v.c_str(), &end, 10);
  if (*end != '\0' || fd < 0 || fd > INT_MAX) return -1;
  return static_cast<int>(fd);
}

}  // namespace

// ---------------------------------------------------------------- the backend

TerminalBackend::~TerminalBackend() {
  Stop();
}

void TerminalBackend::ReadTerminfo() {
  TermEnv env;
  int err = 0;
  if (setupterm(nullptr, 1, &err) == 0) {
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
  companion_ = InheritedPage(inherited);
  BuildSequences();

  raw_ = saved_;
  raw_.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw_.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_.c_cflag = (raw_.c_cflag & ~(CSIZE | PARENB)) | CS8;
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  signals_.emplace(saved_, raw_, haveTty_);
  signals_->SetSequences(enter_, leave_);
  g_backend = this;
  static bool atExitSet = false;
  if (!atExitSet) {
    atExitSet = true;
    std::atexit(AtExit);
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
  Tone(0);
  speakerFd_ = -1;
  speakerTried_ = false;
  ReleaseTerminal(false);
  signals_.reset();
  started_ = false;
  if (g_backend == this) g_backend = nullptr;
}

void TerminalBackend::TakeTerminal(bool screenKept) {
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

void TerminalBackend::Flush() {
  std::size_t done = 0;
  while (done < out_.size()) {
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
    screen_.Forget(true);
    any = true;
  }
  return any;
}

bool TerminalBackend::ReadInput(std::vector<InputEvent>& out, int timeoutMs) {
  if (eof_) return false;
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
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
  Stop();
  RemoveOwnAliasTableNow();
  _exit(1);
}

void TerminalBackend::PollInput(std::vector<InputEvent>& out, bool idle) {
  if (!started_) return;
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
  decoder_.Tick(NowMs(), out);
  if (Signalled() && havePage_) {
    screen_.Draw(last_, lastCursor_, out_);
    Flush();
  }
}

void TerminalBackend::Present(const uint8_t* page, const CursorState& cursor) {
  if (!started_) return;
  Signalled();
  std::memcpy(last_, page, kPageBytes);
  lastCursor_ = cursor;
  havePage_ = true;
  screen_.Draw(page, cursor, out_);
  Flush();
}

uint64_t TerminalBackend::NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void TerminalBackend::SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

bool TerminalBackend::SpeakerWorks() {
  if (!speakerTried_) {
    speakerTried_ = true;
    // The PC speaker answers on a Linux virtual console only, and the user
    // hears it only when that console is the terminal we run on: the
    // machine's console reached through /dev/tty0 may be far from a user in
    // a terminal window or over the network.
    if (ioctl(0, KIOCSOUND, 0) == 0) speakerFd_ = 0;
  }
  return speakerFd_ >= 0;
}

void TerminalBackend::Tone(unsigned hz) {
  if (!speakerTried_ && hz == 0) return;
  if (!SpeakerWorks()) return;
  unsigned long count = 0;
  if (hz > 0) count = 1193180UL / hz;
  if (count > 0xFFFF) count = 0xFFFF;
  ioctl(speakerFd_, KIOCSOUND, count);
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
  return WallClock{
      t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday,
      t.tm_hour,        t.tm_min,     t.tm_sec,  static_cast<int>(ts.tv_nsec / 10000000)};
}

uint64_t TerminalBackend::FreeMemoryBytes() {
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
      found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    }
    std::fclose(f);
    if (found) return kb * 1024;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

bool TerminalBackend::InheritedPage(uint8_t* page) {
  int fd = PageFd();
  return fd >= 0 && pread(fd, page, kPageBytes, 0) == kPageBytes;
}

void TerminalBackend::PublishPage(const uint8_t* page) {
  int fd = PageFd();
  if (fd >= 0 && pwrite(fd, page, kPageBytes, 0) != kPageBytes) {
    // The parent then repaints the page it had.
  }
}

namespace {

// A wait status as an exit code: 0..255, or 128 + the signal that ended it.
void TakeStatus(int status, ChildResult& result) {
  ExitStatus e = ExitOf(status);
  result.exitCode = e.code;
  result.signaled = e.signaled;
}

// Why the program cannot be started at all (a DOS error), or 0.
int Unstartable(const std::string& program) {
  struct stat st {};
  if (stat(program.c_str(), &st) != 0) return DosStartError(errno);
  if (S_ISDIR(st.st_mode) || access(program.c_str(), X_OK) != 0) return 5;
  return 0;
}

// Ours, less a page handed to us, with the request's settings over it.
std::vector<std::string> ChildEnvironment(const ChildRequest& req) {
  std::vector<std::string> env;
  std::string pageVar = std::string(kPageFdVar) + "=";
  auto replaced = [&req](const char* e) {
    for (const std::string& r : req.env) {
      std::size_t eq = r.find('=');
      if (eq != std::string::npos && std::strncmp(e, r.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, pageVar.c_str(), pageVar.size()) != 0 && !replaced(*e))
      env.emplace_back(*e);
  }
  env.insert(env.end(), req.env.begin(), req.env.end());
  return env;
}

// The page in a descriptor the child inherits (named in its environment), or -1.
int SharePage(const uint8_t* page, std::vector<std::string>& env) {
  int fd = memfd_create("kestrane-page", 0);  // inherited by the child on purpose
  // Without memfd the page (and the picker's answer in it) still travels
  // through an inherited descriptor: an unnamed temporary file.
  if (fd < 0) fd = open("/tmp", O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return -1;
  if (pwrite(fd, page, kPageBytes, 0) != kPageBytes) {
    close(fd);
    return -1;
  }
  env.push_back(std::string(kPageFdVar) + "=" + std::to_string(fd));
  return fd;
}

void ChildPrepare(void*) {
  SystemSignals();
}

}  // namespace

ChildResult TerminalBackend::RunChild(const ChildRequest& req, uint8_t* page) {
  ChildResult result;
  result.startError = Unstartable(req.program);
  if (result.startError != 0) return result;

  std::vector<std::string> env = ChildEnvironment(req);
  int pageFd = req.sharesPage ? SharePage(page, env) : -1;
  bool shared = pageFd >= 0;
  ChildSpec spec(req.program, req.argv, req.workDir);
  spec.SetEnv(std::move(env));

  if (req.console && started_ && !shared) return RunOnConsole(req, spec, page);

  ErrorPipe errors;
  if (!errors.Open()) {
    if (shared) close(pageFd);
    result.startError = 5;
    return result;
  }

  bool wasStarted = started_;
  if (wasStarted) {
    Tone(0);
    if (shared) {
      // Leave exactly the page on the screen, without our mouse pointer.
      CursorState c = lastCursor_;
      c.pointerCol = c.pointerRow = 0;
      std::memcpy(last_, page, kPageBytes);
      screen_.Draw(page, c, out_);
    }
    ReleaseTerminal(shared);
  }

  ChildsInterrupts interrupts;
  ChildWatch watch;
  pid_t pid = Spawn(spec, &errors, ChildPrepare);
  watch.Started(pid, false, wasStarted);
  int e = errors.Result();
  if (pid < 0) {
    result.startError = 5;
  } else {
    int status = WaitFor(pid);
    watch.Ended();
    if (e != 0)
      result.startError = DosStartError(e);
    else
      TakeStatus(status, result);
  }

  bool pageBack = false;
  if (shared) {
    uint8_t back[kPageBytes];
    if (pread(pageFd, back, kPageBytes, 0) == kPageBytes) {
      std::memcpy(page, back, kPageBytes);
      // A companion that died mid-drawing never published what it drew.
      pageBack = result.startError == 0 && !result.signaled;
    }
    close(pageFd);
  }
  if (wasStarted) ResumeAfterChild(shared, pageBack, page);
  return result;
}

void TerminalBackend::ResumeAfterChild(bool shared, bool pageBack, const uint8_t* page) {
  TakeTerminal(shared);
  if (pageBack) {
    // The companion left exactly its page on the screen: only what the
    // caller changes after this needs sending.
    screen_.Assume(page);
  } else {
    // Resend every cell rather than clearing over a companion, so nothing flashes.
    screen_.Forget(!shared);
  }
  if (signals_) signals_->MarkResized();
  Signalled();
  if (shared) std::memcpy(last_, page, kPageBytes);
  if (havePage_ && !pageBack) {
    screen_.Draw(last_, lastCursor_, out_);
    Flush();
  }
}

// The child runs on a pseudo-terminal of 80 x 25 whose output we put into the
// page; our own terminal stays as it is and what is typed is passed on.
namespace {

// The session leader on the line: a keeper that starts the program, waits
// for it and sends back its status and the keys it left unread.
struct Keeper {
  const ChildSpec* spec;
  int slave, errFd, backFd;
};

void DieWithHangUp(void*) {
  prctl(PR_SET_PDEATHSIG, SIGHUP);
}

void RunKeeper(void* context) {
  const Keeper& k = *static_cast<const Keeper*>(context);
  SystemSignals();
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // the keeper ignores the hang-up
  setsid();
  ioctl(k.slave, TIOCSCTTY, 0);
  dup2(k.slave, 0);
  dup2(k.slave, 1);
  dup2(k.slave, 2);
  if (k.slave > 2) close(k.slave);
  pid_t program = Spawn(*k.spec, k.errFd, DieWithHangUp, nullptr);
  close(k.errFd);
  // The keeper outlives the program only to report on it: signals are the
  // program's (ZELK20 ending passes its signal to the whole group).
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM})
    signal(sig, SIG_IGN);
  int st = program < 0 ? 127 << 8 : WaitFor(program);
  if (st < 0) st = 0;
  char msg[4 + 256];
  std::memcpy(msg, &st, 4);
  ssize_t n = 0;
  termios left{};
  if (tcgetattr(0, &left) == 0) {
    left.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    left.c_cc[VMIN] = 0;
    left.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &left);
    n = read(0, msg + 4, 256);
  }
  WriteAll(k.backFd, msg, 4 + static_cast<size_t>(n > 0 ? n : 0));
}

}  // namespace

// The child runs on a pseudo-terminal of 80 x 25 whose output we put into the
// page; our own terminal stays as it is and what is typed is passed on.
ChildResult TerminalBackend::RunOnConsole(const ChildRequest& req, const ChildSpec& spec,
                                          uint8_t* page) {
  ChildResult result;
  int master = -1, slave = -1;
  termios mode = saved_;
  // A DOS console program sees typed keys only if it reads them: the line
  // does not echo them into the page.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
  winsize size{static_cast<unsigned short>(kRows), static_cast<unsigned short>(kCols), 0, 0};
  if (openpty(&master, &slave, nullptr, haveTty_ ? &mode : nullptr, &size) != 0) {
    result.startError = 5;
    return result;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  // Were the program itself the session leader, its end would hang the line
  // up and lose the keys it left unread: a keeper of ours leads instead.
  ErrorPipe errors, back;
  if (!errors.Open() || !back.Open()) {
    close(master);
    close(slave);
    result.startError = 5;
    return result;
  }
  Tone(0);
  if (mouse_) {
    out_ += kMouseOff;
    Flush();
  }
  ChildsInterrupts interrupts;

  ChildWatch watch;
  Keeper keeper{&spec, slave, errors.WriteEnd(), back.WriteEnd()};
  pid_t pid = ForkRun(RunKeeper, &keeper);
  watch.Started(pid, true, false);
  int backFd = back.TakeReadEnd();

  // ESC or Ctrl-C twice within the window ends a program that will not stop.
  constexpr uint64_t kBreakWindowMs = 2000, kBreakGraceMs = 2000;
  uint64_t lastBreak = 0, killAt = 0;
  bool broken = false;
  Teletype tty;
  tty.col = req.cursorCol;
  tty.row = req.cursorRow;
  CursorState cursor = lastCursor_;
  cursor.pointerCol = cursor.pointerRow = 0;
  cursor.visible = true;
  auto show = [&] {
    cursor.col = tty.col;
    cursor.row = tty.row;
    std::memcpy(last_, page, kPageBytes);
    lastCursor_ = cursor;
    havePage_ = true;
    screen_.Draw(page, cursor, out_);
    if (tty.rang) out_ += '\a';
    tty.rang = false;
    Flush();
  };
  auto drain = [&](int timeoutMs) {
    pollfd fds[2] = {{master, POLLIN, 0}, {0, POLLIN, 0}};
    int n = poll(fds, haveTty_ ? 2 : 1, timeoutMs);
    if (n <= 0) return false;
    bool got = false;
    char buf[4096];
    if (fds[0].revents & POLLIN) {
      ssize_t k = read(master, buf, sizeof buf);
      if (k > 0) {
        tty.Write(page, buf, static_cast<std::size_t>(k));
        got = true;
      }
    }
    if (haveTty_ && (fds[1].revents & POLLIN)) {
      ssize_t k = read(0, buf, sizeof buf);
      if (k > 0) WriteAll(master, buf, static_cast<std::size_t>(k));
      if (req.breakable)
        for (ssize_t i = 0; i < k; ++i) {
          // Ctrl-C, or an ESC that does not begin a key's sequence.
          bool esc = buf[i] == 0x1b && (i + 1 == k || (buf[i + 1] != '[' && buf[i + 1] != 'O'));
          if (buf[i] != 0x03 && !esc) continue;
          uint64_t now = NowMs();
          if (lastBreak != 0 && now - lastBreak <= kBreakWindowMs && !broken) {
            broken = true;
            killAt = now + kBreakGraceMs;
            kill(-pid, SIGTERM);
          }
          lastBreak = now;
        }
    }
    return got;
  };

  int status = 0;
  bool ended = pid < 0;
  if (pid < 0) result.startError = 5;
  show();
  while (!ended) {
    if (drain(50)) show();
    if (Signalled()) show();
    if (broken && killAt != 0 && NowMs() >= killAt) {
      kill(-pid, SIGKILL);
      killAt = 0;
    }
    pid_t w = waitpid(pid, &status, WNOHANG);
    ended = w == pid || (w < 0 && errno != EINTR);
  }
  watch.Ended();
  // What the program wrote last, before it ended.
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (int guard = 0; guard < 64; ++guard) {
    char buf[4096];
    ssize_t k = read(master, buf, sizeof buf);
    if (k <= 0) break;
    tty.Write(page, buf, static_cast<std::size_t>(k));
  }
  show();

  char keys[4 + 256];
  ssize_t got = pid >= 0 ? read(backFd, keys, sizeof keys) : -1;
  close(backFd);
  if (got >= 4) std::memcpy(&status, keys, 4);
  int e = pid >= 0 ? errors.Result() : 0;
  if (e != 0) {
    result.startError = DosStartError(e);
  } else if (broken) {
    // Ended by the user: an abnormal end, whatever status it left.
    result.exitCode = 128 + SIGTERM;
    result.signaled = true;
  } else if (got < 4) {
    result.startError = 5;  // the keeper did not report: the program's end is unknown
  } else {
    TakeStatus(status, result);
  }
  // Keys the program did not read stay for us, as in a shared keyboard buffer.
  if (got > 4) {
    uint64_t now = NowMs();
    decoder_.Feed(reinterpret_cast<const uint8_t*>(keys + 4), static_cast<std::size_t>(got - 4),
                  now, typedAhead_);
    decoder_.Tick(now + KeyDecoder::kEscWaitMs + 1, typedAhead_);  // nothing more will follow
  }
  close(slave);
  close(master);
  if (mouse_) {
    out_ += kMouseOn;
    Flush();
  }
  result.cursorCol = tty.col;
  result.cursorRow = tty.row;
  return result;
}

}  // namespace plat
