// Runs a program of ours for real: in a folder, with only the given
// environment (and a PATH), stdin on a pipe, stdout and stderr captured. As
// root it runs as nobody, so folder permissions bite as they do for a user.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace progrun {

constexpr uid_t kNobody = 65534;

struct Result {
  int code = -1;  // the exit code, or 200 + the signal that ended it
  std::string out;
};

// A started program: `in` is its stdin, `out` its stdout and stderr.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

// Starts `program` with argv[0] `argv0` (the program's path when empty),
// as the user `as` when we are root.
inline Child Start(const std::string& program, const std::vector<std::string>& args,
                   std::vector<std::string> env, const std::string& cwd,
                   const std::string& argv0 = "", uid_t as = kNobody) {
  bool hasPath = false;
  for (const std::string& e : env) hasPath = hasPath || e.rfind("PATH=", 0) == 0;
  if (!hasPath) env.push_back("PATH=/usr/bin:/bin");
  std::vector<std::string> a = {argv0.empty() ? program : argv0};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  for (auto& s : env) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (getuid() == 0 && (setgid(as) != 0 || setuid(as) != 0)) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return {};
  }
  return {pid, in[1], out[0]};
}

// Reads the output into `out` until it holds `text`; false when it ended first.
inline bool ReadUntil(Child& c, std::string& out, const std::string& text) {
  char buf[4096];
  while (out.find(text) == std::string::npos) {
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads what is left of the output into `out`, closes stdin and waits.
inline int Finish(Child& c, std::string& out) {
  char buf[4096];
  for (ssize_t n; (n = read(c.out, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(c.out);
  if (c.in >= 0) close(c.in);
  c.in = c.out = -1;
  int status = 0;
  waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// Sees the output so far after every read, with the program's pid and stdin.
using Watch = std::function<void(const std::string& out, pid_t pid, int stdinFd)>;

// Runs the program to its end with `input` on stdin. Without `watch`, stdin
// ends after the input; with it, stdin stays open until the program ends, so
// its pauses really wait.
inline Result Run(const std::string& program, const std::vector<std::string>& args,
                  std::vector<std::string> env, const std::string& cwd,
                  const std::string& input = "", const std::string& argv0 = "",
                  const Watch& watch = nullptr) {
  Child c = Start(program, args, std::move(env), cwd, argv0);
  if (c.pid < 0) return {};
  if (!input.empty() && write(c.in, input.data(), input.size()) < 0) {
  }
  if (!watch) {
    close(c.in);
    c.in = -1;
  }
  Result r;
  char buf[4096];
  for (ssize_t n; watch && (n = read(c.out, buf, sizeof buf)) > 0;) {
    r.out.append(buf, static_cast<std::size_t>(n));
    watch(r.out, c.pid, c.in);
  }
  r.code = Finish(c, r.out);
  return r;
}

// Hands a tree to the user the programs run as.
inline void Own(const std::string& root) {
  if (getuid() != 0) return;
  if (chown(root.c_str(), kNobody, kNobody) != 0) return;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (lchown(e.path().c_str(), kNobody, kNobody) != 0) return;
}

}  // namespace progrun
