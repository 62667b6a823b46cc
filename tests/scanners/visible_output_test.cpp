// SCAN.EXE and CLEAN.EXE run on their own in a terminal: names and answers
// that hold terminal escapes (a daemon's finding name, version or garbage
// answer, the path of a running program outside the drives) reach the
// console and the report as visible characters, never as raw escapes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/db/eicar.h"
#include "scanners/kit/output.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

// The first byte of `text` that would act on a terminal (a control other
// than the line end, DEL, a C1 control or a byte that is not UTF-8), or npos.
std::size_t RawControl(const std::string& text) {
  std::size_t start = 0;
  for (std::size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && text[end] != '\n') continue;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (scankit::Visible(line) != line) {
      for (std::size_t i = 0; i < line.size(); ++i)
        if (scankit::Visible(line.substr(0, i + 1)) != line.substr(0, i + 1)) return start + i;
    }
    start = end + 1;
  }
  return std::string::npos;
}

// A stand-in for a ClamAV daemon on a local socket: answers VERSION with
// `version` and every file passed with `reply`.
class ScriptedDaemon {
 public:
  ScriptedDaemon(const std::string& path, std::string version, std::string reply)
      : version_(std::move(version)), reply_(std::move(reply)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    chmod(path.c_str(), 0777);
    EXPECT_EQ(listen(fd_, 16), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedDaemon() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

 private:
  void Serve() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      Answer(c);
      close(c);
    }
  }
  // Reads the command to its NUL (and the passed file's byte), then answers.
  void Answer(int c) {
    std::string got;
    bool fildes = false, session = false;
    for (;;) {
      char buf[256];
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(c, &msg, MSG_CMSG_CLOEXEC);
      if (n <= 0) return;
      for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h))
        if (h->cmsg_type == SCM_RIGHTS) {
          int passed = -1;
          std::memcpy(&passed, CMSG_DATA(h), sizeof passed);
          close(passed);
          fildes = true;
        }
      got.append(buf, static_cast<std::size_t>(n));
      // A session's opening command: the one that counts comes next, and
      // its answer carries its number.
      static const std::string kSession("zIDSESSION\0", 11);
      if (got.compare(0, kSession.size(), kSession) == 0) {
        got.erase(0, kSession.size());
        session = true;
      }
      std::size_t nul = got.find('\0');
      if (nul == std::string::npos) continue;
      if (got.compare(0, 8, "zVERSION") == 0) {
        send(c, version_.c_str(), version_.size() + 1, MSG_NOSIGNAL);
        return;
      }
      if (fildes) {
        const std::string reply = (session ? "1: " : "") + reply_;
        send(c, reply.c_str(), reply.size() + 1, MSG_NOSIGNAL);
        return;
      }
      // Anything but a scan (the client asks for STATS too) gets the
      // daemon's answer to a command it does not take.
      if (got.compare(0, 7, "zFILDES") != 0) {
        static const char kUnknown[] = "UNKNOWN COMMAND";
        send(c, kUnknown, sizeof kUnknown, MSG_NOSIGNAL);
        return;
      }
    }
  }

  std::string version_, reply_;
  int fd_ = -1;
  std::thread thread_;
};

constexpr char kEscapes[] = "\x1b]0;PWNED\x07\x1b[31mEvil";
constexpr char kShown[] = "^[]0;PWNED^G^[[31mEvil";

class VisibleOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0755);
    tree_ = dir_ / "TREE";
    pd_ = dir_ / "PD";
    Put(tree_ + "/EICAR.COM", kestrane::EicarString());
    Put(tree_ + "/CLEAN.COM", std::string("\xB4\x4C\xCD\x21", 4) + "clean program");
    fs::create_directories(pd_);
    fs::copy_file(CLEAN_EXE_PATH, pd_ + "/CLEAN.EXE");
    fs::copy_file(SCAN_EXE_PATH, pd_ + "/SCAN.EXE");
    progrun::Own(dir_.path());
  }
  std::vector<std::string> Env(const std::string& daemon) const {
    std::vector<std::string> env = {"KESTRANE_DRIVES=D=" + tree_ + ";E=" + dir_.path(),
                                    "KESTRANE_DB=" + std::string(SCANDATA_DIR) + "/VIRDB"};
    if (!daemon.empty()) env.push_back("KESTRANE_CLAMD=" + daemon);
    return env;
  }

  plat::TempDir dir_;
  std::string tree_, pd_;
};

TEST_F(VisibleOutput, DaemonTextsReachConsoleAndReportAsVisibleCharacters) {
  const std::string good = "ClamAV 1.0.0/27000/Thu Jan  1 00:00:00 2026";
  struct Case {
    const char* program;
    std::string version, reply;
    std::string shown;  // in the report, and on the console unless cut there
    int code;
    bool cutOnScreen = false;
  } cases[] = {
      // a finding name, as SCAN and CLEAN name it
      {"SCAN.EXE", good, std::string("fd[5]: ") + kEscapes + " FOUND",
       std::string("D:\\EICAR.COM  found ") + kShown, 1},
      {"CLEAN.EXE", good, std::string("fd[5]: ") + kEscapes + " FOUND",
       std::string("D:\\EICAR.COM  found ") + kShown, 1},
      // a garbage answer, quoted in the failure line
      {"SCAN.EXE", good, kEscapes, std::string("unexpected answer from the daemon: ") + kShown, 2},
      // the daemon's version, in the header
      {"SCAN.EXE", std::string("ClamAV 1.0.0/27000/") + kEscapes, "fd[5]: OK", kShown, 0, true},
      // a reason for a file it could not read, C1 controls and stray bytes too
      {"SCAN.EXE", good,
       "fd[5]: bad\xc2\x9b"
       "2J\x9b"
       "2Jthing ERROR",
       "bad\\x9B2J\\x9B2Jthing", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + scankit::Visible(c.reply));
    const std::string sock = dir_ / ("daemon" + std::to_string(n++));
    Put(tree_ + "/EICAR.COM", kestrane::EicarString());  // CLEAN moves it away
    progrun::Own(dir_.path());
    ScriptedDaemon daemon(sock, c.version, c.reply);
    progrun::Result r = progrun::Run(
        pd_ + "/" + c.program, {"D:\\EICAR.COM", "/nomem", "/nopause", "/report", "E:\\RPT.TXT"},
        Env(sock), tree_);
    if (c.code != 0) {
      EXPECT_EQ(r.code, c.code) << scankit::Visible(r.out);
    }
    EXPECT_EQ(RawControl(r.out), std::string::npos) << scankit::Visible(r.out);
    if (!c.cutOnScreen) {
      EXPECT_NE(r.out.find(c.shown), std::string::npos) << scankit::Visible(r.out);
    }
    const std::string report = Slurp(dir_ / "RPT.TXT");
    EXPECT_NE(report.find(c.shown), std::string::npos) << scankit::Visible(report);
    for (char ch : report)
      ASSERT_TRUE(ch == '\r' || ch == '\n' || (ch >= 0x20 && ch < 0x7F))
          << "report byte " << static_cast<int>(static_cast<unsigned char>(ch)) << " in "
          << scankit::Visible(report);
  }
}

// A program running from a host folder outside every drive is named by its
// host path, which may hold anything a file name can.
TEST_F(VisibleOutput, RunningProgramOutsideTheDrivesIsNamedVisibly) {
  // The infected program runs, and SCAN looks, as a user of their own: the
  // other tests' scans of the programs in memory, running meanwhile as
  // nobody, may not read it, so they do not find it.
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as a user no other test runs as";
  constexpr uid_t kLoner = 65533;
  const std::string outside = dir_ / "OUTSIDE";
  const std::string program = outside + "/sl\x1b[31meep\x07";
  Put(program, Slurp("/bin/sleep") + kestrane::EicarString(), 0755);
  progrun::Own(dir_.path());
  chmod(tree_.c_str(), 0777);  // for the report
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(kLoner) != 0 || setuid(kLoner) != 0) _exit(126);
    execl(program.c_str(), "sleeper", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (fs::read_symlink(link, ec).string() == program) break;
    usleep(10000);
  }
  progrun::Child scan =
      progrun::Start(pd_ + "/SCAN.EXE", {"D:\\CLEAN.COM", "/nopause", "/report", "D:\\RPT.TXT"},
                     {"KESTRANE_DRIVES=C=" + tree_ + ";D=" + tree_,
                      "KESTRANE_DB=" + std::string(SCANDATA_DIR) + "/VIRDB"},
                     tree_, "", kLoner);
  ASSERT_GE(scan.pid, 0);
  progrun::Result r;
  r.code = progrun::Finish(scan, r.out);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(r.code, 1) << scankit::Visible(r.out);
  EXPECT_EQ(RawControl(r.out), std::string::npos) << scankit::Visible(r.out);
  // The screen may shorten the path's start; the report has it whole.
  const std::string shown = "/sl^[[31meep^G  found Kestrane.Test.Eicar";
  EXPECT_NE(r.out.find(shown), std::string::npos) << scankit::Visible(r.out);
  EXPECT_NE(Slurp(tree_ + "/RPT.TXT").find(outside + shown), std::string::npos);
}

}  // namespace
