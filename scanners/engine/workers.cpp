#include "scanners/engine/workers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

namespace {

// One message each way, at most this long: a request carries the file's
// name, an answer the verdict's detail (both cut to fit).
constexpr std::size_t kMessage = 8192;

enum : std::uint32_t { kScanBytes = 1, kScanFd = 2 };

struct Request {
  std::uint32_t kind;
  std::uint32_t nameLength;
  std::uint64_t size;  // bytes in the shared memory
};

struct Answer {
  std::uint8_t kind, reason, fatal, pad;
  std::uint32_t detailLength;
};

// Forking is safe only while this thread is the process's only one: a lock
// another thread holds would stay held in the child for ever.
bool OnlyThread() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8) == 1;
  return false;
}

bool SendAll(int sock, const void* data, std::size_t size, int fd) {
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  for (;;) {
    ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(size);
  }
}

// One message; its length, 0 at the other end's close, -1 on error. `fd`
// gets a passed descriptor or -1.
ssize_t Receive(int sock, char* buf, std::size_t size, int& fd) {
  fd = -1;
  iovec iov{buf, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  if (n > 0 && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
    if (fd >= 0) close(fd);
    fd = -1;
    return -1;
  }
  return n;
}

void SendVerdict(int sock, const Verdict& v) {
  char buf[kMessage];
  Answer a{static_cast<std::uint8_t>(v.kind), static_cast<std::uint8_t>(v.reason),
           static_cast<std::uint8_t>(v.fatal ? 1 : 0), 0, 0};
  a.detailLength =
      static_cast<std::uint32_t>(std::min(v.detail.size(), sizeof buf - sizeof(Answer)));
  std::memcpy(buf, &a, sizeof a);
  std::memcpy(buf + sizeof a, v.detail.data(), a.detailLength);
  SendAll(sock, buf, sizeof a + a.detailLength, -1);
}

// The worker process: scans what it is sent until the run closes its end.
[[noreturn]] void Serve(ContentScanner& engine, int sock, const char* shared, std::size_t room,
                        int index, pid_t parent) {
  // Dies with the run, whatever way the run ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  // The run's own handlers stay the run's: Ctrl-C and Ctrl-\ reach the run,
  // which ends its files in order; everything else as by default.
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    signal(s, s == SIGINT || s == SIGQUIT || s == SIGPIPE ? SIG_IGN : SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A crash on a hostile file leaves no core file in the user's folder.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Only the socket stays open: the run's report, stores and terminal are
  // not this process's to hold.
  if (sock > 3) close_range(3, static_cast<unsigned>(sock) - 1, 0);
  close_range(static_cast<unsigned>(sock) + 1, ~0U, 0);
  engine.InWorkerProcess(index);
  char buf[kMessage];
  for (;;) {
    int fd = -1;
    ssize_t n = Receive(sock, buf, sizeof buf, fd);
    if (n <= 0) _exit(0);
    Request r{};
    if (static_cast<std::size_t>(n) < sizeof r) _exit(1);
    std::memcpy(&r, buf, sizeof r);
    const std::size_t nameLength =
        std::min<std::size_t>(r.nameLength, static_cast<std::size_t>(n) - sizeof r);
    const std::string name(buf + sizeof r, nameLength);
    Verdict v;
    if (r.kind == kScanBytes && r.size <= room)
      v = engine.ScanBytes(shared, r.size, name);
    else if (r.kind == kScanFd && fd >= 0)
      v = engine.ScanFile(fd, name);
    else
      v = Verdict::Skipped(NotChecked::kEngineError, "bad request to a worker process");
    if (fd >= 0) close(fd);
    SendVerdict(sock, v);
  }
}

class WorkerProcesses final : public ContentScanner {
 public:
  explicit WorkerProcesses(std::unique_ptr<ContentScanner> engine) : engine_(std::move(engine)) {}

  ~WorkerProcesses() override {
    for (Worker& w : workers_) End(w, false);
    if (shared_ != MAP_FAILED) munmap(shared_, mapped_);
  }

  // The engine, for scanning here after all.
  std::unique_ptr<ContentScanner> Release() { return std::move(engine_); }

  // Forks `count` processes; false (none left running) when that fails.
  bool Start(int count) {
    room_ = kBytesInOneGo;
    mapped_ = room_ * static_cast<std::size_t>(count);
    shared_ = static_cast<char*>(
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared_ == MAP_FAILED) return false;
    const pid_t self = getpid();
    for (int i = 0; i < count; ++i) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) break;
      const pid_t pid = fork();
      if (pid == 0) {
        close(pair[0]);
        Serve(*engine_, pair[1], shared_ + room_ * static_cast<std::size_t>(i), room_, i, self);
      }
      close(pair[1]);
      if (pid < 0) {
        close(pair[0]);
        break;
      }
      workers_.push_back({pid, pair[0], false});
      idle_.push_back(static_cast<int>(workers_.size()) - 1);
    }
    if (workers_.size() == static_cast<std::size_t>(count)) return true;
    for (Worker& w : workers_) End(w, true);
    workers_.clear();
    idle_.clear();
    return false;
  }

  Verdict ScanFile(int fd, const std::string& hostPath) override {
    const int i = Take();
    if (i < 0) return engine_->ScanFile(fd, hostPath);
    Verdict v = Ask(i, kScanFd, 0, fd, hostPath);
    Give(i);
    return v;
  }

  bool ScansBytes() const override { return engine_->ScansBytes(); }

  Verdict ScanBytes(const void* data, std::size_t size, const std::string& hostPath) override {
    const int i = size <= room_ ? Take() : -1;
    if (i < 0) return engine_->ScanBytes(data, size, hostPath);
    std::memcpy(shared_ + room_ * static_cast<std::size_t>(i), data, size);
    Verdict v = Ask(i, kScanBytes, size, -1, hostPath);
    Give(i);
    return v;
  }

  std::string VerdictTerms() const override { return engine_->VerdictTerms(); }
  std::string EngineVersion() const override { return engine_->EngineVersion(); }
  std::string DatabaseVersion() const override { return engine_->DatabaseVersion(); }
  unsigned long SignatureCount() const override { return engine_->SignatureCount(); }
  bool Limits(EngineLimits& limits) const override { return engine_->Limits(limits); }
  std::vector<HeaderLine> Header(bool french, const ShowPath& shown) const override {
    return engine_->Header(french, shown);
  }
  std::vector<std::string> TakeNotices(bool french) override {
    return engine_->TakeNotices(french);
  }
  int Capacity() const override { return engine_->Capacity(); }
  bool OwnCache() const override { return engine_->OwnCache(); }

 private:
  struct Worker {
    pid_t pid;
    int sock;
    bool dead;
  };

  // An idle worker for this thread, or -1 when none is left alive: the
  // engine then scans here.
  int Take() {
    std::unique_lock<std::mutex> lock(lock_);
    freed_.wait(lock, [this] { return !idle_.empty() || Alive() == 0; });
    if (idle_.empty()) return -1;
    const int i = idle_.back();
    idle_.pop_back();
    return i;
  }

  void Give(int i) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!workers_[static_cast<std::size_t>(i)].dead) idle_.push_back(i);
    freed_.notify_one();
  }

  // Workers not yet found dead.
  std::size_t Alive() const {
    return static_cast<std::size_t>(
        std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.dead; }));
  }

  Verdict Ask(int i, std::uint32_t kind, std::size_t size, int fd, const std::string& name) {
    Worker& w = workers_[static_cast<std::size_t>(i)];
    char buf[kMessage];
    Request r{kind, 0, size};
    r.nameLength = static_cast<std::uint32_t>(std::min(name.size(), sizeof buf - sizeof r));
    std::memcpy(buf, &r, sizeof r);
    std::memcpy(buf + sizeof r, name.data(), r.nameLength);
    int passed = -1;
    ssize_t n = -1;
    if (SendAll(w.sock, buf, sizeof r + r.nameLength, fd))
      n = Receive(w.sock, buf, sizeof buf, passed);
    if (passed >= 0) close(passed);
    Answer a{};
    if (n >= static_cast<ssize_t>(sizeof a)) {
      std::memcpy(&a, buf, sizeof a);
      const std::size_t detail =
          std::min<std::size_t>(a.detailLength, static_cast<std::size_t>(n) - sizeof a);
      if (a.kind <= Verdict::kNotChecked &&
          a.reason < static_cast<std::uint8_t>(NotChecked::kCount)) {
        Verdict v;
        v.kind = static_cast<Verdict::Kind>(a.kind);
        v.reason = static_cast<NotChecked>(a.reason);
        v.fatal = a.fatal != 0;
        v.detail.assign(buf + sizeof a, detail);
        return v;
      }
    }
    // The process died on this file (or spoke nonsense): the file was not
    // seen whole, and the process scans nothing more.
    const int status = End(w, true);
    std::string why = "the engine's worker process ended";
    if (WIFSIGNALED(status)) why += " by signal " + std::to_string(WTERMSIG(status));
    return Verdict::Skipped(NotChecked::kEngineError, why);
  }

  // Closes worker `w`'s socket and waits for its end; `now` kills it first.
  int End(Worker& w, bool now) {
    if (w.pid <= 0) return 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      w.dead = true;
      freed_.notify_all();
    }
    close(w.sock);
    if (now) kill(w.pid, SIGKILL);
    int status = 0;
    // An idle process leaves at once when its socket closes.
    for (int tries = 0;; ++tries) {
      const pid_t got = waitpid(w.pid, &status, now ? 0 : WNOHANG);
      if (got < 0 && errno == EINTR) continue;
      if (got != 0) break;
      if (tries == 200) {
        kill(w.pid, SIGKILL);
        now = true;
      } else {
        usleep(5000);
      }
    }
    w.pid = -1;
    return status;
  }

  std::unique_ptr<ContentScanner> engine_;
  char* shared_ = static_cast<char*>(MAP_FAILED);
  std::size_t room_ = 0;  // shared bytes per worker
  std::size_t mapped_ = 0;
  std::vector<Worker> workers_;
  std::mutex lock_;
  std::condition_variable freed_;
  std::vector<int> idle_;
};

}  // namespace

std::unique_ptr<ContentScanner> InWorkerProcesses(std::unique_ptr<ContentScanner> engine,
                                                  int count) {
  const char* setting = std::getenv("KESTRANE_SCAN_PROCESSES");
  if (!engine || count < 2 || (setting && std::strcmp(setting, "off") == 0) || !OnlyThread())
    return engine;
  auto workers = std::make_unique<WorkerProcesses>(std::move(engine));
  if (workers->Start(count)) return workers;
  return workers->Release();
}

}  // namespace engine
