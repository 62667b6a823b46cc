// One program run for a bench: output to a file, input from /dev/null, the
// environment ours without KESTRANE_* plus `env`; its time and resources.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/process/process.h"

namespace bench {

struct ChildRun {
  int exit = -1;    // -1 when it did not start or did not end by exit
  double wall = 0;  // seconds
  rusage use{};     // of the program and its children
};

inline ChildRun RunToFile(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir, const std::vector<std::string>& env,
                          const std::string& outFile) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  plat::ChildSpec spec(exe, std::move(argv), dir);
  spec.SetEnv(EnvWith(env, {"KESTRANE_"}));
  ChildRun r;
  int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || null < 0) {
    for (int f : {fd, null})
      if (f >= 0) close(f);
    return r;
  }
  spec.SetFd(0, null);
  spec.SetFd(1, fd);
  spec.SetFd(2, fd);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = plat::Spawn(spec, nullptr);
  close(fd);
  close(null);
  int status = 0;
  if (pid > 0) status = plat::WaitFor(pid, &r.use);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (pid > 0 && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
  return r;
}

}  // namespace bench
