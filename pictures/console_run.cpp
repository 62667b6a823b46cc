/*
 * Starts one program on a pseudo-terminal of 25 rows by 80 columns and passes its output through a
 * plat::Teletype into the caller's page. The parent keeps the master side and reads until the
 * child's side is closed, then collects the exit status. The cursor comes in with the request and
 * goes back in the result, so a caller can carry on where the text ended.
 */
#include "pictures/console_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/teletype.h"

extern char** environ;

namespace pictures {

plat::ChildResult RunConsoleChild(const plat::ChildRequest& req, uint8_t* page, int timeoutMs) {
  plat::ChildResult result;
  int master = -1, slave = -1;
  winsize size{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    result.startError = 5;
    return result;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  plat::ChildSpec spec(req.program, req.argv, req.workDir);
  // Our environment with the request's entries (the alias table) in force.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& r : req.env) {
      // The comparison takes in the '=', so a request for PATH=x replaces the inherited PATH=...
      // but leaves PATHEXT=... alone. An entry without '=' replaces nothing and is still appended.
      std::size_t eq = r.find('=');
      replaced =
          replaced || (eq != std::string::npos && entry.compare(0, eq + 1, r, 0, eq + 1) == 0);
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), req.env.begin(), req.env.end());
  spec.SetEnv(std::move(env));
  for (int fd = 0; fd < 3; ++fd) spec.SetFd(fd, slave);
  pid_t pid = plat::Spawn(spec, nullptr, [](void*) { setsid(); });
  // The child has its own copies of the slave. With this one left open the terminal would still
  // have a holder, and the read below would not end with EIO once the child is done.
  close(slave);
  if (pid < 0) {
    close(master);
    result.startError = 5;
    return result;
  }
  plat::Teletype tty;
  tty.col = req.cursorCol;
  tty.row = req.cursorRow;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool killed = false;
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, left) < 0 && errno != EINTR) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      tty.Write(page, buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO: every holder of the terminal has closed it
    }
  }
  close(master);
  int st = plat::WaitFor(pid);
  if (st < 0) st = 0;
  // A child that exited just before the kill still counts as signaled, with 128 + 9 = 137.
  if (killed || WIFSIGNALED(st)) {
    result.signaled = true;
    result.exitCode = 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : SIGKILL);
  } else {
    result.exitCode = WEXITSTATUS(st);
    if (result.exitCode == 127) result.startError = 5;
  }
  result.cursorCol = tty.col;
  result.cursorRow = tty.row;
  return result;
}

}  // namespace pictures
