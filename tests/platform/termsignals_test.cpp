/*
 * Raises real signals under TerminalSignals and checks what reaches the terminal and how the
 * process ends. Since the handlers end the process, each body runs in a forked child whose
 * standard output is a pipe; the parent judges the collected text and the exit status.
 */
#include "platform/terminal/termsignals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/process/process.h"

namespace plat {
namespace {

// Each case runs in a child of its own: the handlers end the process.
struct Outcome {
  std::string out;  // what the child wrote to its standard output
  ExitStatus status;
};

Outcome InChild(void (*body)(void*), void* context = nullptr) {
  int p[2];
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  struct Ctx {
    int out;
    void (*body)(void*);
    void* context;
  } ctx{p[1], body, context};
  // The context may live on this stack: the fork gives the child its own copy.
  pid_t pid = ForkRun(
      [](void* c) {
        Ctx& x = *static_cast<Ctx*>(c);
        dup2(x.out, 1);
        x.body(x.context);
      },
      &ctx);
  // The parent's copy of the write end must go, or the read loop below would never see the end of
  // the output.
  close(p[1]);
  Outcome o;
  char buf[256];
  ssize_t k;
  while ((k = read(p[0], buf, sizeof buf)) > 0) o.out.append(buf, static_cast<std::size_t>(k));
  close(p[0]);
  // Waiting comes after reading, so a child with much output cannot block on a full pipe.
  o.status = ExitOf(WaitFor(pid));
  return o;
}

TEST(TerminalSignals, AnEndingSignalGivesTheTerminalBackThenEndsUs) {
  Outcome live = InChild([](void*) {
    termios none{};
    TerminalSignals signals(none, none, false);
    signals.SetSequences("<enter>", "<leave>");
    signals.SetLive(true);
    raise(SIGTERM);
    _exit(0);  // not reached: the signal's own action follows the handler
  });
  // "<enter>" is absent: neither setting the sequences nor going live writes it.
  EXPECT_EQ(live.out, "<leave>");
  EXPECT_TRUE(live.status.signaled);
  EXPECT_EQ(live.status.code, 128 + SIGTERM);

  // Released (a child has the terminal): nothing to give back.
  Outcome released = InChild([](void*) {
    termios none{};
    TerminalSignals signals(none, none, false);
    signals.SetSequences("<enter>", "<leave>");
    signals.SetLive(false);
    raise(SIGHUP);
  });
  EXPECT_EQ(released.out, "");
  EXPECT_EQ(released.status.code, 128 + SIGHUP);
}

TEST(TerminalSignals, ResizeIsReportedOnceAndHandlersAreRestored) {
  Outcome o = InChild([](void*) {
    termios none{};
    struct sigaction before {};
    // A null new action only reads the present one.
    sigaction(SIGWINCH, nullptr, &before);
    {
      // The inner scope ends the object before the handler is read again.
      TerminalSignals signals(none, none, false);
      bool first = signals.TakeResized();
      raise(SIGWINCH);
      bool got = signals.TakeResized(), again = signals.TakeResized();
      signals.MarkResized();
      bool marked = signals.TakeResized();
      WriteAll(1, first ? "1" : "0", 1);
      WriteAll(1, got ? "1" : "0", 1);
      WriteAll(1, again ? "1" : "0", 1);
      WriteAll(1, marked ? "1" : "0", 1);
    }
    struct sigaction after {};
    sigaction(SIGWINCH, nullptr, &after);
    WriteAll(1, after.sa_handler == before.sa_handler ? "R" : "-", 1);
  });
  // Nothing pending, then the raised resize, then nothing again as it was taken, then the marked
  // one, then R for the restored handler.
  EXPECT_EQ(o.out, "0101R");
  EXPECT_EQ(o.status.code, 0);
}

TEST(TerminalSignals, AnEndingSignalEndsTheWatchedChildFirst) {
  Outcome o = InChild([](void*) {
    termios none{};
    TerminalSignals signals(none, none, false);
    ChildWatch watch;
    ChildSpec sleeper("/bin/sleep", {"sleep", "30"});
    pid_t pid = Spawn(sleeper, nullptr, [](void*) { SystemSignals(); });
    watch.Started(pid, false, false);
    std::string s = std::to_string(pid) + "\n";
    // The pid has to go out before the signal, which ends this process.
    WriteAll(1, s.data(), s.size());
    raise(SIGTERM);
  });
  EXPECT_EQ(o.status.code, 128 + SIGTERM);
  ASSERT_FALSE(o.out.empty());
  pid_t sleeper = static_cast<pid_t>(std::stol(o.out));
  // Ended and waited for by our handler: no such process any more.
  EXPECT_NE(kill(sleeper, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace plat
