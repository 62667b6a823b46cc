// A real ClamAV daemon for a test: configuration written here (a local socket
// in the test's folder, a TCP port on 127.0.0.1 found free at run time, the
// database folder given), run in the foreground as a child, stopped at the
// end. Start() returns why the daemon could not be started, or "".
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scanners/clamd/clamd.h"

extern char** environ;

namespace testing_support {

inline int FreeTcpPort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class ClamdDaemon {
 public:
  ClamdDaemon() = default;
  ClamdDaemon(const ClamdDaemon&) = delete;
  ClamdDaemon& operator=(const ClamdDaemon&) = delete;
  ~ClamdDaemon() { Stop(); }

  // dir: a private folder for the socket, configuration and logs.
  // extra: more configuration lines ("StreamMaxLength 100K\n").
  std::string Start(const std::string& clamd_path, const std::string& dir,
                    const std::string& db_dir, const std::string& extra = "") {
    if (clamd_path.empty() || access(clamd_path.c_str(), X_OK) != 0)
      return "clamd not found (package clamav-daemon, installed by scripts/deps.sh)";
    socket_path_ = dir + "/clamd.sock";
    log_path_ = dir + "/clamd.log";
    out_path_ = dir + "/clamd.out";
    std::string why;
    // The free port can be taken between the look-up and the daemon's bind.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreeTcpPort();
      std::string conf = dir + "/clamd.conf";
      std::ofstream c(conf, std::ios::trunc);
      // No User line: the daemon stays the user that starts it (root in CI
      // is fine, clamd only changes user when told to).
      c << "LocalSocket " << socket_path_ << "\n"
        << "LocalSocketMode 666\n"
        << "FixStaleSocket yes\n"
        << "TCPSocket " << port_ << "\n"
        << "TCPAddr 127.0.0.1\n"
        << "DatabaseDirectory " << db_dir << "\n"
        << "TemporaryDirectory " << dir << "\n"
        << "Foreground yes\n"
        << "LogFile " << log_path_ << "\n"
        << "LogSyslog no\n"
        << "PidFile " << dir << "/clamd.pid\n"
        << "SelfCheck 0\n"
        << extra;
      c.close();
      why = Spawn(clamd_path, conf);
      if (why.empty()) return "";
    }
    return why;
  }

  // Ends the daemon now, as a crash would.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
  }

  pid_t pid() const { return pid_; }
  const std::string& socket_path() const { return socket_path_; }
  int port() const { return port_; }
  std::string tcp() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::string Spawn(const std::string& clamd_path, const std::string& conf) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> args = {clamd_path, "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, clamd_path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "cannot start clamd: " + std::string(std::strerror(rc));
    pid_ = pid;
    // Loading a small database takes about a second; a busy machine more.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    clamd::Settings local, tcp;
    local.address.path = socket_path_;
    tcp.address.local = false;
    tcp.address.host = "127.0.0.1";
    tcp.address.port = std::to_string(port_);
    local.connect_timeout_ms = tcp.connect_timeout_ms = 1000;
    local.send_timeout_ms = tcp.send_timeout_ms = 1000;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "clamd ended at start-up (status " + std::to_string(status) + "):\n" +
               ReadWhole(out_path_) + ReadWhole(log_path_);
      }
      clamd::Client l(local), t(tcp);
      auto a = l.Ping();
      auto b = t.Ping();
      if (a.answer == clamd::Answer::kClean && b.answer == clamd::Answer::kClean) return "";
      last = a.answer == clamd::Answer::kClean ? b.text : a.text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Kill();
    return "clamd did not answer PING within 60 s (" + last + "):\n" + ReadWhole(out_path_) +
           ReadWhole(log_path_);
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string socket_path_, log_path_, out_path_;
};

}  // namespace testing_support
