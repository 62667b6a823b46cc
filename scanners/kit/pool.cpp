#include "scanners/kit/pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace scankit {

namespace {

Outcome Examine(ContentScanner& engine, Job job) {
  Outcome o;
  // O_NONBLOCK: a FIFO that appeared since the listing must not hang us.
  const int flags =
      O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (job.memory || job.follow ? 0 : O_NOFOLLOW);
  int fd = job.folder ? openat(job.folder->fd(), job.name.c_str(), flags)
                      : open(job.hostPath.c_str(), flags);
  if (fd < 0) {
    o.verdict = Verdict::Unreadable(std::strerror(errno));
  } else {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      o.verdict = Verdict::Unreadable(std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
      o.skipped = true;
    } else if (job.checkProgram && !ProgramRule::ByContent(fd, st.st_mode)) {
      o.skipped = true;
    } else {
      o.id.dev = st.st_dev;
      o.id.ino = st.st_ino;
      o.id.links = st.st_nlink;
      o.id.named = true;
      struct stat name {};
      if (job.follow && job.folder &&
          fstatat(job.folder->fd(), job.name.c_str(), &name, AT_SYMLINK_NOFOLLOW) == 0)
        o.id.viaLink = S_ISLNK(name.st_mode);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      o.verdict = engine.ScanFile(fd, job.hostPath);
    }
    close(fd);
  }
  o.job = std::move(job);
  return o;
}

}  // namespace

int Pool::DefaultWorkers() {
  if (const char* e = std::getenv("KESTRANE_SCAN_WORKERS")) {
    int n = std::atoi(e);
    if (n >= 1 && n <= 256) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(n) : 1;
}

Pool::Pool(ContentScanner& engine, int workers, std::size_t window)
    : engine_(engine), window_(window < 1 ? 1 : window) {
  if (workers < 1) workers = 1;
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Pool::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    auto [seq, job] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Outcome o = Examine(engine_, std::move(job));
    lock.lock();
    finished_.emplace(seq, std::move(o));
    done_.notify_all();
  }
}

void Pool::DeliverReady(std::unique_lock<std::mutex>& lock, const Deliver& deliver) {
  for (auto it = finished_.begin(); it != finished_.end() && it->first == nextOut_;
       it = finished_.begin()) {
    Outcome o = std::move(it->second);
    finished_.erase(it);
    ++nextOut_;
    --inFlight_;
    lock.unlock();
    deliver(o);
    lock.lock();
  }
}

void Pool::WaitNext(std::unique_lock<std::mutex>& lock) {
  if (done_.wait_for(lock, std::chrono::milliseconds(200),
                     [this] { return finished_.count(nextOut_) != 0; }))
    return;
  if (idle_) {
    lock.unlock();
    idle_();
    lock.lock();
  }
}

void Pool::Submit(Job job, const Deliver& deliver) {
  std::unique_lock<std::mutex> lock(lock_);
  DeliverReady(lock, deliver);
  while (inFlight_ >= window_) {
    WaitNext(lock);
    DeliverReady(lock, deliver);
  }
  queue_.emplace_back(nextSeq_++, std::move(job));
  ++inFlight_;
  work_.notify_one();
}

void Pool::Pump(const Deliver& deliver, int waitMs) {
  std::unique_lock<std::mutex> lock(lock_);
  if (inFlight_ && !finished_.count(nextOut_))
    done_.wait_for(lock, std::chrono::milliseconds(waitMs),
                   [this] { return finished_.count(nextOut_) != 0; });
  DeliverReady(lock, deliver);
}

void Pool::Finish(const Deliver& deliver) {
  std::unique_lock<std::mutex> lock(lock_);
  while (inFlight_) {
    WaitNext(lock);
    DeliverReady(lock, deliver);
  }
}

void Pool::Cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  // Dropped files leave gaps: give them empty outcomes so the order holds.
  for (auto& [seq, job] : queue_) {
    Outcome o;
    o.skipped = true;
    o.job = std::move(job);
    finished_.emplace(seq, std::move(o));
  }
  queue_.clear();
  done_.notify_all();
}

}  // namespace scankit
