// Runs a scanner program for real: in a folder, with only the given
// environment and input, its output captured. As root it runs as nobody, so
// folder permissions bite as they do for a user.
#pragma once
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace progrun {

constexpr uid_t kNobody = 65534;

struct Result {
  int code = -1;
  std::string out;
};

inline Result Run(const std::string& program, const std::vector<std::string>& args,
                  std::vector<std::string> env, const std::string& cwd,
                  const std::string& input = "", const std::string& argv0 = "") {
  env.push_back("PATH=/usr/bin:/bin");
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[1]);
    close(out[0]);
    if (getuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> a = {argv0.empty() ? program : argv0};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    for (auto& s : env) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  Result r;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    r.out.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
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
