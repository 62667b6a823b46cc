// Scans in worker processes forked from the loaded engine: verdicts come
// back whole for bytes and for descriptors, a process that dies costs only
// its own file (never called clean), the processes end with the engine, and
// the real engine's processes unpack archives at once without meeting in
// one folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scanners/engine/enginetemp.h"
#include "scanners/engine/workers.h"

namespace {

using engine::NotChecked;
using engine::Verdict;

// Judges by content: "virus..." is found under that name, "crash" kills the
// scanning process, anything else is clean with the scanning process's id
// as its detail.
class FakeEngine : public engine::ContentScanner {
 public:
  Verdict ScanFile(int fd, const std::string& name) override {
    std::string s(256, '\0');
    ssize_t n = read(fd, s.data(), s.size());
    s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return Judge(s, name);
  }
  bool ScansBytes() const override { return true; }
  Verdict ScanBytes(const void* data, std::size_t size, const std::string& name) override {
    return Judge(std::string(static_cast<const char*>(data), size), name);
  }
  std::string EngineVersion() const override { return "fake"; }
  std::string DatabaseVersion() const override { return "none"; }
  unsigned long SignatureCount() const override { return 7; }

 private:
  static Verdict Judge(const std::string& s, const std::string& name) {
    if (s == "crash") raise(SIGSEGV);
    if (s.rfind("virus", 0) == 0) return Verdict::Found(s + "@" + name);
    Verdict v = Verdict::Clean();
    v.detail = std::to_string(getpid());
    return v;
  }
};

std::string PidOfClean(const Verdict& v) {
  return v.kind == Verdict::kClean ? v.detail : "not clean: " + v.detail;
}

class ProcessesOn : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("KESTRANE_SCAN_PROCESSES"); }
};

TEST_F(ProcessesOn, VerdictsComeBackAndADeadProcessCostsOnlyItsFile) {
  auto raw = std::make_unique<FakeEngine>();
  engine::ContentScanner* fake = raw.get();
  auto scanner = engine::InWorkerProcesses(std::move(raw), 3);
  ASSERT_NE(scanner.get(), fake) << "the scans should have gone to processes";
  EXPECT_EQ(scanner->SignatureCount(), 7u);
  const std::string self = std::to_string(getpid());

  // Three threads at once, bytes and descriptors.
  std::filesystem::path file = std::filesystem::temp_directory_path() / ("kst-wp-" + self + ".txt");
  std::ofstream(file) << "virus.InAFile";
  std::mutex lock;
  std::set<std::string> pids;
  std::vector<std::string> wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string name = "T" + std::to_string(t) + "-" + std::to_string(i);
        const std::string bytes = i % 2 ? "virus.No" + std::to_string(i) : "clean text";
        Verdict v = scanner->ScanBytes(bytes.data(), bytes.size(), name);
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        Verdict f = scanner->ScanFile(fd, name);
        close(fd);
        std::lock_guard<std::mutex> hold(lock);
        if (i % 2) {
          if (v.kind != Verdict::kFound || v.detail != bytes + "@" + name) wrong.push_back(name);
        } else {
          pids.insert(PidOfClean(v));
        }
        if (f.kind != Verdict::kFound || f.detail != "virus.InAFile@" + name)
          wrong.push_back(name + " fd");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::filesystem::remove(file);
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  EXPECT_EQ(pids.count(self), 0u) << "scanned in the run's own process";
  for (const std::string& p : pids) EXPECT_GT(std::atoi(p.c_str()), 0) << p;

  // A process killed on a file: that file is not checked, the run goes on.
  Verdict dead = scanner->ScanBytes("crash", 5, "CRASH.EXE");
  EXPECT_EQ(dead.kind, Verdict::kNotChecked);
  EXPECT_EQ(dead.reason, NotChecked::kEngineError);
  EXPECT_FALSE(dead.fatal);
  EXPECT_NE(dead.detail.find("signal 11"), std::string::npos) << dead.detail;
  const std::string clean = "clean";
  Verdict after = scanner->ScanBytes(clean.data(), clean.size(), "NEXT");
  EXPECT_EQ(after.kind, Verdict::kClean);
  EXPECT_NE(after.detail, self);
  const pid_t survivor = std::atoi(after.detail.c_str());

  // With every process gone the engine scans here, as right as before.
  EXPECT_EQ(scanner->ScanBytes("crash", 5, "A").kind, Verdict::kNotChecked);
  EXPECT_EQ(scanner->ScanBytes("crash", 5, "B").kind, Verdict::kNotChecked);
  EXPECT_EQ(kill(survivor, 0), -1) << "every process should be gone";
  Verdict here = scanner->ScanBytes(clean.data(), clean.size(), "HERE");
  EXPECT_EQ(PidOfClean(here), self);
  Verdict found = scanner->ScanBytes("virus.X", 7, "X");
  EXPECT_EQ(found.detail, "virus.X@X");
}

TEST_F(ProcessesOn, TheProcessesEndWithTheEngine) {
  auto scanner = engine::InWorkerProcesses(std::make_unique<FakeEngine>(), 2);
  std::set<pid_t> pids;
  for (int i = 0; i < 20 && pids.size() < 2; ++i) {
    // Two threads at once, so both processes answer.
    Verdict a, b;
    std::thread other([&] { a = scanner->ScanBytes("x", 1, "A"); });
    b = scanner->ScanBytes("y", 1, "B");
    other.join();
    pids.insert(std::atoi(a.detail.c_str()));
    pids.insert(std::atoi(b.detail.c_str()));
  }
  ASSERT_FALSE(pids.empty());
  for (pid_t p : pids) ASSERT_EQ(kill(p, 0), 0) << p;
  scanner.reset();
  // Ended and waited for: not even a zombie is left.
  for (pid_t p : pids) EXPECT_EQ(kill(p, 0), -1) << p;
}

TEST_F(ProcessesOn, TheEngineItselfComesBackWhenForkingIsNotForThisRun) {
  struct Case {
    const char* what;
    int count;
    const char* setting;
    bool otherThread;
  } cases[] = {
      {"one worker", 1, nullptr, false},
      {"turned off", 4, "off", false},
      {"another thread runs", 4, nullptr, true},
  };
  for (const Case& c : cases) {
    if (c.setting) setenv("KESTRANE_SCAN_PROCESSES", c.setting, 1);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread other;
    if (c.otherThread)
      other = std::thread([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
      });
    auto raw = std::make_unique<FakeEngine>();
    engine::ContentScanner* fake = raw.get();
    auto scanner = engine::InWorkerProcesses(std::move(raw), c.count);
    EXPECT_EQ(scanner.get(), fake) << c.what;
    if (other.joinable()) {
      {
        std::lock_guard<std::mutex> hold(m);
        done = true;
      }
      cv.notify_all();
      other.join();
    }
    unsetenv("KESTRANE_SCAN_PROCESSES");
  }
}

// The real engine: four processes unpacking the same archives at once each
// get every one of them right (their unpacking folders and names are their
// own), through bytes and through descriptors.
TEST_F(ProcessesOn, TheRealEngineUnpacksInEveryProcessAtOnce) {
  const std::string testfiles = "/usr/share/clamav-testfiles";
  const char* archives[] = {"clam.zip",     "clam.tar.gz", "clam.7z",       "clam.cab",
                            "clam.exe.bz2", "clam.arj",    "clam.impl.zip", "clam.bz2.zip"};
  for (const char* a : archives)
    if (access((testfiles + "/" + a).c_str(), R_OK) != 0)
      GTEST_SKIP() << "clamav-testfiles not installed (scripts/deps.sh)";
  std::string error;
  engine::EngineOptions options;
  options.databases = {std::string(SCANDATA_DIR) + "/VIRDB"};
  options.tempDir = engine::MakeRunTempDir(std::filesystem::temp_directory_path().string(), error);
  ASSERT_FALSE(options.tempDir.empty()) << error;
  options.removeTempDir = true;
  auto loaded = engine::LoadClamEngine(options, error);
  ASSERT_TRUE(loaded) << error;
  {
    // An archive unpacked before the fork, as loading a signed database
    // does: the engine's naming has left its first state.
    int fd = open((testfiles + "/clam.zip").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(loaded->ScanFile(fd, "clam.zip").kind, Verdict::kFound);
    close(fd);
  }
  auto scanner = engine::InWorkerProcesses(std::move(loaded), 4);
  std::mutex lock;
  std::vector<std::string> missed;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        for (const char* a : archives) {
          const std::string path = testfiles + "/" + a;
          int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
          Verdict v;
          if ((round + t) % 2) {
            std::string bytes(1 << 20, '\0');
            ssize_t n = read(fd, bytes.data(), bytes.size());
            v = scanner->ScanBytes(bytes.data(), n > 0 ? static_cast<std::size_t>(n) : 0, path);
          } else {
            v = scanner->ScanFile(fd, path);
          }
          close(fd);
          if (v.kind != Verdict::kFound) {
            std::lock_guard<std::mutex> hold(lock);
            missed.push_back(std::string(a) + ": " + v.detail);
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(missed.empty()) << missed.size() << " missed, first " << missed.front();
  const std::string dir = options.tempDir;
  scanner.reset();
  EXPECT_FALSE(std::filesystem::exists(dir)) << "the run's folder is removed with the engine";
}

}  // namespace
