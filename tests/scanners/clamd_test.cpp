// The ClamAV daemon client: settings, reply reading, and scans through a
// real clamd started by the test (one daemon per test process).
#include "scanners/clamd/clamd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/engine/daemon_engine.h"
#include "tests/support/clamd_daemon.h"

namespace {

using clamd::Answer;

const char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
// Known to the test database by its MD5 and size only.
const char kHashed[] = "Kestrane hash test file: a plain file known by its MD5 only.\n";
const char kHashedMd5[] = "c5be2cadb947af88af69652e62e4b192";

std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The test database: EICAR anywhere in a file, and one file by hash.
void WriteDatabase(const plat::TempDir& tmp) {
  mkdir((tmp / "db").c_str(), 0700);
  tmp.Write("db/kestrane.ndb", "Kestrane.Test.Eicar:0:*:" + Hex(kEicar) + "\n");
  tmp.Write("db/kestrane.hdb", std::string(kHashedMd5) + ":" + std::to_string(sizeof kHashed - 1) +
                                   ":Kestrane.Test.Hash\n");
}

clamd::Settings LocalSettings(const std::string& path) {
  clamd::Settings s;
  s.address.path = path;
  return s;
}

clamd::Settings TcpSettings(int port) {
  clamd::Settings s;
  s.address.local = false;
  s.address.host = "127.0.0.1";
  s.address.port = std::to_string(port);
  return s;
}

const char* Name(Answer v) {
  switch (v) {
    case Answer::kClean:
      return "clean";
    case Answer::kFound:
      return "found";
    case Answer::kUnreadable:
      return "unreadable";
    case Answer::kFailure:
      return "failure";
  }
  return "?";
}

TEST(ClamdSettings, Addresses) {
  struct Case {
    const char* text;
    bool ok;
    bool local;
    const char* where;  // path or host
    const char* port;
  } cases[] = {
      {"/run/clamav/clamd.ctl", true, true, "/run/clamav/clamd.ctl", ""},
      {"  ./clamd.sock ", true, true, "./clamd.sock", ""},
      {"127.0.0.1:3310", true, false, "127.0.0.1", "3310"},
      {"scanhost.example:03310", true, false, "scanhost.example", "3310"},
      {"[::1]:3310", true, false, "::1", "3310"},
      {"scanhost", false, false, "", ""},
      {"scanhost:", false, false, "", ""},
      {":3310", false, false, "", ""},
      {"host:0", false, false, "", ""},
      {"host:65536", false, false, "", ""},
      {"host:33x", false, false, "", ""},
      {"::1:3310", false, false, "", ""},
      {"", false, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto a = clamd::ParseAddress(c.text, &error);
    ASSERT_EQ(a.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error, "");
      continue;
    }
    EXPECT_EQ(a->local, c.local);
    EXPECT_EQ(c.local ? a->path : a->host, c.where);
    EXPECT_EQ(a->port, c.port);
  }
}

TEST(ClamdSettings, SeveralDaemons) {
  struct Case {
    const char* text;
    const char* expect;  // the addresses joined by '|', or the error
  } cases[] = {
      {"/run/a.ctl, 10.0.0.2:3310;[::1]:3310  scan3:3310",
       "/run/a.ctl|10.0.0.2:3310|[::1]:3310|scan3:3310"},
      {" 127.0.0.1:3310 ", "127.0.0.1:3310"},
      {"a:1,,b:2", "a:1|b:2"},
      {"a:1, nowhere", "not a local socket path (starting with /) or host:port: nowhere"},
      {" , ", "no daemon named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error, got;
    auto list = clamd::ParseAddresses(c.text, &error);
    if (list)
      for (const auto& a : *list) got += (got.empty() ? "" : "|") + a.Text();
    EXPECT_EQ(list ? got : error, c.expect);
  }
  plat::TempDir dir;
  dir.Write("clamd.cfg", "clamd = /run/a.ctl, b:3310\n");
  auto l = clamd::FindSettings(nullptr, dir.path());
  ASSERT_TRUE(l.use_daemon) << l.error;
  ASSERT_EQ(l.settings.daemons.size(), 2u);
  EXPECT_EQ(l.settings.address.Text(), "/run/a.ctl");
  EXPECT_FALSE(l.settings.connections_given);
  l = clamd::FindSettings("c:1;d:2", dir.path());
  ASSERT_EQ(l.settings.daemons.size(), 2u);
  EXPECT_EQ(l.settings.daemons[1].Text(), "d:2");
}

TEST(ClamdSettings, EnvironmentThenFile) {
  plat::TempDir dir;
  // No file, no variable: the embedded engine.
  auto l = clamd::FindSettings(nullptr, dir.path());
  EXPECT_FALSE(l.use_daemon);
  EXPECT_EQ(l.error, "");

  dir.Write("clamd.cfg",
            "# the site's daemon\n"
            "Clamd = scanhost:3310   # shared\n"
            "timeout = 20\n"
            "\n"
            "connections=6\n");
  l = clamd::FindSettings(nullptr, dir.path() + "/");
  ASSERT_TRUE(l.use_daemon) << l.error;
  EXPECT_EQ(l.settings.address.Text(), "scanhost:3310");
  EXPECT_EQ(l.settings.reply_timeout_ms, 20000);
  EXPECT_EQ(l.settings.connections, 6);

  // The variable names the daemon; the file's other settings still apply.
  l = clamd::FindSettings("/run/clamav/clamd.ctl", dir.path());
  ASSERT_TRUE(l.use_daemon) << l.error;
  EXPECT_TRUE(l.settings.address.local);
  EXPECT_EQ(l.settings.address.Text(), "/run/clamav/clamd.ctl");
  EXPECT_EQ(l.settings.connections, 6);

  // "off" or empty: the embedded engine even with the file.
  EXPECT_FALSE(clamd::FindSettings("off", dir.path()).use_daemon);
  EXPECT_FALSE(clamd::FindSettings("", dir.path()).use_daemon);

  // A wrong variable or file stops the run with the reason.
  l = clamd::FindSettings("scanhost", dir.path());
  EXPECT_FALSE(l.use_daemon);
  EXPECT_NE(l.error.find("KESTRANE_CLAMD"), std::string::npos) << l.error;

  dir.Write("clamd.cfg", "clamd = /run/clamd.ctl\nthreads = 4\n");
  l = clamd::FindSettings(nullptr, dir.path());
  EXPECT_FALSE(l.use_daemon);
  EXPECT_EQ(l.error, "clamd.cfg line 2: unknown setting threads");

  dir.Write("clamd.cfg", "cache = maybe\n");
  EXPECT_EQ(clamd::FindSettings(nullptr, dir.path()).error,
            "clamd.cfg line 1: cache must be on or off");
  dir.Write("clamd.cfg", "cache = OFF\n");
  EXPECT_FALSE(clamd::FindSettings(nullptr, dir.path()).settings.cache);

  dir.Write("clamd.cfg", "timeout = 0\n");
  EXPECT_EQ(clamd::FindSettings(nullptr, dir.path()).error,
            "clamd.cfg line 1: timeout must be 1..86400 seconds");

  // Only tuning, no daemon named: the embedded engine.
  dir.Write("clamd.cfg", "timeout = 30\n");
  l = clamd::FindSettings(nullptr, dir.path());
  EXPECT_FALSE(l.use_daemon);
  EXPECT_EQ(l.error, "");
}

TEST(ClamdReply, Parsing) {
  struct Case {
    const char* reply;
    Answer answer;
    const char* text;
  } cases[] = {
      {"stream: OK", Answer::kClean, ""},
      {"fd[12]: OK", Answer::kClean, ""},
      {"stream: Eicar-Signature FOUND", Answer::kFound, "Eicar-Signature"},
      {"fd[7]: Kestrane.Test.Eicar.UNOFFICIAL FOUND", Answer::kFound,
       "Kestrane.Test.Eicar.UNOFFICIAL"},
      // ExtendedDetectionInfo adds the hash and size of the match.
      {"stream: Win.Test.EICAR_HDB-1(44d88612fea8a8f36de82e1278abb02f:68) FOUND", Answer::kFound,
       "Win.Test.EICAR_HDB-1"},
      {"fd[12]: Not a regular file ERROR", Answer::kUnreadable, "Not a regular file"},
      {"stream: Can't allocate memory ERROR", Answer::kUnreadable, "Can't allocate memory"},
      {"INSTREAM size limit exceeded. ERROR", Answer::kUnreadable,
       "larger than the daemon's stream limit"},
      // Answers about the command, not the file, or nothing to go on.
      {"No file descriptor received. ERROR", Answer::kFailure,
       "unexpected answer from the daemon: No file descriptor received. ERROR"},
      {"UNKNOWN COMMAND", Answer::kFailure, "unexpected answer from the daemon: UNKNOWN COMMAND"},
      {"stream: FOUND", Answer::kFailure, "unexpected answer from the daemon: stream: FOUND"},
      {"stream: two words FOUND", Answer::kFailure,
       "unexpected answer from the daemon: stream: two words FOUND"},
      {"stream: ", Answer::kFailure, "unexpected answer from the daemon: stream:"},
      {"fd[x]: OK", Answer::kFailure, "unexpected answer from the daemon: fd[x]: OK"},
      {"OK", Answer::kFailure, "unexpected answer from the daemon: OK"},
      {"", Answer::kFailure, "unexpected answer from the daemon: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto r = clamd::ParseScanReply(c.reply);
    EXPECT_STREQ(Name(r.answer), Name(c.answer));
    EXPECT_EQ(r.text, c.text);
  }
}

// Stand-ins for a daemon that misbehaves: on a local socket, or on TCP
// (127.0.0.1, a port of the system's choosing) for the streaming side.
class FakeDaemon {
 public:
  enum Mode { kNeverAccept, kCloseAtOnce, kSilent, kGarbage, kNeverRead };
  FakeDaemon(const std::string& path, bool tcp, Mode mode) : mode_(mode) {
    fd_ = socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mode == kNeverRead) {
      int small = 4096;
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_un un{};
    sockaddr_in in{};
    if (tcp) {
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
      socklen_t len = sizeof in;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &len);
      settings_ = TcpSettings(ntohs(in.sin_port));
    } else {
      un.sun_family = AF_UNIX;
      std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
      settings_ = LocalSettings(path);
    }
    EXPECT_EQ(listen(fd_, mode == kNeverAccept ? 0 : 8), 0);
    settings_.connect_timeout_ms = settings_.send_timeout_ms = settings_.reply_timeout_ms = 200;
    // Where the stand-in reads, a loaded machine may starve its reader for a
    // moment: only the one that never reads is to hit the send limit.
    if (mode != kNeverRead) settings_.send_timeout_ms = 2000;
    if (mode == kNeverAccept) {
      // Fill the queue so the next connect finds no room.
      for (;;) {
        int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connect(c, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
          close(c);
          break;
        }
        held_.push_back(c);
      }
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDaemon() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (int c : held_) shutdown(c, SHUT_RDWR);
    for (auto& r : readers_) r.join();
    for (int c : held_) close(c);
    close(fd_);
  }
  const clamd::Settings& settings() const { return settings_; }

 private:
  void Serve() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (mode_ == kCloseAtOnce) {
        close(c);
        continue;
      }
      if (mode_ == kGarbage) {
        char buf[64];
        if (recv(c, buf, sizeof buf, 0) > 0) send(c, "HELLO\0", 6, MSG_NOSIGNAL);
        close(c);
        continue;
      }
      if (mode_ == kSilent) {
        // Takes everything, answers nothing.
        readers_.emplace_back([c] {
          char buf[65536];
          while (recv(c, buf, sizeof buf, 0) > 0) {
          }
        });
      }
      held_.push_back(c);
    }
  }

  Mode mode_;
  int fd_ = -1;
  clamd::Settings settings_;
  std::thread thread_;
  std::vector<std::thread> readers_;
  std::vector<int> held_;
};

TEST(ClamdClient, DaemonMisbehavingIsAFailureNeverAHang) {
  plat::TempDir tmp;
  tmp.Write("file", std::string(8 << 20, 'x'));
  int file = open((tmp / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  struct Case {
    FakeDaemon::Mode mode;
    bool tcp;
    const char* expect;  // part of the failure text, or either of "a|b"
  } cases[] = {
      {FakeDaemon::kNeverAccept, false, "no connection within 0.2 s"},
      {FakeDaemon::kCloseAtOnce, false, "closed the connection without an answer|connection lost"},
      {FakeDaemon::kCloseAtOnce, true, "closed the connection without an answer|connection lost"},
      {FakeDaemon::kSilent, false, "no answer within"},
      {FakeDaemon::kSilent, true, "no answer within"},
      // answered to the command, before or after the file went
      {FakeDaemon::kGarbage, false,
       "unexpected answer from the daemon: HELLO|answered before the file was passed: HELLO"},
      {FakeDaemon::kGarbage, true,
       "unexpected answer from the daemon: HELLO|answered before the whole file was sent: HELLO"},
      {FakeDaemon::kNeverRead, true, "took nothing for 0.2 s"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = tmp / ("fake" + std::to_string(n++));
    SCOPED_TRACE(path + (c.tcp ? " tcp" : " local"));
    FakeDaemon fake(path, c.tcp, c.mode);
    clamd::Client client(fake.settings());
    auto matches = [&](const std::string& text) {
      std::string e = c.expect;
      auto bar = e.find('|');
      if (bar == std::string::npos) return text.find(e) != std::string::npos;
      return text.find(e.substr(0, bar)) != std::string::npos ||
             text.find(e.substr(bar + 1)) != std::string::npos;
    };
    auto r = client.Scan(file);
    EXPECT_STREQ(Name(r.answer), "failure");
    EXPECT_TRUE(matches(r.text)) << r.text;
    if (c.mode != FakeDaemon::kGarbage) {
      EXPECT_NE(r.text.find(fake.settings().address.Text()), std::string::npos) << r.text;
    }
    if (c.mode == FakeDaemon::kSilent || c.mode == FakeDaemon::kGarbage) {
      r = client.Ping();
      EXPECT_STREQ(Name(r.answer), "failure");
      EXPECT_TRUE(matches(r.text)) << r.text;
    }
  }
  // Nobody there at all.
  clamd::Client none(LocalSettings(tmp / "nobody"));
  auto r = none.Scan(file);
  EXPECT_STREQ(Name(r.answer), "failure");
  EXPECT_EQ(r.text.find((tmp / "nobody") + ": cannot connect: "), 0u) << r.text;
  close(file);
}

// A listening socket for a stand-in daemon: on TCP at 127.0.0.1, a port of
// the system's choosing, else at `path`; `settings` reach it.
int Listen(bool tcp, const std::string& path, clamd::Settings& settings) {
  int fd = socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (tcp) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    socklen_t len = sizeof in;
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    settings = TcpSettings(ntohs(in.sin_port));
  } else {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    chmod(path.c_str(), 0666);
    settings = LocalSettings(path);
  }
  EXPECT_EQ(listen(fd, 8), 0);
  return fd;
}

// A daemon that answers scans by a script: when it answers (before or after
// the whole file came) and what (a whole answer, one cut short, another
// file's, two at once). On TCP it takes streams, on a local socket passed
// descriptors; VERSION is answered so SCAN can use it.
class ScriptedDaemon {
 public:
  enum When { kAtCommand, kAfterOneMiB, kAtEnd };
  ScriptedDaemon(const std::string& path, bool tcp, When when, std::string answer)
      : when_(when), answer_(std::move(answer)) {
    fd_ = Listen(tcp, path, settings_);
    settings_.connect_timeout_ms = settings_.send_timeout_ms = settings_.reply_timeout_ms = 2000;
    thread_ = std::thread([this] {
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) Serve(c);
    });
  }
  ~ScriptedDaemon() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  const clamd::Settings& settings() const { return settings_; }
  std::string Where() const { return settings_.address.Text(); }

 private:
  static bool ReadExactly(int c, char* buf, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      ssize_t r = recv(c, buf + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  void Answer(int c) { send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL); }
  void Serve(int c) {
    std::string command;
    for (char ch; recv(c, &ch, 1, 0) == 1 && ch != '\0';) command += ch;
    // A session: the command that counts comes next.
    if (command == "zIDSESSION") {
      command.clear();
      for (char ch; recv(c, &ch, 1, 0) == 1 && ch != '\0';) command += ch;
    }
    if (command == "zVERSION") {
      send(c, "ClamAV 1.4.6\0", 13, MSG_NOSIGNAL);
      return;
    }
    if (when_ == kAtCommand) return Answer(c);
    if (command == "zFILDES") {
      char byte;
      recv(c, &byte, 1, 0);  // the descriptor itself is dropped
      return Answer(c);
    }
    std::vector<char> chunk;
    std::size_t total = 0;
    bool answered = false;
    for (;;) {
      uint32_t len = 0;
      if (!ReadExactly(c, reinterpret_cast<char*>(&len), 4)) return;
      len = ntohl(len);
      if (len == 0) break;
      chunk.resize(len);
      if (!ReadExactly(c, chunk.data(), len)) return;
      total += len;
      if (when_ == kAfterOneMiB && !answered && total >= (1u << 20)) {
        Answer(c);
        answered = true;  // and reads on to the end
      }
    }
    if (!answered) Answer(c);
  }

  When when_;
  std::string answer_;
  int fd_ = -1;
  clamd::Settings settings_;
  std::thread thread_;
};

TEST(ClamdClient, OnlyAWholeAnswerToAWholeFileCounts) {
  plat::TempDir tmp;
  tmp.Write("big", std::string(8 << 20, 'x'));
  tmp.Write("small", "small file\n");
  using W = ScriptedDaemon;
  // Streams go on a session too: each answer carries its command's number.
  const std::string ok("1: stream: OK\0", 14);
  struct Case {
    const char* what;
    bool tcp;
    const char* file;
    W::When when;
    std::string answer;
    Answer expect;
    const char* text;  // part of the answer's text
  } cases[] = {
      // the daemon as it should be: these count
      {"whole answer at the end", true, "big", W::kAtEnd, ok, Answer::kClean, ""},
      {"finding at the end", true, "big", W::kAtEnd, std::string("1: stream: Evil FOUND\0", 22),
       Answer::kFound, "Evil"},
      {"passed descriptor", false, "big", W::kAtEnd, std::string("1: fd[9]: OK\0", 13),
       Answer::kClean, ""},
      // the size limit may come early: not checked, never clean
      {"size limit before the end", true, "big", W::kAfterOneMiB,
       std::string("1: INSTREAM size limit exceeded. ERROR\0", 39), Answer::kUnreadable,
       "stream limit"},
      // an answer before the file was sent is about no file
      {"OK right after the command, then closed", true, "big", W::kAtCommand, ok, Answer::kFailure,
       ""},
      {"OK in the middle, then reading on", true, "big", W::kAfterOneMiB, ok, Answer::kFailure,
       "answered before the whole file was sent: 1: stream: OK"},
      // cut, doubled or about something else
      {"answer without its NUL", true, "big", W::kAtEnd, "1: stream: OK", Answer::kFailure,
       "answer cut short: 1: stream: OK"},
      {"answer without its NUL, small file", true, "small", W::kAtEnd, "1: stream: OK",
       Answer::kFailure, "answer cut short"},
      {"two answers", true, "small", W::kAtEnd, ok + ok, Answer::kFailure,
       "more than one answer: 1: stream: OK"},
      {"a descriptor's answer to a stream", true, "small", W::kAtEnd,
       std::string("1: fd[5]: OK\0", 13), Answer::kFailure, "unexpected answer"},
      {"a stream's answer to a descriptor", false, "small", W::kAtEnd, ok, Answer::kFailure,
       "unexpected answer"},
      {"descriptor answer without its NUL", false, "small", W::kAtEnd, "1: fd[5]: OK",
       Answer::kFailure, "answer cut short"},
      // on a session every answer carries the number of its command
      {"answer to another command of the session", false, "small", W::kAtEnd,
       std::string("2: fd[5]: OK\0", 13), Answer::kFailure,
       "unexpected answer from the daemon: 2: fd[5]: OK"},
      {"session answer without its number", false, "small", W::kAtEnd,
       std::string("fd[5]: OK\0", 10), Answer::kFailure, "unexpected answer"},
      {"stream answer to another command", true, "small", W::kAtEnd,
       std::string("2: stream: OK\0", 14), Answer::kFailure,
       "unexpected answer from the daemon: 2: stream: OK"},
      {"stream answer without its number", true, "small", W::kAtEnd,
       std::string("stream: OK\0", 11), Answer::kFailure, "unexpected answer"},
      {"size limit for another command", true, "big", W::kAfterOneMiB,
       std::string("2: INSTREAM size limit exceeded. ERROR\0", 39), Answer::kFailure,
       "answered before the whole file was sent"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDaemon fake(tmp / ("fake" + std::to_string(n++)), c.tcp, c.when, c.answer);
    clamd::Client client(fake.settings());
    int fd = open((tmp / c.file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto r = client.Scan(fd);
    close(fd);
    EXPECT_STREQ(Name(r.answer), Name(c.expect)) << r.text;
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
  }
}

// A daemon that serves sessions, of passed descriptors on a local socket or
// of streams on TCP: numbered answers, and the connection closed after
// `closeAfter` answers or without an answer to command number `dropAt`
// (0: never).
class SessionDaemon {
 public:
  SessionDaemon(const std::string& path, bool tcp, unsigned closeAfter, unsigned dropAt)
      : tcp_(tcp), closeAfter_(closeAfter), dropAt_(dropAt) {
    fd_ = Listen(tcp, path, settings_);
    settings_.connect_timeout_ms = settings_.send_timeout_ms = settings_.reply_timeout_ms = 2000;
    thread_ = std::thread([this] {
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) {
        ++connections_;
        Serve(c);
      }
    });
  }
  ~SessionDaemon() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  const clamd::Settings& settings() const { return settings_; }
  int connections() const { return connections_; }

 private:
  static std::string Command(int c) {
    std::string command;
    for (char ch; recv(c, &ch, 1, 0) == 1 && ch != '\0';) command += ch;
    return command;
  }
  // The chunks of one stream, to its end.
  static bool TakeStream(int c) {
    char buf[4096];
    for (;;) {
      uint32_t len = 0;
      if (recv(c, &len, 4, MSG_WAITALL) != 4) return false;
      len = ntohl(len);
      if (len == 0) return true;
      for (uint32_t got = 0; got < len;) {
        ssize_t r = recv(c, buf, std::min<uint32_t>(sizeof buf, len - got), 0);
        if (r <= 0) return false;
        got += static_cast<uint32_t>(r);
      }
    }
  }
  void Serve(int c) {
    if (Command(c) != "zIDSESSION") return;
    for (unsigned n = 1;; ++n) {
      if (tcp_) {
        if (Command(c) != "zINSTREAM" || !TakeStream(c)) return;
        if (n == dropAt_) return;
        const std::string answer = std::to_string(n) + ": stream: OK";
        send(c, answer.c_str(), answer.size() + 1, MSG_NOSIGNAL);
        if (n == closeAfter_) return;
        continue;
      }
      if (Command(c) != "zFILDES") return;
      // The byte with the descriptor; the descriptor itself is closed.
      char byte;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      iovec iov{&byte, 1};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      if (recvmsg(c, &msg, MSG_CMSG_CLOEXEC) != 1) return;
      if (cmsghdr* h = CMSG_FIRSTHDR(&msg); h && h->cmsg_type == SCM_RIGHTS) {
        int passed;
        std::memcpy(&passed, CMSG_DATA(h), sizeof passed);
        close(passed);
      }
      if (n == dropAt_) return;
      const std::string answer = std::to_string(n) + ": fd[9]: OK";
      send(c, answer.c_str(), answer.size() + 1, MSG_NOSIGNAL);
      if (n == closeAfter_) return;
    }
  }

  bool tcp_;
  unsigned closeAfter_, dropAt_;
  int fd_ = -1;
  std::atomic<int> connections_{0};
  clamd::Settings settings_;
  std::thread thread_;
};

// Files passed on a local socket, or streamed on TCP, share a session (a
// scan server is not left with a closed connection per file); a session the
// daemon closed meanwhile, or as it was used again, gives way to a new one;
// a new one that fails is the file's failure, never clean.
TEST(ClamdClient, ScansShareASessionAndANewOneFollowsAClosedOne) {
  plat::TempDir tmp;
  tmp.Write("file", "clean\n");
  struct Case {
    const char* what;
    unsigned closeAfter, dropAt;
    int connections;  // for five scans
    Answer answer;
  } const cases[] = {
      {"one session for all", 0, 0, 1, Answer::kClean},
      {"closed after two answers", 2, 0, 3, Answer::kClean},
      {"closed at the second command: once more on a new one", 0, 2, 5, Answer::kClean},
      {"closed at the first command of a new one", 0, 1, 5, Answer::kFailure},
  };
  int n = 0;
  for (bool tcp : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (tcp ? " tcp" : " local"));
      SessionDaemon daemon(tmp / ("s" + std::to_string(n++)), tcp, c.closeAfter, c.dropAt);
      {
        clamd::Client client(daemon.settings());
        int fd = open((tmp / "file").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 5; ++i) {
          auto r = client.Scan(fd);
          EXPECT_STREQ(Name(r.answer), Name(c.answer)) << i << " " << r.text;
        }
        close(fd);
      }
      EXPECT_EQ(daemon.connections(), c.connections);
    }
}

TEST(ClamdReply, OnlyAWholeAnswerIsTaken) {
  struct Case {
    std::string received;
    bool closed;
    clamd::ReplyState state;
    const char* reply;
  } cases[] = {
      {std::string("stream: OK\0", 11), false, clamd::ReplyState::kWhole, "stream: OK"},
      {std::string("stream: OK\0", 11), true, clamd::ReplyState::kWhole, "stream: OK"},
      {"stream: O", false, clamd::ReplyState::kNeedMore, ""},
      {"stream: OK", true, clamd::ReplyState::kCut, ""},
      {"", true, clamd::ReplyState::kCut, ""},
      {std::string("stream: OK\0x", 12), false, clamd::ReplyState::kExtra, ""},
      {std::string(5000, 'a'), false, clamd::ReplyState::kTooLong, ""},
      {std::string(5000, 'a') + '\0', false, clamd::ReplyState::kTooLong, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received.substr(0, 20));
    std::string reply;
    EXPECT_EQ(clamd::ExamineReply(c.received, c.closed, &reply), c.state);
    EXPECT_EQ(reply, c.reply);
  }
}

// One real daemon for the tests of this process: a stream limit of 100 KiB so
// the limit can be reached with a small file.
class ClamdScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new plat::TempDir;
    WriteDatabase(*tmp_);
    daemon_ = new testing_support::ClamdDaemon;
    start_error_ = daemon_->Start(CLAMD_PATH, tmp_->path(), *tmp_ / "db", "StreamMaxLength 100K\n");
    std::string eicar = kEicar;
    tmp_->Write("clean.txt", "an ordinary text file\n");
    tmp_->Write("empty", "");
    tmp_->Write("eicar.com", eicar);
    tmp_->Write("inside.bin", std::string(5000, 'A') + eicar + std::string(5000, 'B'));
    tmp_->Write("hashed.txt", kHashed);
    tmp_->Write("big.bin", std::string(300 * 1024, 'C') + eicar);
    mkdir((*tmp_ / "folder").c_str(), 0700);
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete tmp_;
  }
  void SetUp() override { ASSERT_EQ(start_error_, "") << "clamd could not be started"; }

  static plat::TempDir* tmp_;
  static testing_support::ClamdDaemon* daemon_;
  static std::string start_error_;
};
plat::TempDir* ClamdScan::tmp_;
testing_support::ClamdDaemon* ClamdScan::daemon_;
std::string ClamdScan::start_error_;

TEST_F(ClamdScan, FindingsByDescriptorAndByStream) {
  struct Case {
    const char* file;
    int skip;  // bytes already read from the descriptor by the caller
    Answer local;
    const char* local_text;
    Answer tcp;
    const char* tcp_text;
  } cases[] = {
      {"clean.txt", 0, Answer::kClean, "", Answer::kClean, ""},
      {"empty", 0, Answer::kClean, "", Answer::kClean, ""},
      {"eicar.com", 0, Answer::kFound, "Kestrane.Test.Eicar.UNOFFICIAL", Answer::kFound,
       "Kestrane.Test.Eicar.UNOFFICIAL"},
      {"eicar.com", 10, Answer::kFound, "Kestrane.Test.Eicar.UNOFFICIAL", Answer::kFound,
       "Kestrane.Test.Eicar.UNOFFICIAL"},
      {"inside.bin", 0, Answer::kFound, "Kestrane.Test.Eicar.UNOFFICIAL", Answer::kFound,
       "Kestrane.Test.Eicar.UNOFFICIAL"},
      {"hashed.txt", 0, Answer::kFound, "Kestrane.Test.Hash.UNOFFICIAL", Answer::kFound,
       "Kestrane.Test.Hash.UNOFFICIAL"},
      // Over the stream limit: not scanned, never "clean"; a passed
      // descriptor has no such limit.
      {"big.bin", 0, Answer::kFound, "Kestrane.Test.Eicar.UNOFFICIAL", Answer::kUnreadable,
       "larger than the daemon's stream limit"},
      {"folder", 0, Answer::kUnreadable, "Not a regular file", Answer::kUnreadable,
       "Is a directory"},
  };
  clamd::Client local(LocalSettings(daemon_->socket_path()));
  clamd::Client tcp(TcpSettings(daemon_->port()));
  for (const auto& c : cases) {
    for (bool by_tcp : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (by_tcp ? " by tcp" : " by local socket"));
      int fd = open((*tmp_ / c.file).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (c.skip) {
        char buf[64];
        ASSERT_EQ(read(fd, buf, c.skip), c.skip);
      }
      auto r = (by_tcp ? tcp : local).Scan(fd);
      EXPECT_STREQ(Name(r.answer), Name(by_tcp ? c.tcp : c.local));
      EXPECT_EQ(r.text, by_tcp ? c.tcp_text : c.local_text);
      // The caller's position in the file is left alone.
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.skip);
      close(fd);
    }
  }
  auto v = tcp.Version();
  EXPECT_STREQ(Name(v.answer), "clean") << v.text;
  EXPECT_EQ(v.text.rfind("ClamAV ", 0), 0u) << v.text;
}

// The command and the descriptor go together; a descriptor the kernel
// refuses leaves the command alone on its session: the file is unreadable,
// never clean, and the next file goes on a session of its own.
TEST_F(ClamdScan, ADescriptorNotOpenIsUnreadableAndTheNextFileStillGoes) {
  clamd::Client local(LocalSettings(daemon_->socket_path()));
  int fd = open((*tmp_ / "eicar.com").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(Name(local.Scan(fd).answer), "found");
  const int closed = dup(fd);
  ASSERT_GE(closed, 0);
  close(closed);
  auto r = local.Scan(closed);
  EXPECT_STREQ(Name(r.answer), "unreadable") << r.text;
  EXPECT_EQ(r.text, "not an open file");
  r = local.Scan(fd);
  EXPECT_STREQ(Name(r.answer), "found") << r.text;
  EXPECT_EQ(r.text, "Kestrane.Test.Eicar.UNOFFICIAL");
  close(fd);
}

// By default a daemon gets twice as many files at once as it has scanning
// threads, so a thread that is done finds the next file waiting; the
// settings' count, when given, is kept.
TEST_F(ClamdScan, FilesInFlightTwiceTheDaemonsThreads) {
  clamd::Settings s = LocalSettings(daemon_->socket_path());
  clamd::Client client(s);
  const int threads = client.MaxThreads();
  ASSERT_GT(threads, 1);
  struct Case {
    bool given;
    int expect;
  } const cases[] = {{false, std::min(2 * threads, engine::kMostInFlight)}, {true, 5}};
  for (const Case& c : cases) {
    s.connections = 5;
    s.connections_given = c.given;
    std::string error;
    auto d = engine::DaemonScanner::Connect(s, false, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->Capacity(), c.expect) << (c.given ? "given" : "the daemon's threads");
  }
}

TEST_F(ClamdScan, SeveralThreadsShareFewConnections) {
  const char* files[] = {"clean.txt", "eicar.com", "hashed.txt", "inside.bin"};
  const Answer expect[] = {Answer::kClean, Answer::kFound, Answer::kFound, Answer::kFound};
  auto ls = LocalSettings(daemon_->socket_path());
  auto ts = TcpSettings(daemon_->port());
  ls.connections = ts.connections = 3;
  clamd::Client local(ls), tcp(ts);
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 24; ++i) {
        int k = (i + t) % 4;
        int fd = open((*tmp_ / files[k]).c_str(), O_RDONLY | O_CLOEXEC);
        auto r = ((i + t) % 2 ? tcp : local).Scan(fd);
        close(fd);
        if (r.answer != expect[k]) ++wrong;
        ++done;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(done.load(), 8 * 24);
  EXPECT_EQ(wrong.load(), 0);
}

// A daemon that dies in the middle of a run: every worker gets a failure
// from the dropped or refused connection, not from waiting out a timeout.
TEST(ClamdKilled, WorkersGetAFailureAtOnce) {
  plat::TempDir tmp;
  WriteDatabase(tmp);
  testing_support::ClamdDaemon daemon;
  ASSERT_EQ(daemon.Start(CLAMD_PATH, tmp.path(), tmp / "db"), "") << "clamd could not be started";
  tmp.Write("inside.bin", std::string(2 << 20, 'A') + kEicar);
  auto ls = LocalSettings(daemon.socket_path());
  auto ts = TcpSettings(daemon.port());
  ls.reply_timeout_ms = ts.reply_timeout_ms = 60000;
  clamd::Client local(ls), tcp(ts);
  std::atomic<int> scanned{0}, wrong{0};
  std::vector<std::string> ends(4);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (;;) {
        int fd = open((tmp / "inside.bin").c_str(), O_RDONLY | O_CLOEXEC);
        auto r = (t % 2 ? tcp : local).Scan(fd);
        close(fd);
        if (r.answer == Answer::kFailure) {
          ends[t] = r.text;
          return;
        }
        if (r.answer != Answer::kFound) ++wrong;
        ++scanned;
      }
    });
  }
  while (scanned < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  daemon.Kill();
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const auto& e : ends) {
    EXPECT_EQ(e.find("within"), std::string::npos) << e;
    EXPECT_TRUE(e.find("connection lost") != std::string::npos ||
                e.find("closed the connection") != std::string::npos ||
                e.find("cannot connect") != std::string::npos)
        << e;
  }
}

}  // namespace
