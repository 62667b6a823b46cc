#include "shell/defaults/textfield.h"

#include <gtest/gtest.h>

#include <string>

#include "../../support/rig.h"
#include "shell/core/config.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::Lines;
using testing_rig::Rig;

std::string Padded(std::string s) {
  if (s.size() < 36) s.append(36 - s.size(), ' ');
  return s;
}

// Runs the field on entry e holding `old`, with `keys` typed (an '@' stands
// for the 0 byte of an extended key).
struct Field {
  Rig r;
  Field(int e, std::string_view old, std::string keys) {
    r.p->con.screenSaveLevel = 2;
    r.p->defaults[e] = old;
    for (char& ch : keys)
      if (ch == '@') ch = '\0';
    r.be.Keys(keys);
    ran = !r.RunUntilIdle([&] { EnterTextField(*r.p, e); });
    value = r.p->defaults[e].str();
  }
  int Boxes(std::string_view text) const {
    int n = 0;
    for (const auto& pz : r.be.pauses)
      n += pz.ms == 4500 && plat::RowText(pz.page, 5, 24, 58) == text;
    return n;
  }
  bool ran;
  std::string value;
};

TEST(TextFieldTest, EditingKeys) {
  struct Case {
    std::string keys;
    std::string stored;
  } cases[] = {
      {"ABC\r", "ABC"},
      {"ABC\b\b\x06\r", "ABC"},  // CTRL-F puts back all that was removed
      {"ABC\b\b\x04\r", "AB"},   // CTRL-D one character
      {"ABC\b\b\x04\x04\x04\r", "ABC"},
      {"ABC\x13\r", "AB"},  // CTRL-S is a backspace
      {"ABC\x1b"
       "D\r",
       "D"},  // ESC empties the line, the input goes on
      {"ABC\x01"
       "D\r",
       "D"},  // so does CTRL-A
      {"ABC\x1b\x06\r", "ABC"},
      {"AB\bX\x06\r", "AX"},  // a new character takes the old one's place
      {"A\x1a\x07"
       "B\r",
       "AB"},            // other control characters do nothing
      {"@H\r", "H"},     // cursor up types its second byte
      {"a b\r", "a b"},  // case and inner spaces kept
      {"\b\bAB\r", "AB"},
      {std::string(40, 'X') + "\r", std::string(35, 'X')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.keys));
    Rig r;
    std::string keys = k.keys;
    for (char& ch : keys)
      if (ch == '@') ch = '\0';
    r.be.Keys(keys);
    Text80 line;
    ASSERT_FALSE(r.RunUntilIdle([&] { line = ReadFieldLine(*r.p); }));
    EXPECT_EQ(line.str(), k.stored);
    // the echo matches the line
    EXPECT_EQ(r.Text(1, 1, 36), Padded(k.stored));
  }
}

TEST(TextFieldTest, RulesPerEntry) {
  struct Case {
    int entry;
    std::string old, keys, stored;
    int box;  // message 13, 14 or 0
  } cases[] = {
      {kProgramDir, "C:\\OLD\\", "C:\\SCAN\r", "C:\\SCAN\\", 0},
      {kProgramDir, "C:\\OLD\\", "C:\\SCAN\\\r", "C:\\SCAN\\", 0},
      {kProgramDir, "C:\\OLD\\", " C: \\ SCAN \r", "C:\\SCAN\\", 0},
      {kProgramDir, "C:\\OLD\\", "   \r", "C:\\OLD\\", 0},
      {kProgramDir, "C:\\OLD\\", "\r", "C:\\OLD\\", 0},
      {kShellCommand, "C:\\OLD.COM", "C:\\COMMAND.COM\\\r", "C:\\COMMAND.COM", 0},
      {kShellCommand, "C:\\OLD.COM", "C:\\X\\\\\r", "C:\\X\\", 0},
      {kShellCommand, "C:\\OLD.COM", "  \r", "C:\\OLD.COM", 0},
      {kExpVirusDataFile, "NONE", "C:\\EXT DAT\r", "C:\\EXTDAT", 0},
      {kExpVirusDataFile, "C:\\A.DAT", " \r", "C:\\A.DAT", 0},
      {kOverlayExt, "NONE", ".OVL .BIN\r", ".OVL .BIN", 0},
      {kOverlayExt, ".OVL", "OVL\r", "NONE", 13},
      {kOverlayExt, ".OVL", "NONE\r", "NONE", 13},
      {kOverlayExt, "NONE", "\r", "NONE", 13},  // the check runs on the old value too
      {kOverlayExt, ".OVL", "\r", ".OVL", 0},
      {kExtraScanParams, "NONE", "/NOMEM\r", "/NOMEM", 0},
      {kExtraScanParams, "NONE", "[X]\r", "[X]", 0},
      {kExtraScanParams, "/A", "NONE\r", "NONE", 14},
      {kExtraCleanParams, "NONE", "\r", "NONE", 14},
      {kExtraCleanParams, "NONE", "ABC\x1b\r", "NONE", 14},
      {kExtraCleanParams, "/X", "\x1b\r", "/X", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.entry << " " << testing::PrintToString(k.keys));
    Field f(k.entry, k.old, k.keys);
    ASSERT_TRUE(f.ran);
    std::string want = k.box ? "NONE" : Padded(k.stored);
    EXPECT_EQ(f.value, want);
    EXPECT_EQ(f.Boxes("INCORRECT FORMAT! USE .OVL .BIN etc"), k.box == 13 ? 1 : 0);
    EXPECT_EQ(f.Boxes("INCORRECT FORMAT! MISSING  / [  etc"), k.box == 14 ? 1 : 0);
  }
}

TEST(TextFieldTest, Screen) {
  Rig r;
  r.p->defaults[kProgramDir] = "C:\\OLD\\";
  r.be.Keys("C:\\");
  ASSERT_TRUE(r.RunUntilIdle([&] { EnterTextField(*r.p, kProgramDir); }));
  EXPECT_EQ(r.Rect(1, 19, 3, 43), Lines(R"(
 ╒════════════ ENTER   TEXT ═════════════╕
 │>C:\                                 < │
 ╘═══════════════════════════════════════╛)"));
  EXPECT_EQ(
      r.Attrs(1, 20, 3, 41, {{'W', A(15, 1)}, {'y', A(14, 1)}, {'c', A(11, 1)}, {'b', A(7, 1)}}),
      Lines(R"(
cccccccccccccyyyyyyyyyyyyyycccccccccccccc
cyWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWybc
ccccccccccccccccccccccccccccccccccccccccc)"));
  EXPECT_TRUE(r.be.shownCursor.visible);
  EXPECT_EQ(r.be.shownCursor.col, 25);
  EXPECT_EQ(r.be.shownCursor.row, 2);
  // ENTER closes the box: columns 5..70 of rows 1..3 black again
  r.be.Keys("C:\\\r");
  ASSERT_FALSE(r.RunUntilIdle([&] { EnterTextField(*r.p, kProgramDir); }));
  const uint8_t* page = r.m->Page();
  for (int row = 1; row <= 3; ++row) {
    EXPECT_EQ(plat::RowText(page, row, 5, 70), std::string(66, ' '));
    EXPECT_EQ(page[plat::Machine::Offset(20, row) + 1] & 0x70, 0);
  }
  EXPECT_FALSE(r.m->CursorVisible());
}

}  // namespace
}  // namespace zelk
