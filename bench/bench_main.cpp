// Figures for ZELK20: terminal bytes per screen operation, CPU time to the
// title screen, time and bytes of the help box, peak heap of a start-and-quit
// run. Prints figures, judges nothing.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "console/console.h"
#include "platform/machine.h"
#include "platform/process/process.h"
#include "platform/terminal/terminal.h"
#include "shell/core/config.h"
#include "shell/core/mainmenu.h"
#include "shell/core/state.h"

namespace fs = std::filesystem;

namespace {

using bench::g_out;

// Settings that would change the picture or the terminal size.
constexpr const char* kUnset[] = {"NO_COLOR",       "COLORTERM", "KESTRANE_COLORS",
                                  "KESTRANE_MOUSE", "LINES",     "COLUMNS"};

using bench::Print;

void Row(const char* what, const std::string& value, const char* goal) {
  Print("  %-48s %12s   %s\n", what, value.c_str(), goal);
}

std::string Num(double v, int decimals = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// --- (i) bytes written to the terminal, in this process on a private pty

struct TerminalBytes {
  uint64_t firstDraw = 0, unchangedRestore = 0, flash = 0;
  std::string flashBytes;  // what the flash sent, when the stream could be matched up
  bool ok = false;
};

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    char buf[8];
    if (ch == 0x1b) {
      out += "\\e";
    } else if (ch < 0x20 || ch >= 0x7f) {
      std::snprintf(buf, sizeof buf, "\\x%02x", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

TerminalBytes MeasureTerminalBytes(const fs::path& workDir) {
  TerminalBytes r;
  int master, slave;
  winsize ws{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return r;
  std::string stream;  // everything the terminal got; read after the join
  std::thread drain([&] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        stream.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  });
  int savedIn = dup(0), savedOut = dup(1);
  g_out = savedOut;
  dup2(slave, 0);
  dup2(slave, 1);
  setenv("TERM", "xterm-256color", 1);
  for (const char* v : kUnset) unsetenv(v);
  uint64_t total = 0, flashAt = 0;
  {
    plat::TerminalBackend term;
    term.Start();
    {
      plat::Machine m(term);
      m.fs().ChangeDirHost(workDir.string());
      auto p = std::make_unique<zelk::Program>(m);
      con::Console& c = p->con;
      m.ClrScr();
      zelk::PrepareCredits(*p);
      zelk::StartupLoad(*p);
      con::SetCursorVisible(c, false);
      m.Present();

      uint64_t b0 = term.BytesWritten();
      zelk::DrawMainMenu(*p);
      m.Present();
      uint64_t b1 = term.BytesWritten();
      con::SaveScreen(c, 1);
      con::RestoreScreen(c, 1);
      m.Present();
      uint64_t b2 = term.BytesWritten();
      // The "6. QUIT" hot spot, inverted and put back.
      con::InvertCells(c, 232, 112, 6);
      m.Present();
      con::InvertCells(c, 232, 112, 6);
      m.Present();
      uint64_t b3 = term.BytesWritten();
      r.firstDraw = b1 - b0;
      r.unchangedRestore = b2 - b1;
      r.flash = b3 - b2;
      flashAt = b2;
      r.ok = true;
    }
    term.Stop();
    total = term.BytesWritten();
  }
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn);
  close(savedOut);
  g_out = 1;
  close(slave);  // the drain thread sees EIO and ends
  drain.join();
  close(master);
  if (r.ok && stream.size() == total) r.flashBytes = stream.substr(flashAt, r.flash);
  return r;
}

// --- (ii), (iii) the real program on a pty of 80 x 25

// In the child: a session of its own with the pty as its terminal.
void LeadTheLine(void* slave) {
  setsid();
  ioctl(*static_cast<int*>(slave), TIOCSCTTY, 0);
}

class Child {
 public:
  // Starts argv in `dir` on a fresh pty; TERM is xterm-256color, and `env`
  // ("NAME=value") besides.
  bool Start(const std::vector<std::string>& argv, const fs::path& dir,
             const std::vector<std::string>& env = {}) {
    winsize ws{25, 80, 0, 0};
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return false;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    plat::ChildSpec spec(plat::FindOnPath(argv[0]), argv, dir.string());
    std::vector<std::string> set{"TERM=xterm-256color"};
    set.insert(set.end(), env.begin(), env.end());
    spec.SetEnv(bench::EnvWith(set, {std::begin(kUnset), std::end(kUnset)}));
    for (int fd = 0; fd < 3; ++fd) spec.SetFd(fd, slave);
    plat::ErrorPipe err;
    if (!err.Open()) {
      close(slave);
      return false;
    }
    pid_ = plat::Spawn(spec, &err, LeadTheLine, &slave);
    close(slave);
    if (pid_ > 0 && err.Result() != 0) {
      plat::WaitFor(pid_);  // the program could not be started
      pid_ = -1;
    }
    return pid_ > 0;
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  pid_t pid() const { return pid_; }
  // Reads output until `text` appears after `from` or the deadline passes.
  bool WaitFor(const std::string& text, int deadlineMs, size_t* at = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
      size_t pos = out_.find(text, seen_);
      if (pos != std::string::npos) {
        seen_ = pos + text.size();
        if (at) *at = pos;
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
  }
  void Send(const std::string& s) {
    ssize_t w = write(master_, s.data(), s.size());
    (void)w;
  }
  // Waits for the end (reading the output away) and returns the wait status;
  // after the deadline kills it, or with `kill` false returns -1.
  int Finish(int deadlineMs, bool kill = true) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    int st = 0;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        if (!kill) return -1;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        break;
      }
      ReadSome(50);
    }
    pid_ = -1;
    return st;
  }
  const std::string& output() const { return out_; }
  // Later waits look only at output from here on; returns the bytes read so far.
  size_t Mark() {
    seen_ = out_.size();
    return seen_;
  }
  // Reads until nothing has come for `quietMs`, or the deadline passes.
  bool Quiet(int quietMs, int deadlineMs) {
    auto now = std::chrono::steady_clock::now();
    auto end = now + std::chrono::milliseconds(deadlineMs);
    auto last = now;
    size_t n = out_.size();
    while ((now = std::chrono::steady_clock::now()) < end) {
      if (out_.size() != n) {
        n = out_.size();
        last = now;
      } else if (now - last >= std::chrono::milliseconds(quietMs)) {
        return true;
      }
      if (!ReadSome(20)) return false;
    }
    return false;
  }

 private:
  bool ReadSome(int timeoutMs) {
    pollfd pfd{master_, POLLIN, 0};
    int n = poll(&pfd, 1, std::min(timeoutMs, 100));
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) {
      char buf[8192];
      ssize_t got = read(master_, buf, sizeof buf);
      if (got > 0) out_.append(buf, static_cast<size_t>(got));
      if (got <= 0 && !(got < 0 && errno == EINTR)) return false;
    }
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
  size_t seen_ = 0;
};

// CPU time the process has used, in nanoseconds.
uint64_t CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  uint64_t ns = 0;
  if (in >> ns) return ns;
  // No scheduler statistics: fall back to the tick counts of stat.
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(st, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return (utime + stime) * (1000000000ull / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
}

void CopyProgram(const fs::path& exe, const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(exe.parent_path()))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
}

// Single words: the writer may skip blank cells that are already on screen.
constexpr const char* kTitleText = "Continue";

struct StartFigures {
  std::vector<double> cpuMs, wallMs;
  double idleCpuMs = -1;
};

StartFigures MeasureStart(const fs::path& exe, int runs) {
  StartFigures f;
  for (int i = 0; i < runs; ++i) {
    bench::TempDir dir("KSTBENCH");
    CopyProgram(exe, dir.path());
    Child c;
    auto t0 = std::chrono::steady_clock::now();
    if (!c.Start({"./" + exe.filename().string()}, dir.path())) break;
    if (!c.WaitFor(kTitleText, 10000)) {
      Print("  (run %d: no title screen within 10 s)\n", i + 1);
      break;
    }
    auto t1 = std::chrono::steady_clock::now();
    uint64_t cpu = CpuNs(c.pid());
    f.cpuMs.push_back(static_cast<double>(cpu) / 1e6);
    f.wallMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (i == 0) {
      // A program waiting for a key should not spin.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      f.idleCpuMs = static_cast<double>(CpuNs(c.pid()) - cpu) / 1e6;
    }
    kill(c.pid(), SIGTERM);
    c.Finish(5000);
  }
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Starts argv in `dir`, waits for the title screen and presses a key past it:
// empty, or what went wrong.
std::string PastTitle(Child& c, const std::vector<std::string>& argv, const fs::path& dir,
                      int titleMs, const char* notStarted,
                      const std::vector<std::string>& env = {}) {
  if (!c.Start(argv, dir, env)) return notStarted;
  if (!c.WaitFor(kTitleText, titleMs)) return "no title screen";
  c.Send("a");
  return {};
}

// --- (iv) the help box: F1 to ZELKHELP's box and ESC back, on a pty of 80 x 25

struct HelpFigures {
  std::vector<double> toTitleMs, toBoxMs, backMs, trueMs;
  std::vector<double> openBytes, closeBytes;
  std::string openStream, closeStream;  // of the first round
  std::string note;
};

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// fork, exec and wait for /bin/true: the cost of starting any program.
double TrueMs() {
  plat::ChildSpec spec("/bin/true", {"true"});
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = plat::Spawn(spec, nullptr);
  if (pid < 0) return -1;
  plat::WaitFor(pid);
  return Ms(t0, std::chrono::steady_clock::now());
}

HelpFigures MeasureHelp(const fs::path& exe, int runs) {
  HelpFigures h;
  bench::TempDir dir("KSTBENCH");
  CopyProgram(exe, dir.path());
  Child c;
  // Title, a key, the menu, then the memory box over it until its restore.
  h.note = PastTitle(c, {"./" + exe.filename().string()}, dir.path(), 10000, "did not start");
  if (!h.note.empty()) return h;
  if (!c.WaitFor("MEMORY", 15000) || !c.WaitFor("Labs.", 10000) || !c.Quiet(300, 10000)) {
    h.note = "no main menu";
    return h;
  }
  // Waits for `text`; when it does not come, notes `why`.
  auto reached = [&c, &h](const char* text, const char* why) {
    if (c.WaitFor(text, 10000)) return true;
    h.note = why;
    return false;
  };
  for (int i = 0; i < runs; ++i) {
    // Single words: the writer may skip cells already on screen.
    size_t s0 = c.Mark();
    auto t0 = std::chrono::steady_clock::now();
    c.Send("\x1bOP");  // F1
    if (!reached("HELP", "no help box")) break;
    auto t1 = std::chrono::steady_clock::now();
    if (!reached("EXIT>", "no help footer")) break;
    auto t2 = std::chrono::steady_clock::now();
    c.Quiet(300, 10000);
    size_t s1 = c.Mark();
    auto t3 = std::chrono::steady_clock::now();
    c.Send("\x1b");
    if (!reached("QUIT", "no menu after ESC")) break;
    auto t4 = std::chrono::steady_clock::now();
    c.Quiet(300, 10000);
    size_t s2 = c.Mark();
    h.toTitleMs.push_back(Ms(t0, t1));
    h.toBoxMs.push_back(Ms(t0, t2));
    // Right after each round, so both meet the same load on the machine.
    h.trueMs.push_back(TrueMs());
    h.backMs.push_back(Ms(t3, t4));
    h.openBytes.push_back(static_cast<double>(s1 - s0));
    h.closeBytes.push_back(static_cast<double>(s2 - s1));
    if (i == 0) {
      h.openStream = c.output().substr(s0, s1 - s0);
      h.closeStream = c.output().substr(s1, s2 - s1);
    }
  }
  kill(c.pid(), SIGTERM);
  c.Finish(5000);
  return h;
}

struct HeapFigures {
  bool ok = false;
  uint64_t peakHeap = 0, peakExtra = 0;
  std::string note;
};

// `state`: the folder of the user's kept state (the short-name store), so the
// figure does not depend on what earlier runs on this machine left there.
HeapFigures MeasureHeap(const fs::path& exe, const fs::path& state) {
  HeapFigures h;
  bench::TempDir dir("KSTBENCH");
  CopyProgram(exe, dir.path());
  fs::path out = dir.path() / "massif.out";
  Child c;
  h.note =
      PastTitle(c,
                {"valgrind", "-q", "--tool=massif", "--peak-inaccuracy=0",
                 "--massif-out-file=" + out.string(), "./" + exe.filename().string()},
                dir.path(), 60000, "valgrind did not start", {"XDG_STATE_HOME=" + state.string()});
  if (!h.note.empty()) return h;
  if (!c.WaitFor("QUIT", 60000)) {
    h.note = "no main menu";
    return h;
  }
  // Keys typed while the memory box shows are flushed: repeat until the quit box.
  bool box = false;
  for (int i = 0; i < 120 && !box; ++i) {
    c.Send("6");
    box = c.WaitFor("SURE", 500);
  }
  if (!box) {
    h.note = "no quit box";
    return h;
  }
  // The quit box's sound drains keys typed while it plays: answer until it ends.
  int st = -1;
  for (int i = 0; i < 60 && st < 0; ++i) {
    c.Send("Y");
    st = c.Finish(1000, false);
  }
  if (st < 0) st = c.Finish(30000);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    h.note = "did not quit cleanly";
    return h;
  }
  std::ifstream in(out);
  uint64_t heap = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("mem_heap_B=", 0) == 0) heap = std::stoull(line.substr(11));
    if (line.rfind("mem_heap_extra_B=", 0) == 0 && heap >= h.peakHeap) {
      h.peakHeap = heap;
      h.peakExtra = std::stoull(line.substr(17));
      h.ok = true;
    }
  }
  if (!h.ok) h.note = "no massif output";
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  // zelk_bench [--show] [ZELK20 path] [runs]; --show prints the flash's bytes.
  bool show = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--show")
      show = true;
    else
      args.emplace_back(argv[i]);
  }
  fs::path exe = fs::absolute(args.size() > 0 ? fs::path(args[0]) : fs::path(ZELK20_PATH));
  int runs = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 5;
  signal(SIGPIPE, SIG_IGN);

  Print("ZELK20 figures (%s)\n\n", exe.c_str());
  Print("  %-48s %12s   %s\n", "what", "figure", "goal");

  {
    bench::TempDir work("KSTBENCH");
    TerminalBytes b = MeasureTerminalBytes(work.path());
    if (b.ok) {
      Row("terminal bytes: first main-menu draw", Num(static_cast<double>(b.firstDraw)), "");
      Row("terminal bytes: restore of an unchanged image",
          Num(static_cast<double>(b.unchangedRestore)), "0");
      Row("terminal bytes: one hot-spot flash", Num(static_cast<double>(b.flash)), "< 64");
      if (show && !b.flashBytes.empty())
        Print("    flash sent: %s\n", Escaped(b.flashBytes).c_str());
    } else {
      Row("terminal bytes", "n/a", "(no pty)");
    }
  }

  StartFigures s = MeasureStart(exe, runs);
  if (!s.cpuMs.empty()) {
    Row(("CPU ms: start to title screen, median of " + std::to_string(s.cpuMs.size())).c_str(),
        Num(Median(s.cpuMs), 2), "");
    Row("CPU ms: start to title screen, best",
        Num(*std::min_element(s.cpuMs.begin(), s.cpuMs.end()), 2), "");
    Row("wall ms: start to title screen, median", Num(Median(s.wallMs), 1), "");
    Row("CPU ms: 1 s waiting at the title screen", Num(s.idleCpuMs, 2), "~0");
  } else {
    Row("CPU ms: start to title screen", "n/a", "");
  }

  HelpFigures help = MeasureHelp(exe, runs);
  if (!help.toBoxMs.empty()) {
    std::string n = std::to_string(help.toBoxMs.size());
    double box = Median(help.toBoxMs), spawn = Median(help.trueMs);
    Row(("wall ms: F1 to \"HELP\" on row 3, median of " + n).c_str(),
        Num(Median(help.toTitleMs), 1), "");
    Row("wall ms: F1 to the whole help box (footer)", Num(box, 1), "");
    Row("wall ms: fork, exec and wait of /bin/true", Num(spawn, 2), "");
    Row("  ratio: F1 to help box / start of /bin/true", Num(spawn > 0 ? box / spawn : 0, 1), "");
    Row("wall ms: ESC to menu back (incl. lone-ESC wait)", Num(Median(help.backMs), 1), "");
    Row("terminal bytes: help box opens (both programs)", Num(Median(help.openBytes)),
        "~ 51 x 19 cells");
    Row("terminal bytes: help box closes (both programs)", Num(Median(help.closeBytes)),
        "~ 51 x 19 cells");
    if (show) {
      // Longer than Print takes.
      for (const std::string& line :
           {"    help box open sent: " + Escaped(help.openStream) + "\n",
            "    help box close sent: " + Escaped(help.closeStream) + "\n"}) {
        ssize_t w = write(g_out, line.data(), line.size());
        (void)w;
      }
    }
  }
  if (!help.note.empty()) Row("help box", "n/a", help.note.c_str());

  if (std::system("valgrind --version >/dev/null 2>&1") == 0) {
    // The user's first start makes the short-name store; every later one
    // opens it.
    bench::TempDir state("KSTSTATE");
    HeapFigures first = MeasureHeap(exe, state.path());
    HeapFigures h = first.ok ? MeasureHeap(exe, state.path()) : first;
    if (h.ok) {
      Row("peak heap KiB: start-and-quit run (massif)",
          Num(static_cast<double>(h.peakHeap) / 1024, 1), "< 128");
      Row("  plus allocator overhead KiB at that peak",
          Num(static_cast<double>(h.peakExtra) / 1024, 1), "");
      Row("  the user's first start, which makes the name store",
          Num(static_cast<double>(first.peakHeap) / 1024, 1), "");
    } else {
      Row("peak heap KiB (massif)", "n/a", h.note.c_str());
    }
  } else {
    Row("peak heap KiB (massif)", "n/a", "valgrind not installed");
  }
  return 0;
}
