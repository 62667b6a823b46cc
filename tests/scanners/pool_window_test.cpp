// The workers' window: a file that takes long must not leave the other
// workers idle behind it, and delivery keeps the order files came in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/kit/pool.h"

namespace {

// An engine that holds the file named "slow" until released and counts the
// others it has scanned.
class HoldingEngine : public engine::ContentScanner {
 public:
  engine::Verdict ScanFile(int, const std::string& hostPath) override {
    if (hostPath.size() >= 4 && hostPath.compare(hostPath.size() - 4, 4, "slow") == 0) {
      std::unique_lock<std::mutex> hold(lock_);
      released_.wait(hold, [this] { return release_; });
    } else {
      ++scanned_;
    }
    return engine::Verdict::Clean();
  }
  std::string EngineVersion() const override { return "test"; }
  std::string DatabaseVersion() const override { return "test"; }
  unsigned long SignatureCount() const override { return 1; }

  void Release() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      release_ = true;
    }
    released_.notify_all();
  }
  std::atomic<int> scanned_{0};

 private:
  std::mutex lock_;
  std::condition_variable released_;
  bool release_ = false;
};

TEST(PoolWindow, ASlowFileDoesNotStopTheOthers) {
  plat::TempDir dir;
  dir.Write("slow", "x");
  dir.Write("fast", "x");
  constexpr int kFast = 2000;
  HoldingEngine engine;
  const int workers = 4;
  const std::size_t start = workers * 4 + 32;
  std::vector<std::string> order;
  {
    scankit::Pool pool(engine, workers, start);
    scankit::Pool::Deliver deliver = [&](scankit::Outcome& o) { order.push_back(o.job.shown); };
    std::thread walk([&] {
      for (int i = 0; i <= kFast; ++i) {
        scankit::Job job;
        job.hostPath = dir / (i == 0 ? "slow" : "fast");
        job.shown = std::to_string(i);
        pool.Submit(std::move(job), deliver);
      }
      pool.Finish(deliver);
    });
    // While the first file is held, the others are all scanned; with a
    // window that never grows they would wait for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine.scanned_ < kFast && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(engine.scanned_.load(), kFast);
    EXPECT_GT(pool.window(), start);
    EXPECT_LE(pool.window(), scankit::Pool::kMaxWindow);
    engine.Release();
    walk.join();
  }
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kFast + 1));
  for (int i = 0; i <= kFast; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], std::to_string(i));
}

}  // namespace
