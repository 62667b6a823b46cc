#pragma once
// Child processes: every program this system starts goes through here, always
// with an argument vector (never a shell string).

#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace plat {

// Writes all n bytes, again after EINTR; false on any other error (errno
// says). Async-signal-safe.
bool WriteAll(int fd, const void* p, std::size_t n);

// A wait status as an exit code: 0..255, or 128 + the signal that ended it.
struct ExitStatus {
  int code = 0;
  bool signaled = false;
};
ExitStatus ExitOf(int waitStatus);

// Waits for the child, again after EINTR; its raw wait status, or -1.
int WaitFor(pid_t pid);
// The same, with the child's resource use (may be null).
int WaitFor(pid_t pid, rusage* usage);

// The program file a name means: through PATH when it has no slash, else as
// given; empty when PATH has none.
std::string FindOnPath(const std::string& name);

// What a child runs: program, argument vector, environment, working folder
// and the descriptors it gets as 0, 1 and 2. The vectors are built here, so
// between fork and exec only async-signal-safe calls remain.
class ChildSpec {
 public:
  // An empty argv runs the program with its path alone; no env keeps ours.
  ChildSpec(std::string program, std::vector<std::string> argv, std::string workDir = {});
  void SetEnv(std::vector<std::string> env);
  // The child's descriptor `target` (0..2) becomes a copy of `source`.
  void SetFd(int target, int source);

  const std::string& Program() const { return program_; }
  // Replaces this process; returns only on failure, errno set.
  void Exec() const;
  // In a forked child: Exec, or report errno on errFd (if >= 0) and _exit(127).
  [[noreturn]] void ExecOrReport(int errFd) const;

  ChildSpec(const ChildSpec&) = delete;
  ChildSpec& operator=(const ChildSpec&) = delete;

 private:
  std::string program_, workDir_;
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
  bool ownEnv_ = false;
  int fds_[3] = {-1, -1, -1};
};

// A close-on-exec pipe on which a child that could not exec sends its errno.
class ErrorPipe {
 public:
  ErrorPipe() = default;
  ~ErrorPipe();
  bool Open();
  int WriteEnd() const { return w_; }
  // In the parent, after the fork: 0 if the program started, else its errno.
  int Result();
  // The same pipe for another report: closes our write end and hands over
  // the read end, which the caller then closes.
  int TakeReadEnd();
  ErrorPipe(const ErrorPipe&) = delete;
  ErrorPipe& operator=(const ErrorPipe&) = delete;

 private:
  int r_ = -1, w_ = -1;
};

// Starts a child that runs prepare(context), then the ChildSpec, reporting a
// failed exec on err (if given); returns once it has exec'd or ended. The
// child borrows our memory until then (vfork): prepare makes system calls
// only and stores nothing. The pid, or -1.
pid_t Spawn(const ChildSpec& spec, ErrorPipe* err, void (*prepare)(void*) = nullptr,
            void* context = nullptr);
// The same, reporting on a pipe's write end the caller holds (-1: none).
pid_t Spawn(const ChildSpec& spec, int errFd, void (*prepare)(void*), void* context);

// Forks a child that runs body(context) and ends with _exit(0).
pid_t ForkRun(void (*body)(void*), void* context);

// An errno from starting a program, as the DOS error code a caller sees.
inline int DosStartError(int e) {
  return e == ENOENT || e == ENOTDIR ? 2 : 5;
}

}  // namespace plat
