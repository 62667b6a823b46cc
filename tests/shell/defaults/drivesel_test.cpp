#include "shell/defaults/drivesel.h"

#include <gtest/gtest.h>

#include <string>

#include "../../support/rig.h"
#include "shell/core/config.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::Lines;
using testing_rig::Rig;

// A rig whose drive list holds `letters`.
struct Drives {
  Rig r;
  explicit Drives(std::string_view letters, bool mouse = true) {
    r.be.mouse = mouse;
    r.m->fs().UnmountAll();
    for (char d : letters) r.m->fs().Mount(d, r.tmp.path());
    ListDrives(*r.p);
    r.p->con.mouseEnabled = mouse && r.m->MouseReset();
    r.p->con.screenSaveLevel = 2;
  }
  // Returns the result, or "" when the box still waits.
  std::string Select(std::string old = "X:", int mode = kDriveBoxSubmenu) {
    Text80 result(old);
    bool waits = r.RunUntilIdle([&] { SelectDrive(*r.p, mode, result); });
    return waits ? "" : result.str();
  }
};

TEST(DriveSelTest, Screen) {
  Drives d("ABC");
  d.r.m->GotoXY(1, 12);
  d.r.m->Write("STAYS");
  EXPECT_EQ(d.Select(), "");
  Rig& r = d.r;
  // mode 1 clears rows 1..9 only
  EXPECT_EQ(r.Rect(1, 1, 12, 80), Lines(R"(
              ╒════════════════ SELECT   DRIVE ══════════════════╕
              │                                                  │
              │ LOGICAL DRIVE(s)  [ A: B: C:                   ] │
              │                                                  │
              │          PLEASE SELECT A DRIVE LETTER!!          │
              │                                                  │
              ╘══════════════════════════════════════════════════╛




STAYS)"));
  EXPECT_EQ(
      r.Attrs(1, 15, 7, 52, {{'W', A(15, 1)}, {'y', A(14, 1)}, {'c', A(11, 1)}, {'b', A(7, 1)}}),
      Lines(R"(
WWWWWWWWWWWWWWWWWyyyyyyyyyyyyyyyyWWWWWWWWWWWWWWWWWWW
WbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbW
WbcccccccccccccccccccWWWWWWWWWWWWWWWWWWWWWWWWWWWccbW
WbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbW
WbbbbbbbbbbyyyyyyyyyyyyyyyyyyyyyyyyyyyyyybbbbbbbbbbW
WbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW)"));
  EXPECT_EQ(r.m->mouse().x, 312);
  EXPECT_EQ(r.m->mouse().y, 64);

  Drives editor("C");
  editor.r.m->GotoXY(1, 22);
  editor.r.m->Write("GONE");
  editor.r.m->GotoXY(1, 23);
  editor.r.m->Write("STAYS");
  EXPECT_EQ(editor.Select("X:", kDriveBoxEditor), "");
  EXPECT_EQ(editor.r.Text(22, 1, 4), "    ");
  EXPECT_EQ(editor.r.Text(23, 1, 5), "STAYS");
}

// Only existing drives are accepted: the letters, not the count of drives.
TEST(DriveSelTest, ChoiceWithGapsAndExtendedBytes) {
  struct Case {
    const char* drives;
    std::string keys;
    std::string result;           // "" still waiting
    std::string_view scans = "";  // then these extended keys, each as one key (0, scan)
  } cases[] = {
      {"ABC", "c", "C:"},
      {"ABC", "DEc", "C:"},
      {"ABD", "C", ""},  // C: is not there, although three drives are
      {"ABD", "d", "D:"},
      {"C", "A", ""},
      {"C", "aBC", "C:"},
      {"CDE", "\x1b", "X:"},
      {"", "ABCI", ""},
      {"", "\x1b", "X:"},
      {"ABCD", "", "A:", "A"},       // F7, as the terminal delivers it
      {"ABCDEFG", "", "G:", "G"},    // Home
      {"ABCDEFGHI", "", "H:", "H"},  // cursor up
      {"CI", "", "I:", "HI"},
      {"CDEF", "", "", "A"},  // F7: no A: here
      {"ABCD", "", "", ";"},  // F1: its second byte is no letter
      {"C", "1:J@C", "C:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << k.drives << " " << testing::PrintToString(k.keys) << " " << k.scans);
    Drives d(k.drives);
    d.r.be.Keys(k.keys);
    for (char scan : k.scans) d.r.be.Ext(static_cast<uint8_t>(scan));
    EXPECT_EQ(d.Select(), k.result);
  }
}

TEST(DriveSelTest, ClicksOnTheDriveNames) {
  Drives d("ABD");
  const con::HotSpotTable t = DriveHotSpots(*d.r.p);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(t.X(k), 288 + 24 * (k - 1));
    EXPECT_EQ(t.Y(k), 16);
    EXPECT_EQ(t.Width(k), 1);
  }
  EXPECT_EQ(t.Key(3), 'D');
  EXPECT_EQ(t.Width(4), 0);
  d.r.be.Click(43, 3);  // the third name: D:
  EXPECT_EQ(d.Select(), "D:");
  Drives second("ABD");
  second.r.be.Click(47, 3).Click(41, 3);  // the empty fourth place does nothing; B:
  EXPECT_EQ(second.Select(), "B:");
}

TEST(DriveSelTest, KeysTypedAheadAreDropped) {
  Drives d("C");
  d.r.be.KeysDuringPause("C");  // typed while FlushKeyboard waits
  EXPECT_EQ(d.Select(), "");
  d.r.be.Keys("c");
  EXPECT_EQ(d.Select(), "C:");
  EXPECT_EQ(d.r.m->WinY2(), 25);  // full screen again
  EXPECT_EQ(d.r.m->TextAttr() & 0x0F, 11);
}

}  // namespace
}  // namespace zelk
