// Runs a piece of a test in a new process, as a later run of a program would
// be: nothing of this process's drive namespace or name tables goes with it.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace testing_rig {

struct Started {
  pid_t pid = -1;
  int fd = -1;
};

// Starts `fn` in a forked child. The caller must not use an open name table
// in the child (SQLite must not cross a fork), so it only changes files
// between runs.
inline Started StartInNewProcess(const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string r = fn();
    const char* p = r.data();
    std::size_t n = r.size();
    while (n > 0) {
      ssize_t w = write(fds[1], p, n);
      if (w <= 0) _exit(2);
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    _exit(0);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

// What the child returned; "<died>" when it did not end normally.
inline std::string Finish(Started s) {
  if (s.pid < 0) return "<not started>";
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(s.fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(s.fd);
  int status = 0;
  waitpid(s.pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "<died>";
}

inline std::string InNewProcess(const std::function<std::string()>& fn) {
  return Finish(StartInNewProcess(fn));
}

}  // namespace testing_rig
