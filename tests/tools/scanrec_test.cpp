// The recording scanner stand-in, run as the shell runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/terminal/terminal.h"
#include "platform/test/test_backend.h"

// Runs the built scanrec program as a real child process and checks what it leaves behind: exit
// code, log and report. One test spawns it directly with an environment made by hand, and the
// other goes through Machine::RunProgram, so the drives and short names come from the machine's
// own file system. Both look for the program beside the test binary and skip when it cannot be
// executed there.
extern char** environ;

namespace {

// readlink adds no terminating zero, so the path is built from the returned length.
// "/b/scanrec_test" gives "/b/scanrec"; a failure gives "", which the callers' access check turns
// into a skip.
std::string Beside(const char* name) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + name;
}

int RunScanRec(const std::string& prog, const std::string& cwd, std::vector<std::string> args,
               std::vector<std::string> env) {
  // Inherited settings are dropped so that a case without an exit code really runs with none, and
  // the case's own values have no duplicates.
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("SCANREC_", 0) != 0 && s.rfind("KESTRANE_DRIVES=", 0) != 0) env.push_back(s);
  }
  args.insert(args.begin(), "C:\\KEST\\scan.exe");
  // The pointers go into the strings of args and env, so neither vector may change from here until
  // the spawn.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed spawn or death by a signal gives -1, which no real exit code (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ScanRec, LogsArgumentsWritesTheReportAndExitsAsTold) {
  std::string prog = Beside("scanrec");
  if (access(prog.c_str(), X_OK) != 0) GTEST_SKIP() << "scanrec is not built";
  plat::TempDir d;
  d.Write("DATA/x", "");
  d.Write("KEST/y", "");
  struct Case {
    const char* exit;
    std::vector<std::string> args;
    const char* logged;  // the arguments after the working directory and argv[0]
    int code;
    const char* report;  // where the report lands, "" for nowhere
  } cases[] = {
      {"1",
       {"C:\\DATA\\*.*", "/fr", "a\tb%c", "/REPORT", "C:\\KEST\\rpt_3.txt"},
       "C:\\DATA\\*.*\t/fr\ta%09b%25c\t/REPORT\tC:\\KEST\\rpt_3.txt",
       1,
       "KEST/rpt_3.txt"},
      {nullptr, {"C:", "/report", "rpt_4.txt"}, "C:\t/report\trpt_4.txt", 0, "DATA/rpt_4.txt"},
      {"2", {"/report", "C:\\NOPE\\rpt_5.txt"}, "/report\tC:\\NOPE\\rpt_5.txt", 2, ""},
  };
  // The program appends to one log, so the expected text grows with each case and is compared
  // once, after the loop.
  std::string expectedLog;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.logged);
    std::vector<std::string> env = {"SCANREC_LOG=" + (d / "log"), "KESTRANE_DRIVES=C=" + d.path()};
    if (k.exit) env.push_back(std::string("SCANREC_EXIT=") + k.exit);
    EXPECT_EQ(RunScanRec(prog, d / "DATA", k.args, env), k.code);
    expectedLog += d / "DATA";
    expectedLog += "\tC:\\KEST\\scan.exe\t";
    expectedLog += k.logged;
    expectedLog += "\n";
    if (*k.report) {
      std::string report = d.Read(k.report);
      EXPECT_NE(report.find("Exit code: " + std::to_string(k.code) + "\r\n"), std::string::npos);
    }
  }
  EXPECT_EQ(d.Read("log"), expectedLog);
  EXPECT_FALSE(d.Exists("NOPE"));
}

// A real child resolves the ~n name the shell showed to the entry it was
// given for, after the folder changed: here the report lands in the tagged
// file, not in its neighbour that took the alias over.
TEST(ScanRec, ChildResolvesTheAliasesOfTheRun) {
  std::string prog = Beside("scanrec");
  if (access(prog.c_str(), X_OK) != 0) GTEST_SKIP() << "scanrec is not built";
  plat::TempDir d;
  for (int i = 1; i <= 3; ++i) d.Write("longname" + std::to_string(i) + ".exe", "old");
  plat::TerminalBackend term;  // not started: the child gets no terminal
  plat::Machine m(term);
  ASSERT_TRUE(m.fs().Mount('D', d.path()));
  ASSERT_TRUE(m.fs().Mount('P', prog.substr(0, prog.rfind('/'))));
  ASSERT_EQ(m.fs().ChangeDir("D:\\"), 0);
  // Asking while all three files exist fixes the numbers. Counted afresh after longname1 is gone,
  // longname3 would be ~2 and its "old" would be overwritten.
  ASSERT_EQ(m.fs().HostToDos(d / "longname3.exe"), "D:\\LONGNA~3.EXE");
  std::remove((d / "longname1.exe").c_str());
  setenv("SCANREC_LOG", (d / "log").c_str(), 1);
  plat::ChildResult r = m.RunProgram("P:\\SCANREC", "D:\\LONGNA~2.EXE /report D:\\LONGNA~2.EXE",
                                     plat::Machine::kHandOverChild);
  // Unset before the assertions, since a failing ASSERT returns at once and would leave the
  // variable to later tests.
  unsetenv("SCANREC_LOG");
  ASSERT_EQ(r.startError, 0);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(d.Read("longname2.exe").find("SCANREC stand-in report"), std::string::npos);
  EXPECT_EQ(d.Read("longname3.exe"), "old");
}

}  // namespace
