#include "platform/hostsession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/machine.h"
#include "platform/terminal/terminal.h"
#include "platform/test/test_backend.h"

namespace plat {
namespace {

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::optional<std::string> EnvNow(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A child started through the real backend gets our drives in its own
// environment block, whatever ours holds, and ours is left as it was.
TEST(HostSession, ChildSeesTheDrivesParentEnvironmentUnchanged) {
  const std::optional<std::string> parentValues[] = {std::nullopt, std::string("Q=/nowhere")};
  for (const auto& parent : parentValues) {
    SCOPED_TRACE(parent.value_or("(unset)"));
    ScopedEnv drives(kDrivesVar, parent);
    TempDir dir;
    dir.Write("SHOW.SH", "#!/bin/sh\nprintf '%s' \"$KESTRANE_DRIVES\" > DRIVES.OUT\n");
    ASSERT_EQ(chmod((dir / "SHOW.SH").c_str(), 0700), 0);
    TerminalBackend term;  // not started: the child gets no terminal
    Machine m(term);
    ASSERT_TRUE(m.fs().Mount('D', dir.path(), "DATA"));
    ASSERT_EQ(m.fs().ChangeDir("D:\\"), kDosOk);

    ChildResult r = m.RunProgram("D:\\SHOW.SH", "", Machine::kHandOverChild);
    ASSERT_EQ(r.startError, 0);
    EXPECT_EQ(r.exitCode, 0);
    std::string seen = dir.Read("DRIVES.OUT");
    EXPECT_EQ(seen, m.MountSetting());
    EXPECT_NE(seen.find("D=" + dir.path() + "|DATA"), std::string::npos) << seen;
    EXPECT_EQ(EnvNow(kDrivesVar), parent);
  }
}

// The request a backend gets names the drives once, beside the aliases.
TEST(HostSession, ChildRequestCarriesTheDrivesOnce) {
  TempDir dir;
  dir.Write("PROG.EXE", "");
  TestBackend be;
  Machine m(be);
  ASSERT_TRUE(m.fs().Mount('D', dir.path()));
  m.RunProgram("D:\\PROG.EXE", "/x", Machine::kConsoleChild);
  m.RunProgram("D:\\PROG.EXE", "/y", Machine::kCompanionChild);
  ASSERT_EQ(be.children.size(), 2u);
  for (const ChildRequest& req : be.children) {
    int count = 0;
    for (const std::string& e : req.env)
      if (e.rfind(std::string(kDrivesVar) + "=", 0) == 0) {
        ++count;
        EXPECT_EQ(e, std::string(kDrivesVar) + "=" + m.MountSetting());
      }
    EXPECT_EQ(count, 1);
  }
}

TEST(HostSession, EnterMountsTheDrivesAndTheStartFolder) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "SUB").c_str(), 0700), 0);
  HostSession s;
  s.drives = "D=" + dir.path() + "|WORK; E=" + dir.path() + "/SUB";
  s.startFolder = dir / "SUB";
  DosFs fs;
  s.Enter(fs);
  EXPECT_TRUE(fs.DriveExists('D'));
  EXPECT_EQ(fs.VolumeLabel('D'), "WORK");
  // The longest mount that holds the folder wins.
  EXPECT_EQ(fs.CurrentDir(), "E:\\");

  HostSession none;
  none.startFolder = dir.path();
  DosFs plain;
  none.Enter(plain);
  EXPECT_FALSE(plain.DriveExists('D'));
  EXPECT_EQ(plain.CurrentDir().substr(0, 3), "C:\\");
}

// ZELK20's COMSPEC entry: the host's COMSPEC as a DOS path when it is a host
// path on a drive, as given otherwise, and the stand-in beside the program
// when there is none.
TEST(HostSession, ShellSessionNamesTheCommandInterpreter) {
  TempDir dir;
  const std::string programFolder = ReadHostSession().programFolder;
  struct Case {
    std::optional<std::string> comspec;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},  // filled below: the stand-in's DOS path
      {dir / "SHELL.COM", "COMSPEC=D:\\SHELL.COM"},
      {std::string("CMD"), "COMSPEC=CMD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec.value_or("(unset)"));
    ScopedEnv comspec("COMSPEC", c.comspec);
    ScopedEnv drives(kDrivesVar, "D=" + dir.path());
    TestBackend be;
    Machine m(be);
    StartShellSession(m);
    EXPECT_TRUE(m.fs().DriveExists('D'));
    std::string want = c.want;
    if (!c.comspec) {
      std::string host = programFolder + "/COMMAND.COM";
      std::string dos = m.fs().HostToDos(host);
      want = "COMSPEC=" + (dos.empty() ? host : dos);
    }
    EXPECT_EQ(m.envFirst, want);
  }
}

}  // namespace
}  // namespace plat
