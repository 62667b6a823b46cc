// The worker pool on its own, with a stand-in engine whose scans take a
// random while: results come back in the order the files went in, never more
// files in flight than the window while every worker is busy, and a cancel
// drops what had not started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/kit/pool.h"

namespace {

using engine::Verdict;
using scankit::Job;
using scankit::Outcome;
using scankit::Pool;

// Names each file it scans as found under the file's own name, after a
// random pause; counts the scans running at once and in all.
class FakeEngine : public engine::ContentScanner {
 public:
  explicit FakeEngine(unsigned seed) : random_(seed) {}

  Verdict ScanFile(int, const std::string& hostPath) override {
    std::chrono::microseconds pause;
    {
      std::lock_guard<std::mutex> hold(lock_);
      pause = std::chrono::microseconds(random_() % 3000);
      ++started_;
      maxRunning_ = std::max(maxRunning_, ++running_);
    }
    changed_.notify_all();
    if (holdFirst && hostPath == *holdFirst) {
      // The first file ends only after another has: the results finish out of order.
      std::unique_lock<std::mutex> lock(lock_);
      changed_.wait_for(lock, std::chrono::seconds(20), [&] { return finished_ > 0; });
    }
    {
      std::unique_lock<std::mutex> lock(lock_);
      changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !gate_; });
    }
    std::this_thread::sleep_for(pause);
    {
      std::lock_guard<std::mutex> hold(lock_);
      --running_;
      ++finished_;
      finishOrder_.push_back(hostPath);
    }
    changed_.notify_all();
    return Verdict::Found(std::filesystem::path(hostPath).filename().string());
  }
  std::string EngineVersion() const override { return "fake"; }
  std::string DatabaseVersion() const override { return "none"; }
  unsigned long SignatureCount() const override { return 0; }

  // Scans wait at the gate until it opens.
  void CloseGate() {
    std::lock_guard<std::mutex> hold(lock_);
    gate_ = true;
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      gate_ = false;
    }
    changed_.notify_all();
  }
  // Waits until `n` scans have started.
  bool WaitStarted(int n) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_ >= n; });
  }
  int Started() {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
  }
  int MaxRunning() {
    std::lock_guard<std::mutex> hold(lock_);
    return maxRunning_;
  }
  std::vector<std::string> FinishOrder() {
    std::lock_guard<std::mutex> hold(lock_);
    return finishOrder_;
  }

  const std::string* holdFirst = nullptr;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::mt19937 random_;
  bool gate_ = false;
  int started_ = 0, running_ = 0, maxRunning_ = 0, finished_ = 0;
  std::vector<std::string> finishOrder_;
};

// `n` small regular files; their host paths in order.
std::vector<std::string> Files(plat::TempDir& tmp, int n) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    const std::string name = "F" + std::to_string(i) + ".COM";
    tmp.Write(name, "x");
    paths.push_back(tmp / name);
  }
  return paths;
}

TEST(WorkerPool, DeliversInOrderWithinTheWindow) {
  struct Case {
    int workers;
    std::size_t window;
  } cases[] = {{1, 1}, {2, 2}, {4, 3}, {4, 16}, {8, 64}};
  plat::TempDir tmp;
  const std::vector<std::string> paths = Files(tmp, 150);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.workers << " workers, window " << k.window);
    FakeEngine engine(static_cast<unsigned>(k.workers * 1000 + k.window));
    if (k.workers > 1) engine.holdFirst = &paths[0];
    // Submit and the deliveries run on this thread: the counts need no lock.
    std::size_t submitted = 0, delivered = 0, mostInFlight = 0;
    std::vector<std::string> order;
    bool paired = true;
    auto deliver = [&](Outcome& o) {
      order.push_back(o.job.hostPath);
      paired = paired && !o.skipped && o.verdict().kind == Verdict::kFound &&
               o.verdict().detail == std::filesystem::path(o.job.hostPath).filename().string();
      ++delivered;
    };
    // Nothing finishes until the window is full.
    engine.CloseGate();
    {
      Pool pool(engine, k.workers, k.window);
      for (const std::string& p : paths) {
        Job job;
        job.hostPath = p;
        pool.Submit(job, deliver);
        ++submitted;
        // Until then every worker is busy or the window full: it does not grow.
        if (submitted <= k.window) mostInFlight = std::max(mostInFlight, submitted - delivered);
        if (submitted == k.window) engine.OpenGate();
      }
      pool.Finish(deliver);
    }
    EXPECT_EQ(order, paths);
    EXPECT_TRUE(paired);
    EXPECT_EQ(mostInFlight, k.window);
    EXPECT_LE(engine.MaxRunning(), k.workers);
    EXPECT_EQ(engine.Started(), static_cast<int>(paths.size()));
    if (k.workers > 1) {
      std::vector<std::string> finished = engine.FinishOrder();
      EXPECT_NE(finished, paths) << "the scans did finish out of order";
    }
  }
}

// A cancel while every worker is busy: the busy ones finish and are
// delivered, the rest come back skipped and unscanned, all in order.
TEST(WorkerPool, CancelDropsWhatHadNotStarted) {
  plat::TempDir tmp;
  const std::vector<std::string> paths = Files(tmp, 40);
  const int workers = 3;
  FakeEngine engine(7);
  engine.CloseGate();
  std::vector<std::string> order;
  int scanned = 0;
  auto deliver = [&](Outcome& o) {
    order.push_back(o.job.hostPath);
    if (!o.skipped) {
      ++scanned;
      EXPECT_EQ(o.verdict().detail, std::filesystem::path(o.job.hostPath).filename().string());
    }
  };
  Pool pool(engine, workers, paths.size());
  for (const std::string& p : paths) {
    Job job;
    job.hostPath = p;
    pool.Submit(job, deliver);
  }
  ASSERT_TRUE(engine.WaitStarted(workers));
  pool.Cancel();
  engine.OpenGate();
  pool.Finish(deliver);
  EXPECT_EQ(order, paths);
  EXPECT_EQ(engine.Started(), workers);
  EXPECT_EQ(scanned, workers);
}

// A pool that digests: each file comes back with its own digest, or with
// why it could not be read, in the order the files went in.
TEST(WorkerPool, DigestsComeBackTypedAndInOrder) {
  plat::TempDir tmp;
  std::vector<std::string> paths;
  std::size_t there = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "D" + std::to_string(i) + ".COM";
    if (i % 7 != 3) {  // every seventh is missing
      tmp.Write(name,
                std::string(static_cast<std::size_t>(i) * 97, static_cast<char>('a' + i % 26)));
      ++there;
    }
    paths.push_back(tmp / name);
  }
  std::vector<std::string> order;
  std::size_t read = 0;
  auto deliver = [&](Outcome& o) {
    order.push_back(o.job.hostPath);
    ASSERT_FALSE(o.skipped);
    ASSERT_TRUE(std::holds_alternative<scankit::Digested>(o.result));
    const scankit::Digested& d = o.digested();
    checksum::FileDigest want;
    std::string why;
    const bool exists = checksum::DigestFile(
        o.job.hostPath, checksum::kDigestCrc32 | checksum::kDigestSha256, want, why);
    EXPECT_EQ(d.read, exists) << o.job.hostPath;
    if (!exists) {
      EXPECT_EQ(d.why, std::strerror(ENOENT));
      return;
    }
    ++read;
    EXPECT_EQ(d.digest.size, want.size);
    EXPECT_EQ(d.digest.crc32, want.crc32);
    EXPECT_EQ(d.digest.sha256, want.sha256);
  };
  Pool pool(Pool::Digests{}, 4, 8);
  for (const std::string& p : paths) {
    Job job;
    job.hostPath = p;
    pool.Submit(job, deliver);
  }
  pool.Finish(deliver);
  EXPECT_EQ(order, paths);
  EXPECT_EQ(read, there);
}

}  // namespace
