// ZELK20 and the programs it runs, ended in a real terminal: by a signal to
// ZELK20 (no program of ours is left behind and the terminal is given back),
// or a scanner that hangs, by the user.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/zelk.h"

namespace {

namespace fs = std::filesystem;
using e2e::Answer;
using e2e::DosPath;
using e2e::kProgDir;
using e2e::ProgramDir;
using e2e::ReachMenu;
using e2e::ReadFile;
using e2e::Tmux;

// Parent and command name of a process; false when it is gone or a zombie.
bool Stat(pid_t pid, pid_t& parent, std::string& name) {
  std::string s = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t open = s.find('('), close = s.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > s.size()) return false;
  name = s.substr(open + 1, close - open - 1);
  char state = s[close + 2];
  parent = static_cast<pid_t>(std::atol(s.c_str() + close + 4));
  return state != 'Z' && state != 'X';
}

bool Alive(pid_t pid) {
  pid_t parent;
  std::string name;
  return Stat(pid, parent, name);
}

// Every live process below `root`.
std::vector<pid_t> Descendants(pid_t root) {
  std::vector<pid_t> found = {root};
  for (std::size_t grew = 1; grew > 0;) {
    grew = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::string n = e.path().filename().string();
      if (n.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t pid = static_cast<pid_t>(std::stol(n)), parent;
      std::string name;
      if (!Stat(pid, parent, name)) continue;
      bool below = std::find(found.begin(), found.end(), parent) != found.end();
      if (below && std::find(found.begin(), found.end(), pid) == found.end()) {
        found.push_back(pid);
        ++grew;
      }
    }
  }
  found.erase(found.begin());
  return found;
}

class SignalE2E : public ::testing::Test {
 public:
  ProgramDir dir{kProgDir};
  fs::path ddrive = dir.path() / "DDRIVE";

  void SetUp() override {
    ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
    // The stand-in takes the place of the real scanner.
    fs::remove(dir.path() / "SCAN.EXE");
    fs::copy_file(SCANREC_PATH, dir.path() / "scan.exe");
    fs::create_directory(ddrive);
    e2e::WriteConfig(dir.path(), DosPath(dir.path()), DosPath(dir.path()), "D:");
  }

  // ZELK20 under a shell that records the terminal modes once it has ended.
  std::string Command(const std::string& env = "") const {
    return "stty -a > before.txt; unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE LINES "
           "COLUMNS COMSPEC "
           "SCANREC_EXIT; KESTRANE_DRIVES='D=" +
           ddrive.string() + "' SCANREC_LOG='" + (dir.path() / "SCAN.LOG").string() + "' " + env +
           " ./ZELK20; stty -a > stty.txt; exec sleep 600";
  }

  void StartDriveCheck(Tmux& t) {
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({"3"}); },
        [&] { return t.TextAt(30, 1, 23) == " VALIDATION  FUNCTIONS "; }))
        << t.Capture();
    ASSERT_TRUE(Answer(
        t,
        [&] {
          t.Literal(
              "\x1b"
              "2");
        },
        [&] { return t.TextAt(7, 21, 1) == "*"; }))
        << t.Capture();
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({"2"}); },
        [&] { return t.Capture().find("PROCESSING - D:") != std::string::npos; }))
        << t.Capture();
  }

  pid_t Zelk(Tmux& t) {
    pid_t shell = static_cast<pid_t>(std::atol(t.Format("#{pane_pid}").c_str()));
    for (pid_t pid : Descendants(shell)) {
      pid_t parent;
      std::string name;
      if (Stat(pid, parent, name) && name == "ZELK20") return pid;
    }
    return 0;
  }
};

// Every terminating signal at every kind of place: ZELK20 ends, ends its
// child, and leaves the terminal exactly as it found it. Only SIGINT is
// different while a program runs: Ctrl-C is that program's business, so
// ZELK20 and its child go on, and a TERM afterwards ends them.
// One instance per place, so the places run side by side.
class SignalPlaceE2E : public SignalE2E, public ::testing::WithParamInterface<int> {};

TEST_P(SignalPlaceE2E, EndingZelkEndsItsChildAndGivesTheTerminalBack) {
  struct Place {
    const char* what;
    bool child;                                    // a program of ours runs there
    std::function<void(SignalE2E&, Tmux&)> reach;  // from the main menu
  } places[] = {
      {"main menu", false, [](SignalE2E&, Tmux&) {}},
      {"submenu", false,
       [](SignalE2E&, Tmux& t) {
         ASSERT_TRUE(Answer(
             t, [&] { t.Keys({"1"}); }, [&] { return t.TextAt(33, 1, 17) == " SCAN/CLEAN FILE "; }))
             << t.Capture();
       }},
      {"help", true,
       [](SignalE2E&, Tmux& t) {
         ASSERT_TRUE(Answer(
             t, [&] { t.Keys({"F1"}); }, [&] { return t.TextAt(39, 3, 4) == "HELP"; }))
             << t.Capture();
       }},
      {"picker", true,
       [](SignalE2E&, Tmux& t) {
         ASSERT_TRUE(Answer(
             t, [&] { t.Keys({"1"}); }, [&] { return t.TextAt(33, 1, 17) == " SCAN/CLEAN FILE "; }))
             << t.Capture();
         ASSERT_TRUE(Answer(
             t, [&] { t.Keys({"C-p"}); },
             [&] { return t.TextAt(33, 1, 16) == "DIRECTORY   PICK"; }))
             << t.Capture();
         ASSERT_TRUE(Answer(
             t, [&] { t.Keys({"Up"}); },
             [&] { return t.TextAt(23, 17, 23) == "---------   NEW   ENTRY"; }))
             << t.Capture();
         ASSERT_TRUE(Answer(
             t, [&] { t.Keys({"Enter"}); },
             [&] { return t.Capture().find("DIRECTORY   PICKER") != std::string::npos; }))
             << t.Capture();
       }},
      {"scan", true,
       [](SignalE2E& f, Tmux& t) {
         ASSERT_TRUE(Answer(
             t, [&] { t.Keys({"3"}); },
             [&] { return t.TextAt(30, 1, 23) == " VALIDATION  FUNCTIONS "; }))
             << t.Capture();
         ASSERT_TRUE(Answer(
             t,
             [&] {
               t.Literal(
                   "\x1b"
                   "2");
             },
             [&] { return t.TextAt(7, 21, 1) == "*"; }))
             << t.Capture();
         ASSERT_TRUE(Answer(
             t, [&] { t.Keys({"2"}); }, [&] { return fs::exists(f.dir.path() / "SCAN.LOG"); }))
             << t.Capture();
       }},
  };
  const struct {
    const char* name;
    int sig;
  } signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"SEGV", SIGSEGV}};
  {
    const auto& place = places[GetParam()];
    for (const auto& sg : signals) {
      SCOPED_TRACE(std::string(place.what) + ", " + sg.name);
      fs::remove(dir.path() / "before.txt");
      fs::remove(dir.path() / "stty.txt");
      fs::remove(dir.path() / "SCAN.LOG");
      Tmux t(80, 25, dir.path().string(), Command("SCANREC_SLEEP_MS=60000"));
      ReachMenu(t);
      place.reach(*this, t);
      if (HasFatalFailure()) return;
      pid_t zelk = Zelk(t);
      ASSERT_GT(zelk, 0);
      std::vector<pid_t> children;
      if (place.child) {
        ASSERT_TRUE(t.WaitUntil([&] {
          children = Descendants(zelk);
          return !children.empty();
        }));
      }
      ASSERT_EQ(kill(zelk, sg.sig), 0);
      if (sg.sig == SIGINT && place.child) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_TRUE(Alive(zelk));
        for (pid_t pid : children) EXPECT_TRUE(Alive(pid)) << "ended by INT: " << pid;
        ASSERT_EQ(kill(zelk, SIGTERM), 0);
      }
      ASSERT_TRUE(t.WaitUntil([&] { return fs::exists(dir.path() / "stty.txt"); }, 15000))
          << t.Capture();
      for (pid_t pid : children) EXPECT_FALSE(Alive(pid)) << "left running: " << pid;
      EXPECT_EQ(t.Format("#{alternate_on} #{mouse_any_flag} #{mouse_button_flag} "
                         "#{mouse_standard_flag} #{mouse_sgr_flag} #{cursor_flag}"),
                "0 0 0 0 0 1");
      std::string before = ReadFile(dir.path() / "before.txt"), after;
      ASSERT_TRUE(t.WaitUntil([&] {
        after = ReadFile(dir.path() / "stty.txt");
        return after.find("icanon") != std::string::npos;
      }));
      EXPECT_NE(before.find("icanon"), std::string::npos);
      EXPECT_EQ(after, before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, SignalPlaceE2E, ::testing::Range(0, 5));

// A scanner that ignores every signal and reads no key: ESC twice ends it,
// as an abnormal end, and keys typed meanwhile are not echoed into the page.
TEST_F(SignalE2E, EscTwiceEndsAHungScanner) {
  fs::remove(dir.path() / "scan.exe");
  {
    std::ofstream script(dir.path() / "scan.exe");
    script << "#!/bin/sh\ntrap '' TERM INT HUP QUIT\necho hung-scanner\nexec sleep 120\n";
  }
  fs::permissions(dir.path() / "scan.exe", fs::perms::owner_all);
  Tmux t(80, 25, dir.path().string(), Command());
  ReachMenu(t);
  StartDriveCheck(t);
  ASSERT_TRUE(t.WaitForText("hung-scanner")) << t.Capture();
  pid_t zelk = Zelk(t);
  ASSERT_GT(zelk, 0);
  std::vector<pid_t> children = Descendants(zelk);
  ASSERT_FALSE(children.empty());

  t.Literal("zq");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(t.Capture().find("zq"), std::string::npos) << t.Capture();

  t.Keys({"Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitForText("WARNING!-ABNORMAL PRG. TERMINATION", 10000)) << t.Capture();
  for (pid_t pid : children) EXPECT_FALSE(Alive(pid)) << "left running: " << pid;
  EXPECT_TRUE(t.WaitForText("PRESS Any Key To Continue . . .")) << t.Capture();
  EXPECT_EQ(t.Capture().find("zq"), std::string::npos) << t.Capture();
}

}  // namespace
