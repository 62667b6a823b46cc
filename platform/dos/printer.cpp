/*
 * Recognises the printer's DOS name and carries a print job from start to end, into a file or
 * device or into the standard input of a spooler child. StartJob hands out a descriptor and a
 * process id; the caller sends bytes through Write, closes the descriptor and only then calls
 * EndJob, because the spooler reads until the pipe ends.
 */
#include "platform/dos/printer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos/dosfs_host.h"
#include "platform/dos/dosnames.h"
#include "platform/process/process.h"

namespace plat {

// "C:\OUT\lpt1:" loses its colon, then its folder, and matches; "LPT1.TXT" does not, as the whole
// last part must be equal.
bool NamesPrinter(std::string_view p) {
  if (!p.empty() && p.back() == ':') p.remove_suffix(1);
  std::size_t s = p.find_last_of("\\/:");
  if (s != std::string_view::npos) p.remove_prefix(s + 1);
  return DosUpper(p) == "LPT1";
}

bool Printer::StartJob(int& fd, int& spooler) const {
  fd = spooler = -1;
  return target_.empty() ? StartSpooler(fd, spooler) : OpenTarget(fd);
}

bool Printer::OpenTarget(int& fd) const {
  if (target_.find('\0') != std::string::npos) return false;
  // Non-blocking so a FIFO without a reader fails instead of hanging.
  fd = open(target_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
            0666);
  if (fd < 0) return false;
  int fl = fcntl(fd, F_GETFL);
  // Back to blocking once open, so a slow device makes later writes wait instead of failing with
  // EAGAIN.
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return true;
}

namespace {
std::string SpoolerProgram() {
  std::string prog = FindOnPath("lpr");
  return prog.empty() ? FindOnPath("lp") : prog;
}
}  // namespace

bool Printer::SpoolerFound() {
  return !SpoolerProgram().empty();
}

bool Printer::StartSpooler(int& fd, int& spooler) {
  const std::string prog = SpoolerProgram();
  if (prog.empty()) return false;
  // The spooler must not draw on our screen.
  ChildSpec spec(prog, {prog.substr(prog.rfind('/') + 1)});
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  int nul = open("/dev/null", O_WRONLY | O_CLOEXEC);
  spec.SetFd(0, p[0]);
  spec.SetFd(1, nul);
  spec.SetFd(2, nul);
  pid_t pid = Spawn(spec, nullptr);
  if (nul >= 0) close(nul);
  // With our copy of the read end closed, a spooler that dies leaves no reader, and Write sees
  // EPIPE.
  close(p[0]);
  if (pid < 0) {
    close(p[1]);
    return false;
  }
  fd = p[1];
  spooler = pid;
  return true;
}

bool Printer::EndJob(int spooler) {
  if (spooler <= 0) return true;
  int status = WaitFor(spooler);
  // A wait that fails tells nothing against the print.
  return status < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

bool Printer::Write(int fd, const char* p, std::size_t n) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE that was already waiting belongs to someone else and must not be swallowed below.
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool ok = WriteAll(fd, p, n);
  if (!ok && errno == EPIPE && !wasPending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace plat
