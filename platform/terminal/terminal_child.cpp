// A child program under the terminal backend: the terminal handed over to it
// (or, for a companion, the page shared with it), then taken back.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/process.h"
#include "platform/terminal/pageshare.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/termsignals.h"

extern char** environ;

namespace plat {

namespace {

// Why the program cannot be started at all (a DOS error), or 0.
int Unstartable(const std::string& program) {
  struct stat st {};
  if (stat(program.c_str(), &st) != 0) return DosStartError(errno);
  if (S_ISDIR(st.st_mode) || access(program.c_str(), X_OK) != 0) return 5;
  return 0;
}

void ChildPrepare(void*) {
  SystemSignals();
}

}  // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  auto replaced = [&settings](const char* e) {
    for (const std::string& r : settings) {
      std::size_t eq = r.find('=');
      if (eq != std::string::npos && std::strncmp(e, r.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!IsPageEntry(*e) && !replaced(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

void TerminalBackend::TakeStatus(int status, ChildResult& result) {
  ExitStatus e = ExitOf(status);
  result.exitCode = e.code;
  result.signaled = e.signaled;
}

ChildResult TerminalBackend::RunChild(const ChildRequest& req, uint8_t* page) {
  ChildResult result;
  result.startError = Unstartable(req.program);
  if (result.startError != 0) return result;

  std::vector<std::string> env = ChildEnvironment(req.env);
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
  if (wasStarted) HandOver(shared, page);
  // Both stay until the terminal is ours again.
  ChildsInterrupts interrupts;
  ChildWatch watch;
  RunHandedOver(spec, errors, watch, wasStarted, result);

  // A companion that died mid-drawing never published what it drew.
  bool pageBack =
      shared && TakePageBack(pageFd, page) && result.startError == 0 && !result.signaled;
  if (wasStarted) ResumeAfterChild(shared, pageBack, page);
  return result;
}

// Gives the terminal to the child; a companion gets exactly the page on the
// screen, without our mouse pointer.
void TerminalBackend::HandOver(bool shared, const uint8_t* page) {
  Tone(0);
  if (shared) {
    CursorState c = lastCursor_;
    c.pointerCol = c.pointerRow = 0;
    std::memcpy(last_, page, kPageBytes);
    screen_.Draw(page, c, out_);
  }
  ReleaseTerminal(shared);
}

void TerminalBackend::RunHandedOver(const ChildSpec& spec, ErrorPipe& errors, ChildWatch& watch,
                                    bool watched, ChildResult& result) {
  pid_t pid = Spawn(spec, &errors, ChildPrepare);
  watch.Started(pid, false, watched);
  int e = errors.Result();
  if (pid < 0) {
    result.startError = 5;
    return;
  }
  int status = WaitFor(pid);
  watch.Ended();
  if (e != 0)
    result.startError = DosStartError(e);
  else
    TakeStatus(status, result);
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

}  // namespace plat
