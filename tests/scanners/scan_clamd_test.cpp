// SCAN.EXE through a real ClamAV daemon: the same findings as the embedded
// engine, by local socket and by TCP; the daemon's own settings line; a
// daemon that is missing or dies during the run ends it with exit 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/db/eicar.h"
#include "tests/support/clamd_daemon.h"
#include "tests/support/program_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using progrun::kNobody;

struct ScanRun {
  int exit = -1;
  std::string out;
};

// Hands a folder to the user SCAN runs as (as root: nobody, so that
// permissions bite and a file can be unreadable).
void Own(const std::string& root) {
  chmod(root.c_str(), 0755);
  if (getuid() != 0) return;
  if (lchown(root.c_str(), kNobody, kNobody) != 0 || !fs::is_directory(root)) return;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (lchown(e.path().c_str(), kNobody, kNobody) != 0) return;
}

ScanRun RunScan(const std::string& exe, const std::string& cwd, std::vector<std::string> args,
                const std::vector<std::string>& env) {
  progrun::Result r = progrun::Run(exe, args, env, cwd);  // no keys
  return {r.code, r.out};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// What a run found: the lines of infected and unreadable files, sorted, then
// the totals.
std::vector<std::string> Findings(const std::string& text) {
  std::vector<std::string> found, totals;
  for (const std::string& l : Lines(text)) {
    if (l.find("  found ") != std::string::npos || l.find(" cannot be read") != std::string::npos)
      found.push_back(l);
    else if (l.rfind("Files scanned", 0) == 0 || l.rfind("Infected files", 0) == 0 ||
             l.rfind("Not checked", 0) == 0)
      totals.push_back(l);
  }
  std::sort(found.begin(), found.end());
  found.insert(found.end(), totals.begin(), totals.end());
  return found;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

const char kOwnSettings[] =
    "/nlz, /ext and /max... do not apply: the ClamAV daemon's own settings apply.";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

// One daemon on the project's database for the tests of this process, and a
// tree of clean, infected, packed and unreadable files as drive D:.
class ScanThroughClamd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new plat::TempDir;
    fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", *tmp_ / "db");
    const std::string tree = *tmp_ / "TREE", eicar = kestrane::EicarString();
    fs::copy(std::string(SCANDATA_DIR) + "/DEMO", tree);  // plain, packed, zipped
    Put(tree + "/CLEAN.COM", std::string("\xB4\x4C\xCD\x21", 4) + "clean program");
    Put(tree + "/TOOL", "#!/bin/sh\n# " + eicar + "\n");
    Put(tree + "/RUNME", "x " + eicar + "\n", 0755);
    Put(tree + "/SUB/CLAM.EXE", Slurp(std::string(SCANDATA_DIR) + "/DEMO/CLAM.EXE"));
    Put(tree + "/SUB/DATA.DAT", eicar);
    Put(tree + "/SUB/SECRET.EXE", eicar, 0);
    Put(tree + "/SHUT/EICAR.COM", eicar);
    Own(tmp_->path());
    chmod((tree + "/SHUT").c_str(), 0);
    daemon_ = new testing_support::ClamdDaemon;
    start_error_ = daemon_->Start(CLAMD_PATH, tmp_->path(), *tmp_ / "db");
  }
  static void TearDownTestSuite() {
    chmod((*tmp_ / "TREE/SHUT").c_str(), 0755);
    delete daemon_;
    delete tmp_;
  }
  void SetUp() override { ASSERT_EQ(start_error_, "") << "clamd could not be started"; }

  static std::vector<std::string> Env(const std::string& clamd = "") {
    std::vector<std::string> env = {"KESTRANE_DRIVES=D=" + (*tmp_ / "TREE"),
                                    "KESTRANE_DB=" + (*tmp_ / "db")};
    if (!clamd.empty()) env.push_back("KESTRANE_CLAMD=" + clamd);
    return env;
  }
  static ScanRun Scan(std::vector<std::string> args, const std::string& clamd = "") {
    return RunScan(SCAN_EXE_PATH, tmp_->path(), std::move(args), Env(clamd));
  }

  static plat::TempDir* tmp_;
  static testing_support::ClamdDaemon* daemon_;
  static std::string start_error_;
};
plat::TempDir* ScanThroughClamd::tmp_;
testing_support::ClamdDaemon* ScanThroughClamd::daemon_;
std::string ScanThroughClamd::start_error_;

TEST_F(ScanThroughClamd, SameFindingsAsTheEmbeddedEngine) {
  const std::vector<std::vector<std::string>> tails = {
      {"D:\\*.*", "/nomem", "/nopause", "/report", "RPT.TXT"},  // program files
      {"D:\\*.*", "/a", "/nomem", "/nopause", "/report", "RPT.TXT"},
      {"D:", "/nomem", "/nopause", "/report", "RPT.TXT"},  // the tree, unreadable ones
      {"D:", "/a", "/nomem", "/nopause", "/report", "RPT.TXT"},
      {"D:", "/e", "DAT", "/nomem", "/nopause", "/report", "RPT.TXT"},
      {"D:\\SUB\\CLAM.EXE", "/nomem", "/nopause", "/report", "RPT.TXT"},
  };
  for (const auto& tail : tails) {
    std::string words;
    for (const auto& w : tail) words += w + " ";
    SCOPED_TRACE(words);
    ScanRun embedded = Scan(tail);
    auto expect = Findings(embedded.out);
    ASSERT_GE(Count(embedded.out, "  found "), 1) << embedded.out;
    EXPECT_EQ(Findings(Slurp(*tmp_ / "RPT.TXT")), expect);
    for (const std::string& where : {daemon_->socket_path(), daemon_->tcp()}) {
      SCOPED_TRACE(where);
      ScanRun r = Scan(tail, where);
      EXPECT_EQ(r.exit, embedded.exit) << r.out;
      EXPECT_EQ(Findings(r.out), expect) << r.out;
      std::string report = Slurp(*tmp_ / "RPT.TXT");
      EXPECT_EQ(Findings(report), expect) << report;
      EXPECT_NE(r.out.find("Database: the ClamAV daemon's at " + where), std::string::npos)
          << r.out;
      EXPECT_NE(report.find("(daemon at " + where + ")"), std::string::npos) << report;
      EXPECT_EQ(Count(r.out, kOwnSettings), 0);
    }
  }
  // The tree holds an unreadable file and folder, and both ways say so.
  ScanRun tree = Scan({"D:", "/nomem", "/nopause"}, daemon_->socket_path());
  EXPECT_NE(tree.out.find("D:\\SUB\\SECRET.EXE  NOT checked: cannot be read: Permission denied"),
            std::string::npos)
      << tree.out;
  EXPECT_NE(tree.out.find("D:\\SHUT  folder cannot be read"), std::string::npos) << tree.out;
}

TEST_F(ScanThroughClamd, NlzAndExtLeaveItToTheDaemon) {
  Put(*tmp_ / "EXTRA.NDB", "Kestrane.Test.Extra:0:*:636c65616e2070726f6772616d\n");
  Own(*tmp_ / "EXTRA.NDB");
  const std::vector<std::string> plain_tail = {"D:\\*.*", "/nomem", "/nopause"};
  std::vector<std::string> tail = plain_tail;
  tail.insert(tail.end(), {"/nlz", "/ext", "E:\\EXTRA.NDB", "/report", "RPT.TXT"});
  auto env = [](const std::string& clamd) {
    auto e = Env(clamd);
    e[0] += ";E=" + tmp_->path();
    return e;
  };
  ScanRun plain = RunScan(SCAN_EXE_PATH, tmp_->path(), plain_tail, env(""));
  ScanRun embedded = RunScan(SCAN_EXE_PATH, tmp_->path(), tail, env(""));
  ASSERT_EQ(embedded.exit, 1) << embedded.out;
  EXPECT_EQ(Count(embedded.out, kOwnSettings), 0);
  // The embedded engine follows both: the packed copy unseen, the clean
  // program found by the extra signature.
  EXPECT_NE(Findings(embedded.out), Findings(plain.out)) << embedded.out;
  EXPECT_NE(embedded.out.find("D:\\CLEAN.COM  found Kestrane.Test.Extra"), std::string::npos)
      << embedded.out;

  ScanRun daemon = RunScan(SCAN_EXE_PATH, tmp_->path(), tail, env(daemon_->tcp()));
  EXPECT_EQ(daemon.exit, 1) << daemon.out;
  EXPECT_EQ(Count(daemon.out, kOwnSettings), 1) << daemon.out;
  EXPECT_EQ(Count(Slurp(*tmp_ / "RPT.TXT"), kOwnSettings), 1);
  // The daemon unpacks as it is set up to and knows nothing of EXTRA.NDB.
  EXPECT_EQ(Findings(daemon.out), Findings(plain.out)) << daemon.out;
}

TEST_F(ScanThroughClamd, SettingsFileBesideTheProgram) {
  // A program directory of its own, so the settings file concerns no one else.
  const std::string prog = *tmp_ / "prog";
  fs::create_directory(prog);
  fs::copy_file(SCAN_EXE_PATH, prog + "/SCAN.EXE");
  Put(prog + "/clamd.cfg", "# the site's daemon\nclamd = " + daemon_->tcp() + "\n");
  Own(prog);
  const std::vector<std::string> tail = {"D:\\*.*", "/a", "/nomem", "/nopause"};
  ScanRun embedded = Scan(tail);
  ScanRun r = RunScan(prog + "/SCAN.EXE", tmp_->path(), tail, Env());
  EXPECT_EQ(r.exit, 1) << r.out;
  EXPECT_NE(r.out.find("Database: the ClamAV daemon's at " + daemon_->tcp()), std::string::npos)
      << r.out;
  EXPECT_EQ(Findings(r.out), Findings(embedded.out));

  // KESTRANE_CLAMD=off: the embedded engine in spite of the file.
  r = RunScan(prog + "/SCAN.EXE", tmp_->path(), tail, Env("off"));
  EXPECT_EQ(r.out.find("ClamAV daemon"), std::string::npos) << r.out;
  EXPECT_EQ(Findings(r.out), Findings(embedded.out));

  // A wrong file is a clear end, not a quiet fall-back.
  Put(prog + "/clamd.cfg", "clamd = nowhere\n");
  r = RunScan(prog + "/SCAN.EXE", tmp_->path(), tail, Env());
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.out.find("ClamAV daemon settings: clamd.cfg line 1: not a local socket path"),
            std::string::npos)
      << r.out;
}

TEST_F(ScanThroughClamd, NoDaemonThereEndsBeforeAnyFile) {
  for (const std::string& where : {*tmp_ / "nobody.sock", std::string("127.0.0.1:1")}) {
    SCOPED_TRACE(where);
    ScanRun r = Scan({"D:\\*.*", "/a", "/nomem", "/nopause", "/report", "RPT2.TXT"}, where);
    EXPECT_EQ(r.exit, 2) << r.out;
    std::string line = "ClamAV daemon: " + where + ": cannot connect: ";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(Slurp(*tmp_ / "RPT2.TXT").find(line), std::string::npos);
    EXPECT_EQ(r.out.find("  found "), std::string::npos) << r.out;
  }
}

// The daemon dies while SCAN waits at its first finding: the findings shown
// so far stay in the report, the run ends with exit 2 and one clear line,
// never "No virus found".
TEST(ScanThroughClamdKilled, ExitTwoAndTheReportSaysSo) {
  plat::TempDir tmp;
  fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", tmp / "db");
  // More infected files than SCAN scans ahead of the one it waits at.
  for (int i = 0; i < 200; ++i)
    Put(tmp / ("MANY/E" + std::to_string(i) + ".COM"), kestrane::EicarString());
  Own(tmp.path());
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "local socket");
    testing_support::ClamdDaemon daemon;
    ASSERT_EQ(daemon.Start(CLAMD_PATH, tmp.path(), tmp / "db"), "") << "clamd could not start";
    progrun::Child scan =
        progrun::Start(SCAN_EXE_PATH, {"MANY\\*.*", "/a", "/nomem", "/report", "RPT.TXT"},
                       {"KESTRANE_CLAMD=" + (tcp ? daemon.tcp() : daemon.socket_path()),
                        "KESTRANE_SCAN_WORKERS=2"},
                       tmp.path());
    ASSERT_GT(scan.pid, 0);
    std::string text;
    ASSERT_TRUE(progrun::ReadUntil(scan, text, "any key")) << text;
    daemon.Kill();
    close(scan.in);  // every further pause goes on by itself
    scan.in = -1;
    int exit = progrun::Finish(scan, text);
    EXPECT_EQ(exit, 2) << text;
    EXPECT_EQ(Count(text, "Engine failure: "), 1) << text;
    std::string report = tmp.Read("RPT.TXT");
    EXPECT_GE(Count(report, "  found Kestrane.Test.Eicar"), 1) << report;
    EXPECT_EQ(Count(report, "Engine failure: "), 1) << report;
    EXPECT_EQ(report.find("No virus found"), std::string::npos) << report;
    EXPECT_LT(Count(report, "  found "), 200) << report;
  }
}

// A daemon that says who it is and then drops every scan: on clean files the
// run must not end with "No virus found".
TEST(ScanThroughClamdKilled, DroppedScansOnCleanFilesAreNotNothingFound) {
  plat::TempDir tmp;
  for (int i = 0; i < 20; ++i) Put(tmp / ("CLEAN/F" + std::to_string(i) + ".COM"), "clean\n");
  Own(tmp.path());
  const std::string path = tmp / "drop.sock";
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  chmod(path.c_str(), 0666);
  ASSERT_EQ(listen(lfd, 16), 0);
  std::thread server([lfd] {
    for (int c; (c = accept(lfd, nullptr, nullptr)) >= 0; close(c)) {
      char cmd[16] = {};
      if (recv(c, cmd, sizeof cmd - 1, 0) > 0 && std::string(cmd) == "zVERSION")
        send(c, "ClamAV 1.4.6\0", 13, MSG_NOSIGNAL);
    }
  });
  ScanRun r = RunScan(SCAN_EXE_PATH, tmp.path(), {"CLEAN\\*.*", "/nomem", "/report", "RPT.TXT"},
                      {"KESTRANE_CLAMD=" + path});
  shutdown(lfd, SHUT_RDWR);
  server.join();
  close(lfd);
  EXPECT_EQ(r.exit, 2) << r.out;
  EXPECT_EQ(Count(r.out, "Engine failure: " + path + ": "), 1) << r.out;
  std::string report = tmp.Read("RPT.TXT");
  EXPECT_EQ(Count(report, "Engine failure: "), 1) << report;
  EXPECT_EQ(report.find("No virus found"), std::string::npos) << report;
  EXPECT_NE(report.find("Scan not finished"), std::string::npos) << report;
}

}  // namespace
