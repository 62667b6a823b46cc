#include "scanners/kit/pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "scanners/checksum/checksum.h"

namespace scankit {

namespace {

constexpr off_t kWholeRead = static_cast<off_t>(kReadWholeUpTo);
// A larger file is read twice (digest, then scan); its verdict is kept only
// when nothing about it changed in between and its last change is older
// than this, so a change during the reads cannot share its change time.
constexpr time_t kSettledSeconds = 2;

bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool Settled(const struct stat& st) {
  return st.st_ctim.tv_sec + kSettledSeconds < std::time(nullptr) &&
         st.st_mtim.tv_sec + kSettledSeconds < std::time(nullptr);
}

// Reads the whole file into `buf`; the byte count, or -1 with errno set.
ssize_t ReadWhole(int fd, std::size_t want, std::vector<char>& buf) {
  if (buf.size() < want) buf.resize(want);
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = pread(fd, buf.data() + got, want - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Reads a file of `before`'s size whole into `buf`: true when exactly those
// bytes came and nothing about the file changed meanwhile. Otherwise (a
// file that moved while read) the engine's own reading tells such a file
// apart; false with `error` set only when the file cannot be read at all.
bool ReadSettled(int fd, const struct stat& before, std::vector<char>& buf, int& error) {
  error = 0;
  // One byte more than the size shows a file that grew.
  const std::size_t size = static_cast<std::size_t>(before.st_size);
  ssize_t got = ReadWhole(fd, size + 1, buf);
  if (got < 0) {
    error = errno;
    return false;
  }
  struct stat after {};
  return static_cast<std::size_t>(got) == size && fstat(fd, &after) == 0 &&
         Unchanged(before, after);
}

// A small file is read whole once into the worker's own buffer and the
// engine scans those bytes: no mapping of the file per scan, so eight
// workers do not queue for the engine's page lock or unmap memory (a TLB
// flush on every core) per file. The cache's digest is of the same bytes.
engine::Verdict ScanWhole(engine::ContentScanner& engine, scancache::CleanCache* cache, int fd,
                          const struct stat& before, const std::string& path,
                          std::vector<char>& buf, bool& cached) {
  int error = 0;
  if (!ReadSettled(fd, before, buf, error)) {
    if (error) return engine::Verdict::Unreadable(std::strerror(error));
    return engine.ScanFile(fd, path);
  }
  const std::size_t size = static_cast<std::size_t>(before.st_size);
  if (!cache) return engine.ScanBytes(buf.data(), size, path);
  const scancache::Digest digest = scancache::DigestBytes(buf.data(), size);
  if (cache->Knows(digest)) {
    cached = true;
    return engine::Verdict::Clean();
  }
  engine::Verdict v = engine.ScanBytes(buf.data(), size, path);
  if (engine::IsFullyCheckedClean(v)) cache->Remember(digest);
  return v;
}

engine::Verdict ThroughCache(engine::ContentScanner& engine, scancache::CleanCache& cache, int fd,
                             const struct stat& before, const std::string& path, bool& cached) {
  checksum::FileDigest d;
  std::string error;
  if (!checksum::DigestFd(fd, checksum::kDigestSha256, d, error)) return engine.ScanFile(fd, path);
  if (cache.Knows(d.sha256)) {
    cached = true;
    return engine::Verdict::Clean();
  }
  engine::Verdict v = engine.ScanFile(fd, path);
  struct stat after {};
  if (engine::IsFullyCheckedClean(v) && fstat(fd, &after) == 0 && Unchanged(before, after) &&
      Settled(before))
    cache.Remember(d.sha256);
  return v;
}

// The file's digest for the validation run, or why it could not be read.
Digested DigestOf(int fd) {
  Digested d;
  d.read =
      checksum::DigestFd(fd, checksum::kDigestCrc32 | checksum::kDigestSha256, d.digest, d.why);
  return d;
}

// engine: nullptr when the file is digested instead.
Outcome Examine(engine::ContentScanner* engine, scancache::CleanCache* cache, Job job,
                std::vector<char>& buf) {
  Outcome o;
  auto unreadable = [&](const char* why) {
    if (engine)
      o.result = engine::Verdict::Unreadable(why);
    else
      o.result = Digested{false, {}, why};
  };
  // O_NONBLOCK: a FIFO that appeared since the listing must not hang us.
  const int flags =
      O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (job.memory || job.follow ? 0 : O_NOFOLLOW);
  int fd = job.folder ? openat(job.folder->fd(), job.name.c_str(), flags)
                      : open(job.hostPath.c_str(), flags);
  if (fd < 0) {
    unreadable(std::strerror(errno));
  } else {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      unreadable(std::strerror(errno));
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
      if (!engine)
        o.result = DigestOf(fd);
      else if (engine->ScansBytes() && st.st_size <= kWholeRead)
        o.result = ScanWhole(*engine, cache, fd, st, job.hostPath, buf, o.cached);
      else if (cache)
        o.result = ThroughCache(*engine, *cache, fd, st, job.hostPath, o.cached);
      else
        o.result = engine->ScanFile(fd, job.hostPath);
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

Pool::Pool(engine::ContentScanner& engine, int workers, std::size_t window,
           scancache::CleanCache* cache)
    : engine_(&engine), cache_(cache), window_(window < 1 ? 1 : window) {
  Start(workers);
}

Pool::Pool(Digests, int workers, std::size_t window)
    : engine_(nullptr), cache_(nullptr), window_(window < 1 ? 1 : window) {
  Start(workers);
}

void Pool::Start(int workers) {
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
  std::vector<char> buf;  // this worker's file contents
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    auto [seq, job] = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    Outcome o = Examine(engine_, cache_, std::move(job), buf);
    lock.lock();
    --running_;
    // The caller waits only for the next file in order, or for workers
    // about to run dry: waking it for any other file costs a switch per file.
    const bool awaited = seq == nextOut_ || queue_.empty();
    finished_.emplace(seq, std::move(o));
    if (awaited) done_.notify_all();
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

bool Pool::Starved() const {
  // Finished files wait behind the first one, nothing is left to start, and
  // a worker has nothing to do.
  return inFlight_ >= window_ && window_ < kMaxWindow && queue_.empty() &&
         running_ < threads_.size() && !finished_.empty() && !finished_.count(nextOut_);
}

std::size_t Pool::window() const {
  std::lock_guard<std::mutex> hold(lock_);
  return window_;
}

void Pool::WaitNext(std::unique_lock<std::mutex>& lock, bool orStarved) {
  if (done_.wait_for(lock, std::chrono::milliseconds(200), [this, orStarved] {
        return finished_.count(nextOut_) != 0 || (orStarved && Starved());
      }))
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
    if (Starved()) {
      window_ = std::min(window_ * 2, kMaxWindow);
      break;
    }
    WaitNext(lock, true);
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
    WaitNext(lock, false);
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
