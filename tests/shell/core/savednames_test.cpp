// A "~n" folder name saved in zelk.pck, read again in later runs (each a new
// process) after the folder's siblings came and went: ZELK20 and a scanner
// it starts find the folder the user chose, or nothing, never a neighbour.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/test/test_backend.h"
#include "shell/core/config.h"
#include "shell/core/state.h"
#include "tests/support/newprocess.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_rig::InNewProcess;
using zelk::kFilesPath;
using zelk::kProgramDir;

std::string Beside(const char* name) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + name;
}

class SavedNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_STATE_HOME");
    savedState_ = old ? old : "";
    setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
    fs::create_directories(tmp / "drive/SCAN");
  }
  void TearDown() override {
    if (savedState_.empty())
      unsetenv("XDG_STATE_HOME");
    else
      setenv("XDG_STATE_HOME", savedState_.c_str(), 1);
  }
  std::string Drive(const std::string& rel = "") const { return tmp / ("drive/" + rel); }

  // `fn` as a new run of ZELK20: C: on the drive folder, ProgramDir C:\SCAN\.
  std::string InZelk(const std::function<std::string(zelk::Program&)>& fn) const {
    return InNewProcess([&] {
      plat::TestBackend be;
      plat::Machine m(be);
      m.fs().UnmountAll();
      m.fs().Mount('C', Drive());
      m.fs().ChangeDir("C:\\SCAN");
      zelk::Program p(m);
      p.defaults[kProgramDir] = "C:\\SCAN\\";
      p.startDir = "C:\\SCAN\\";
      return fn(p);
    });
  }
  // The first path of the pick list as a new run reads it, and the host
  // folder it leads to ("-" for none).
  std::string PickedInZelk() const {
    return InZelk([](zelk::Program& p) {
      bool ok = false;
      zelk::LoadPickList(p, ok, "zelk.pck");
      if (p.pickList.size == 0) return std::string("(dropped)");
      std::string slot(p.pickList.slots[1].view());
      slot.erase(slot.find_last_not_of(' ') + 1);
      std::string host;
      if (!p.m.fs().Resolve(slot, host) || !fs::is_directory(host)) return std::string("-");
      while (host.size() > 1 && host.back() == '/') host.pop_back();
      return fs::path(host).filename().string();
    });
  }
  // Where a scanner started on `dosFolder` writes its report there: the
  // host folder it lands in ("-" for none).
  std::string ReportFolderOfScanner(const std::string& dosFolder) const {
    std::string prog = Beside("scanrec");
    std::vector<std::string> args = {"C:\\SCAN\\scan.exe", dosFolder + "*.*", "/report",
                                     dosFolder + "SCANRPT.TXT"};
    std::vector<std::string> env = {"KESTRANE_DRIVES=C=" + Drive(),
                                    "XDG_STATE_HOME=" + (tmp / "state"), "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "<not started>";
    waitpid(pid, nullptr, 0);
    std::string found = "-";
    for (const auto& e : fs::directory_iterator(Drive()))
      if (fs::exists(e.path() / "SCANRPT.TXT")) {
        found = e.path().filename().string();
        fs::remove(e.path() / "SCANRPT.TXT");
      }
    return found;
  }

  plat::TempDir tmp;
  std::string savedState_;
};

TEST_F(SavedNamesTest, ASavedNameNamesItsFolderInLaterRunsOrNothing) {
  if (access(Beside("scanrec").c_str(), X_OK) != 0) GTEST_SKIP() << "scanrec is not built";
  fs::create_directories(Drive("My Docs"));
  std::string saved = InZelk([&](zelk::Program& p) {
    std::string dos = p.m.fs().HostToDos(Drive("My Docs")) + "\\";
    p.pickList.slots[1] = dos;
    p.pickList.size = 1;
    bool ok = false;
    zelk::SavePickList(p, ok, "zelk.pck");
    return ok ? dos : std::string("<not saved>");
  });
  ASSERT_EQ(saved, "C:\\MYDOCS~1\\");

  auto mk = [&](const char* n) { fs::create_directories(Drive(n)); };
  auto rm = [&](const char* n) { fs::remove_all(Drive(n)); };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* named;  // the host folder C:\MYDOCS~1\ leads to, "-" none
  } steps[] = {
      {"nothing changed", [] {}, "My Docs"},
      {"a sibling sorting first", [&] { mk("MY DOCS"); }, "My Docs"},
      {"another sibling, the first gone",
       [&] {
         mk("My Docs 2");
         rm("MY DOCS");
       },
       "My Docs"},
      {"renamed", [&] { fs::rename(Drive("My Docs"), Drive("Old Docs")); }, "-"},
      {"made again under its name", [&] { mk("My Docs"); }, "My Docs"},
      {"deleted, a look-alike made",
       [&] {
         rm("My Docs");
         mk("My Docsy");
       },
       "-"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(PickedInZelk(), s.named);
    EXPECT_EQ(ReportFolderOfScanner(saved), s.named);
  }
}

// zelk.cfg and zelk.pck written before the names were kept: a path keeps
// working where the numbering then is the one now; where several folders
// shared its prefix (it may have meant either), it is dropped.
TEST_F(SavedNamesTest, SettingsFromBeforeTheNamesWereKeptDropWhatMayMeanANeighbour) {
  for (const char* d : {"MY DOCS", "My Docs", "Program Files", "SCAN/results one"})
    fs::create_directories(Drive(d));
  const std::string pck = "C:\\MYDOCS~1\\\r\nC:\\PROGRA~1\\\r\nC:\\SCAN\\RESULT~1\\\r\n";
  struct Case {
    const char* what;
    bool old;  // written before the table of names began
    std::vector<std::string> picks, filesPath;
  } cases[] = {
      {"written before", true, {"C:\\PROGRA~1\\", "C:\\SCAN\\RESULT~1\\"}, {"C:\\SCAN"}},
      {"written since",
       false,
       {"C:\\MYDOCS~1\\", "C:\\PROGRA~1\\", "C:\\SCAN\\RESULT~1\\"},
       {"C:\\MYDOCS~1\\"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(tmp / "state");
    // The table begins with the first run of this version.
    InZelk([&](zelk::Program& p) { return p.m.fs().HostToDos(Drive("SCAN")); });
    std::ofstream(Drive("SCAN/zelk.pck"), std::ios::binary) << pck;
    std::string cfg = "C:\\SCAN\\\r\nC:\\MYDOCS~1\\\r\n";
    std::ofstream(Drive("SCAN/zelk.cfg"), std::ios::binary) << cfg;
    timeval when[2] = {{1000000000, 0}, {1000000000, 0}};
    if (k.old) {
      utimes(Drive("SCAN/zelk.pck").c_str(), when);
      utimes(Drive("SCAN/zelk.cfg").c_str(), when);
    }
    std::string got = InZelk([](zelk::Program& p) {
      bool ok = false;
      zelk::LoadDefaults(p, ok, "zelk.cfg");
      std::string out = std::string(p.defaults[kFilesPath].view()) + "|";
      zelk::LoadPickList(p, ok, "zelk.pck");
      for (int i = 1; i <= p.pickList.size; ++i) {
        std::string slot(p.pickList.slots[i].view());
        out += slot.erase(slot.find_last_not_of(' ') + 1) + ";";
      }
      return out;
    });
    std::string want = k.filesPath[0] + "|";
    for (const auto& s : k.picks) want += s + ";";
    EXPECT_EQ(got, want);
  }
}

}  // namespace
