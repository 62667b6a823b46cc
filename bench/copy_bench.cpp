// Figures for the copy of the file utilities: one large file copied through
// CopyOrMoveFile against cp on the same machine (wall time, throughput and
// their ratio; the fair one is against cp followed by sync, as our copy is on
// the disk when it is put in place), and the copy's peak memory for a small
// and a large file.
// Usage: zelk_copy_bench [MiB, default 1024] [runs, default 3]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/machine.h"
#include "platform/process/process.h"
#include "platform/test/test_backend.h"
#include "shell/core/state.h"
#include "shell/files/fileops.h"

namespace {

using bench::Print;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

bool MakeFile(const std::string& path, int64_t bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  uint32_t x = 2463534242u;
  for (char& c : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  bool ok = true;
  for (int64_t left = bytes; left > 0 && ok;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
    left -= static_cast<int64_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

// Runs a program without a shell; its wall time, or -1 when it failed.
double TimeProgram(const std::vector<std::string>& argv) {
  plat::ChildSpec spec(plat::FindOnPath(argv[0]), argv);
  auto t0 = Clock::now();
  pid_t pid = plat::Spawn(spec, nullptr);
  int st = pid < 0 ? -1 : plat::WaitFor(pid);
  if (st < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return Seconds(t0, Clock::now());
}

// One CopyOrMoveFile of NAME from the source folder to the target folder, in
// a child of its own: its wall time and the child's peak resident memory.
struct CopyRun {
  double seconds = -1;
  long peakKiB = 0;
};
struct CopyJob {
  const std::string* root;
  const char* name;
  int resultFd;
};

// In the child: the copy, its time (or -1) written to the job's pipe.
void CopyJobBody(void* context) {
  const CopyJob& job = *static_cast<const CopyJob*>(context);
  plat::TestBackend be;
  plat::Machine m(be);
  m.fs().UnmountAll();
  m.fs().Mount('C', *job.root);
  auto p = std::make_unique<zelk::Program>(m);
  p->selection.count = 1;
  uint8_t error = 1;
  auto t0 = Clock::now();
  zelk::CopyOrMoveFile(*p, job.name, "C:\\SRC\\", "C:\\DST\\", error, 1, zelk::kCopy);
  double s = error == zelk::kCopyOk ? Seconds(t0, Clock::now()) : -1;
  ssize_t w = write(job.resultFd, &s, sizeof s);
  _exit(w == sizeof s ? 0 : 1);
}

CopyRun CopyInChild(const std::string& root, const char* name) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return {};
  CopyJob job{&root, name, pipefd[1]};
  pid_t pid = plat::ForkRun(CopyJobBody, &job);
  close(pipefd[1]);
  CopyRun r;
  double s = -1;
  if (read(pipefd[0], &s, sizeof s) == sizeof s) r.seconds = s;
  close(pipefd[0]);
  struct rusage ru {};
  if (pid > 0 && plat::WaitFor(pid, &ru) >= 0) r.peakKiB = ru.ru_maxrss;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int64_t bytes = mib << 20;
  bench::TempDir tmp("KSTBENCH");
  const std::string root = tmp.path().string();
  const std::string src = root + "/SRC", dst = root + "/DST";
  Print("ZELK20 copy figures\n\n");
  if (root.empty() || mkdir(src.c_str(), 0755) != 0 || mkdir(dst.c_str(), 0755) != 0 ||
      !MakeFile(src + "/BIG.BIN", bytes) || !MakeFile(src + "/SMALL.BIN", 16 << 20)) {
    Print("  n/a: could not make the files (%lld MiB)\n", static_cast<long long>(mib));
    return 0;
  }
  Print(
      "one file of %lld MiB, page cache warm, median of %d runs, target replaced each run,\n"
      "each step after a flush of the file system, in turns\n",
      static_cast<long long>(mib), runs);
  std::vector<double> ours, cp, cpSync;
  long bigPeak = 0;
  const std::string target = dst + "/BIG.BIN";
  const std::string cpTarget = dst + "/CP.BIN";
  {  // warm the cache
    std::vector<char> block(1 << 20);
    int fd = open((src + "/BIG.BIN").c_str(), O_RDONLY);
    while (fd >= 0 && read(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) close(fd);
  }
  // Each timed step starts alike: the source in the page cache, nothing of
  // ours waiting to be written (a flush of the file system, not timed), the
  // target there from the run before; the order turns from run to run.
  int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto settle = [rootFd] {
    if (rootFd >= 0) syncfs(rootFd);
  };
  for (int i = 0; i < runs; ++i) {
    for (int step = 0; step < 3; ++step) {
      settle();
      switch ((step + i) % 3) {
        case 0: {
          CopyRun r = CopyInChild(root, "BIG.BIN");
          ours.push_back(r.seconds);
          bigPeak = std::max(bigPeak, r.peakKiB);
          break;
        }
        case 1:
          cp.push_back(TimeProgram({"cp", src + "/BIG.BIN", cpTarget}));
          break;
        default: {
          // cp leaves the data in the page cache; ours waits until it is on the disk.
          auto t0 = Clock::now();
          double c = TimeProgram({"cp", src + "/BIG.BIN", cpTarget});
          double s = TimeProgram({"sync", cpTarget});
          cpSync.push_back(c < 0 || s < 0 ? -1 : Seconds(t0, Clock::now()));
        }
      }
    }
  }
  if (rootFd >= 0) close(rootFd);
  double o = Median(ours), c = Median(cp), cs = Median(cpSync);
  auto rate = [&](double s) { return s > 0 ? static_cast<double>(mib) / s : 0.0; };
  Print("  %-52s %8.3f s %8.0f MiB/s\n", "CopyOrMoveFile (written, flushed to disk, renamed)", o,
        rate(o));
  Print("  %-52s %8.3f s %8.0f MiB/s\n", "cp", c, rate(c));
  Print("  %-52s %8.3f s %8.0f MiB/s\n", "cp, then sync of the copy", cs, rate(cs));
  if (o > 0 && c > 0) Print("  %-52s %8.2f x\n", "throughput / cp's", c / o);
  if (o > 0 && cs > 0)
    Print("  %-52s %8.2f x   (goal: at least 1.0)\n", "throughput / cp+sync's", cs / o);
  CopyRun small = CopyInChild(root, "SMALL.BIN");
  Print("\npeak resident memory of the copying process (goal: flat)\n");
  Print("  %-52s %8ld KiB\n", "16 MiB file", small.peakKiB);
  Print("  %-52s %8ld KiB\n", (std::to_string(mib) + " MiB file").c_str(), bigPeak);
  return 0;
}
