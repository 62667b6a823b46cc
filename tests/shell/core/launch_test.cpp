/*
 * Checks how the shell starts its help program, its list builder and a DOS shell, and what it does
 * when the program is absent. A recording backend keeps the child requests, pauses, tones and
 * screen pages, so the tests judge a launch by what was recorded. Each test first lays out files
 * in a temporary folder that serves as drive C:. It then calls StartupLoad and one launcher
 * directly, or queues keys and goes through RunZelk to reach the launch from the main menu.
 */
#include "shell/core/launch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../../support/rig.h"
#include "shell/core/config.h"
#include "shell/core/mainmenu.h"

namespace zelk {
namespace {

using testing_rig::Rig;

struct LaunchTest : ::testing::Test {
  Rig r;
  Program& p() { return *r.p; }
  void SetUpProgramDir() {
    r.tmp.Write("KEST/zelkhelp.exe", "");
    r.tmp.Write("KEST/DUNSKELP.exe", "");
    r.m->fs().ChangeDir("C:\\KEST");
  }
};

TEST_F(LaunchTest, HelpTailByDisplay) {
  struct Case {
    bool color;
    const char* arg;
    std::vector<std::string> argv;
  } cases[] = {
      {true, "", {"3", "1", "**main**", "KESTREL"}},
      {true, "cga255", {"255", "0", "**main**", "KESTREL"}},
      {false, "", {"7", "0", "**main**", "KESTREL"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.arg);
    Rig rig(k.color);
    rig.tmp.Write("KEST/ZELKHELP.EXE", "");
    rig.m->fs().ChangeDir("C:\\KEST");
    // An empty arg leaves the argument list untouched, so those cases run with no argument at all
    // rather than an empty one.
    if (*k.arg) rig.m->args = {k.arg};
    StartupLoad(*rig.p);
    LaunchHelp(*rig.p, "**main**");
    ASSERT_EQ(rig.be.children.size(), 1u);
    const auto& c = rig.be.children[0];
    EXPECT_EQ(c.program, rig.tmp / "KEST/ZELKHELP.EXE");
    // Compared from argv[1] on, which needs at least one entry in argv; argv[0] is not checked.
    EXPECT_EQ(std::vector<std::string>(c.argv.begin() + 1, c.argv.end()), k.argv);
    EXPECT_TRUE(c.sharesPage);
    EXPECT_EQ(c.workDir, rig.tmp / "KEST");
  }
}

TEST_F(LaunchTest, ListBuilderGetsItsMarkerAndTheProgramDir) {
  SetUpProgramDir();
  StartupLoad(p());
  LaunchListBuilder(p());
  ASSERT_EQ(r.be.children.size(), 1u);
  const auto& c = r.be.children[0];
  // The recorded path has the spelling of the file on the host, mixed case included.
  EXPECT_EQ(c.program, r.tmp / "KEST/DUNSKELP.exe");
  EXPECT_EQ(std::vector<std::string>(c.argv.begin() + 1, c.argv.end()),
            (std::vector<std::string>{"KEST", "VLST", "MAKE", "C:\\KEST\\"}));
  EXPECT_EQ(kListBuilderMarker.size(), 15u);
  EXPECT_EQ(kHelpMarker.size(), 7u);
}

TEST_F(LaunchTest, AMissingCompanionGivesTheErrorSoundOnly) {
  r.m->fs().ChangeDir("C:\\");
  StartupLoad(p());
  LaunchHelp(p(), "**main**");
  ASSERT_FALSE(r.be.tones.empty());
  EXPECT_EQ(r.be.tones[0].hz, 1250u);
}

TEST_F(LaunchTest, MainMenuFiveRunsTheBuilderAndReloadsTheList) {
  SetUpProgramDir();
  r.tmp.Write("KEST/vclean.lst", "Old\r\n");
  plat::TestBackend::ChildScript cs;
  // Plays the child's part by rewriting the list during the launch. Finding both new names in
  // slots 1 and 2 then proves that the shell read the file again after the child.
  cs.effect = [&](const plat::ChildRequest&, uint8_t*) {
    r.tmp.Write("KEST/vclean.lst", "Casc\r\nJeru-B\r\n");
  };
  r.be.childScripts.push_back(cs);
  r.be.Keys("x5");
  ASSERT_TRUE(r.RunUntilIdle([&] { RunZelk(p()); }));
  ASSERT_EQ(r.be.children.size(), 1u);
  EXPECT_EQ(p().virusIds[1].view(), "Casc");
  EXPECT_EQ(p().virusIds[2].view(), "Jeru-B");
  EXPECT_EQ(p().chosenVirusId.view(), "NONE-CHOSEN!");
  EXPECT_EQ(std::memcmp(r.be.shown, con::SavedCells(p().con, 1), plat::kPageBytes), 0);
}

TEST_F(LaunchTest, HelpFromTheMainMenuAndTheMenuComesBack) {
  SetUpProgramDir();
  plat::TestBackend::ChildScript cs;
  // Fills all 80 * 25 * 2 = 4000 bytes, characters and attributes alike, so the menu found on
  // screen afterwards must have been put back by the shell.
  cs.effect = [](const plat::ChildRequest&, uint8_t* page) { std::memset(page, 'H', 4000); };
  r.be.childScripts.push_back(cs);
  r.be.Keys("x").Ext(68);  // F10
  ASSERT_TRUE(r.RunUntilIdle([&] { RunZelk(p()); }));
  ASSERT_EQ(r.be.children.size(), 1u);
  EXPECT_EQ(r.be.children[0].argv[3], "**main**");
  EXPECT_EQ(std::memcmp(r.be.shown, con::SavedCells(p().con, 1), plat::kPageBytes), 0);
}

TEST_F(LaunchTest, DosShellStartsInTheRootOfItsDrive) {
  SetUpProgramDir();
  r.tmp.Write("BIN/COMMAND.COM", "");
  r.m->envFirst = "COMSPEC=C:\\BIN\\COMMAND.COM";
  StartupLoad(p());
  p().con.mouseEnabled = true;
  RunDosShell(p());
  ASSERT_EQ(r.be.pauses.size(), 1u);
  EXPECT_EQ(r.be.pauses[0].ms, 2000u);
  // RowText includes its last column: 18 to 59 is 42 cells, the label with its closing blank.
  EXPECT_EQ(plat::RowText(r.be.pauses[0].page, 21, 18, 18 + 41),
            "MEMORY AVAILABLE FOR DOS SHELL/VIRUSCAN : ");
  EXPECT_EQ(plat::RowText(r.be.pauses[0].page, 5, 1, 80), std::string(80, ' '));
  ASSERT_EQ(r.be.children.size(), 1u);
  EXPECT_EQ(r.be.children[0].program, r.tmp / "BIN/COMMAND.COM");
  EXPECT_EQ(r.be.children[0].argv.size(), 1u);
  EXPECT_FALSE(r.be.children[0].sharesPage);
  EXPECT_EQ(r.be.children[0].workDir, r.tmp.path());
  EXPECT_EQ(r.m->fs().CurrentDir(), "C:\\");
  // A text cell is 8 mouse units each way, so 320 / 8 + 1 is column 41 and 80 / 8 + 1 is row 11.
  EXPECT_EQ(r.m->mouse().x, 320);
  EXPECT_EQ(r.m->mouse().y, 80);
}

TEST_F(LaunchTest, DosShellOnAMissingDriveOrProgramShowsTheRunError) {
  struct Case {
    const char* shell;
  } cases[] = {{"Q:\\COMMAND.COM"}, {"C:\\NOPE\\COMMAND.COM"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.shell);
    Rig rig;
    rig.m->envFirst = std::string("COMSPEC=") + k.shell;
    StartupLoad(*rig.p);
    // Queued before the call because the error screen asks for a key and nothing supplies one
    // while RunDosShell runs.
    rig.be.Keys("z");
    RunDosShell(*rig.p);
    EXPECT_TRUE(rig.be.children.empty());
    EXPECT_EQ(plat::RowText(rig.be.shown, 2, 13, 13 + 55),
              "! ERROR ! ...Check PATH / DIRECTORY / FILE / MEMORY FREE");
    // A cell is a character byte followed by its attribute: (80 + 12) * 2 + 1 = 185 is the
    // attribute of row 2, column 13, bright red on black.
    EXPECT_EQ(rig.be.shown[((2 - 1) * 80 + 12) * 2 + 1], 0x0C);
    EXPECT_EQ(plat::RowText(rig.be.shown, 4, 26, 26 + 30), "PRESS Any Key To Continue . . .");
    EXPECT_FALSE(rig.m->KeyPressed());  // the key was flushed
  }
}

}  // namespace
}  // namespace zelk
