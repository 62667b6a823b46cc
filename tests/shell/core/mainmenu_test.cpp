#include "shell/core/mainmenu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../../support/rig.h"
#include "shell/core/config.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::Rig;

std::string Cells(const uint8_t* page, int row, int col, int len) {
  return plat::RowText(page, row, col, col + len - 1);
}
uint8_t AttrOf(const uint8_t* page, int col, int row) {
  return page[((row - 1) * 80 + col - 1) * 2 + 1];
}
uint8_t Bg(uint8_t attr) {
  return (attr >> 4) & 7;
}

struct MainMenuTest : ::testing::Test {
  Rig r;
  Program& p() { return *r.p; }
  // Runs the program; returns true when it stopped waiting for more input.
  bool Run(int* exitCode = nullptr) {
    return r.RunUntilIdle([&] {
      int rc = RunZelk(p());
      if (exitCode) *exitCode = rc;
    });
  }
  const plat::TestBackend::Pause* PauseOf(uint32_t ms, size_t nth = 0) {
    for (const auto& pz : r.be.pauses)
      if (pz.ms == ms && nth-- == 0) return &pz;
    return nullptr;
  }
};

TEST_F(MainMenuTest, TitleScreenWaitsForAKey) {
  ASSERT_TRUE(Run());
  EXPECT_EQ(r.Text(1, 24, 34), "**** THE VIRUS KESTRANE V2.0A ****");
  EXPECT_EQ(r.Text(1, 1, 23), std::string(23, ' '));
  EXPECT_EQ(r.Text(17, 14, 54), "The ONLY files included with this program package are:");
  EXPECT_EQ(r.Text(19, 1, 78),
            " 1. ZELK20.EXE   ...... main program    5. README.1ST   ...... read this first");
  EXPECT_EQ(r.Text(20, 2, 77),
            "2. ZELKHELP.EXE ...... help file       6. PRINTDOC.BAT ...... prints zelk.doc");
  EXPECT_EQ(r.Text(21, 2, 77),
            "3. ZELK.DOC     ...... documentation   7. ZELKDPF.EXE  ...... aux.prgm.file  ");
  EXPECT_EQ(r.Text(22, 2, 37), "4. DUNSKELP.EXE ...... makes VID list");
  for (int row : {2, 10, 16, 18, 23, 25}) EXPECT_EQ(r.Text(row, 1, 80), std::string(80, ' '));
  EXPECT_EQ(r.Attr(24, 1), A(11, 0));
  EXPECT_EQ(r.Text(24, 26, 31), "PRESS Any Key To Continue . . .");
  EXPECT_EQ(r.Attr(26, 24), A(14, 0));
  EXPECT_FALSE(r.be.shownCursor.visible);
}

TEST_F(MainMenuTest, ScannerCreditBoxFollowsTheKeyForFourSeconds) {
  r.be.Keys("x");
  ASSERT_TRUE(Run());
  const auto* box = PauseOf(4000);
  ASSERT_NE(box, nullptr);
  const uint8_t* pg = box->page;
  EXPECT_EQ(Cells(pg, 18, 4, 1), "\xD5");
  EXPECT_EQ(Cells(pg, 23, 76, 1), "\xBE");
  EXPECT_EQ(Cells(pg, 19, 5, 1), "\xD5");
  EXPECT_EQ(Cells(pg, 22, 75, 1), "\xBE");
  EXPECT_EQ(Bg(AttrOf(pg, 4, 20)), 7);  // the outer frame stands on the panel colour
  EXPECT_EQ(Bg(AttrOf(pg, 40, 23)), 7);
  EXPECT_EQ(AttrOf(pg, 76, 18), A(15, 7));
  EXPECT_EQ(AttrOf(pg, 7, 20), A(15, 4));
  EXPECT_EQ(Cells(pg, 20, 7, static_cast<int>(kScannerCredit.size())), kScannerCredit);
  EXPECT_LE(kScannerCredit.size(), 70u);
  for (std::string_view name : {"SCAN.EXE", "CLEAN.EXE", "VALIDATE.COM"})
    EXPECT_NE(kScannerCredit.find(name), std::string_view::npos);
  EXPECT_EQ(Cells(pg, 21, 6, 69), std::string(69, ' '));
  EXPECT_EQ(Cells(pg, 16, 1, 80), std::string(80, ' '));
  EXPECT_EQ(Cells(pg, 1, 24, 4), "****");  // rows above 16 untouched
}

// The main menu as the colour scheme draws it.
TEST_F(MainMenuTest, MainMenuDrawingInColour) {
  r.be.Keys("x");
  ASSERT_TRUE(Run());
  const uint8_t* pg = r.be.shown;
  EXPECT_EQ(Cells(pg, 6, 28, 27), "THE VIRUS KESTRANE -- V2.0A");
  EXPECT_EQ(AttrOf(pg, 28, 6), A(15, 1));
  EXPECT_EQ(Cells(pg, 7, 29, 25), p().credit1.view());
  EXPECT_EQ(p().credit1.size(), 25u);
  EXPECT_EQ(Cells(pg, 8, 31, static_cast<int>(p().credit2.size())), p().credit2.view());
  EXPECT_EQ(AttrOf(pg, 29, 7), A(11, 1));
  const char* choices[] = {"1. SCAN/CLEAN FILE(S)",   "2. SCAN/CLEAN DRIVE",
                           "3. VALIDATION FUNCTIONS", "4. EXTRA FUNCTIONS",
                           "5. MAKE VCLEAN.LST",      "6. QUIT"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Cells(pg, 10 + i, 30, static_cast<int>(std::strlen(choices[i]))), choices[i]);
    EXPECT_EQ(AttrOf(pg, 30, 10 + i), A(11, 1));
  }
  // frames and rules
  EXPECT_EQ(Cells(pg, 5, 22, 39), "\xD5" + std::string(37, '\xCD') + "\xB8");
  EXPECT_EQ(Cells(pg, 18, 22, 39), "\xD4" + std::string(37, '\xCD') + "\xBE");
  EXPECT_EQ(AttrOf(pg, 22, 5), A(3, 1));
  EXPECT_EQ(Cells(pg, 4, 27, 29), std::string(29, '\xCD'));
  EXPECT_EQ(Cells(pg, 19, 27, 29), std::string(29, '\xCD'));
  EXPECT_EQ(AttrOf(pg, 27, 4), A(1, 7));
  EXPECT_EQ(Bg(AttrOf(pg, 20, 4)), 7);
  EXPECT_EQ(Bg(AttrOf(pg, 62, 19)), 7);
  EXPECT_EQ(Bg(AttrOf(pg, 19, 4)), 0);
  EXPECT_EQ(Bg(AttrOf(pg, 40, 12)), 1);
  // key bar
  EXPECT_EQ(Cells(pg, 24, 5, 73),
            "  F3-DOS SHELL                           F5-CHG. DEFAULTS      F10-HELP  ");
  EXPECT_EQ(Bg(AttrOf(pg, 78, 24)), 0);
  EXPECT_EQ(AttrOf(pg, 7, 24), A(15, 1));
  EXPECT_EQ(AttrOf(pg, 9, 24), A(14, 1));
  EXPECT_EQ(Cells(pg, 24, 44, 4), "  F5");
  EXPECT_EQ(AttrOf(pg, 46, 24), A(15, 1));
  EXPECT_EQ(Cells(pg, 24, 67, 4), " F10");
  EXPECT_EQ(AttrOf(pg, 70, 24), A(15, 1));
  EXPECT_EQ(AttrOf(pg, 72, 24), A(14, 1));
  // rules on rows 1 and 23 with their labels
  EXPECT_EQ(Cells(pg, 23, 5, 73), std::string(73, '\xC4'));
  EXPECT_EQ(AttrOf(pg, 5, 23), A(5, 0));
  EXPECT_EQ(Cells(pg, 1, 5, 2), "\xC4\xC4");
  EXPECT_EQ(Cells(pg, 1, 7, 5), " QYN ");
  EXPECT_EQ(Cells(pg, 1, 12, 66 - 12), std::string(65 - 12, '\xC4') + " ");
  EXPECT_EQ(Cells(pg, 1, 65, 11), " KESTRANE! ");
  EXPECT_EQ(Cells(pg, 1, 76, 2), "\xC4\xC4");
  EXPECT_EQ(AttrOf(pg, 7, 1), A(11, 0));
  EXPECT_EQ(AttrOf(pg, 77, 1), A(5, 0));
  // prompt and blinking underscore
  EXPECT_EQ(Cells(pg, 17, 29, 26), "Please Enter Your Choice _");
  EXPECT_EQ(AttrOf(pg, 29, 17), A(15, 1));
  EXPECT_EQ(AttrOf(pg, 54, 17), A(15, 1) | 0x80);
  // third credit, centred from column 25
  EXPECT_EQ(p().credit3.size(), 33u);
  EXPECT_EQ(Cells(pg, 21, 25, 33), p().credit3.view());
  EXPECT_EQ(Cells(pg, 21, 1, 24), std::string(24, ' '));
  EXPECT_EQ(AttrOf(pg, 25, 21), A(11, 0));
  EXPECT_FALSE(r.be.shownCursor.visible);
}

TEST_F(MainMenuTest, FirstDrawShowsTheMemoryBoxForTwoSecondsThenRestores) {
  r.be.Keys("x");
  ASSERT_TRUE(Run());
  const auto* box = PauseOf(2000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Cells(box->page, 21, 18, 46), "MEMORY AVAILABLE FOR DOS SHELL/VIRUSCAN : 532K");
  EXPECT_EQ(Cells(box->page, 20, 16, 1), "\xD5");
  EXPECT_EQ(Cells(box->page, 22, 66, 1), "\xBE");
  EXPECT_EQ(AttrOf(box->page, 18, 21), A(15, 4));
  EXPECT_EQ(Cells(r.be.shown, 21, 25, 33), p().credit3.view());
  EXPECT_EQ(std::memcmp(r.be.shown, p().con.slots[0], plat::kPageBytes), 0);
}

TEST_F(MainMenuTest, MemoryFigureIsRightAlignedInThreeColumns) {
  struct Case {
    uint64_t kb;
    const char* text;
  } cases[] = {{95, " 95K"}, {532, "532K"}, {5, "  5K"}};
  for (const Case& k : cases) {
    Rig rig;
    rig.be.freeBytes = k.kb * 1024;
    rig.be.Keys("x").Keys("\x06");
    ASSERT_TRUE(rig.RunUntilIdle([&] { RunZelk(*rig.p); }));
    ASSERT_EQ(rig.be.pauses.size(), 3u);  // credit box, first memory box, Ctrl-F
    EXPECT_EQ(Cells(rig.be.pauses[2].page, 21, 60, 4), k.text);
  }
}

TEST_F(MainMenuTest, IgnoredKeysLeaveTheMenuAsItIs) {
  r.be.Keys("x");
  r.be.Keys("\x1b\r a7Z\x05");
  r.be.Ext(60).Ext(72).Ext(62);  // F2, Up, F4
  // Extended keys whose scan codes are the bytes of menu digits: Alt-N,
  // Alt-M, Alt-comma, Alt-period, Alt-slash; and 6, the memory key's byte.
  for (uint8_t scan : {49, 50, 51, 52, 53, 54, 6}) r.be.Ext(scan);
  ASSERT_TRUE(Run());
  EXPECT_TRUE(r.be.children.empty());
  EXPECT_EQ(r.be.pauses.size(), 2u);
  EXPECT_EQ(std::memcmp(r.be.shown, p().con.slots[0], plat::kPageBytes), 0);
  EXPECT_EQ(p().con.screenSaveLevel, 1);
}

struct QuitCase {
  const char* keys;
  bool quits;
};

TEST_F(MainMenuTest, QuitBoxAnswers) {
  QuitCase cases[] = {{"6Y", true},  {"6y", true},  {"6\r", false}, {"6\x1b", false},
                      {"6 ", false}, {"6n", false}, {"6N", false},  {"6qY", true}};
  for (const QuitCase& k : cases) {
    SCOPED_TRACE(k.keys);
    Rig rig;
    rig.be.Keys("x").Keys(k.keys);
    int rc = -1;
    bool waiting = rig.RunUntilIdle([&] { rc = RunZelk(*rig.p); });
    EXPECT_EQ(waiting, !k.quits);
    if (k.quits) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(plat::RowText(rig.m->Page(), 12, 1, 80), std::string(80, ' '));
    } else {
      EXPECT_EQ(std::memcmp(rig.be.shown, rig.p->con.slots[0], plat::kPageBytes), 0);
    }
  }
}

TEST_F(MainMenuTest, QuitBoxTextsAndSound) {
  r.be.Keys("x6");
  ASSERT_TRUE(Run());
  const uint8_t* pg = r.be.shown;
  EXPECT_EQ(Cells(pg, 12, 30, 24), "Are You SURE You Wish To");
  EXPECT_EQ(Cells(pg, 14, 32, 21), "QUIT Program  (Y/N) ?");
  EXPECT_EQ(AttrOf(pg, 52, 14), A(15, 4) | 0x80);
  EXPECT_EQ(AttrOf(pg, 30, 12), A(15, 4));
  EXPECT_EQ(Cells(pg, 10, 25, 1), "\xD5");
  EXPECT_EQ(Cells(pg, 16, 57, 1), "\xBE");
  EXPECT_EQ(Bg(AttrOf(pg, 24, 12)), 1);
  EXPECT_EQ(Bg(AttrOf(pg, 58, 17)), 1);
  EXPECT_EQ(Bg(AttrOf(pg, 40, 17)), 1);
  EXPECT_EQ(Bg(AttrOf(pg, 40, 15)), 4);
  // the error sound's first sweep starts at 1250 Hz
  bool swept = false;
  for (const auto& t : r.be.tones) swept |= t.hz == 1250;
  EXPECT_TRUE(swept);
}

TEST_F(MainMenuTest, CloseDownSavesThePickListAndGoesToTheStartRoot) {
  r.tmp.Write("KEST/zelk.cfg", "C:\\KEST\\\r\n");
  r.tmp.Write("KEST/zelk.pck", "C:\\ONE\r\nC:\\TWO THREE\r\n");
  r.m->fs().ChangeDir("C:\\KEST");
  r.be.Keys("x6Y");
  int rc = -1;
  ASSERT_FALSE(Run(&rc));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.tmp.Read("KEST/zelk.pck"), "C:\\ONE\r\nC:\\TWOTHREE\r\n");
  EXPECT_EQ(r.m->fs().CurrentDir(), "C:\\");
  EXPECT_EQ(r.m->TextMode(), 3);
  EXPECT_TRUE(r.m->CursorVisible());
}

TEST_F(MainMenuTest, MenuIsWorkedWithTheMouse) {
  r.be.Keys("x");
  r.be.Click(20, 12);  // no hot spot there
  r.be.Click(33, 15);  // "6. QUIT"
  r.be.Click(47, 14);  // Y
  int rc = -1;
  ASSERT_FALSE(Run(&rc));
  EXPECT_EQ(rc, 0);
}

TEST_F(MainMenuTest, ClickOnNInTheQuitBoxGivesTheMenuBack) {
  r.be.Keys("x").Click(30, 15).Click(49, 14);
  ASSERT_TRUE(Run());
  EXPECT_EQ(std::memcmp(r.be.shown, p().con.slots[0], plat::kPageBytes), 0);
  EXPECT_EQ(r.m->mouse().x, 312);  // pointer put back on row 25, column 40
  EXPECT_EQ(r.m->mouse().y, 192);
}

TEST_F(MainMenuTest, KeyBarClicksActAsTheirKeysAfterTheFlash) {
  struct Case {
    int col;
  } cases[] = {{7}, {18}, {68}, {75}, {30}, {47}};  // F5 opens the defaults editor
  for (const Case& k : cases) {
    SCOPED_TRACE(k.col);
    Rig rig;
    rig.tmp.Write("COMMAND.COM", "");
    rig.be.Keys("x");
    int row = k.col == 30 || k.col == 47 ? 14 : 24;
    rig.be.Click(k.col, row);
    ASSERT_TRUE(rig.RunUntilIdle([&] { RunZelk(*rig.p); }));
    // The flash inverted the item and put it back: the menu image is unchanged.
    EXPECT_EQ(std::memcmp(rig.be.shown, rig.p->con.slots[0], plat::kPageBytes), 0);
  }
}

TEST_F(MainMenuTest, MonochromeDisplayHasNoMouseAndBlackBackgrounds) {
  Rig mono(/*color=*/false);
  mono.be.Keys("x");
  ASSERT_TRUE(mono.RunUntilIdle([&] { RunZelk(*mono.p); }));
  EXPECT_EQ(mono.p->con.videoMode, 7);
  EXPECT_FALSE(mono.p->con.mouseEnabled);
  EXPECT_EQ(AttrOf(mono.be.shown, 28, 6), A(15, 0));
  EXPECT_EQ(AttrOf(mono.be.shown, 40, 12), A(11, 0));
}

TEST_F(MainMenuTest, Cga255GivesMonochromeColoursButKeepsTheMouse) {
  r.m->args = {"cga255"};
  r.be.Keys("x").Click(33, 15).Click(47, 14);
  int rc = -1;
  ASSERT_FALSE(Run(&rc));
  EXPECT_EQ(p().con.videoMode, 7);
  EXPECT_TRUE(p().con.mouseEnabled);
  const auto* box = PauseOf(2000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(AttrOf(box->page, 27, 4), A(1, 0));
  EXPECT_EQ(AttrOf(box->page, 18, 21), A(15, 0));
}

TEST_F(MainMenuTest, ArgumentIsCaseSensitive) {
  r.m->args = {"CGA255"};
  r.be.Keys("x");
  ASSERT_TRUE(Run());
  EXPECT_EQ(p().con.videoMode, 3);
}

}  // namespace
}  // namespace zelk
