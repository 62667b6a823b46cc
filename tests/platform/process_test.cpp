/*
 * Starts real child processes and checks what reaches them and what comes back: arguments,
 * environment, descriptors, signal state, exit status, start errors and resource use. The usual
 * path is a ChildSpec handed to Spawn, a wait with WaitFor and the wait status decoded by ExitOf;
 * ForkRun instead runs a function of the test in the child. Where an ErrorPipe is passed, its
 * Result is read before the wait, which separates a failed start from a program that ran and
 * exited. Children leave their evidence in a TempDir file or in their exit code.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/test/test_backend.h"

namespace plat {
namespace {

// Runs /bin/sh -c script with its output into a file; the wait status.
int RunShell(const TempDir& dir, const std::string& script, ChildSpec* extra = nullptr) {
  ErrorPipe err;
  EXPECT_TRUE(err.Open());
  ChildSpec own("/bin/sh", {"sh", "-c", script}, dir.path());
  // With extra given, script is ignored and the caller's spec runs as it stands.
  const ChildSpec& spec = extra ? *extra : own;
  pid_t pid = Spawn(spec, &err);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(err.Result(), 0);
  return WaitFor(pid);
}

TEST(Process, RunsInItsFolderWithItsEnvironmentAndDescriptors) {
  TempDir dir;
  // Close-on-exec keeps this descriptor itself out of the shell, which gets the file as descriptor
  // 1 through SetFd.
  int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  // An argument with spaces and quotes stays one argument: no shell string.
  ChildSpec spec("/bin/sh", {"sh", "-c", "pwd; echo \"$KEEP\"; echo \"$1\"", "sh", "a 'b' \"c\""},
                 dir.path());
  spec.SetEnv({"KEEP=kept value"});
  spec.SetFd(1, out);
  int status = RunShell(dir, "", &spec);
  close(out);
  ExitStatus e = ExitOf(status);
  EXPECT_EQ(e.code, 0);
  EXPECT_FALSE(e.signaled);
  char real[4096];
  // The shell may print its folder with symbolic links resolved, so the expected path is resolved
  // as well.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(dir.Read("out"), std::string(real) + "\nkept value\na 'b' \"c\"\n");
}

TEST(Process, ExitCodesAndSignalsBecomeResults) {
  TempDir dir;
  // Death by a signal is reported as 128 plus its number, so SIGTERM (15) gives 143. The exit 255
  // case shows that a high code alone does not count as a signal.
  struct Case {
    const char* script;
    int code;
    bool signaled;
  } cases[] = {
      {"exit 0", 0, false},
      {"exit 3", 3, false},
      {"exit 255", 255, false},
      {"kill -TERM $$", 128 + SIGTERM, true},
      {"kill -KILL $$", 128 + SIGKILL, true},
  };
  for (const Case& c : cases) {
    ExitStatus e = ExitOf(RunShell(dir, c.script));
    EXPECT_EQ(e.code, c.code) << c.script;
    EXPECT_EQ(e.signaled, c.signaled) << c.script;
  }
}

TEST(Process, AFailedStartReportsItsErrnoThroughThePipe) {
  TempDir dir;
  struct Case {
    std::string program, workDir;
    int error, dos;
  } cases[] = {
      {dir / "absent", "", ENOENT, 2},
      {dir / "absent/deeper", "", ENOENT, 2},
      {dir.path(), "", EACCES, 5},  // a folder
      {"/bin/sh", dir / "no-such-folder", ENOENT, 2},
  };
  for (const Case& c : cases) {
    ChildSpec spec(c.program, {}, c.workDir);
    ErrorPipe err;
    ASSERT_TRUE(err.Open());
    pid_t pid = Spawn(spec, &err);
    // A pid comes back even though the program cannot start; the failure is known only from err.
    ASSERT_GT(pid, 0);
    int e = err.Result();
    EXPECT_EQ(e, c.error) << c.program;
    EXPECT_EQ(DosStartError(e), c.dos) << c.program;
    // The failed child must still be reaped. A program may itself exit with 127, so this code
    // alone would not prove a failed start.
    EXPECT_EQ(ExitOf(WaitFor(pid)).code, 127) << c.program;
  }
}

TEST(Process, PrepareRunsInTheChildOnly) {
  TempDir dir;
  std::string mark = dir / "mark";
  ChildSpec spec("/bin/true", {});
  // The callback captures nothing, so the path travels through the void pointer; mark outlives the
  // child's use of it.
  pid_t pid = Spawn(
      spec, nullptr,
      [](void* path) {
        int fd = open(static_cast<const char*>(path), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0) WriteAll(fd, "child", 5);
      },
      mark.data());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ExitOf(WaitFor(pid)).code, 0);
  // /bin/true writes nothing, so this text can only come from the callback.
  EXPECT_EQ(dir.Read("mark"), "child");

  // _exit skips the exit handlers and stdio buffers the child copied from the test program.
  pid = ForkRun([](void*) { _exit(7); }, nullptr);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ExitOf(WaitFor(pid)).code, 7);
}

void Caught(int) {}

// The child borrows our memory until it execs: it must start with our mask
// and what we ignore, and leave our own mask and handlers as they were.
TEST(Process, SignalMaskAndDispositionsPassToTheChildAndStayOurs) {
  struct sigaction caught {
  }, ignored{}, oldUsr1{}, oldUsr2{};
  caught.sa_handler = Caught;
  ignored.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &caught, &oldUsr1), 0);
  ASSERT_EQ(sigaction(SIGUSR2, &ignored, &oldUsr2), 0);
  sigset_t urg, before, after;
  sigemptyset(&urg);
  sigaddset(&urg, SIGURG);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &urg, &before), 0);
  // Overwrites the mask saved a line earlier: before now includes SIGURG, which is the state Spawn
  // has to leave behind.
  sigprocmask(SIG_SETMASK, nullptr, &before);

  TempDir dir;
  // Not through sh, which sets its own mask.
  int out = open((dir / "sig").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  ChildSpec grep("/bin/grep", {"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  grep.SetFd(1, out);
  pid_t pid = Spawn(grep, nullptr);
  // A failed spawn becomes -1 instead of ending the test here, so the signal settings below are
  // still put back.
  int status = pid > 0 ? WaitFor(pid) : -1;
  close(out);

  // The mask and the SIGUSR1 handler are sampled before anything is restored; afterwards the
  // checks would see the old settings.
  sigprocmask(SIG_SETMASK, nullptr, &after);
  struct sigaction now {};
  sigaction(SIGUSR1, nullptr, &now);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  sigaction(SIGUSR2, &oldUsr2, nullptr);
  sigprocmask(SIG_UNBLOCK, &urg, nullptr);

  EXPECT_EQ(ExitOf(status).code, 0);
  for (int sig = 1; sig < NSIG; ++sig)
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << "signal " << sig;
  EXPECT_EQ(now.sa_handler, &Caught);
  // Masks as hex: bit n-1 stands for signal n.
  auto bit = [](const std::string& text, const char* field, int sig) {
    std::size_t at = text.find(field);
    if (at == std::string::npos) return false;
    // stoull skips the tab after the field name and stops at the line's end. For signal 23, a mask
    // of 400000 shifted right by 22 leaves 1.
    unsigned long long mask = std::stoull(text.substr(at + std::string(field).size()), nullptr, 16);
    return ((mask >> (sig - 1)) & 1) != 0;
  };
  const std::string sigs = dir.Read("sig");
  EXPECT_TRUE(bit(sigs, "SigBlk:", SIGURG)) << sigs;
  EXPECT_TRUE(bit(sigs, "SigIgn:", SIGUSR2)) << sigs;
  EXPECT_FALSE(bit(sigs, "SigBlk:", SIGUSR1)) << sigs;
}

TEST(Process, WriteAllWritesEverythingAndSaysWhenTheReaderIsGone) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  std::string big(60000, 'x');  // near a pipe's buffer: written in more than one go
  pid_t reader = ForkRun(
      [](void* fds) {
        int* p = static_cast<int*>(fds);
        close(p[1]);  // else our own copy of the write end keeps the pipe open
        char buf[4096];
        long total = 0;
        ssize_t k;
        while ((k = read(p[0], buf, sizeof buf)) > 0) total += k;
        _exit(total == 60000 ? 0 : 1);
      },
      p);
  close(p[0]);
  EXPECT_TRUE(WriteAll(p[1], big.data(), big.size()));
  // Closing the last write end gives the reader its end of file. Waiting first would hang, with
  // the child in read and us in WaitFor.
  close(p[1]);
  EXPECT_EQ(ExitOf(WaitFor(reader)).code, 0);

  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);
  // With the default action, writing to a pipe without a reader would kill the test program
  // instead of failing with EPIPE.
  auto old = signal(SIGPIPE, SIG_IGN);
  errno = 0;
  EXPECT_FALSE(WriteAll(p[1], "x", 1));
  EXPECT_EQ(errno, EPIPE);
  signal(SIGPIPE, old);
  close(p[1]);
}

// A name is looked up through PATH in order: a file that cannot run and a
// folder are passed over; a name with a slash is taken as it is.
TEST(Process, FindOnPathTakesTheFirstProgramThatRuns) {
  TempDir dir;
  for (const char* sub : {"/a", "/b", "/c", "/c/prog"})
    ASSERT_EQ(mkdir((dir.path() + sub).c_str(), 0700), 0);
  dir.Write("a/prog", "#!/bin/sh\n");  // not executable
  dir.Write("b/prog", "#!/bin/sh\n");
  ASSERT_EQ(chmod((dir / "b/prog").c_str(), 0700), 0);
  const char* old = std::getenv("PATH");
  // A copy is kept because setenv may invalidate what getenv returned; old is later tested only
  // for null.
  std::string saved = old ? old : "";
  // The first case passes two empty entries, then c, where prog is a folder, then a, where it is
  // not executable, and settles on b.
  struct Case {
    std::string path, name, want;
  } cases[] = {
      {"::" + dir / "c" + ":" + dir / "a" + ":" + dir / "b", "prog", dir / "b/prog"},
      {dir / "a", "prog", ""},
      {dir / "a", "./prog", "./prog"},
      {dir / "b", "no-such-program", ""},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(FindOnPath(c.name), c.want) << c.path << " " << c.name;
  }
  if (old)
    setenv("PATH", saved.c_str(), 1);
  else
    unsetenv("PATH");
}

TEST(Process, WaitForGivesTheChildsResourceUse) {
  ChildSpec spec("/bin/sh", {"sh", "-c", "exit 4"});
  pid_t pid = Spawn(spec, nullptr);
  ASSERT_GT(pid, 0);
  rusage ru{};
  int status = WaitFor(pid, &ru);
  EXPECT_EQ(ExitOf(status).code, 4);
  // ru started as zeros, so a positive value shows that WaitFor filled it in.
  EXPECT_GT(ru.ru_maxrss, 0);
  EXPECT_EQ(WaitFor(pid, &ru), -1);  // already waited for
}

}  // namespace
}  // namespace plat
