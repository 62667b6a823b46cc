// SCAN.EXE through a real ClamAV daemon: the same findings as the embedded
// engine, by local socket and by TCP; the daemon's own settings line; a
// daemon that is missing or dies during the run ends it with exit 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_backend.h"
#include "tests/support/clamd_daemon.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ScanRun {
  int exit = -1;
  std::string out;
};

std::vector<std::string> Environment(const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("KESTRANE_", 0) != 0) env.push_back(s);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

// Starts SCAN with stdin and stdout on pipes; *in and *out are our ends.
pid_t Start(const std::string& exe, const std::string& cwd, std::vector<std::string> args,
            std::vector<std::string> env, int* in, int* out) {
  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return -1;
  args.insert(args.begin(), exe);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_adddup2(&fa, to[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from[1], 1);
  posix_spawn_file_actions_adddup2(&fa, from[1], 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(to[0]);
  close(from[1]);
  *in = to[1];
  *out = from[0];
  return pid;
}

int Finish(pid_t pid, int out, std::string* text) {
  char buf[4096];
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text->append(buf, n);
  close(out);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ScanRun RunScan(const std::string& exe, const std::string& cwd, std::vector<std::string> args,
                const std::vector<std::string>& env) {
  ScanRun r;
  int in = -1, out = -1;
  pid_t pid = Start(exe, cwd, std::move(args), Environment(env), &in, &out);
  if (pid < 0) return r;
  close(in);  // no keys
  r.exit = Finish(pid, out, &r.out);
  return r;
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

// The findings of a run, each as "NAME  found VIRUS" without the folder (the
// folder's alias names are each process's own), sorted; then the totals.
std::vector<std::string> Findings(const std::string& text) {
  std::vector<std::string> found, totals;
  for (const std::string& l : Lines(text)) {
    if (l.find("  found ") != std::string::npos || l.find("  cannot be read") != std::string::npos)
      found.push_back(l.substr(l.rfind('\\') + 1));
    else if (l.rfind("Files scanned", 0) == 0 || l.rfind("Infected files", 0) == 0 ||
             l.rfind("Not readable", 0) == 0)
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

const char kOwnSettings[] = "/nlz and /ext do not apply: the ClamAV daemon's own settings apply.";

// One daemon on the project's database for the tests of this process, and a
// copy of the demo folder with a folder below it.
class ScanThroughClamd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new plat::TempDir;
    fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", *tmp_ / "db");
    fs::copy(std::string(SCANDATA_DIR) + "/DEMO", *tmp_ / "TREE");
    fs::copy(std::string(SCANDATA_DIR) + "/DEMO/EICAR.COM", *tmp_ / "TREE/COPY.COM");
    daemon_ = new testing_support::ClamdDaemon;
    start_error_ = daemon_->Start(CLAMD_PATH, tmp_->path(), *tmp_ / "db");
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete tmp_;
  }
  void SetUp() override { ASSERT_EQ(start_error_, "") << "clamd could not be started"; }

  static ScanRun Scan(std::vector<std::string> args, std::vector<std::string> env) {
    env.push_back("KESTRANE_DB=" + (*tmp_ / "db"));
    return RunScan(SCAN_EXE_PATH, tmp_->path(), std::move(args), env);
  }

  static plat::TempDir* tmp_;
  static testing_support::ClamdDaemon* daemon_;
  static std::string start_error_;
};
plat::TempDir* ScanThroughClamd::tmp_;
testing_support::ClamdDaemon* ScanThroughClamd::daemon_;
std::string ScanThroughClamd::start_error_;

TEST_F(ScanThroughClamd, SameFindingsAsTheEmbeddedEngine) {
  const std::vector<std::string> tail = {"TREE\\*.*", "/a",      "/nomem",
                                         "/nopause",  "/report", "RPT.TXT"};
  ScanRun embedded = Scan(tail, {});
  ASSERT_EQ(embedded.exit, 1) << embedded.out;
  auto expect = Findings(embedded.out);
  ASSERT_GE(std::count_if(expect.begin(), expect.end(),
                          [](const std::string& l) { return l.find("  found ") != l.npos; }),
            5)
      << embedded.out;
  auto expect_report = Findings(tmp_->Read("RPT.TXT"));
  EXPECT_EQ(expect_report, expect);

  for (const std::string& where : {daemon_->socket_path(), daemon_->tcp()}) {
    SCOPED_TRACE(where);
    ScanRun r = Scan(tail, {"KESTRANE_CLAMD=" + where});
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_EQ(Findings(r.out), expect) << r.out;
    std::string report = tmp_->Read("RPT.TXT");
    EXPECT_EQ(Findings(report), expect) << report;
    EXPECT_NE(r.out.find("Database: the ClamAV daemon's at " + where), std::string::npos) << r.out;
    EXPECT_NE(report.find("(daemon at " + where + ")"), std::string::npos) << report;
    EXPECT_EQ(Count(r.out, kOwnSettings), 0);
  }
}

TEST_F(ScanThroughClamd, NlzAndExtLeaveItToTheDaemon) {
  tmp_->Write("EXTRA.NDB", "Kestrane.Test.Extra:0:*:4b657374\n");
  const std::vector<std::string> tail = {"TREE\\*.*", "/a",        "/nomem",  "/nopause", "/nlz",
                                         "/ext",      "EXTRA.NDB", "/report", "RPT.TXT"};
  ScanRun plain = Scan({"TREE\\*.*", "/a", "/nomem", "/nopause"}, {});
  ScanRun embedded = Scan(tail, {});
  ASSERT_EQ(embedded.exit, 1) << embedded.out;
  EXPECT_EQ(Count(embedded.out, kOwnSettings), 0);
  // The embedded engine follows /nlz: fewer findings than without it.
  EXPECT_LT(Findings(embedded.out).size(), Findings(plain.out).size()) << embedded.out;

  ScanRun daemon = Scan(tail, {"KESTRANE_CLAMD=" + daemon_->tcp()});
  EXPECT_EQ(daemon.exit, 1) << daemon.out;
  EXPECT_EQ(Count(daemon.out, kOwnSettings), 1) << daemon.out;
  EXPECT_EQ(Count(tmp_->Read("RPT.TXT"), kOwnSettings), 1);
  // The daemon unpacks as it is set up to and knows nothing of EXTRA.NDB.
  EXPECT_EQ(Findings(daemon.out), Findings(plain.out)) << daemon.out;
}

TEST_F(ScanThroughClamd, SettingsFileBesideTheProgram) {
  // A program directory of its own, so the settings file concerns no one else.
  fs::create_directory(*tmp_ / "prog");
  fs::copy_file(SCAN_EXE_PATH, *tmp_ / "prog/SCAN.EXE");
  tmp_->Write("prog/clamd.cfg", "# the site's daemon\nclamd = " + daemon_->tcp() + "\n");
  const std::vector<std::string> tail = {"TREE\\*.*", "/a", "/nomem", "/nopause"};
  std::vector<std::string> env = {"KESTRANE_DB=" + (*tmp_ / "db")};
  ScanRun embedded = RunScan(SCAN_EXE_PATH, tmp_->path(), tail, env);
  ScanRun r = RunScan(*tmp_ / "prog/SCAN.EXE", tmp_->path(), tail, env);
  EXPECT_EQ(r.exit, 1) << r.out;
  EXPECT_NE(r.out.find("Database: the ClamAV daemon's at " + daemon_->tcp()), std::string::npos)
      << r.out;
  EXPECT_EQ(Findings(r.out), Findings(embedded.out));

  // KESTRANE_CLAMD=off: the embedded engine in spite of the file.
  env.push_back("KESTRANE_CLAMD=off");
  r = RunScan(*tmp_ / "prog/SCAN.EXE", tmp_->path(), tail, env);
  EXPECT_EQ(r.out.find("ClamAV daemon"), std::string::npos) << r.out;
  EXPECT_EQ(Findings(r.out), Findings(embedded.out));

  // A wrong file is a clear end, not a quiet fall-back.
  tmp_->Write("prog/clamd.cfg", "clamd = nowhere\n");
  env.pop_back();
  r = RunScan(*tmp_ / "prog/SCAN.EXE", tmp_->path(), tail, env);
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.out.find("ClamAV daemon settings: clamd.cfg line 1: not a local socket path"),
            std::string::npos)
      << r.out;
}

TEST_F(ScanThroughClamd, NoDaemonThereEndsBeforeAnyFile) {
  for (const std::string& where : {*tmp_ / "nobody.sock", std::string("127.0.0.1:1")}) {
    SCOPED_TRACE(where);
    ScanRun r = Scan({"TREE\\*.*", "/a", "/nomem", "/nopause", "/report", "RPT2.TXT"},
                     {"KESTRANE_CLAMD=" + where});
    EXPECT_EQ(r.exit, 2) << r.out;
    std::string line = "ClamAV daemon: " + where + ": cannot connect: ";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(tmp_->Read("RPT2.TXT").find(line), std::string::npos);
    EXPECT_EQ(r.out.find("  found "), std::string::npos) << r.out;
  }
}

// The daemon dies while SCAN waits at its first finding: the findings shown
// so far stay in the report, the run ends with exit 2 and one clear line,
// never "No virus found".
TEST(ScanThroughClamdKilled, ExitTwoAndTheReportSaysSo) {
  plat::TempDir tmp;
  fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", tmp / "db");
  fs::create_directory(tmp / "MANY");
  // More infected files than SCAN scans ahead of the one it waits at.
  for (int i = 0; i < 200; ++i)
    fs::copy_file(std::string(SCANDATA_DIR) + "/DEMO/EICAR.COM",
                  tmp / ("MANY/E" + std::to_string(i) + ".COM"));
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "local socket");
    testing_support::ClamdDaemon daemon;
    ASSERT_EQ(daemon.Start(CLAMD_PATH, tmp.path(), tmp / "db"), "") << "clamd could not start";
    int in = -1, out = -1;
    pid_t pid =
        Start(SCAN_EXE_PATH, tmp.path(), {"MANY\\*.*", "/a", "/nomem", "/report", "RPT.TXT"},
              Environment({"KESTRANE_CLAMD=" + (tcp ? daemon.tcp() : daemon.socket_path()),
                           "KESTRANE_SCAN_WORKERS=2"}),
              &in, &out);
    ASSERT_GT(pid, 0);
    std::string text;
    char buf[4096];
    while (text.find("any key") == std::string::npos) {
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, n);
    }
    ASSERT_NE(text.find("any key"), std::string::npos) << text;
    daemon.Kill();
    close(in);  // every further pause goes on by itself
    int exit = Finish(pid, out, &text);
    EXPECT_EQ(exit, 2) << text;
    EXPECT_EQ(Count(text, "Engine failure: "), 1) << text;
    std::string report = tmp.Read("RPT.TXT");
    EXPECT_GE(Count(report, "  found Kestrane.Test.Eicar"), 1) << report;
    EXPECT_EQ(Count(report, "Engine failure: "), 1) << report;
    EXPECT_EQ(report.find("No virus found"), std::string::npos) << report;
    EXPECT_LT(Count(report, "  found "), 200) << report;
  }
}

}  // namespace
