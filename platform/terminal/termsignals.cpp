#include "platform/terminal/termsignals.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/dos/aliasshare.h"
#include "platform/process/process.h"

namespace plat {

namespace {

// What the handlers need, prepared while nothing can interrupt.
volatile sig_atomic_t g_live = 0;  // the terminal is in our modes
volatile sig_atomic_t g_suspended = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
char g_enter[256];
std::size_t g_enterLen = 0;
char g_leave[256];
std::size_t g_leaveLen = 0;
termios g_saved, g_raw;
bool g_haveTty = false;
// The child running now: ended before we end, so that no program of ours
// outlives us. A console program's keeper leads its own process group.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_childGroup = 0;
volatile sig_atomic_t g_childHasTerminal = 0;  // the terminal is in the child's modes

constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                SIGBUS, SIGFPE,  SIGILL, SIGABRT};
constexpr int kOther[] = {SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction g_old[NSIG];

void LeaveNow() {
  if (!g_live) return;
  WriteAll(1, g_leave, g_leaveLen);
  if (g_haveTty) tcsetattr(0, TCSANOW, &g_saved);
  g_live = 0;
}

void EnterNow() {
  if (g_haveTty) tcsetattr(0, TCSANOW, &g_raw);
  WriteAll(1, g_enter, g_enterLen);
  g_live = 1;
}

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void PauseMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) == -1 && errno == EINTR) {
  }
}

// Passes `sig` on to the running child, then the hang-up a shell obeys,
// then KILL; each after a short grace. Safe in a signal handler.
void EndChild(int sig) {
  const pid_t pid = static_cast<pid_t>(g_child);
  if (pid <= 0) return;
  const pid_t target = g_childGroup ? -pid : pid;
  const int steps[] = {sig, SIGHUP, SIGKILL};
  bool ended = false;
  for (int step : steps) {
    kill(target, step);
    for (int i = 0; i < 20 && !ended; ++i) {
      ended = waitpid(pid, nullptr, WNOHANG) != 0;
      if (!ended) PauseMs(50);
    }
    if (ended) break;
  }
  if (!ended) waitpid(pid, nullptr, 0);
  // Whatever the program left in its group goes with it.
  if (g_childGroup) kill(target, SIGKILL);
  g_child = 0;
}

void OnTerminate(int sig) {
  int e = errno;
  if (g_child > 0) {
    EndChild(sig == SIGTERM || sig == SIGHUP ? sig : SIGTERM);
    // A companion or the DOS shell left the terminal in its modes.
    if (g_childHasTerminal) g_live = 1;
    g_childHasTerminal = 0;
  }
  LeaveNow();
  RemoveOwnAliasTableNow();
  // Whatever was there before (the default action, or a sanitizer's report)
  // takes the signal once this handler returns.
  sigaction(sig, &g_old[sig], nullptr);
  raise(sig);
  errno = e;
}

void OnStop(int) {
  int e = errno;
  g_suspended = g_live;
  LeaveNow();
  SetHandler(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued: OnContinue has taken the terminal back.
  SetHandler(SIGTSTP, OnStop);
  errno = e;
}

void OnContinue(int) {
  int e = errno;
  if (g_suspended) {
    g_suspended = 0;
    EnterNow();
  } else if (g_live && g_haveTty) {
    tcsetattr(0, TCSANOW, &g_raw);  // the shell may have changed the modes
  }
  g_resumed = 1;
  errno = e;
}

void OnResize(int) {
  g_resized = 1;
}

void InstallHandlers() {
  for (int sig : kTerminating) {
    sigaction(sig, nullptr, &g_old[sig]);
    if (g_old[sig].sa_handler != SIG_IGN) SetHandler(sig, OnTerminate);
  }
  for (int sig : kOther) sigaction(sig, nullptr, &g_old[sig]);
  if (g_old[SIGTSTP].sa_handler != SIG_IGN) SetHandler(SIGTSTP, OnStop);
  SetHandler(SIGCONT, OnContinue);
  SetHandler(SIGWINCH, OnResize);
}

void RestoreHandlers() {
  for (int sig : kTerminating) sigaction(sig, &g_old[sig], nullptr);
  for (int sig : kOther) sigaction(sig, &g_old[sig], nullptr);
}

void CopySequence(const std::string& s, char* dst, std::size_t& len) {
  len = s.size() < 256 ? s.size() : 256;
  std::memcpy(dst, s.data(), len);
}

}  // namespace

TerminalSignals::TerminalSignals(const termios& saved, const termios& raw, bool haveTty) {
  g_saved = saved;
  g_raw = raw;
  g_haveTty = haveTty;
  InstallHandlers();
}

TerminalSignals::~TerminalSignals() {
  RestoreHandlers();
}

void TerminalSignals::SetSequences(const std::string& enter, const std::string& leave) {
  CopySequence(enter, g_enter, g_enterLen);
  CopySequence(leave, g_leave, g_leaveLen);
}

void TerminalSignals::SetLive(bool live) {
  g_live = live;
}

bool TerminalSignals::TakeResized() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

bool TerminalSignals::TakeResumed() {
  if (!g_resumed) return false;
  g_resumed = 0;
  return true;
}

void TerminalSignals::MarkResized() {
  g_resized = 1;
}

void SystemSignals() {
  // Ended by a hang-up should we die without passing a signal on.
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

ChildsInterrupts::ChildsInterrupts() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt_);
  sigaction(SIGQUIT, &ignore, &oldQuit_);
}

ChildsInterrupts::~ChildsInterrupts() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGQUIT, &oldQuit_, nullptr);
}

ChildWatch::ChildWatch() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : kTerminating) sigaddset(&blocked, sig);
  // Blocked across the fork, so the handler never misses the child.
  armed_ = sigprocmask(SIG_BLOCK, &blocked, &old_) == 0;
}

void ChildWatch::Started(pid_t pid, bool group, bool hasTerminal) {
  if (pid > 0) {
    g_child = pid;
    g_childGroup = group;
    g_childHasTerminal = hasTerminal;
  }
  if (armed_) sigprocmask(SIG_SETMASK, &old_, nullptr);
  armed_ = false;
}

void ChildWatch::Ended() {
  g_child = 0;
  g_childGroup = 0;
  g_childHasTerminal = 0;
}

ChildWatch::~ChildWatch() {
  if (armed_) sigprocmask(SIG_SETMASK, &old_, nullptr);
  Ended();
}

}  // namespace plat
