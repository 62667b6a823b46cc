// Ctrl-P and Ctrl-D in the submenus: the visit's own path and drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../support/rig.h"
#include "shell/core/config.h"
#include "shell/scanner/menus.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::Rig;

// Sets up what both keys need: a second drive for Ctrl-D and a list of two paths for Ctrl-P. All
// files are written before StartupLoad reads them.
struct MenuKeysTest : ::testing::Test {
  Rig r;
  Program& p() { return *r.p; }
  MenuKeysTest() {
    r.m->fs().Mount('D', r.tmp.path());
    r.tmp.Write("KEST/scan.exe", "");
    r.tmp.Write("KEST/zelk.pck", "C:\\DOS\r\nC:\\UTIL\r\n");
    r.tmp.Write(
        "KEST/zelk.cfg",
        "C:\\KEST\\\r\nC:\\FILES\\\r\nC:\r\nC:\\COMMAND.COM\r\nNONE\r\nNONE\r\nOFF\r\nOFF\r\n"
        "OFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nNONE\r\nNONE\r\n");
    r.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(p());
    p().con.screenSaveLevel = 1;
  }
  std::string Row(int row, int col, int len) { return r.Text(row, col, len); }
};

TEST_F(MenuKeysTest, CtrlPSetsTheVisitsPath) {
  for (auto menu : {ScanCleanFilesMenu, ValidationMenu}) {
    Rig& rr = r;
    // Ctrl-P is character 0x10. It opens the list with the bar on slot 1, one down moves it to
    // slot 2, and ENTER takes that path.
    rr.be.Keys("\x10").Ext(80).Keys("\r");  // C:\UTIL
    ASSERT_TRUE(rr.RunUntilIdle([&] { menu(p()); }));
    // The 7 characters are followed by 29 blanks, so all 36 cells of the field are redrawn.
    EXPECT_EQ(Row(20, 35, 36), "C:\\UTIL" + std::string(29, ' '));
    EXPECT_EQ(rr.Attr(35, 20), A(11, 1));
    EXPECT_EQ(p().defaults[kFilesPath].view(), "C:\\UTIL");  // padding gone
    // what a later sub-screen gives back shows the new path too
    EXPECT_EQ(std::memcmp(rr.be.shown, con::SavedCells(p().con, 2), plat::kPageBytes), 0);
    p().con.screenSaveLevel = 1;
    // The first menu is still waiting when the run stops, so its save level and its path have to
    // be put back before the second menu starts.
    RestoreSavedDefaults(p());
  }
}

TEST_F(MenuKeysTest, CtrlPLastsOnlyForTheVisit) {
  // The 4 leaves the menu, and the path from the configuration has to be back afterwards.
  r.be.Keys("\x10").Keys("\r").Keys("4");
  ASSERT_FALSE(r.RunUntilIdle([&] { ScanCleanFilesMenu(p()); }));
  EXPECT_EQ(p().defaults[kFilesPath].view(), "C:\\FILES\\");
}

TEST_F(MenuKeysTest, CtrlDChoosesTheVisitsDrive) {
  for (auto menu : {ScanCleanDrivesMenu, ValidationMenu}) {
    // The keys are queued in two calls because "\x04d" would be read as the single character 0x4D.
    r.be.Keys("\x04").Keys("d");
    ASSERT_TRUE(r.RunUntilIdle([&] { menu(p()); }));
    EXPECT_EQ(Row(21, 35, 3), "D: ");
    EXPECT_EQ(r.Attr(35, 21), A(11, 1));
    EXPECT_EQ(Row(1, 1, 14), std::string(14, ' '));
    EXPECT_EQ(std::memcmp(r.be.shown, con::SavedCells(p().con, 2), plat::kPageBytes), 0);
    EXPECT_EQ(p().defaults[kDriveSpec].view(), "C:");  // the defaults are not touched
    p().con.screenSaveLevel = 1;
    RestoreSavedDefaults(p());
  }
}

TEST_F(MenuKeysTest, WrongMenuGivesItsMessage) {
  struct Case {
    void (*menu)(Program&);
    const char* key;
    const char* text;
  } cases[] = {{ScanCleanFilesMenu, "\x04", "CHANGE DRIVES BY SELECTING NEW PATH"},
               {ScanCleanDrivesMenu, "\x10", "PATH SELECT NOT USED IN DRIVE MENU!"}};
  for (const auto& k : cases) {
    Rig rig;
    rig.p->con.screenSaveLevel = 1;
    rig.be.Keys(k.key);
    ASSERT_TRUE(rig.RunUntilIdle([&] { k.menu(*rig.p); }));
    bool seen = false;
    // The message is gone when the run stops, so it is looked up in the page kept with the 4500 ms
    // pause.
    for (const auto& pz : rig.be.pauses)
      seen |= pz.ms == 4500 && plat::RowText(pz.page, 5, 24, 58) == k.text;
    EXPECT_TRUE(seen) << k.text;
  }
}

}  // namespace
}  // namespace zelk
