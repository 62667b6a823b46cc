// The short names kept between runs: several programs at once, a damaged
// table, the run's own table when the user's cannot be kept, and what a
// killed run leaves.
#include "platform/dos/namestore.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/aliasshare.h"
#include "platform/dos/dosfs.h"
#include "platform/test/test_backend.h"
#include "tests/support/newprocess.h"

namespace {

namespace fs = std::filesystem;
using testing_rig::InNewProcess;

// Each test keeps its names, run tables and state in folders of its own.
class KeptNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "KESTRANE_ALIASES"}) {
      const char* old = getenv(v);
      saved_.emplace_back(v, old ? old : "\x01");
    }
    fs::create_directories(tmp / "state");
    fs::create_directories(tmp / "run");
    fs::create_directories(tmp / "drive");
    setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    setenv("TMPDIR", (tmp / "run").c_str(), 1);
    unsetenv("KESTRANE_ALIASES");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value == "\x01")
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
  }
  // The user's table cannot be kept: XDG_STATE_HOME names no folder.
  void NoUserTable() { setenv("XDG_STATE_HOME", "/dev/null/nowhere", 1); }

  std::string Drive() const { return tmp / "drive"; }
  // A new program's drive namespace, D: on the test's drive folder.
  std::unique_ptr<plat::DosFs> NewRun() const {
    auto d = std::make_unique<plat::DosFs>();
    d->Mount('D', Drive());
    return d;
  }
  // The host name a DOS name leads to in a new run; "" for none.
  std::string NamedInNewRun(const std::string& dos) const {
    return InNewProcess([&] {
      std::string host;
      if (!NewRun()->Resolve(dos, host) || !fs::exists(host)) return std::string();
      return fs::path(host).filename().string();
    });
  }
  std::vector<std::string> RunFolders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp / "run"))
      out.push_back(e.path().filename().string());
    return out;
  }

  plat::TempDir tmp;
  std::vector<std::pair<std::string, std::string>> saved_;
};

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void MkDir(const std::string& path) {
  fs::create_directories(path);
}

// Two programs name new entries of one folder at the same time: no alias is
// given to two entries, and a later run agrees with both.
TEST_F(KeptNamesTest, TwoRunsAtOnceNeverGiveOneAliasTwice) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  auto namer = [&](char tag) {
    return [&, tag] {
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      auto dos = NewRun();
      std::string out;
      for (int k = 0; k < 30; ++k) {
        std::string host = "shared name " + std::string(1, tag) + std::to_string(k);
        MkDir(Drive() + "/" + host);
        out += host + "\t" + dos->HostToDos(Drive() + "/" + host) + "\n";
      }
      return out;
    };
  };
  testing_rig::Started ra = testing_rig::StartInNewProcess(namer('a'));
  testing_rig::Started rb = testing_rig::StartInNewProcess(namer('b'));
  close(go[1]);
  close(go[0]);
  std::string a = testing_rig::Finish(ra), b = testing_rig::Finish(rb);

  std::map<std::string, std::string> hostOf;
  std::istringstream lines(a + b);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::string host = line.substr(0, line.find('\t'));
    std::string alias = line.substr(line.find('\t') + 1);
    ASSERT_EQ(alias.rfind("D:\\SHARE", 0), 0u) << line;
    auto [it, fresh] = hostOf.emplace(alias, host);
    EXPECT_TRUE(fresh) << alias << " given to " << it->second << " and " << host;
    ++count;
  }
  EXPECT_EQ(count, 60);
  std::string later = InNewProcess([&] {
    auto dos = NewRun();
    std::string wrong;
    for (const auto& [alias, host] : hostOf) {
      std::string h;
      if (!dos->Resolve(alias, h) || fs::path(h).filename() != host) wrong += alias + " ";
    }
    return wrong;
  });
  EXPECT_EQ(later, "");
}

// A damaged table is set aside for the user and a new one begun; a database
// that is not ours is never written.
TEST_F(KeptNamesTest, ADamagedTableIsSetAsideAndANewOneBegun) {
  const std::string db = tmp / "state/kestrane/names.db";
  struct Case {
    const char* what;
    bool ours;  // the file is our table, damaged; else a database of someone else
    std::function<void()> make;
  } cases[] = {
      {"not a database", true,
       [&] {
         MkDir(tmp / "state/kestrane");
         std::ofstream(db, std::ios::binary) << std::string(8192, 'x');
       }},
      {"a page overwritten", true,
       [&] {
         for (int i = 0; i < 40; ++i) MkDir(Drive() + "/folder number " + std::to_string(i));
         ASSERT_EQ(NamedInNewRun("D:\\FOLDER~1"), "folder number 0");
         // Every page but the header's.
         auto size = fs::file_size(db);
         std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096);
         f << std::string(size - 4096, '\xA5');
       }},
      {"another program's database", false,
       [&] {
         MkDir(tmp / "state/kestrane");
         sqlite3* other = nullptr;
         ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
         sqlite3_exec(other, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr,
                      nullptr);
         sqlite3_close(other);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(tmp / "state/kestrane");
    fs::remove_all(Drive());
    MkDir(Drive());
    k.make();
    std::string before = Bytes(db);
    MkDir(Drive() + "/long name one");
    MkDir(Drive() + "/long name two");
    EXPECT_EQ(NamedInNewRun("D:\\LONGNA~2"), "long name two");
    if (k.ours) {
      EXPECT_TRUE(Bytes(db + ".damaged") == before);
      plat::NameStore s;
      ASSERT_TRUE(s.OpenFile(db, false));
      std::vector<plat::StoredAlias> kept;
      EXPECT_TRUE(s.Load(fs::canonical(Drive()).string(), kept));
      EXPECT_FALSE(kept.empty());
    } else {
      EXPECT_TRUE(Bytes(db) == before);
      EXPECT_FALSE(fs::exists(db + ".damaged"));
    }
  }
}

// KESTRANE_ALIASES is joined only for a table of ours, in a folder of ours
// (0700, named as we name them, no link), made by a program of this run.
TEST_F(KeptNamesTest, OnlyARunTableOfOursIsJoined) {
  NoUserTable();
  // A run table whose maker was killed.
  std::string dead = InNewProcess([&] {
    auto dos = NewRun();
    std::string entry = dos->ShareAliases();
    std::string path = entry.substr(entry.find('=') + 1);
    std::ofstream(tmp / "dead.path") << path;
    raise(SIGKILL);
    return std::string();
  });
  ASSERT_EQ(dead, "<died>");
  const std::string deadTable = Bytes(tmp / "dead.path");
  ASSERT_TRUE(fs::exists(deadTable));

  auto folder = [&](const char* name, fs::perms mode) {
    std::string d = tmp / name;
    MkDir(d);
    fs::permissions(d, mode);
    return d;
  };
  const std::string passwd = "root:x:0:0:root:/root:/bin/bash\nuser:x:1000:1000::/home/user:\n";
  auto file = [&](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  };
  const std::string self = "run/kestrane-names-" + std::to_string(getpid());
  std::string ourFolder = folder((self + "-Ab12Cd").c_str(), fs::perms::owner_all);
  std::string openFolder = folder((self + "-Ef34Gh").c_str(), fs::perms(0755));
  fs::copy_file(deadTable, openFolder + "/aliases.db");
  std::string linked = tmp / (self + "-Li56Jk");
  fs::create_directory_symlink(fs::path(deadTable).parent_path(), linked);
  struct Case {
    const char* what;
    std::string path;
    bool swept;  // a table of ours whose maker is gone: the new run removes it
  } cases[] = {
      {"our table, its maker gone", deadTable, true},
      {"a copy of the password file", file(tmp / "passwd", passwd), false},
      {"the password file named as our table", file(ourFolder + "/aliases.db", passwd), false},
      {"our table in a folder others may enter", openFolder + "/aliases.db", false},
      {"our table through a linked folder", linked + "/aliases.db", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string before = Bytes(k.path);
    MkDir(Drive() + "/long name for " + std::string(k.what));
    std::string entry = InNewProcess([&] {
      setenv("KESTRANE_ALIASES", k.path.c_str(), 1);
      auto dos = NewRun();
      dos->HostToDos(Drive() + "/long name for " + std::string(k.what));
      return dos->ShareAliases();
    });
    EXPECT_EQ(entry.rfind("KESTRANE_ALIASES=" + tmp.path() + "/run/kestrane-names-", 0), 0u);
    EXPECT_EQ(entry.find(k.path), std::string::npos) << entry;
    if (k.swept) {
      EXPECT_FALSE(fs::exists(fs::path(k.path).parent_path()));
    } else {
      EXPECT_TRUE(Bytes(k.path) == before);
    }
  }
}

// A run killed outright leaves its table; the next start removes it, and
// only it: the tables of live runs and anything not ours stay.
TEST_F(KeptNamesTest, WhatKilledRunsLeftGoesAtTheNextStart) {
  for (int i = 0; i < 40; ++i) MkDir(Drive() + "/a long folder name " + std::to_string(i));
  // A folder named as ours, its maker gone, holding a file of the user.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string notOurs = "kestrane-names-" + std::to_string(gone) + "-notOur";
  MkDir(tmp / ("run/" + notOurs));
  fs::permissions(tmp / ("run/" + notOurs), fs::perms::owner_all);
  std::ofstream(tmp / ("run/" + notOurs + "/notes.txt")) << "a file of the user";
  srand(static_cast<unsigned>(time(nullptr)));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (round % 2)
      NoUserTable();
    else
      setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
    pid_t pid = fork();
    if (pid == 0) {
      auto dos = NewRun();
      dos->ShareAliases();
      for (int n = 0;; ++n) {
        std::string d =
            Drive() + "/round " + std::to_string(round) + " folder " + std::to_string(n);
        MkDir(d);
        dos->HostToDos(d);
      }
    }
    usleep(static_cast<useconds_t>(5000 + rand() % 40000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // A live run's table stays.
  NoUserTable();
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  testing_rig::Started live = testing_rig::StartInNewProcess([&] {
    close(hold[1]);
    plat::DosFs dos;
    std::string entry = dos.ShareAliases();
    std::ofstream(tmp / "live.path") << entry.substr(entry.find('=') + 1);
    std::ofstream(tmp / "live.ready") << "";
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    return entry;
  });
  close(hold[0]);
  for (int i = 0; i < 500 && !fs::exists(tmp / "live.ready"); ++i) usleep(10000);
  ASSERT_TRUE(fs::exists(tmp / "live.ready"));
  const std::string liveTable = Bytes(tmp / "live.path");
  std::string next = InNewProcess([&] {
    plat::SweepDeadRunTables();  // as every program does when it starts on the terminal
    setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
    return NewRun()->HostToDos(Drive() + "/a long folder name 7");
  });
  EXPECT_EQ(next, "D:\\ALONG~38");
  std::vector<std::string> left = RunFolders();
  std::sort(left.begin(), left.end());
  std::string liveFolder = fs::path(liveTable).parent_path().filename();
  std::vector<std::string> expected = {liveFolder, notOurs};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(liveTable));
  EXPECT_FALSE(fs::exists(tmp / "state/kestrane/names.db-journal"));
  close(hold[1]);
  testing_rig::Finish(live);
}

}  // namespace
