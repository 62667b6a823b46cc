// SCAN.EXE against clamscan on one generated tree with the same database:
// wall time, CPU time, peak RSS and the ratios; then the time from start to
// the first file (the database load). Prints figures, judges nothing.
//   scan_bench [files] [runs]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "platform/process/process.h"
#include "scanners/db/eicar.h"

namespace fs = std::filesystem;
using bench::Print;

namespace {

// Measures two scanners by running each as a child process and packing its times, peak memory,
// exit code and captured text into one Figures. A seeded generator first builds a tree of clean
// and infected files; both scanners then read it with the same database. Repeated runs are reduced
// to the median, and the found counts are parsed from the kept text so that speed can be read
// beside results. A second part times SCAN.EXE's validation switches against sha256sum on that
// tree, where the /av run has to come before the /cv runs that check its store.
struct Figures {
  double wall = 0, cpu = 0;  // seconds
  long rssKiB = 0;
  int code = -1;
  std::string out;
};

// Runs argv with `env` added; stdout and stderr are kept.
Figures Measure(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child, which gets the write end only
  // as its descriptors 1 and 2. If no pipe can be made, the default Figures goes back with code
  // -1.
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  plat::ChildSpec spec(plat::FindOnPath(args[0]), args);
  spec.SetEnv(bench::EnvWith(env));
  spec.SetFd(0, null);
  spec.SetFd(1, out[1]);
  spec.SetFd(2, out[1]);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = plat::Spawn(spec, nullptr);
  // The parent must drop its copy of the write end, or the read loop below would never see end of
  // file.
  close(out[1]);
  if (null >= 0) close(null);
  Figures f;
  char buf[65536];
  // The pipe is drained before the wait: a child with more output than the pipe holds would block
  // on writing and never exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    f.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  rusage ru{};
  // A failed spawn gives status -1, which does not count as a normal exit, so code stays -1 and
  // the usage figures stay zero.
  int status = pid > 0 ? plat::WaitFor(pid, &ru) : -1;
  // Wall time covers the spawn, reading all the output and the wait.
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  f.rssKiB = ru.ru_maxrss;
  f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

// The median run by wall time.
Figures Median(const std::vector<std::string>& args, const std::vector<std::string>& env,
               int runs) {
  std::vector<Figures> all;
  for (int i = 0; i < runs; ++i) all.push_back(Measure(args, env));
  std::sort(all.begin(), all.end(),
            [](const Figures& a, const Figures& b) { return a.wall < b.wall; });
  // The whole run is returned, so CPU, memory and output belong to the same run as the wall time.
  // Three runs give index 1; four give index 2, the slower of the middle pair. runs must be at
  // least 1.
  return all[all.size() / 2];
}

// A file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A few thousand files of mixed sizes in nested folders; every 97th file is
// infected (EICAR, a packed or archived test program). Returns the bytes written.
long long MakeTree(const fs::path& root, int files, int& infected) {
  // The fixed seed makes the same file count give the same sizes and contents each time, so
  // separate benchmark runs can be compared.
  std::mt19937_64 rng(12345);
  const std::string eicar = kestrane::EicarString();
  const char* kSamples[] = {"clam.exe", "clam-upx.exe", "clam.zip", "clam-fsg.exe"};
  std::vector<std::string> samples;
  for (const char* s : kSamples)
    samples.push_back(Slurp(fs::path("/usr/share/clamav-testfiles") / s));
  std::string noise(4 << 20, '\0');
  for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
    uint64_t v = rng();
    std::copy(reinterpret_cast<char*>(&v), reinterpret_cast<char*>(&v) + 8,
              noise.begin() + static_cast<long>(i));
  }
  const char* kExt[] = {".EXE", ".DLL", ".TXT", ".DAT", ".BIN", ".DOC"};
  long long total = 0;
  infected = 0;
  for (int i = 0; i < files; ++i) {
    // 40 and 7 share no factor, so the pairs repeat only after 280 files: 3000 files put 10 or 11
    // in each folder.
    fs::path dir = root / ("D" + std::to_string(i % 40)) / ("S" + std::to_string(i % 7));
    fs::create_directories(dir);
    int roll = static_cast<int>(rng() % 100);
    // About 80% of the sizes fall from 2 KiB to just under 64 KiB, 18% from 64 KiB to under 512
    // KiB, and 2% from 1 MiB to under 4 MiB. The top stays below the 4 MiB of noise, which keeps
    // the modulo for the slice offset from being zero.
    size_t size = roll < 80   ? 2048 + rng() % (62 << 10)
                  : roll < 98 ? (64 << 10) + rng() % (448 << 10)
                              : (1 << 20) + rng() % (3 << 20);
    std::string body;
    // Index 0 counts too: 3000 files give 31 infected ones, from 0 to 2910.
    if (i % 97 == 0) {
      body = i % 2 ? eicar : samples[static_cast<size_t>(i / 97) % samples.size()];
      ++infected;
    } else {
      size_t at = rng() % (noise.size() - size);
      body = noise.substr(at, size);
      // MZ is the signature of a DOS or Windows program, so a third of the indexes look like
      // executables by content. The length stays as it was.
      if (i % 3 == 0) body.replace(0, 2, "MZ");
    }
    std::ofstream(dir / ("F" + std::to_string(i) + kExt[i % 6]), std::ios::binary) << body;
    total += static_cast<long long>(body.size());
  }
  return total;
}

// Counts the lines of clamscan output that end in FOUND.
int CountFound(const std::string& out) {
  int n = 0;
  for (size_t at = 0; (at = out.find(" FOUND\n", at)) != std::string::npos; ++at) ++n;
  return n;
}

// 22 is the length of the label, so atoi starts at the number. -1 means the summary line was not
// there.
int ScanInfected(const std::string& out) {
  size_t at = out.find("Infected files      : ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 22);
}

void Row(const char* name, const Figures& f, const char* found) {
  Print("  %-28s %8.2f s %8.2f s %9.1f MiB   %s\n", name, f.wall, f.cpu, f.rssKiB / 1024.0, found);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 3000;
  // Median needs at least one run, hence the floor of 1.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string db = std::string(SCANDATA_DIR) + "/VIRDB";
  if (Measure({"clamscan", "--version"}, {}).code != 0) {
    Print("scan_bench: clamscan is not installed (package clamav)\n");
    return 1;
  }
  bench::TempDir tmp("KSTBENCH");
  int infected = 0;
  long long bytes = MakeTree(tmp.path() / "TREE", files, infected);
  Print("SCAN.EXE against clamscan: %d files, %.0f MiB, %d infected; database %s; median of %d\n",
        files, static_cast<double>(bytes) / (1 << 20), infected, db.c_str(), runs);

  const std::string tree = (tmp.path() / "TREE").string();
  // Drive D: is mapped to the tree, so the D: argument covers the same files that clamscan gets by
  // host path.
  const std::vector<std::string> scanEnv = {"KESTRANE_DRIVES=D=" + tree, "KESTRANE_DB=" + db};
  const std::vector<std::string> scanArgs = {SCAN_EXE_PATH, "D:", "/a", "/nomem", "/nopause"};
  // Warm the page cache so that no run pays for the first read.
  Measure({"clamscan", "-r", "--no-summary", "-d", db, tree}, {});

  Figures clam = Median({"clamscan", "-r", "--no-summary", "-d", db, tree}, {}, runs);
  std::vector<std::string> one = scanEnv;
  one.push_back("KESTRANE_SCAN_WORKERS=1");
  Figures single = Median(scanArgs, one, runs);
  Figures pool = Median(scanArgs, scanEnv, runs);

  char f1[64], f2[64], f3[64];
  std::snprintf(f1, sizeof f1, "%d found", CountFound(clam.out));
  std::snprintf(f2, sizeof f2, "%d found", ScanInfected(single.out));
  std::snprintf(f3, sizeof f3, "%d found", ScanInfected(pool.out));
  Print("  %-28s %10s %10s %13s\n", "", "wall", "CPU", "peak RSS");
  Row("clamscan -r", clam, f1);
  Row("SCAN.EXE, 1 worker", single, f2);
  char name[64];
  // The count in the label is the machine's thread count, not one reported by SCAN.EXE;
  // hardware_concurrency may return 0, shown as 1.
  std::snprintf(name, sizeof name, "SCAN.EXE, %u workers",
                std::max(1u, std::thread::hardware_concurrency()));
  Row(name, pool, f3);
  Print("  1 worker / clamscan wall      %6.2fx  (goal: at most 1.00x)\n", single.wall / clam.wall);
  // This ratio is turned round from the one above, so higher is better here: 12 s against 3 s
  // prints 4.00x.
  Print("  clamscan / workers wall       %6.2fx  (goal: at least 3x on 8 cores)\n",
        clam.wall / pool.wall);
  Print("  peak RSS, workers - clamscan  %+6.1f MiB (goal: at most +16 MiB)\n",
        (pool.rssKiB - clam.rssKiB) / 1024.0);

  // Start to first file: one small clean file, so the run is the load.
  std::ofstream(tmp.path() / "ONE.TXT") << "one small clean file\n";
  const std::string one1 = (tmp.path() / "ONE.TXT").string();
  // D: now points at the temp folder itself, where ONE.TXT lies. These runs are short, so five are
  // taken whatever the runs argument says.
  Figures load = Median({SCAN_EXE_PATH, "D:\\ONE.TXT", "/nomem", "/nopause"},
                        {"KESTRANE_DRIVES=D=" + tmp.path().string(), "KESTRANE_DB=" + db}, 5);
  Figures clamLoad = Median({"clamscan", "--no-summary", "-d", db, one1}, {}, 5);
  Print("  start to first file (own database): SCAN.EXE %.3f s, clamscan %.3f s\n", load.wall,
        clamLoad.wall);

  // Validation data over the same tree: /av and /cv (CRC-32 and SHA-256 of
  // every file, with the workers) against sha256sum over the same files.
  // SCAN runs from a folder of its own, so its store starts empty.
  const fs::path pd = tmp.path() / "PD";
  fs::create_directories(pd);
  fs::copy_file(SCAN_EXE_PATH, pd / "SCAN.EXE");
  const std::string scanCopy = (pd / "SCAN.EXE").string();
  std::vector<std::string> shaArgs = {"sha256sum"};
  for (auto& e : fs::recursive_directory_iterator(tree))
    if (e.is_regular_file()) shaArgs.push_back(e.path().string());
  // The first entry is the program name, not a file.
  const std::size_t count = shaArgs.size() - 1;
  Figures sha = Median(shaArgs, {}, runs);
  // Run once only, since a repeat would no longer start from an empty store. The /cv runs below
  // check against what it writes.
  Figures add = Measure({scanCopy, "D:", "/a", "/nomem", "/av"}, {"KESTRANE_DRIVES=D=" + tree});
  Figures check =
      Median({scanCopy, "D:", "/a", "/nomem", "/cv"}, {"KESTRANE_DRIVES=D=" + tree}, runs);
  std::vector<std::string> oneCheck = {"KESTRANE_DRIVES=D=" + tree, "KESTRANE_SCAN_WORKERS=1"};
  Figures check1 = Median({scanCopy, "D:", "/a", "/nomem", "/cv"}, oneCheck, runs);
  auto matching = [](const std::string& out) {
    size_t at = out.find("matching: ");
    // 10 is the length of the label; -1 means it was not printed.
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 10);
  };
  char g1[64], g2[64], g3[64], g4[64];
  std::snprintf(g1, sizeof g1, "%zu files", count);
  std::snprintf(g2, sizeof g2, "exit %d", add.code);
  std::snprintf(g3, sizeof g3, "%d matching, exit %d", matching(check.out), check.code);
  std::snprintf(g4, sizeof g4, "%d matching, exit %d", matching(check1.out), check1.code);
  Print("Validation data against sha256sum, same tree (median of %d; /av once)\n", runs);
  Print("  %-28s %10s %10s %13s\n", "", "wall", "CPU", "peak RSS");
  Row("sha256sum", sha, g1);
  Row("SCAN.EXE /av (first)", add, g2);
  Row("SCAN.EXE /cv, 1 worker", check1, g4);
  std::snprintf(name, sizeof name, "SCAN.EXE /cv, %u workers",
                std::max(1u, std::thread::hardware_concurrency()));
  Row(name, check, g3);
  Print("  /cv workers / sha256sum wall   %6.2fx  (goal: at most 1.20x)\n", check.wall / sha.wall);
  Print("  /av / sha256sum wall           %6.2fx\n", add.wall / sha.wall);
  Print("  store: %.1f MiB for %zu rows\n",
        static_cast<double>(fs::file_size(pd / "VALIDATN.DB")) / (1 << 20), count);
  return 0;
}
