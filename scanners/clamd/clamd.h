// Client for a running ClamAV daemon (clamd): where it is, how to ask it about
// one open file, and how to read its answer. Safe to use from several threads;
// at most Settings::connections scans at once. On a local socket each scan
// passes the file, and over TCP streams its contents, on a session connection
// kept for the next one: no connect and accept per file, and no connection
// per file left waiting out its close on a scan server.
// A session carries one command at a time: each caller waits for its own
// file anyway, and several callers sharing a session (one reading answers
// for all) cost a thread hand-off per answer, which measured slower than
// one session per caller.
#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clamd {

// A local socket path (starts with '/' or '.') or host:port ("[v6addr]:port").
struct Address {
  bool local = true;
  std::string path;
  std::string host;
  std::string port;
  std::string Text() const;
};

std::optional<Address> ParseAddress(std::string_view text, std::string* error);
// Several addresses separated by commas, semicolons or blanks.
std::optional<std::vector<Address>> ParseAddresses(std::string_view text, std::string* error);

struct Settings {
  Address address;
  // Every daemon named, `address` first: files are spread over them.
  std::vector<Address> daemons;
  int connect_timeout_ms = 5000;
  // Longest stall while sending a file's contents.
  int send_timeout_ms = 30000;
  // Longest wait for one file's answer: above the daemon's default scan time
  // limit of two minutes, so its own limit answers first.
  int reply_timeout_ms = 130000;
  int connections = 4;
  bool connections_given = false;  // else each daemon's own thread count
  // The clean cache of the embedded engine (the file's `cache = off`).
  bool cache = true;
};

// The settings file in the program directory.
inline constexpr const char* kSettingsFile = "clamd.cfg";

// Lines "key = value", '#' starts a comment. Keys: clamd (the address),
// timeout (seconds for one file's answer), connections (files in flight),
// cache (on or off: the embedded engine's clean cache).
bool ParseSettingsFile(std::string_view text, Settings* settings, std::string* error);

struct Lookup {
  bool use_daemon = false;  // false: the embedded engine
  Settings settings;
  std::string error;  // set: the settings are wrong, the run cannot go on
};

// KESTRANE_CLAMD (env_value, may be null) names the daemon, "off" or empty
// means the embedded engine; unset, the settings file in program_dir decides.
// The file's timeout and connections apply either way.
Lookup FindSettings(const char* env_value, const std::string& program_dir);

// What the daemon said of one file; the engine makes its verdict of it.
enum class Answer { kClean, kFound, kUnreadable, kFailure };

// kFound: text is the signature name. kUnreadable: why the file was not
// scanned. kFailure: what went wrong with the daemon; the file's state is
// unknown and the run cannot trust further answers.
struct Result {
  Answer answer = Answer::kFailure;
  std::string text;
};

// One answer of the daemon to a scan command, without its terminator.
// name: what the answer must be about ("stream" for a streamed file, "fd"
// for a passed descriptor); empty: either.
Result ParseScanReply(std::string_view reply, std::string_view name = "");

// What the bytes read so far on a connection amount to. Only a whole answer
// counts: one ended by its NUL with nothing after it.
enum class ReplyState {
  kNeedMore,  // no NUL yet: read on
  kWhole,     // *reply holds the answer without its NUL
  kCut,       // the daemon closed the connection before the NUL
  kTooLong,   // longer than any answer
  kExtra,     // bytes after the NUL: more than one answer
};
// longest: the longest answer taken.
ReplyState ExamineReply(std::string_view received, bool closed, std::string* reply,
                        std::size_t longest = 4096);
// The daemon's answer that a stream is over its StreamMaxLength; it may come
// before the whole file was sent.
inline constexpr std::string_view kSizeLimitReply = "INSTREAM size limit exceeded. ERROR";

class Client {
 public:
  explicit Client(Settings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Scans the contents of an open file from its start (the descriptor's
  // offset is left alone). Local socket: the descriptor itself is passed;
  // TCP: the contents are streamed.
  Result Scan(int fd);
  // kClean when the daemon answers PONG.
  Result Ping();
  // kClean with the daemon's version text ("ClamAV 1.4.6/27000/...").
  Result Version();
  // The daemon's most scanning threads (its MaxThreads), or 0 when it does
  // not say within a second.
  int MaxThreads();
  // kClean with the daemon's STATS text (its threads, its queue).
  Result Stats();

  const Settings& settings() const { return settings_; }

 private:
  class Slot;
  int Connect(std::string* error);
  bool Resolve(std::string* error);
  // wait_ms: longest wait for the answer (0: the connect and send timeouts).
  Result Simple(const char* command, std::string_view expect, std::size_t longest = 4096,
                int wait_ms = 0);
  // On a session: `id` numbers the command within it (from 1).
  Result ScanByDescriptor(int sock, int fd, unsigned id);
  Result ScanByStream(int sock, int fd, unsigned id);
  // The answer to command `id` of the session, about `name` ("fd", "stream").
  Result SessionReply(int sock, unsigned id, std::string_view name);
  Result ReadReply(int sock, int timeout_ms, std::size_t longest = 4096);
  // The answer that came before the whole file was sent: only the size
  // limit's counts (not checked); any other is the daemon's fault.
  // sendErrno: why sending failed, when it did.
  Result EarlyReply(int sock, const char* when, int sendErrno, unsigned id);
  // Passing a descriptor failed with sendErrno: a stall, or what the
  // daemon said before it stopped taking anything.
  Result SendFailed(int sock, int sendErrno, unsigned id);

  Settings settings_;
  std::mutex mu_;
  std::condition_variable cv_;
  int in_flight_ = 0;
  bool resolved_ = false;
  std::vector<sockaddr_storage> addrs_;
  std::vector<socklen_t> addr_lens_;
  // Sessions waiting for their next file: the socket and the commands sent.
  struct Session {
    int sock = -1;
    unsigned sent = 0;
  };
  std::vector<Session> idle_;
};

}  // namespace clamd
