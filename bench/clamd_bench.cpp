// SCAN.EXE with the embedded engine against SCAN.EXE through a running ClamAV
// daemon, with a large generated database: the cost of one run (the file
// runner starts one per tagged file) and of one folder run, side by side.
// Prints figures, judges nothing.
//
// Usage: zelk_clamd_bench [hash signatures, default 500000] [single-file runs, default 20]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/child_run.h"
#include "platform/process/process.h"
#include "tests/support/clamd_daemon.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Print;

// One SCAN.EXE run. exit stays -1 when the program did not start or did not end by exit, so it
// cannot be mistaken for a real exit code.
struct Run {
  double wallMs = 0;
  long maxRssKiB = 0;
  int exit = -1;
  int found = 0;
};

// SCAN.EXE with `args` in `dir`; the environment is ours without KESTRANE_*
// plus `env`.
Run Scan(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
         const std::vector<std::string>& env, const std::string& outFile) {
  const bench::ChildRun c = bench::RunToFile(exe, args, dir, env, outFile);
  Run r;
  r.wallMs = c.wall * 1000;
  // Linux gives ru_maxrss in KiB; it stays 0 when nothing was started.
  r.maxRssKiB = c.use.ru_maxrss;
  r.exit = c.exit;
  std::string out = testing_support::ReadWhole(outFile);
  // Counts the text "  found " in the captured output, stdout and stderr together. The step of 8
  // is the length of that text, so each search begins just behind the last match.
  for (std::size_t at = 0; (at = out.find("  found ", at)) != std::string::npos; at += 8) ++r.found;
  return r;
}

// Resident memory of a live process from its VmRSS line; atol skips the blanks and stops before
// the unit. Gives 0 when the process is gone or has no such line, so it must be asked before the
// daemon stops.
long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Copies the files directly in `demo` (fs::copy without options does not descend into subfolders),
// then adds `clean` generated ones. The fixed seed gives the same tree every time.
bool MakeTree(const fs::path& tree, const std::string& demo, int clean) {
  std::error_code ec;
  fs::copy(demo, tree, ec);
  if (ec) return false;
  std::mt19937 rng(7);
  for (int i = 0; i < clean; ++i) {
    std::string name = "F" + std::to_string(i) + (i % 3 ? ".EXE" : ".DAT");
    // Sizes go round from 1 KiB to 256 KiB. For i = 10 the file is F10.EXE, 1024 << 1 = 2048 bytes
    // of 'k', with every 97th byte, from the first on, replaced by a random one.
    std::string bytes(1024u << (i % 9), static_cast<char>('a' + i % 26));
    for (std::size_t k = 0; k < bytes.size(); k += 97) bytes[k] = static_cast<char>(rng());
    std::ofstream(tree / name, std::ios::binary) << bytes;
  }
  return true;
}

// Single-file runs added up: ms keeps each time, rss the highest peak, found the sum.
struct Series {
  std::vector<double> ms;
  long rss = 0;
  int found = 0;
  bool ok = true;
};

// Takes a copy, so the caller's order survives the sort. An even count gives the upper middle
// value: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int sigs = argc > 1 ? std::atoi(argv[1]) : 500000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  if (sigs < 1) sigs = 1;
  if (runs < 1) runs = 1;
  const std::string exe = SCAN_EXE_PATH, data = SCANDATA_DIR;
  Print("ClamAV daemon figures: SCAN.EXE embedded engine vs through clamd\n\n");
  bench::TempDir tmp("KSTCLAMB");
  if (tmp.path().empty()) {
    Print("  n/a: no temp folder\n");
    return 0;
  }
  // The generated signatures go into a copy of the project's database; the original stays small
  // and serves the runs that measure the cost without the load.
  const fs::path db = tmp.path() / "DB", small = data + "/VIRDB", tree = tmp.path() / "TREE";
  std::error_code ec;
  fs::copy(small, db, ec);
  auto g0 = Clock::now();
  if (ec || !bench::MakeDatabase(db / "BENCH.HDB", sigs) || !MakeTree(tree, data + "/DEMO", 200)) {
    Print("  n/a: could not make the database or the tree\n");
    return 0;
  }
  double genMs = std::chrono::duration<double, std::milli>(Clock::now() - g0).count();
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(tree)) files.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the choice of files repeatable.
  std::sort(files.begin(), files.end());
  int treeFiles = static_cast<int>(files.size());
  // Never grows the list here, which would add empty names. If more runs are wanted than there are
  // files, the loop below repeats the first eight: with 210 files the next one is files[210 % 8],
  // the third.
  files.resize(std::min<std::size_t>(files.size(), static_cast<std::size_t>(runs)));
  while (static_cast<int>(files.size()) < runs) files.push_back(files[files.size() % 8]);
  Print("database: the project's own + %d generated MD5 signatures (%.0f ms to write, %.1f MiB)\n",
        sigs, genMs, static_cast<double>(fs::file_size(db / "BENCH.HDB")) / 1048576.0);
  Print("tree: %d files; %d single-file runs (TREE\\NAME /nomem /nopause), then TREE\\*.* /a\n\n",
        treeFiles, runs);

  const std::string out = (tmp.path() / "OUT.TXT").string();
  // One process per file, one after the other, since all of them write the same output file and
  // Scan reads it before the next run truncates it.
  auto series = [&](const std::vector<std::string>& env) {
    Series s;
    for (const std::string& f : files) {
      Run r = Scan(exe, tmp.path().string(), {"TREE\\" + f, "/nomem", "/nopause"}, env, out);
      s.ms.push_back(r.wallMs);
      s.rss = std::max(s.rss, r.maxRssKiB);
      s.found += r.found;
      // Exit codes 0 and 1 both count as normal ends; anything else, -1 included, marks the
      // series.
      if (r.exit != 0 && r.exit != 1) s.ok = false;
    }
    return s;
  };
  auto folder = [&](const std::vector<std::string>& env) {
    return Scan(exe, tmp.path().string(), {"TREE\\*.*", "/a", "/nomem", "/nopause"}, env, out);
  };

  // Embedded: every run loads the database; the project's database alone
  // gives the cost of a run without the load.
  std::vector<std::string> embeddedEnv = {"KESTRANE_DB=" + db.string()};
  std::vector<std::string> smallEnv = {"KESTRANE_DB=" + small.string()};
  // The result is dropped: this run has the program and the large database read once before the
  // timed series begin.
  Scan(exe, tmp.path().string(), {"TREE\\" + files[0], "/nomem", "/nopause"}, embeddedEnv, out);
  Series base = series(smallEnv);
  Series embedded = series(embeddedEnv);
  Run embeddedFolder = folder(embeddedEnv);

  // Started only after the embedded runs, so the daemon's memory and load do not weigh on their
  // figures. The whole of Start counts as its load time.
  testing_support::ClamdDaemon daemon;
  auto d0 = Clock::now();
  std::string why = daemon.Start(CLAMD_PATH, tmp.path().string(), db.string());
  double daemonLoadMs = std::chrono::duration<double, std::milli>(Clock::now() - d0).count();
  if (!why.empty()) {
    Print("  n/a: clamd could not be started: %s\n", why.c_str());
    return 0;
  }
  long daemonRss = RssKiB(daemon.pid());
  // RunToFile strips inherited KESTRANE_* variables, so only this setting sends a run to the
  // daemon, and the embedded runs cannot pick one up from the user's environment.
  std::vector<std::string> localEnv = {"KESTRANE_CLAMD=" + daemon.socket_path()};
  std::vector<std::string> tcpEnv = {"KESTRANE_CLAMD=" + daemon.tcp()};
  Series local = series(localEnv);
  Series tcp = series(tcpEnv);
  Run localFolder = folder(localEnv);
  Run tcpFolder = folder(tcpEnv);
  long daemonRssAfter = RssKiB(daemon.pid());
  daemon.Stop();

  Print("  %-40s %12s %12s %12s\n", "", "embedded", "clamd local", "clamd TCP");
  // The embedded load is a difference of medians: 900 ms with the large database and 20 ms with
  // the small one give 880 ms.
  Print("  %-40s %9.0f ms %9.0f ms %12s\n", "database load (embedded: every run)",
        Median(embedded.ms) - Median(base.ms), daemonLoadMs, "(same)");
  Print("  %-40s %9.1f ms %9.1f ms %9.1f ms\n", "one single-file run (median)", Median(embedded.ms),
        Median(local.ms), Median(tcp.ms));
  Print("  %-40s %9.2f s  %9.2f s  %9.2f s\n",
        (std::to_string(runs) + " single-file runs, total").c_str(), Sum(embedded.ms) / 1000,
        Sum(local.ms) / 1000, Sum(tcp.ms) / 1000);
  // The embedded total already holds a load per run, so it is the same as in the row above. The
  // daemon's load is added once: 20 runs of 30 ms and a load of 8000 ms give 8.60 s.
  Print("  %-40s %9.2f s  %9.2f s  %9.2f s\n",
        (std::to_string(runs) + " runs + the daemon's one load").c_str(), Sum(embedded.ms) / 1000,
        (Sum(local.ms) + daemonLoadMs) / 1000, (Sum(tcp.ms) + daemonLoadMs) / 1000);
  Print("  %-40s %9.2f s  %9.2f s  %9.2f s\n",
        ("folder run (" + std::to_string(treeFiles) + " files)").c_str(),
        embeddedFolder.wallMs / 1000, localFolder.wallMs / 1000, tcpFolder.wallMs / 1000);
  Print("  %-40s %8.1f MiB %8.1f MiB %8.1f MiB\n", "peak RSS of one SCAN.EXE run",
        embedded.rss / 1024.0, local.rss / 1024.0, tcp.rss / 1024.0);
  Print("  %-40s %12s %8.1f MiB %12s\n", "clamd RSS (loaded / after the runs)", "",
        daemonRss / 1024.0, "");
  Print("  %-40s %12s %8.1f MiB %12s\n", "", "", daemonRssAfter / 1024.0, "");
  // Compare across the columns, not with the folder row: these runs cover only the chosen files,
  // and a repeated file counts again.
  Print("  %-40s %12d %12d %12d\n", "findings, single-file runs", embedded.found, local.found,
        tcp.found);
  Print("  %-40s %12d %12d %12d\n", "findings, folder run", embeddedFolder.found, localFolder.found,
        tcpFolder.found);
  Print("  (a run with the project's database alone: %.1f ms median)\n", Median(base.ms));
  if (!embedded.ok || !local.ok || !tcp.ok) Print("  note: some runs ended abnormally (exit 2)\n");
  Print("\n");
  return 0;
}
