// Nothing of ours stays behind a killed run once the next one has started:
// the quarantine's temporary files and copies without a record, a half-made
// validation store or clean cache, a file being restored. The sweeps take
// only what dead runs of this user left; a run that is alive keeps its files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/cache/cache.h"
#include "scanners/db/eicar.h"
#include "scanners/quarantine/quarantine.h"
#include "scanners/valstore/valstore.h"
#include "tests/scanners/file_table.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (fs::exists(dir))
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// A pid no process has: a child that has ended and been waited for.
pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(Leftovers, TheQuarantineSweepsOnlyWhenNoOtherRunHoldsIt) {
  plat::TempDir d;
  const std::string q = d / "QUARANTN";
  d.Write("user/virus.com", "infected");
  {
    quarantine::Quarantine first(q);
    quarantine::QuarantineEntry e;
    std::string msg;
    ASSERT_EQ(first.Move(d / "user/virus.com", "C:\\VIRUS.COM", "X", e, msg),
              quarantine::Quarantine::Result::kOk)
        << msg;
  }
  const std::vector<std::string> leftovers = {"Q.tmp-77-1", "Q0000005.tmp-abc123", "Q0000009.DAT"};
  for (const std::string& name : leftovers) d.Write("QUARANTN/" + name, "left by a killed run");
  const std::vector<std::string> entry = {"Q0000001.DAT", "Q0000001.REC"};
  std::vector<std::string> all = entry;
  all.insert(all.end(), leftovers.begin(), leftovers.end());
  std::sort(all.begin(), all.end());

  std::vector<quarantine::QuarantineEntry> listed;
  std::string msg;
  for (const std::string& name : leftovers) d.Write("QUARANTN/" + name, "left by a killed run");
  {
    quarantine::Quarantine alive(q);
    ASSERT_TRUE(alive.List(listed, msg)) << msg;  // alone: it sweeps
    EXPECT_EQ(Names(q), entry);
    // Files in the making of a run that is alive stay.
    for (const std::string& name : leftovers) d.Write("QUARANTN/" + name, "in the making");
    quarantine::Quarantine other(q);
    ASSERT_TRUE(other.List(listed, msg)) << msg;
    EXPECT_EQ(Names(q), all);
  }
  quarantine::Quarantine next(q);
  ASSERT_TRUE(next.List(listed, msg)) << msg;
  EXPECT_EQ(Names(q), entry);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].problem, "");
}

// Both stores are made under "<name>.new-<pid>-XXXXXX"; opening either takes
// away what dead runs of this user left of it, and nothing else.
TEST(Leftovers, AHalfMadeStoreOfADeadRunIsSwept) {
  struct Case {
    const char* file;
    std::function<bool(const std::string& path, std::string& msg)> open;
  } cases[] = {
      {"VALIDATN.DB",
       [](const std::string& path, std::string& msg) {
         valstore::ValidationStore s;
         return s.Open(path, valstore::ValidationStore::OpenMode::kCreate, msg) ==
                valstore::ValidationStore::OpenStatus::kOpened;
       }},
      {"SCANCACH.DB",
       [](const std::string& path, std::string& msg) {
         scancache::CleanCache c;
         return c.Open(path, "terms", msg) == scancache::CleanCache::OpenStatus::kOpened;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    plat::TempDir d;
    chmod(d.path().c_str(), 0700);
    const std::string file = c.file;
    const std::string dead = std::to_string(DeadPid()), alive = std::to_string(getppid());
    const std::vector<std::string> gone = {file + ".new-" + dead + "-a1b2c3",
                                           file + ".new-" + dead + "-a1b2c3-wal",
                                           file + ".new-" + dead + "-a1b2c3-journal"};
    std::vector<std::string> kept = {file + ".new-" + alive + "-d4e5f6", file + ".new-notapid",
                                     file + ".newer"};
    for (const std::string& n : gone) d.Write(n, "half made");
    for (const std::string& n : kept) d.Write(n, "not ours to take");
    if (geteuid() == 0) {
      // Another user's, of a dead run too: not ours to take either.
      const std::string theirs = file + ".new-" + dead + "-zzzzzz";
      d.Write(theirs, "someone else's");
      ASSERT_EQ(chown((d / theirs).c_str(), 65534, 65534), 0);
      kept.push_back(theirs);
    }
    std::string msg;
    ASSERT_TRUE(c.open(d / file, msg)) << msg;
    for (const std::string& n : gone) EXPECT_FALSE(d.Exists(n)) << n;
    for (const std::string& n : kept) EXPECT_TRUE(d.Exists(n)) << n;
  }
}

// CLEAN, CLEAN /restore and SCAN /av killed at random points by each
// signal, a bounded number of times: after the next start, every infected
// file is whole in the tree or in the quarantine, and no temporary file of
// ours is left anywhere.
TEST(Leftovers, KilledRunsLeaveNothingAfterTheNextStart) {
  if (access(CLEAN_EXE_PATH, X_OK) != 0 || access(SCAN_EXE_PATH, X_OK) != 0)
    GTEST_SKIP() << "the scanner programs are not built";
  plat::TempDir d;
  chmod(d.path().c_str(), 0755);
  const std::string pd = d / "PD", tree = d / "TREE";
  fs::create_directories(pd);
  fs::copy_file(CLEAN_EXE_PATH, pd + "/CLEAN.EXE");
  fs::copy_file(SCAN_EXE_PATH, pd + "/SCAN.EXE");
  const std::string eicar = kestrane::EicarString();
  std::multiset<std::string> contents;
  for (int i = 0; i < 12; ++i) {
    const std::string body = eicar + " copy " + std::to_string(i) + std::string(4096 * i, 'x');
    Put(tree + "/SUB" + std::to_string(i % 3) + "/F" + std::to_string(i) + ".COM", body);
    contents.insert(filetable::Describe(tree + "/SUB" + std::to_string(i % 3) + "/F" +
                                        std::to_string(i) + ".COM")
                        .substr(0, 16));
  }
  progrun::Own(d.path());
  const std::vector<std::string> env = {"KESTRANE_DRIVES=D=" + tree,
                                        "KESTRANE_DB=" + std::string(SCANDATA_DIR) + "/VIRDB"};
  const std::vector<std::vector<std::string>> programs = {
      {"CLEAN.EXE", "D:", "/nopause", "/nomem", "/a"},
      {"CLEAN.EXE", "/restore", "all"},
      {"SCAN.EXE", "D:", "/av", "/nomem", "/nopause"},
  };
  const int signals[] = {SIGKILL, SIGTERM, SIGHUP, SIGINT};
  std::mt19937 rng(20);
  std::uniform_int_distribution<int> delayMs(20, 300);
  for (int round = 0; round < 8; ++round) {
    const auto& p = programs[round % programs.size()];
    const int sig = signals[round % 4];
    SCOPED_TRACE(p[0] + " " + p[1] + " killed by signal " + std::to_string(sig) + " in round " +
                 std::to_string(round));
    progrun::Child c = progrun::Start(pd + "/" + p[0],
                                      std::vector<std::string>(p.begin() + 1, p.end()), env, tree);
    usleep(static_cast<useconds_t>(delayMs(rng)) * 1000);
    kill(c.pid, sig);
    std::string out;
    progrun::Finish(c, out);
    // The next start of each: the quarantine listed, a validation run.
    progrun::Result next = progrun::Run(pd + "/CLEAN.EXE", {"/restore"}, env, tree, "\n");
    EXPECT_EQ(next.code, 0) << next.out;
    if (p[0] == "SCAN.EXE") progrun::Run(pd + "/SCAN.EXE", {"D:", "/av", "/nomem"}, env, tree);

    std::multiset<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(d.path())) {
      const std::string name = e.path().filename();
      const std::string where = e.path().lexically_relative(d.path());
      EXPECT_EQ(name.find(".kqrestore-"), std::string::npos) << where;
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << where;
      if (p[0] == "SCAN.EXE") {
        EXPECT_EQ(name.find("VALIDATN.DB.new-"), std::string::npos) << where;
      }
      if (name.ends_with(".DAT") && name[0] == 'Q') {
        EXPECT_TRUE(fs::exists(e.path().parent_path() / (name.substr(0, 8) + ".REC"))) << where;
        found.insert(filetable::Describe(e.path()).substr(0, 16));
      }
      if (name.ends_with(".COM") && where.rfind("TREE/", 0) == 0)
        found.insert(filetable::Describe(e.path()).substr(0, 16));
    }
    EXPECT_EQ(found, contents);
  }
}

}  // namespace
