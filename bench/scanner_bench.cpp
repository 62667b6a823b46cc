// Figures for the scanner side of ZELK20: (a) listing a folder of 100,000
// host files in the browser against `ls -f`; (b) the cost of one scanner run
// from the drive runner against starting the stand-in scanner directly.
// Prints figures, judges nothing.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "platform/hostsession.h"
#include "platform/machine.h"
#include "platform/process/process.h"
#include "platform/terminal/terminal.h"
#include "platform/test/test_backend.h"
#include "shell/core/state.h"
#include "shell/files/browser.h"
#include "shell/scanner/runner.h"

// Live heap of this process, for the peak reached inside one call.
namespace {
std::atomic<size_t> g_live{0}, g_peak{0};
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  operator delete(p);
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::g_out;
using bench::Print;

void Row(const char* what, double value, int decimals, const char* unit = "") {
  Print("  %-56s %12.*f %s\n", what, decimals, value, unit);
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double CpuMs(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

long MaxRssKiB() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

// --- (a) the browser over a big folder, against ls -f

struct Listing {
  double wallMs = 0, cpuMs = 0;
  size_t peakHeapGrowth = 0;  // bytes above the live heap at the call
  long heapKept = 0;          // bytes still in use after the call (name table cache)
  long maxRssGrowthKiB = -1;  // first run only
  std::string firstEntry;
};

Listing BrowseOnce(const fs::path& root, bool firstRun, const char* folder = "C:\\BIG\\") {
  Listing l;
  plat::TestBackend be;
  be.mouse = false;
  plat::Machine m(be);
  m.fs().UnmountAll();
  m.fs().Mount('C', root.string());
  m.fs().ChangeDir("C:\\");
  zelk::Program p(m);
  be.Keys("\x1b");
  uint8_t esc = 1;
  zelk::Text255 chosen;
  long rss0 = MaxRssKiB();
  size_t inUse0 = mallinfo2().uordblks;
  g_peak = g_live.load();
  size_t live0 = g_live.load();
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  auto t0 = Clock::now();
  zelk::BrowseFiles(p, zelk::kBrowseView, esc, folder, chosen);
  auto t1 = Clock::now();
  getrusage(RUSAGE_SELF, &r1);
  l.wallMs = Ms(t1 - t0);
  l.cpuMs = CpuMs(r1) - CpuMs(r0);
  l.peakHeapGrowth = g_peak.load() - live0;
  l.heapKept = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(inUse0);
  if (firstRun) l.maxRssGrowthKiB = MaxRssKiB() - rss0;
  l.firstEntry = plat::RowText(be.shown, 5, 20, 31);
  return l;
}

// Find-first and find-next on a fresh drive until the browser's list is full
// (as the browser searches: reading the folder as it goes), or through the
// whole folder as a snapshot search (the scanners' walk) does.
double FirstMatchesMs(const fs::path& root, int wanted, plat::DosFs::SearchMode mode,
                      size_t* peakHeapGrowth = nullptr, const char* pattern = "C:\\BIG\\*.*") {
  plat::TestBackend be;
  plat::Machine m(be);
  m.fs().UnmountAll();
  m.fs().Mount('C', root.string());
  plat::SearchRec rec;
  g_peak = g_live.load();
  const size_t live0 = g_live.load();
  auto t0 = Clock::now();
  int n = 0;
  for (int e = m.fs().FindFirst(pattern, plat::kAttrArchive, rec, mode);
       e == plat::kDosOk && ++n < wanted; e = m.fs().FindNext(rec)) {
  }
  const double ms = Ms(Clock::now() - t0);
  if (peakHeapGrowth) *peakHeapGrowth = g_peak.load() - live0;
  return ms;
}

struct ChildRun {
  double wallMs = 0, cpuMs = 0;
  long maxRssKiB = 0;
  int status = -1;
};

// Runs argv in `dir` with stdout and stderr as given (and the environment,
// when one is given); rusage of that child alone.
ChildRun RunMeasured(const std::vector<std::string>& argv, const std::string& dir, int outFd,
                     const std::vector<std::string>* env = nullptr) {
  ChildRun c;
  plat::ChildSpec spec(argv[0], argv, dir);
  spec.SetFd(1, outFd);
  spec.SetFd(2, outFd);
  if (env) spec.SetEnv(*env);
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  auto t0 = Clock::now();
  pid_t pid = plat::Spawn(spec, nullptr);
  rusage own{};
  if (pid > 0) c.status = plat::WaitFor(pid, &own);
  auto t1 = Clock::now();
  getrusage(RUSAGE_CHILDREN, &after);
  c.wallMs = Ms(t1 - t0);
  c.cpuMs = CpuMs(after) - CpuMs(before);
  c.maxRssKiB = own.ru_maxrss;
  return c;
}

bool MakeFiles(const fs::path& dir, int count, const char* format = "F%07d.TXT") {
  std::error_code ec;
  fs::create_directories(dir, ec);
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, format, i);
    int fd = open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

void MeasureListing(int files, int runs) {
  Print("(a) browser listing of a folder of %d host files (it keeps the first 512), %d runs\n",
        files, runs);
  bench::TempDir tmp("KSTSCANB");
  fs::path big = tmp.path() / "BIG", empty = tmp.path() / "EMPTY";
  fs::create_directories(empty);
  if (tmp.path().empty() || !MakeFiles(big, files)) {
    Print("  n/a: could not make the folder\n\n");
    return;
  }
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::string ls = "/bin/ls";
  RunMeasured({ls, "-f", big.string()}, "/", devnull);  // same cache state for both sides

  std::vector<double> bWall, bCpu, lWall, lCpu, first512, snapshot512;
  Listing first;
  long lsRss = 0, lsRssEmpty = RunMeasured({ls, "-f", empty.string()}, "/", devnull).maxRssKiB;
  for (int i = 0; i < runs; ++i) {
    Listing l = BrowseOnce(tmp.path(), i == 0);
    if (i == 0) first = l;
    bWall.push_back(l.wallMs);
    bCpu.push_back(l.cpuMs);
    ChildRun c = RunMeasured({ls, "-f", big.string()}, "/", devnull);
    lWall.push_back(c.wallMs);
    lCpu.push_back(c.cpuMs);
    lsRss = std::max(lsRss, c.maxRssKiB);
    first512.push_back(FirstMatchesMs(tmp.path(), 512, plat::DosFs::kStream));
    snapshot512.push_back(FirstMatchesMs(tmp.path(), 512, plat::DosFs::kSnapshot));
  }
  close(devnull);

  Print("  first entry shown: \"%s\"\n", first.firstEntry.c_str());
  Row("browser wall ms, median", Median(bWall), 1);
  Row("browser CPU ms, median", Median(bCpu), 1);
  Row("  of which the first 512 matches (find-first/next), ms", Median(first512), 1);
  Row("the same 512 from a snapshot search (whole folder), ms", Median(snapshot512), 1);
  Row("ls -f wall ms, median (fork, exec, wait)", Median(lWall), 1);
  Row("ls -f CPU ms, median", Median(lCpu), 1);
  Row("ratio browser / ls -f, wall", Median(bWall) / std::max(Median(lWall), 1e-3), 2);
  Row("ratio browser / ls -f, CPU", Median(bCpu) / std::max(Median(lCpu), 1e-3), 2);
  Row("browser peak heap growth in the call (operator new), KiB",
      static_cast<double>(first.peakHeapGrowth) / 1024, 1);
  Row("browser heap still in use after the call, KiB", static_cast<double>(first.heapKept) / 1024,
      1);
  Row("browser max RSS growth (first run), KiB", static_cast<double>(first.maxRssGrowthKiB), 0);
  Row("ls -f max RSS, KiB", static_cast<double>(lsRss), 0);
  Row("ls -f max RSS on an empty folder, KiB", static_cast<double>(lsRssEmpty), 0);
  const double lsGrowth = static_cast<double>(std::max(1L, lsRss - lsRssEmpty));
  Row("ratio browser peak heap growth / ls -f RSS growth",
      static_cast<double>(first.peakHeapGrowth) / 1024 / lsGrowth, 2);
  Row("ratio browser RSS growth / ls -f RSS growth",
      static_cast<double>(first.maxRssGrowthKiB) / lsGrowth, 2);
  // Names in lower case are their DOS names only when no other spelling of
  // them is there: the whole folder is read before the first is shown. Each
  // run is paired with `ls -f` of the same folder, so both meet the same load.
  fs::path low = tmp.path() / "LOW";
  if (MakeFiles(low, files, "f%07d.txt")) {
    devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    RunMeasured({ls, "-f", low.string()}, "/", devnull);
    std::vector<double> lowWall, lowLs, lowPaired;
    Listing lowFirst;
    for (int i = 0; i < runs; ++i) {
      Listing l = BrowseOnce(tmp.path(), false, "C:\\LOW\\");
      if (i == 0) lowFirst = l;
      ChildRun c = RunMeasured({ls, "-f", low.string()}, "/", devnull);
      lowWall.push_back(l.wallMs);
      lowLs.push_back(c.wallMs);
      lowPaired.push_back(l.wallMs / std::max(c.wallMs, 1e-3));
    }
    close(devnull);
    Print("  first entry shown in lower case: \"%s\"\n", lowFirst.firstEntry.c_str());
    Row("same count in lower case: browser wall ms, median", Median(lowWall), 1);
    Row("  the first run (the folder just made), wall ms", lowWall.front(), 1);
    Row("  ls -f of that folder, wall ms, median", Median(lowLs), 1);
    Row("  ratio to ls -f of the capitals folder, wall",
        Median(lowWall) / std::max(Median(lWall), 1e-3), 2);
    Row("  ratio to ls -f of the same folder, wall",
        Median(lowWall) / std::max(Median(lowLs), 1e-3), 2);
    Row("    the same, median of the run-by-run ratios", Median(lowPaired), 2);
    Row("  peak heap growth in the call (operator new), KiB",
        static_cast<double>(lowFirst.peakHeapGrowth) / 1024, 1);
    Row("  heap still in use after the call, KiB", static_cast<double>(lowFirst.heapKept) / 1024,
        1);
    // The scanners' walk takes every name at once: the whole table is kept.
    std::vector<double> lowSnapshot;
    size_t snapshotHeap = 0;
    for (int i = 0; i < runs; ++i)
      lowSnapshot.push_back(FirstMatchesMs(tmp.path(), 512, plat::DosFs::kSnapshot,
                                           i == 0 ? &snapshotHeap : nullptr, "C:\\LOW\\*.*"));
    Row("  the first 512 from a snapshot search (whole folder), ms", Median(lowSnapshot), 1);
    Row("    its peak heap growth (operator new), KiB", static_cast<double>(snapshotHeap) / 1024,
        1);
  }
  Print("\n");
}

// --- (b) one scanner run from the drive runner, against the stand-in alone

// Reads the pty; when the prompt after a run shows, notes the time and types a key.
class PtyDrain {
 public:
  explicit PtyDrain(int master) : master_(master), thread_([this] { Loop(); }) {}
  ~PtyDrain() { thread_.join(); }
  void Arm() {
    std::lock_guard<std::mutex> g(mu_);
    from_ = stream_.size();
    armed_ = true;
    seen_ = false;
  }
  bool Seen(Clock::time_point& at) {
    std::lock_guard<std::mutex> g(mu_);
    at = at_;
    return seen_;
  }

 private:
  void Loop() {
    char buf[8192];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard<std::mutex> g(mu_);
      stream_.append(buf, static_cast<size_t>(n));
      // A single word: the writer may skip blank cells already on screen.
      if (armed_ && stream_.find("Continue", from_) != std::string::npos) {
        at_ = Clock::now();
        seen_ = true;
        armed_ = false;
        ssize_t w = write(master_, "x", 1);
        (void)w;
      }
    }
  }
  int master_;
  std::mutex mu_;
  std::string stream_;
  size_t from_ = 0;
  bool armed_ = false, seen_ = false;
  Clock::time_point at_;
  std::thread thread_;
};

void MeasureScannerRun(const fs::path& scanrec, int runs) {
  Print(
      "(b) one SCAN drive run with REPORTS on (C:, MEMORY off), %d runs after one warm-up,\n"
      "    each followed by the stand-in alone\n",
      runs);
  bench::TempDir tmp("KSTSCANB");
  if (tmp.path().empty()) {
    Print("  n/a: no temp folder\n");
    return;
  }
  fs::copy_file(scanrec, tmp.path() / "scan.exe");
  setenv("SCANREC_LOG", (tmp.path() / "scan.log").c_str(), 1);
  unsetenv("SCANREC_EXIT");

  int master, slave;
  winsize ws{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    Print("  n/a: no pty\n");
    return;
  }
  std::vector<double> toPrompt, whole, direct, paired;
  std::string failure;
  {
    PtyDrain drain(master);
    int savedIn = dup(0), savedOut = dup(1);
    g_out = savedOut;
    dup2(slave, 0);
    dup2(slave, 1);
    setenv("TERM", "xterm-256color", 1);
    {
      plat::TerminalBackend term;
      term.Start();
      {
        plat::Machine m(term);
        m.fs().ChangeDirHost(tmp.path().string());
        zelk::Program p(m);
        const std::string progDos = m.fs().HostToDos(tmp.path().string()) + "\\";
        p.defaults[zelk::kProgramDir] = progDos;
        for (int e : {zelk::kOverlayExt, zelk::kExpVirusDataFile, zelk::kExtraScanParams,
                      zelk::kExtraCleanParams})
          p.defaults[e] = "NONE";
        p.defaults[zelk::kExpVirusDataSwitch] = "OFF";
        zelk::SwitchBar bar;
        for (int i = 1; i <= 8; ++i) bar[i] = zelk::Switch::kOff;
        bar[8] = zelk::Switch::kOn;

        // The stand-in alone: same program, arguments, folder and drives and
        // names (the environment the runner hands down), started right after each
        // run from the runner, so both meet the same load on the machine.
        std::vector<std::string> handed = {std::string(plat::kDrivesVar) + "=" + m.MountSetting()};
        if (std::string aliases = m.fs().ShareAliases(); !aliases.empty())
          handed.push_back(aliases);
        const std::vector<std::string> env = bench::EnvWith(handed);
        for (int i = 0; i <= runs && failure.empty(); ++i) {
          drain.Arm();
          auto t0 = Clock::now();
          zelk::RunDriveOperation(p, zelk::kScanDrive, "C:", bar);
          auto t1 = Clock::now();
          while (m.KeyPressed()) m.ReadKey();  // the key that ended the prompt
          Clock::time_point shown;
          if (!drain.Seen(shown)) failure = "no prompt seen";
          const std::string rpt = "rpt_" + std::to_string(i + 1) + ".txt";
          if (!fs::exists(tmp.path() / rpt)) failure = "no report " + rpt;
          ChildRun c = RunMeasured({(tmp.path() / "scan.exe").string(), "C:", "/report",
                                    progDos + "rpt_d" + std::to_string(i) + ".txt", "/nomem"},
                                   "/", -1, &env);
          if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) failure = "stand-in failed";
          if (i == 0) continue;  // warm-up: speaker probe, first table builds
          toPrompt.push_back(Ms(shown - t0));
          whole.push_back(Ms(t1 - t0));
          direct.push_back(c.wallMs);
          paired.push_back(Ms(shown - t0) - c.wallMs);
        }
      }
      term.Stop();
    }
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);
    g_out = 1;
    close(slave);  // the drain sees EIO and ends
  }
  close(master);
  if (!failure.empty()) {
    Print("  n/a: %s\n\n", failure.c_str());
    return;
  }
  const double run = Median(toPrompt), alone = Median(direct);
  Row("runner wall ms: call to the prompt on screen, median", run, 2);
  Row("runner wall ms: whole call incl. the key, median", Median(whole), 2);
  Row("stand-in alone wall ms: fork, exec, wait, median", alone, 2);
  Row("overhead ms (runner to prompt - stand-in alone)", run - alone, 2);
  Row("  the same, median of the run-by-run differences", Median(paired), 2);
  Row("ratio runner to prompt / stand-in alone", run / std::max(alone, 1e-3), 2);
  Print("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // zelk_scanner_bench [files, default 100000] [runs, default 5]
  int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  signal(SIGPIPE, SIG_IGN);
  for (const char* v : {"NO_COLOR", "COLORTERM", "KESTRANE_COLORS", "KESTRANE_MOUSE",
                        "KESTRANE_DRIVES", "LINES", "COLUMNS"})
    unsetenv(v);
  Print("ZELK20 scanner figures\n\n");
  MeasureListing(files, runs);
  MeasureScannerRun(SCANREC_PATH, std::max(runs, 10));
  return 0;
}
