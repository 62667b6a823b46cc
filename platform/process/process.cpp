/*
 * Prepares a child's arguments, environment and descriptors in the parent, starts it by vfork or
 * fork, and turns what comes back into a pid, an errno and an exit code. A ChildSpec is filled
 * first and an ErrorPipe opened; Spawn then runs ExecOrReport in the child. A successful exec
 * closes the pipe's write end, so Result reads end of file, while a failed one leaves its errno
 * there. Either way the child must still be reaped with WaitFor.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace plat {

bool WriteAll(int fd, const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t k = write(fd, c, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    c += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

ExitStatus ExitOf(int status) {
  ExitStatus r;
  if (WIFEXITED(status)) {
    r.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // SIGKILL, signal 9, gives 137; signaled tells it from a program that itself exited with 137.
    int code = 128 + WTERMSIG(status);
    r.code = code > 255 ? 255 : code;
    r.signaled = true;
  }
  return r;
}

int WaitFor(pid_t pid) {
  return WaitFor(pid, nullptr);
}

int WaitFor(pid_t pid, rusage* usage) {
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      struct stat st;
      // The regular-file test matters: a folder's x bit would satisfy access too.
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
        return full;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

namespace {
// The pointers lead into the strings' own storage, so items must not change or move without
// another call.
void PointAt(std::vector<std::string>& items, std::vector<char*>& ptrs) {
  ptrs.clear();
  for (std::string& s : items) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
}
}  // namespace

ChildSpec::ChildSpec(std::string program, std::vector<std::string> argv, std::string workDir)
    : program_(std::move(program)), workDir_(std::move(workDir)), args_(std::move(argv)) {
  if (args_.empty()) args_.push_back(program_);
  PointAt(args_, argv_);
}

void ChildSpec::SetEnv(std::vector<std::string> env) {
  env_ = std::move(env);
  ownEnv_ = true;
  PointAt(env_, envp_);
}

void ChildSpec::SetFd(int target, int source) {
  if (target >= 0 && target < 3) fds_[target] = source;
}

void ChildSpec::Exec() const {
  // Targets fill in order: with 1 from 7 and 2 from 1, both end up on 7. Sources are closed only
  // afterwards, since one may serve several targets.
  for (int t = 0; t < 3; ++t)
    if (fds_[t] >= 0 && fds_[t] != t) dup2(fds_[t], t);
  for (int t = 0; t < 3; ++t)
    if (fds_[t] > 2) close(fds_[t]);  // closing one twice only fails the second time
  // Comes before execve, so a relative program path is looked up from workDir_.
  if (!workDir_.empty() && chdir(workDir_.c_str()) != 0) return;
  execve(program_.c_str(), argv_.data(), ownEnv_ ? envp_.data() : environ);
}

void ChildSpec::ExecOrReport(int errFd) const {
  Exec();
  int e = errno;
  if (errFd >= 0) WriteAll(errFd, &e, sizeof e);
  _exit(127);
}

ErrorPipe::~ErrorPipe() {
  if (r_ >= 0) close(r_);
  if (w_ >= 0) close(w_);
}

bool ErrorPipe::Open() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  r_ = p[0];
  w_ = p[1];
  return true;
}

int ErrorPipe::Result() {
  // While our own write end is open, read would never see end of file and would wait forever after
  // a successful exec.
  if (w_ >= 0) close(w_);
  w_ = -1;
  if (r_ < 0) return 0;
  int e = 0;
  ssize_t n;
  while ((n = read(r_, &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(r_);
  r_ = -1;
  return n == static_cast<ssize_t>(sizeof e) ? e : 0;
}

int ErrorPipe::TakeReadEnd() {
  if (w_ >= 0) close(w_);
  w_ = -1;
  int r = r_;
  r_ = -1;
  return r;
}

// The child borrows our memory until it execs (vfork), so starting a program
// costs the same however large we are: no page tables copied, none of our
// pages made copy-on-write. Until the exec it may only make system calls;
// every signal stays blocked, and in it no handler of ours is left to run.
pid_t Spawn(const ChildSpec& spec, int errFd, void (*prepare)(void*), void* context) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = vfork();
  if (pid == 0) {
    struct sigaction sa;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL)
        continue;
      sa.sa_handler = SIG_DFL;
      sa.sa_flags = 0;
      sigaction(sig, &sa, nullptr);
    }
    // The mask outlives exec, so it is restored here, but only once the handlers are reset: a
    // pending signal may arrive at once.
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (prepare) prepare(context);
    spec.ExecOrReport(errFd);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid;
}

pid_t Spawn(const ChildSpec& spec, ErrorPipe* err, void (*prepare)(void*), void* context) {
  return Spawn(spec, err ? err->WriteEnd() : -1, prepare, context);
}

pid_t ForkRun(void (*body)(void*), void* context) {
  pid_t pid = fork();
  if (pid == 0) {
    body(context);
    // Plain exit would run the atexit handlers inherited from the parent and flush its copied
    // stdio buffers.
    _exit(0);
  }
  return pid;
}

}  // namespace plat
