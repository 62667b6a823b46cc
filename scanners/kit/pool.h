// Worker threads sharing one loaded engine. The walk hands in files one by
// one; results come back on the caller's thread in the order the files were
// handed in, so output never interleaves. The files in flight are bounded
// (memory stays flat however large the tree); the bound starts small and
// grows only while a file that takes long holds up delivery and the
// workers would otherwise run dry behind it.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "scanners/cache/cache.h"
#include "scanners/checksum/checksum.h"
#include "scanners/engine/engine.h"
#include "scanners/engine/workers.h"
#include "scanners/kit/walk.h"

namespace scankit {

// Files up to this size are read whole once into the worker's buffer and
// scanned from there: the digest the cache keeps and the engine's scan are
// of the same bytes, whatever happens to the file. Larger ones the engine
// reads itself.
inline constexpr std::size_t kReadWholeUpTo = engine::kBytesInOneGo;

struct Job {
  std::string hostPath;
  FolderRef folder;  // when set, the file is `name` in this held folder
  std::string name;
  std::string shown;          // the name to show (DOS path), may be filled later
  bool checkProgram = false;  // look at mode and first bytes before scanning
  bool memory = false;        // a running program's file
  bool follow = false;        // a symbolic link is followed (a named target)
};

// Which file was scanned: an action later lands on it only while its name
// still leads to this device and inode.
struct ScannedId {
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 0;     // names the file had when it was scanned
  bool named = false;    // set once the file was opened
  bool viaLink = false;  // the name is a symbolic link that was followed
};

// What the validation run gets for a file: its digest (CRC-32 and SHA-256),
// or why it could not be read.
struct Digested {
  bool read = false;
  checksum::FileDigest digest{};
  std::string why;
};

struct Outcome {
  Job job;
  bool skipped = false;  // not a program file: not scanned, not counted
  bool cached = false;   // clean by the clean cache, not scanned again
  // The engine's verdict when the pool scans, the digest when it digests.
  std::variant<engine::Verdict, Digested> result;
  ScannedId id;

  const engine::Verdict& verdict() const { return std::get<engine::Verdict>(result); }
  const Digested& digested() const { return std::get<Digested>(result); }
};

class Pool {
 public:
  using Deliver = std::function<void(Outcome&)>;
  // window: files in flight to start with; cache: where clean verdicts are
  // looked up and kept, or nullptr.
  Pool(engine::ContentScanner& engine, int workers, std::size_t window,
       scancache::CleanCache* cache = nullptr);
  // A pool that digests each file instead of scanning it.
  struct Digests {};
  Pool(Digests, int workers, std::size_t window);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues a file; while the window is full, delivers finished ones.
  void Submit(Job job, const Deliver& deliver);
  // Delivers what has finished, waiting up to `waitMs` for the next one.
  void Pump(const Deliver& deliver, int waitMs);
  // Waits for every queued file and delivers it.
  void Finish(const Deliver& deliver);
  // Drops the files not started yet; those being scanned still finish.
  void Cancel();

  // Called about five times a second while the caller waits on the workers.
  void SetIdle(std::function<void()> idle) { idle_ = std::move(idle); }

  static int DefaultWorkers();  // KESTRANE_SCAN_WORKERS, else the cores
  // The most files in flight the window grows to: their outcomes waiting
  // behind a slow one take at most a few MiB.
  static constexpr std::size_t kMaxWindow = 8192;
  std::size_t window() const;

 private:
  void Start(int workers);
  void Work();
  void DeliverReady(std::unique_lock<std::mutex>& lock, const Deliver& deliver);
  // orStarved: also wake when the workers run dry behind a slow file.
  void WaitNext(std::unique_lock<std::mutex>& lock, bool orStarved);
  // The workers are about to run out of files while delivery waits.
  bool Starved() const;

  engine::ContentScanner* engine_;  // nullptr: the workers digest
  scancache::CleanCache* cache_;
  std::function<void()> idle_;
  std::size_t window_;
  mutable std::mutex lock_;
  std::condition_variable work_, done_;
  std::deque<std::pair<uint64_t, Job>> queue_;
  std::map<uint64_t, Outcome> finished_;
  uint64_t nextSeq_ = 0, nextOut_ = 0;
  std::size_t inFlight_ = 0;
  std::size_t running_ = 0;  // files being scanned now
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace scankit
