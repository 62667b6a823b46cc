// SCAN.EXE on a real tree copied from /usr (programs, libraries, scripts,
// documents), against clamscan and against clamdscan on the same daemon:
// the clean cache's second run, the CPU of eight workers against one, SCAN
// through clamd, and three daemons against one. Prints figures and the
// ratios of one run, judges nothing.
//
// Usage: zelk_usr_bench [files, default 10000] [generated signatures, default 500000]
//                       [rounds: only SCAN through clamd against clamdscan, that many
//                        alternated runs each, with their medians]
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/child_run.h"
#include "platform/process/process.h"
#include "tests/support/clamd_daemon.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Print;

struct Run {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the program and its children
  int exit = -1;
  int found = 0;
  std::string out;
};

Run Start(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
          const std::vector<std::string>& env, const std::string& outFile) {
  const bench::ChildRun c = bench::RunToFile(exe, args, dir, env, outFile);
  Run r;
  r.wall = c.wall;
  r.cpu = static_cast<double>(c.use.ru_utime.tv_sec + c.use.ru_stime.tv_sec) +
          static_cast<double>(c.use.ru_utime.tv_usec + c.use.ru_stime.tv_usec) / 1e6;
  r.exit = c.exit;
  r.out = testing_support::ReadWhole(outFile);
  for (const char* word : {"  found ", " FOUND"})
    for (std::size_t at = 0; (at = r.out.find(word, at)) != std::string::npos; ++at) ++r.found;
  return r;
}

// Regular files of /usr, their folders kept, until `files` and at least
// `bytes` are there (or /usr has no more). Big files are left out.
bool CopyUsr(const fs::path& tree, int files, std::uintmax_t bytes, int& copied,
             std::uintmax_t& total) {
  copied = 0;
  total = 0;
  std::error_code ec;
  const char* roots[] = {"/usr/lib/python3", "/usr/share/perl", "/usr/lib/gcc",
                         "/usr/share/doc",   "/usr/bin",        "/usr/lib/x86_64-linux-gnu",
                         "/usr/share",       "/usr/lib"};
  for (const char* root : roots) {
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (copied >= files && total >= bytes) return true;
      const fs::directory_entry& e = *it;
      if (e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
      const std::uintmax_t size = e.file_size(ec);
      if (ec || size > (8u << 20)) continue;
      const fs::path to = tree / fs::relative(e.path(), "/usr", ec);
      if (ec || fs::exists(to)) continue;
      fs::create_directories(to.parent_path(), ec);
      if (!fs::copy_file(e.path(), to, ec) || ec) {
        ec.clear();
        continue;
      }
      ++copied;
      total += size;
    }
    ec.clear();
  }
  return copied > 0;
}

// User + system seconds a running process has used so far.
double ProcessCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // state is field 3; utime and stime are fields 14 and 15
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The machine's idle share from its making to Percent(): what other work
// left for the benchmark.
class IdleShare {
 public:
  IdleShare() { Read(idle_, total_); }
  double Percent() const {
    unsigned long long idle = 0, total = 0;
    Read(idle, total);
    return total > total_
               ? 100.0 * static_cast<double>(idle - idle_) / static_cast<double>(total - total_)
               : 0.0;
  }

 private:
  static void Read(unsigned long long& idle, unsigned long long& total) {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    unsigned long long v = 0;
    for (int i = 0; i < 8 && in >> v; ++i) {
      total += v;
      if (i == 3 || i == 4) idle += v;  // idle, iowait
    }
  }
  unsigned long long idle_ = 0, total_ = 0;
};

bool OnMemory(const char* dir) {
  struct statfs fs {};
  return statfs(dir, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC;
}

void Line(const char* what, const Run& r) {
  Print("  %-52s %8.2f s %8.2f s CPU  exit %d, %d found\n", what, r.wall, r.cpu, r.exit, r.found);
}

// The daemon's thread pool seen through its STATS every 20 ms while a run
// goes on: its queue and whether a thread stood idle, so the figures say
// whether the client kept the daemon busy. The asking itself costs the
// daemon a little, so it runs beside untimed runs only.
class QueueWatch {
 public:
  explicit QueueWatch(const std::string& socket) {
    clamd::Settings s;
    s.address.path = socket;
    client_ = std::make_unique<clamd::Client>(s);
    thread_ = std::thread([this] {
      while (!stop_) {
        const clamd::Result r = client_->Stats();
        Take(r.text);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~QueueWatch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Print(const char* what) {
    Stop();
    bench::Print("  %-52s queue %.1f files on average, a thread idle in %d of %d looks\n", what,
                 samples_ ? static_cast<double>(queued_) / samples_ : 0.0, idleSamples_, samples_);
  }

 private:
  void Take(const std::string& text) {
    // "THREADS: live 10  idle 0 max 10 idle-timeout 30", "QUEUE: 9 items"
    const auto threads = text.find("THREADS: live ");
    const auto queue = text.find("QUEUE: ");
    if (threads == std::string::npos || queue == std::string::npos) return;
    const auto idle = text.find("idle ", threads + 14);
    if (idle == std::string::npos) return;
    ++samples_;
    queued_ += std::atol(text.c_str() + queue + 7);
    if (std::atol(text.c_str() + idle + 5) > 0) ++idleSamples_;
  }
  std::unique_ptr<clamd::Client> client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  long queued_ = 0;
  int samples_ = 0, idleSamples_ = 0;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Load(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    Print("  load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

void Ratio(const char* what, double a, double b, const char* goal) {
  Print("  %-52s %8.2fx   (goal %s)\n", what, b > 0 ? a / b : 0.0, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
  const int sigs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500000;
  // Given: the clamd rows alone, alternated that many times.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 0;
  const std::string exe = SCAN_EXE_PATH, data = SCANDATA_DIR;
  Print("SCAN.EXE on a tree copied from /usr\n\n");
  Load("at the start");
  bench::TempDir tmp("KSTUSRB");
  if (tmp.path().empty()) {
    Print("  n/a: no temp folder\n");
    return 0;
  }
  const fs::path tree = tmp.path() / "TREE";
  int copied = 0;
  std::uintmax_t bytes = 0;
  auto c0 = Clock::now();
  if (!CopyUsr(tree, files, std::uintmax_t{300} << 20, copied, bytes)) {
    Print("  n/a: nothing could be copied from /usr\n");
    return 0;
  }
  Print("tree: %d files, %.0f MiB from /usr (%.1f s to copy)\n", copied,
        static_cast<double>(bytes) / 1048576.0,
        std::chrono::duration<double>(Clock::now() - c0).count());
  // Two infected files among them, so every tool has something to find.
  std::ofstream(tree / "EICAR.COM")
      << "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  fs::copy_file(data + "/DEMO/CLAM.EXE", tree / "CLAM.EXE");

  std::unique_ptr<bench::TempDir> memory;
  fs::path daemonBase = tmp.path();
  if (OnMemory("/dev/shm")) {
    setenv("TMPDIR", "/dev/shm", 1);
    memory = std::make_unique<bench::TempDir>("KSTUSRD");
    unsetenv("TMPDIR");
    if (!memory->path().empty()) daemonBase = memory->path();
  }
  Print("three daemons' folders: %s\n", daemonBase.c_str());

  const fs::path big = tmp.path() / "BIGDB";
  std::error_code ec;
  fs::copy(data + "/VIRDB", big, ec);
  if (ec || !bench::MakeDatabase(big / "BENCH.HDB", sigs)) {
    Print("  n/a: could not write the generated database\n");
    return 0;
  }
  struct Db {
    const char* name;
    std::string path;
  } dbs[] = {{"the project's database", data + "/VIRDB"},
             {"the project's + generated signatures", big.string()}};
  const std::string dir = tmp.path().string(), out = (tmp.path() / "OUT.TXT").string();
  const std::string drive = "KESTRANE_DRIVES=D=" + tree.string();
  const bool haveClamscan = access("/usr/bin/clamscan", X_OK) == 0;
  const bool haveClamdscan = access("/usr/bin/clamdscan", X_OK) == 0;

  for (const Db& db : dbs) {
    Print("\n%s (%s)\n", db.name,
          db.path == big.string() ? (std::to_string(sigs) + " more MD5 signatures").c_str() : "");
    const std::string cache = "KESTRANE_SCAN_CACHE=" + (tmp.path() / "CACHE.DB").string();
    fs::remove(tmp.path() / "CACHE.DB");
    const std::vector<std::string> base = {drive, "KESTRANE_DB=" + db.path, "KESTRANE_CLAMD=off"};
    auto with = [&](std::vector<std::string> more) {
      more.insert(more.end(), base.begin(), base.end());
      return more;
    };
    const std::vector<std::string> tail = {"D:", "/a", "/nomem", "/nopause"};
    auto plus = [&](const char* word) {
      std::vector<std::string> t = tail;
      t.push_back(word);
      return t;
    };

    Run clamscan, one, eight, first, second;
    if (!rounds && haveClamscan) {
      clamscan =
          Start("/usr/bin/clamscan",
                {"-r", "--no-summary", "--infected", "-d", db.path, tree.string()}, dir, {}, out);
      Line("clamscan -r", clamscan);
    }
    if (!rounds) {
      one = Start(exe, plus("/nocache"), dir, with({"KESTRANE_SCAN_WORKERS=1"}), out);
      Line("SCAN, 1 worker, no cache", one);
      eight = Start(exe, plus("/nocache"), dir, with({"KESTRANE_SCAN_WORKERS=8"}), out);
      Line("SCAN, 8 workers, no cache", eight);
      first = Start(exe, tail, dir, with({"KESTRANE_SCAN_WORKERS=8", cache}), out);
      Line("SCAN, 8 workers, first run filling the clean cache", first);
      second = Start(exe, tail, dir, with({"KESTRANE_SCAN_WORKERS=8", cache}), out);
      Line("SCAN, 8 workers, second run (warm cache)", second);
    }

    testing_support::ClamdDaemon daemon;
    fs::create_directories(tmp.path() / "D1");
    std::string why = daemon.Start(CLAMD_PATH, (tmp.path() / "D1").string(), db.path);
    Run dscan1, dscan2, through;
    if (why.empty() && haveClamdscan) {
      const std::string conf = (tmp.path() / "D1/clamd.conf").string();
      dscan1 = Start("/usr/bin/clamdscan",
                     {"--config-file=" + conf, "--multiscan", "--fdpass", "--no-summary",
                      "--infected", tree.string()},
                     dir, {}, out);
      Line("clamdscan --multiscan --fdpass, first run", dscan1);
      // Alternated, each one first in turn, so a change in the machine's
      // load falls on both.
      std::vector<double> dWall, dCpu, sWall, sCpu;
      for (int i = 0; i < std::max(rounds, 1); ++i) {
        for (int k = 0; k < 2; ++k) {
          if ((i + k) % 2 == 0) {
            dscan2 = Start("/usr/bin/clamdscan",
                           {"--config-file=" + conf, "--multiscan", "--fdpass", "--no-summary",
                            "--infected", tree.string()},
                           dir, {}, out);
            Line("clamdscan --multiscan --fdpass, second run (warm)", dscan2);
            dWall.push_back(dscan2.wall);
            dCpu.push_back(dscan2.cpu);
          } else {
            through = Start(exe, tail, dir, {drive, "KESTRANE_CLAMD=" + daemon.socket_path()}, out);
            Line("SCAN through the same clamd (warm)", through);
            sWall.push_back(through.wall);
            sCpu.push_back(through.cpu);
          }
        }
      }
      if (rounds) {
        dscan2.wall = Median(dWall);
        dscan2.cpu = Median(dCpu);
        through.wall = Median(sWall);
        through.cpu = Median(sCpu);
        Print("  medians of %d runs each:\n", rounds);
        Print("  %-52s %8.2f s %8.2f s CPU\n", "clamdscan --multiscan --fdpass, warm", dscan2.wall,
              dscan2.cpu);
        Print("  %-52s %8.2f s %8.2f s CPU\n", "SCAN through the same clamd", through.wall,
              through.cpu);
        // One more run of each, untimed, with the daemon's queue watched.
        {
          QueueWatch watch(daemon.socket_path());
          Start("/usr/bin/clamdscan",
                {"--config-file=" + conf, "--multiscan", "--fdpass", "--no-summary", "--infected",
                 tree.string()},
                dir, {}, out);
          watch.Print("the daemon under clamdscan");
        }
        {
          QueueWatch watch(daemon.socket_path());
          Start(exe, tail, dir, {drive, "KESTRANE_CLAMD=" + daemon.socket_path()}, out);
          watch.Print("the daemon under SCAN");
        }
        Load("now");
      }
    } else {
      Print("  clamd: n/a (%s)\n", why.empty() ? "no clamdscan" : why.c_str());
    }
    daemon.Stop();

    // Scanning throughput: daemons of two threads each, their own cache off.
    // They stand for daemons on three machines, so their folders (where
    // each makes and removes a folder per file) are not on one shared disk
    // when a memory file system is there.
    std::vector<std::unique_ptr<testing_support::ClamdDaemon>> three;
    std::string where;
    for (int i = 0; i < 3 && why.empty() && !rounds; ++i) {
      const fs::path d = daemonBase / ("T" + std::to_string(i));
      fs::create_directories(d);
      three.push_back(std::make_unique<testing_support::ClamdDaemon>());
      why =
          three.back()->Start(CLAMD_PATH, d.string(), db.path, "MaxThreads 2\nDisableCache yes\n");
      where += (where.empty() ? "" : ",") + three.back()->socket_path();
    }
    Run byOne, byThree;
    if (rounds) {
      // the clamd rows alone
    } else if (why.empty()) {
      // The daemons' own CPU and the machine's idle share say whether the
      // daemons' threads got the cores they could use.
      auto daemonsCpu = [&] {
        double t = 0;
        for (const auto& d : three) t += ProcessCpu(d->pid());
        return t;
      };
      auto measured = [&](const char* what, const std::string& where, int threads) {
        const double cpu0 = daemonsCpu();
        const IdleShare idle;
        Run r = Start(exe, tail, dir, {drive, "KESTRANE_CLAMD=" + where}, out);
        const double cpu = daemonsCpu() - cpu0;
        Line(what, r);
        Print("  %-52s %8.2f s CPU, %.1f of %d threads busy; machine idle %.0f%%\n",
              "  the daemons", cpu, r.wall > 0 ? cpu / r.wall : 0.0, threads, idle.Percent());
        return r;
      };
      byOne = measured("SCAN through one daemon of 2 threads", three[0]->socket_path(), 2);
      byThree = measured("SCAN through three daemons of 2 threads", where, 6);
    } else {
      Print("  three daemons: n/a (%s)\n", why.c_str());
    }
    three.clear();

    Print("  ratios:\n");
    if (dscan2.wall > 0 && second.wall > 0)
      Ratio("SCAN warm cache / clamdscan warm daemon", second.wall, dscan2.wall, "<= 0.7");
    if (clamscan.wall > 0)
      Ratio("SCAN 8 workers / clamscan -r (wall)", eight.wall, clamscan.wall, "<= 0.25");
    if (one.cpu > 0) Ratio("CPU of 8 workers / CPU of 1 worker", eight.cpu, one.cpu, "<= 1.3");
    if (dscan2.wall > 0)
      Ratio("SCAN through clamd / clamdscan, same warm daemon", through.wall, dscan2.wall,
            "<= 1.0");
    if (byThree.wall > 0)
      Ratio("throughput three daemons / one daemon", byOne.wall, byThree.wall, ">= 2.5");
  }
  Print("\n");
  return 0;
}
