/*
 * Asks a clamd daemon about files and turns its text answers into Results. Settings text is parsed
 * into addresses first; a Client then resolves its address once and connects as needed. Scan runs
 * each file over a session, passing the open descriptor on a local socket and the bytes on a TCP
 * one, and the answer goes through ReadReply, the command number check and ParseScanReply.
 * Sessions that gave a clean or found answer wait in idle_ for the next file. Ping, Version and
 * Stats use a connection of their own through Simple. The mutex mu_ guards idle_, the in-flight
 * count and the resolving.
 */
#include "scanners/clamd/clamd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace clamd {
namespace {

using Clock = std::chrono::steady_clock;

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int> Number(std::string_view s, int lo, int hi) {
  // Nine digits fit an int, so stoi cannot overflow. Signs and blanks are refused with the other
  // non-digits; leading zeros pass, so "0080" gives 80.
  if (!AllDigits(s) || s.size() > 9) return std::nullopt;
  int v = std::stoi(std::string(s));
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

Result Fail(std::string text) {
  return {Answer::kFailure, std::move(text)};
}

std::string Errno(int e) {
  return std::strerror(e);
}

int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 because poll takes a negative timeout as "wait for ever".
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for the socket to become ready; false on timeout (errno ETIMEDOUT).
bool WaitFor(int sock, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is worked out anew on each round, so signals cannot stretch the wait past the
    // deadline.
    pollfd p{sock, events, 0};
    int n = poll(&p, 1, Remaining(deadline));
    // An error or hang-up also ends the wait with true; the caller's next socket call then reports
    // it.
    if (n > 0) return true;
    if (n == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// Sends everything or fails with errno set (ETIMEDOUT after a stall).
// more: more of the same message follows at once (MSG_MORE: TCP sends full
// segments, not the command alone).
bool SendAll(int sock, const void* data, std::size_t size, int timeout_ms, bool more = false) {
  auto* p = static_cast<const char*>(data);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE could end the whole
    // process.
    ssize_t n = send(sock, p, size, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      // Progress restarts the clock: the timeout limits how long the daemon may take nothing, not
      // how long a big file may take.
      deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(sock, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

std::string Seconds(int ms) {
  std::ostringstream s;
  // 5000 gives "5 s" and 1500 gives "1.5 s".
  if (ms % 1000 == 0)
    s << ms / 1000 << " s";
  else
    s << ms / 1000.0 << " s";
  return s.str();
}

// Whether the daemon has said something (or closed) already.
// "7: stream: OK" answers command number 7 of a session: its text without
// the number, or nothing when it answers another command.
std::optional<std::string_view> SessionText(std::string_view reply, unsigned id) {
  // The colon and blank belong to the tag, so id 1 does not match "12: stream: OK". The view
  // returned points into `reply` and lives no longer than it.
  const std::string tag = std::to_string(id) + ": ";
  if (reply.substr(0, tag.size()) != tag) return std::nullopt;
  return reply.substr(tag.size());
}

// Looks without waiting. A hang-up or error counts too, since it is equally a reason to stop
// sending and read.
bool Readable(int sock) {
  pollfd p{sock, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Closes the descriptor on every way out of a scope; -1, a failed connect, is accepted. Scan does
// without it because its sockets can outlive the call.
struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string Address::Text() const {
  if (local) return path;
  // A host with colons is an IPv6 address and gets brackets, as in "[::1]:3310", which is also the
  // form ParseAddress reads.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

std::optional<Address> ParseAddress(std::string_view text, std::string* error) {
  std::string t = Trim(text);
  Address a;
  if (!t.empty() && (t[0] == '/' || t[0] == '.')) {
    // The path needs room for its final NUL, so one that exactly fills sun_path is refused rather
    // than cut.
    if (t.size() >= sizeof(sockaddr_un::sun_path)) {
      *error = "local socket path too long: " + t;
      return std::nullopt;
    }
    a.path = t;
    return a;
  }
  std::string host, port;
  if (!t.empty() && t[0] == '[') {
    auto close = t.find("]:");
    if (close == std::string::npos) {
      *error = "not a local socket path or host:port: " + t;
      return std::nullopt;
    }
    host = t.substr(1, close - 1);
    port = t.substr(close + 2);
  } else {
    auto colon = t.rfind(':');
    // More than one colon without brackets is ambiguous: in "::1:3310" the port cannot be told
    // from the address.
    if (colon == std::string::npos || t.find(':') != colon) {
      *error = "not a local socket path (starting with /) or host:port: " + t;
      return std::nullopt;
    }
    host = t.substr(0, colon);
    port = t.substr(colon + 1);
  }
  if (host.empty() || !Number(port, 1, 65535)) {
    *error = "not a local socket path (starting with /) or host:port: " + t;
    return std::nullopt;
  }
  a.local = false;
  a.host = host;
  // Written back from the number, so "03310" becomes "3310".
  a.port = std::to_string(*Number(port, 1, 65535));
  return a;
}

std::optional<std::vector<Address>> ParseAddresses(std::string_view text, std::string* error) {
  std::vector<Address> list;
  std::string word;
  // Ends the current word, if there is one. Empty words are skipped, so "a:1, b:2" gives two
  // addresses although a comma and a blank stand between them. One bad address fails the whole
  // list.
  auto flush = [&]() -> bool {
    if (word.empty()) return true;
    auto a = ParseAddress(word, error);
    word.clear();
    if (!a) return false;
    list.push_back(*a);
    return true;
  };
  for (char c : text) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t') {
      if (!flush()) return std::nullopt;
    } else {
      word += c;
    }
  }
  // The last word has no separator after it and would be lost without this call.
  if (!flush()) return std::nullopt;
  if (list.empty()) {
    *error = "no daemon named";
    return std::nullopt;
  }
  return list;
}

// Applies each line as it is read: a repeated key takes the last value, and after an error the
// lines before it have already changed `settings`.
bool ParseSettingsFile(std::string_view text, Settings* settings, std::string* error) {
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto hash = line.find('#');
    // A # starts a comment anywhere in the line, so no value can contain one.
    if (hash != std::string::npos) line.erase(hash);
    std::string t = Trim(line);
    if (t.empty()) continue;
    auto eq = t.find('=');
    std::string where = std::string(kSettingsFile) + " line " + std::to_string(number) + ": ";
    if (eq == std::string::npos) {
      *error = where + "expected key = value";
      return false;
    }
    std::string key = Lower(Trim(t.substr(0, eq)));
    std::string value = Trim(t.substr(eq + 1));
    if (key == "clamd") {
      std::string why;
      auto list = ParseAddresses(value, &why);
      if (!list) {
        *error = where + why;
        return false;
      }
      // The first daemon named is also the single address a Client connects to; the full list is
      // kept beside it.
      settings->address = list->front();
      settings->daemons = *list;
    } else if (key == "timeout") {
      auto v = Number(value, 1, 86400);
      if (!v) {
        *error = where + "timeout must be 1..86400 seconds";
        return false;
      }
      // The largest value, 86400 s, makes 86400000 ms, which fits an int.
      settings->reply_timeout_ms = *v * 1000;
    } else if (key == "connections") {
      auto v = Number(value, 1, 64);
      if (!v) {
        *error = where + "connections must be 1..64";
        return false;
      }
      settings->connections = *v;
      settings->connections_given = true;
    } else if (key == "cache") {
      std::string v = Lower(value);
      if (v != "on" && v != "off") {
        *error = where + "cache must be on or off";
        return false;
      }
      settings->cache = v == "on";
    } else {
      *error = where + "unknown setting " + key;
      return false;
    }
  }
  return true;
}

// The environment value goes before the file for the choice of daemon, while the file's other
// settings stay in force. A file that cannot be opened is no error; one that does not parse ends
// the search with its message, before the environment is looked at.
Lookup FindSettings(const char* env_value, const std::string& program_dir) {
  Lookup out;
  std::string dir = program_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::ifstream f(dir + kSettingsFile, std::ios::binary);
  bool file_names_daemon = false;
  if (f) {
    std::stringstream buf;
    buf << f.rdbuf();
    Settings s;
    // An empty local path marks "no daemon named yet". If it is still there after parsing, the
    // file held only other settings.
    s.address.path.clear();
    if (!ParseSettingsFile(buf.str(), &s, &out.error)) return out;
    file_names_daemon = !(s.address.local && s.address.path.empty());
    out.settings = s;
  }
  if (env_value) {
    std::string v = Trim(env_value);
    // Set but empty means the same as "off": the file's settings are returned, but its daemon is
    // not used.
    if (v.empty() || Lower(v) == "off") return out;
    std::string why;
    auto list = ParseAddresses(v, &why);
    if (!list) {
      out.error = "KESTRANE_CLAMD: " + why;
      return out;
    }
    out.settings.address = list->front();
    out.settings.daemons = *list;
    out.use_daemon = true;
    return out;
  }
  out.use_daemon = file_names_daemon;
  return out;
}

// Sorts what has arrived so far. "PONG" without its NUL needs more, or is cut if the peer has
// closed; "PONG" with the NUL is whole. Bytes after the NUL are kExtra, because one command is out
// at a time and a second answer means the two sides are out of step.
ReplyState ExamineReply(std::string_view received, bool closed, std::string* reply,
                        std::size_t longest) {
  auto nul = received.find('\0');
  if (nul == std::string_view::npos) {
    // Checked before the NUL comes as well, so a peer that never ends its answer cannot make the
    // buffer grow without limit.
    if (received.size() > longest) return ReplyState::kTooLong;
    return closed ? ReplyState::kCut : ReplyState::kNeedMore;
  }
  if (nul > longest) return ReplyState::kTooLong;
  if (nul + 1 != received.size()) return ReplyState::kExtra;
  *reply = std::string(received.substr(0, nul));
  return ReplyState::kWhole;
}

Result ParseScanReply(std::string_view reply, std::string_view name) {
  std::string r = Trim(reply);
  if (r == kSizeLimitReply && name != "fd")
    return {Answer::kUnreadable, "larger than the daemon's stream limit"};
  // The answer names what was scanned: "stream: ", "fd[12]: ".
  std::string body;
  bool named = false;
  if (r.rfind("stream: ", 0) == 0 && name != "fd") {
    body = r.substr(8);
    named = true;
  } else if (r.rfind("fd[", 0) == 0 && name != "stream") {
    auto close = r.find("]: ");
    // In "fd[12]: OK" the bracket closes at 5, so the two characters from 3 must be digits and the
    // body starts at 8.
    if (close != std::string::npos && AllDigits(std::string_view(r).substr(3, close - 3))) {
      body = r.substr(close + 3);
      named = true;
    }
  }
  if (!named) return Fail("unexpected answer from the daemon: " + r);
  auto ends = [&](std::string_view tail) {
    // The tail must have something before it, so a bare " FOUND" without a signature name does not
    // count.
    return body.size() > tail.size() &&
           body.compare(body.size() - tail.size(), tail.size(), std::string(tail)) == 0;
  };
  if (body == "OK") return {Answer::kClean, ""};
  if (ends(" FOUND")) {
    std::string name = body.substr(0, body.size() - 6);
    // ExtendedDetectionInfo adds "(md5:size)" or "(sha256:size)".
    if (!name.empty() && name.back() == ')') {
      auto open = name.rfind('(');
      auto colon = name.rfind(':');
      // For "Eicar(44d8:68)" the bracket is at 5 and the colon at 10; "68" is all digits, so the
      // name becomes "Eicar". A name that ends in other brackets keeps them.
      if (open != std::string::npos && colon != std::string::npos && colon > open &&
          AllDigits(std::string_view(name).substr(colon + 1, name.size() - colon - 2)))
        name.erase(open);
    }
    name = Trim(name);
    // A signature name is one word. Anything else means the answer was not understood, and it is
    // reported as a failure, not as a find.
    if (name.empty() || name.find(' ') != std::string::npos)
      return Fail("unexpected answer from the daemon: " + r);
    return {Answer::kFound, name};
  }
  // The daemon answered but could not scan this file. That is kUnreadable rather than kFailure, so
  // Scan does not send it again.
  if (ends(" ERROR")) return {Answer::kUnreadable, Trim(body.substr(0, body.size() - 6))};
  return Fail("unexpected answer from the daemon: " + r);
}

// One connection's worth of the in-flight limit.
class Client::Slot {
 public:
  explicit Slot(Client& c) : c_(c) {
    std::unique_lock lock(c_.mu_);
    // Blocks until fewer than `connections` are in use. The limit must be at least 1 or this would
    // never return, which the Client constructor sees to.
    c_.cv_.wait(lock, [&] { return c_.in_flight_ < c_.settings_.connections; });
    ++c_.in_flight_;
  }
  ~Slot() {
    {
      std::lock_guard lock(c_.mu_);
      --c_.in_flight_;
    }
    // One slot came free, so one waiter is enough. It is woken after the lock is released and need
    // not wait for it.
    c_.cv_.notify_one();
  }

 private:
  Client& c_;
};

Client::Client(Settings settings) : settings_(std::move(settings)) {
  if (settings_.connections < 1) settings_.connections = 1;
}

Client::~Client() {
  // Closes only the sessions at rest. One in use belongs to its Scan call, so all calls must have
  // returned before the Client goes.
  for (const Session& s : idle_) close(s.sock);
}

bool Client::Resolve(std::string* error) {
  // Held through the host lookup, so threads that start together wait for one result. After
  // success the address lists no longer change, which is why Connect reads them without the lock.
  // A failed lookup is not remembered, and the next call tries again.
  std::lock_guard lock(mu_);
  if (resolved_) return true;
  if (settings_.address.local) {
    sockaddr_storage ss{};
    auto* un = reinterpret_cast<sockaddr_un*>(&ss);
    un->sun_family = AF_UNIX;
    // The structure is zeroed and one byte is left over, so the path stays NUL-terminated.
    std::strncpy(un->sun_path, settings_.address.path.c_str(), sizeof un->sun_path - 1);
    addrs_.push_back(ss);
    addr_lens_.push_back(sizeof(sockaddr_un));
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc =
        getaddrinfo(settings_.address.host.c_str(), settings_.address.port.c_str(), &hints, &list);
    if (rc != 0) {
      *error = settings_.address.host + ": cannot find the host: " + gai_strerror(rc);
      return false;
    }
    for (auto* ai = list; ai; ai = ai->ai_next) {
      sockaddr_storage ss{};
      std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
      addrs_.push_back(ss);
      addr_lens_.push_back(ai->ai_addrlen);
    }
    freeaddrinfo(list);
  }
  resolved_ = true;
  return true;
}

// Tries the addresses in order and returns the first connected socket, which the caller must
// close. If none works, the message tells of the last one tried.
int Client::Connect(std::string* error) {
  if (!Resolve(error)) return -1;
  std::string last = "cannot connect: no address";
  for (std::size_t i = 0; i < addrs_.size(); ++i) {
    int family = addrs_[i].ss_family;
    int sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) {
      last = "cannot connect: " + Errno(errno);
      continue;
    }
    // A session sends a file's end while the answer to the last file may
    // still be unacknowledged: without this the end waits out the peer's
    // delayed acknowledgement, some 40 ms per file.
    if (family != AF_UNIX) {
      int one = 1;
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // Each address gets the full time: a host with three silent addresses can take three times
    // connect_timeout_ms.
    auto deadline = Clock::now() + std::chrono::milliseconds(settings_.connect_timeout_ms);
    auto* sa = reinterpret_cast<const sockaddr*>(&addrs_[i]);
    for (;;) {
      if (connect(sock, sa, addr_lens_[i]) == 0) return sock;
      if (errno == EINTR) continue;
      if (errno == EINPROGRESS) {
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (!WaitFor(sock, POLLOUT, deadline)) {
          last = errno == ETIMEDOUT
                     ? "no connection within " + Seconds(settings_.connect_timeout_ms)
                     : "cannot connect: " + Errno(errno);
          break;
        }
        // Writable only says that the attempt is over; SO_ERROR tells whether it succeeded.
        getsockopt(sock, SOL_SOCKET, SO_ERROR, &soerr, &len);
        if (soerr == 0) return sock;
        last = "cannot connect: " + Errno(soerr);
        break;
      }
      // A local socket with a full queue: try again until the deadline.
      if (errno == EAGAIN && family == AF_UNIX && Remaining(deadline) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      last = errno == EAGAIN ? "no connection within " + Seconds(settings_.connect_timeout_ms)
                             : "cannot connect: " + Errno(errno);
      break;
    }
    close(sock);
  }
  *error = settings_.address.Text() + ": " + last;
  return -1;
}

// Reads one answer up to its NUL; kClean here only means "a whole answer
// came", its text still has to be parsed.
Result Client::ReadReply(int sock, int timeout_ms, std::size_t longest) {
  // One deadline for the whole answer. Unlike in SendAll, bytes trickling in do not extend it.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string received, reply;
  char buf[512];
  for (;;) {
    // The wait is in poll, not in recv: the daemon taking what was sent
    // wakes a reader asleep in recv for nothing, a context switch more
    // per file.
    if (!WaitFor(sock, POLLIN, deadline)) {
      if (errno == ETIMEDOUT)
        return Fail(settings_.address.Text() + ": no answer within " + Seconds(timeout_ms));
      return Fail(settings_.address.Text() + ": connection lost: " + Errno(errno));
    }
    ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) received.append(buf, static_cast<std::size_t>(n));
    if (n >= 0) {
      // A read of 0 bytes means the peer closed, which turns an unfinished answer from kNeedMore
      // into kCut.
      switch (ExamineReply(received, n == 0, &reply, longest)) {
        case ReplyState::kWhole:
          return {Answer::kClean, reply};
        case ReplyState::kNeedMore:
          continue;
        case ReplyState::kCut:
          if (received.empty())
            return Fail(settings_.address.Text() + ": closed the connection without an answer");
          return Fail(settings_.address.Text() + ": answer cut short: " + received);
        case ReplyState::kTooLong:
          return Fail(settings_.address.Text() + ": answer from the daemon too long");
        case ReplyState::kExtra:
          return Fail(settings_.address.Text() +
                      ": more than one answer: " + received.substr(0, received.find('\0')));
      }
    }
    // Poll can report a socket ready and recv still find nothing; that is a reason to wait again,
    // not an error.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Fail(settings_.address.Text() + ": connection lost: " + Errno(errno));
  }
}

Result Client::SendFailed(int sock, int sendErrno, unsigned id) {
  // After a stall the connection is still up but the daemon is not reading, so waiting for an
  // explanation would only add to the delay.
  if (sendErrno == ETIMEDOUT)
    return Fail(settings_.address.Text() + ": took nothing for " +
                Seconds(settings_.send_timeout_ms));
  // The daemon may have said why it stopped taking anything.
  return EarlyReply(sock, "before the file was passed", sendErrno, id);
}

Result Client::EarlyReply(int sock, const char* when, int sendErrno, unsigned id) {
  // The answer should be there already or arrive at once, so one second is allowed instead of the
  // full reply timeout.
  Result r = ReadReply(sock, 1000);
  if (r.answer == Answer::kClean && SessionText(r.text, id) == kSizeLimitReply)
    return ParseScanReply(kSizeLimitReply);
  // If sending failed and no explanation came, the send error is the real cause. With sendErrno 0
  // nothing had failed before, and the reading error is returned instead.
  if (r.answer != Answer::kClean && sendErrno != 0)
    return Fail(settings_.address.Text() + ": connection lost: " + Errno(sendErrno));
  if (r.answer != Answer::kClean) return r;
  return Fail(settings_.address.Text() + ": answered " + when + ": " + r.text);
}

Result Client::Stats() {
  // The statistics run over many lines, so this allows up to 64 KiB, but waits only a second for
  // them.
  return Simple("zSTATS", "", 1 << 16, 1000);
}

int Client::MaxThreads() {
  Result r = Stats();
  if (r.answer != Answer::kClean) return 0;
  // "THREADS: live 1  idle 0 max 10 idle-timeout 30"
  auto at = r.text.find("THREADS:");
  if (at == std::string::npos) return 0;
  auto max = r.text.find(" max ", at);
  auto eol = r.text.find('\n', at);
  // " max " must stand on the THREADS line itself; one found after the line's end belongs to
  // something else.
  if (max == std::string::npos || (eol != std::string::npos && max > eol)) return 0;
  // " max " is five characters long, so in the line above the digits start right behind it and
  // stop at the next blank, giving 10. A missing number or one outside 1..256 gives 0.
  std::size_t end = max + 5;
  while (end < r.text.size() && r.text[end] >= '0' && r.text[end] <= '9') ++end;
  auto n = Number(std::string_view(r.text).substr(max + 5, end - max - 5), 1, 256);
  return n ? *n : 0;
}

Result Client::Simple(const char* command, std::string_view expect, std::size_t longest,
                      int wait_ms) {
  Slot slot(*this);
  std::string error;
  Socket s(Connect(&error));
  if (s.fd < 0) return Fail(error);
  // The extra byte is the NUL that ends a command starting with z.
  if (!SendAll(s.fd, command, std::strlen(command) + 1, settings_.send_timeout_ms))
    return Fail(settings_.address.Text() + ": cannot send: " + Errno(errno));
  Result r = ReadReply(
      s.fd, wait_ms > 0 ? wait_ms : settings_.connect_timeout_ms + settings_.send_timeout_ms,
      longest);
  if (r.answer != Answer::kClean) return r;
  // An empty `expect` accepts any text except an empty one, which is refused below.
  if (!expect.empty() && r.text != expect)
    return Fail("unexpected answer from the daemon: " + r.text);
  if (r.text.empty()) return Fail("empty answer from the daemon");
  return r;
}

Result Client::Ping() {
  return Simple("zPING", "PONG");
}

Result Client::Version() {
  return Simple("zVERSION", "");
}

Result Client::Scan(int fd) {
  // Held until the file is done, a second try included, so a retry does not go over the connection
  // limit.
  Slot slot(*this);
  // The daemon shares the open file and moves its position; put it back.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  Result r;
  bool fresh = false;  // once a kept session failed: a new one only
  for (;;) {
    Session s;
    bool reused = false;
    {
      std::lock_guard lock(mu_);
      if (!fresh && !idle_.empty()) {
        // Taken out of the list under the lock, so no two threads can write to the same session.
        s = idle_.back();
        idle_.pop_back();
        reused = true;
      }
    }
    // A kept session is used without asking first whether the daemon has
    // closed it since: that costs a call per file. A closed one fails at
    // once, and anything stale on it fails the command number check; either
    // way the file goes once more on a new session below.
    if (!reused) {
      std::string error;
      s.sock = Connect(&error);
      if (s.sock < 0) {
        r = Fail(error);
        break;
      }
      static const char kSession[] = "zIDSESSION";
      if (!SendAll(s.sock, kSession, sizeof kSession, settings_.send_timeout_ms)) {
        r = Fail(settings_.address.Text() + ": cannot send: " + Errno(errno));
        close(s.sock);
        break;
      }
    }
    // Commands in a session are numbered from 1. The count goes up before the command is sent and
    // is kept with the session, so its third file expects an answer starting "3: ".
    r = settings_.address.local ? ScanByDescriptor(s.sock, fd, ++s.sent)
                                : ScanByStream(s.sock, fd, ++s.sent);
    // Only a session that gave a whole answer about the file is kept; after
    // anything else what it would say next is unknown.
    if (r.answer == Answer::kClean || r.answer == Answer::kFound) {
      std::lock_guard lock(mu_);
      idle_.push_back(s);
      break;
    }
    close(s.sock);
    // The daemon may close a kept session just as it is used again: the
    // file goes once more on a new one, and that one's answer counts.
    if (!reused || r.answer != Answer::kFailure) break;
    fresh = true;
  }
  if (at >= 0) lseek(fd, at, SEEK_SET);
  return r;
}

Result Client::ScanByDescriptor(int sock, int fd, unsigned id) {
  // The command and the descriptor (which travels with one byte of data)
  // go as two messages in one call: the daemon takes a descriptor only in
  // a message after the command that asks for it.
  static char kCommand[] = "zFILDES";
  char byte = 0;
  iovec iov[2] = {{kCommand, sizeof kCommand}, {&byte, 1}};
  // The buffer is used as a cmsghdr, so it needs that type's alignment, which a plain char array
  // does not promise.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  mmsghdr msgs[2] = {};
  for (int i = 0; i < 2; ++i) {
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  msghdr& msg = msgs[1].msg_hdr;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  auto deadline = Clock::now() + std::chrono::milliseconds(settings_.send_timeout_ms);
  bool commandSent = false;
  for (;;) {
    int n = sendmmsg(sock, msgs, 2, MSG_NOSIGNAL);
    // The rest of a half-sent command cannot be made up in this scheme, so the session is given
    // up.
    if (n >= 1 && msgs[0].msg_len != sizeof kCommand)
      return Fail(settings_.address.Text() + ": cannot send: part of a command taken");
    if (n == 2 && msgs[1].msg_len == 1) break;
    if (n == 1) {
      commandSent = true;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    // If the wait fails, its errno is still set when SendFailed gets it, so a stall is reported as
    // one.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(sock, POLLOUT, deadline))
      continue;
    return SendFailed(sock, errno, id);
  }
  // Only the command went (a full socket, or a descriptor refused): the
  // descriptor alone, and why it could not go.
  while (commandSent) {
    ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(sock, POLLOUT, deadline))
      continue;
    // The kernel refused the descriptor itself: the fault lies with the file and not the daemon,
    // and a new session would not help.
    if (n < 0 && errno == EBADF) return {Answer::kUnreadable, "not an open file"};
    return SendFailed(sock, errno, id);
  }
  return SessionReply(sock, id, "fd");
}

Result Client::SessionReply(int sock, unsigned id, std::string_view name) {
  Result r = ReadReply(sock, settings_.reply_timeout_ms);
  if (r.answer != Answer::kClean) return r;
  std::optional<std::string_view> text = SessionText(r.text, id);
  // A leftover answer to an earlier command has another number and ends here as kFailure, so it is
  // never taken as this file's verdict and a reused session gets its second try.
  if (!text) return Fail("unexpected answer from the daemon: " + r.text);
  return ParseScanReply(*text, name);
}

Result Client::ScanByStream(int sock, int fd, unsigned id) {
  static const char kCommand[] = "zINSTREAM";
  if (!SendAll(sock, kCommand, sizeof kCommand, settings_.send_timeout_ms, true))
    return Fail(settings_.address.Text() + ": cannot send: " + Errno(errno));
  // Chunks: a 4-byte big-endian length, then the bytes; length 0 ends.
  constexpr std::size_t kChunk = 64 * 1024;
  // Four bytes are kept free in front of the data, so length and contents go out in one send.
  std::vector<char> buf(4 + kChunk);
  off_t offset = 0;
  for (;;) {
    // Reads by its own offset, so a second try starts again from the first byte wherever the
    // descriptor stands.
    ssize_t n = pread(fd, buf.data() + 4, kChunk, offset);
    if (n < 0 && errno == EINTR) continue;
    // The daemon is left waiting for the next chunk. Scan closes the session on this answer, so no
    // later command can be taken for file data.
    if (n < 0) return {Answer::kUnreadable, Errno(errno)};
    // A full chunk of 65536 bytes is announced as 00 01 00 00. At the end of the file n is 0, and
    // the same code sends the closing zero length, this time without MSG_MORE so that it leaves at
    // once.
    std::uint32_t len = htonl(static_cast<std::uint32_t>(n));
    std::memcpy(buf.data(), &len, 4);
    // An answer before the end of the file is about something else than the
    // whole file, unless it is the size limit's.
    if (Readable(sock)) return EarlyReply(sock, "before the whole file was sent", 0, id);
    if (!SendAll(sock, buf.data(), 4 + static_cast<std::size_t>(n), settings_.send_timeout_ms,
                 n > 0)) {
      // Saved first, because building the message could change errno.
      int e = errno;
      if (e == ETIMEDOUT)
        return Fail(settings_.address.Text() + ": took nothing for " +
                    Seconds(settings_.send_timeout_ms));
      // The daemon stops reading when the stream is over its limit, and says so.
      return EarlyReply(sock, "before the whole file was sent", e, id);
    }
    if (n == 0) break;
    offset += n;
  }
  return SessionReply(sock, id, "stream");
}

}  // namespace clamd
