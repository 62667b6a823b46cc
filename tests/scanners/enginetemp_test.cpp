// The engine's temporary folder: private to the run, gone after it, and what
// a killed run left is removed by the next one, and nothing else is.
#include "scanners/engine/enginetemp.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/test/test_backend.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// A process id that is no longer running: a child that has ended.
pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::string Name(uid_t uid, pid_t pid, const char* tail = "-AbC123") {
  return "kestrane-engine-" + std::to_string(uid) + "-" + std::to_string(pid) + tail;
}

TEST(EngineTemp, TheSweepTakesOnlyDeadRunsOfOurOwn) {
  plat::TempDir base;
  const uid_t me = geteuid();
  const pid_t dead = DeadPid();
  struct Entry {
    std::string name;
    bool folder;
    bool goes;
  } const entries[] = {
      {Name(me, dead), true, true},              // a killed run's, with files inside
      {Name(me, getpid()), true, false},         // a run still going
      {Name(me + 1, dead), true, false},         // another user's name
      {Name(me, dead, "-LINK"), false, false},   // a link, not a folder
      {Name(me, dead, ""), true, false},         // not the whole form
      {"kestrane-engine-x-1-abc", true, false},  // not ours
      {"unrelated-" + std::to_string(dead), true, false},
  };
  const std::string outside = base / "OUTSIDE";
  fs::create_directories(outside);
  std::ofstream(outside + "/keep.txt") << "keep";
  for (const Entry& e : entries) {
    const std::string path = base / e.name;
    if (e.folder) {
      fs::create_directories(path + "/sub");
      std::ofstream(path + "/sub/unpacked.bin") << "x";
      fs::create_symlink(outside, path + "/sub/link");
    } else {
      fs::create_symlink(outside, path);
    }
  }
  EXPECT_EQ(engine::SweepDeadRunTempDirs(base.path()), 1);
  for (const Entry& e : entries)
    EXPECT_EQ(fs::exists(fs::symlink_status(base / e.name)), !e.goes) << e.name;
  EXPECT_TRUE(fs::exists(outside + "/keep.txt")) << "nothing through a link";
}

bool OnMemory(const std::string& dir) {
  struct statfs fs {};
  return statfs(dir.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC;
}

// TMPDIR decides when set; otherwise a memory file system with room, in the
// order /tmp, the runtime folder, /dev/shm; otherwise /tmp.
TEST(EngineTemp, TheBaseIsTmpdirElseMemoryWithRoomElseTmp) {
  plat::TempDir own;
  const std::string disk = own / "RUNTIME";
  fs::create_directories(disk);
  const bool tmpOnMemory = OnMemory("/tmp"), shmOnMemory = OnMemory("/dev/shm");
  // A runtime folder on a memory file system, where the machine has one.
  std::string memory;
  if (shmOnMemory) {
    char t[] = "/dev/shm/kestrane-test-XXXXXX";
    if (mkdtemp(t)) memory = t;
  }
  const std::string memoryOr = tmpOnMemory ? "/tmp" : memory.empty() ? "/tmp" : memory;
  struct Case {
    const char* what;
    std::string tmpdir, runtime;
    std::uint64_t room;
    std::string want;
  } const cases[] = {
      {"TMPDIR set", own.path(), memory, 0, own.path()},
      {"TMPDIR set, however much room", own.path(), memory, UINT64_MAX, own.path()},
      {"no memory file system has that room", "", memory, UINT64_MAX, "/tmp"},
      {"a runtime folder on disk is passed", "", disk, 1,
       tmpOnMemory   ? "/tmp"
       : shmOnMemory ? "/dev/shm"
                     : "/tmp"},
      {"a runtime folder in memory", "", memory, 1, memoryOr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tmpdir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", c.tmpdir.c_str(), 1);
    if (c.runtime.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    EXPECT_EQ(engine::TempBase(c.room), c.want);
  }
  unsetenv("TMPDIR");
  unsetenv("XDG_RUNTIME_DIR");
  if (!memory.empty()) rmdir(memory.c_str());
}

TEST(EngineTemp, ARunMakesItsOwnFolderAndRemovesIt) {
  if (access(SCAN_EXE_PATH, X_OK) != 0) GTEST_SKIP() << "SCAN.EXE is not built";
  plat::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string tmp = dir / "TMP";
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 01777);
  fs::create_directories(dir / "TREE");
  std::ofstream(dir / "TREE/A.COM") << "clean";
  progrun::Own(dir / "TREE");
  // A killed run of the user SCAN runs as left its folder behind.
  const uid_t user = getuid() == 0 ? progrun::kNobody : getuid();
  const std::string left = tmp + "/" + Name(user, DeadPid());
  fs::create_directories(left + "/sub");
  progrun::Own(tmp);
  progrun::Result r =
      progrun::Run(SCAN_EXE_PATH, {"D:\\A.COM", "/nomem", "/nopause"},
                   {"KESTRANE_DRIVES=D=" + (dir / "TREE"),
                    "KESTRANE_DB=" + std::string(SCANDATA_DIR) + "/VIRDB", "TMPDIR=" + tmp},
                   dir / "TREE");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the run's own folder and the one left are gone";
}

}  // namespace
