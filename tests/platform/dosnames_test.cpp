/*
 * Checks table by table how DOS names and times are converted: which names pass as 8.3, what a
 * host name contributes to a numbered alias, how names and patterns fill the eleven-byte entry
 * form, and how a date packs into 32 bits.
 */
#include "platform/dos/dosnames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace plat {
namespace {

TEST(DosNames, WhichNamesDosStoresAsTheyAre) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"A", true},           {"README.TXT", true},     {"ZELK20.EXE", true}, {"12345678.123", true},
      {"A~1", true},         {"$$$.{}", true},         {"", false},          {"123456789", false},
      {"ABC.DEFG", false},   {"ABC.", false},          {".ABC", false},      {"A.B.C", false},
      {"readme.txt", false}, {"MY FILE", false},       {"A+B", false},       {"A[1]", false},
      {"SEVEN77.7Z", true},  {"1234567890123", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValid83(c.name), c.valid) << c.name;
}

TEST(DosNames, AliasPartsAndNumbers) {
  // Characters that DOS names can't hold are dropped, and the extension comes from the last dot.
  // "long file name.text" loses its spaces and is cut to six characters, which leaves room for
  // "~1" within eight.
  struct Case {
    const char* host;
    const char* prefix;
    const char* ext;
  } cases[] = {
      {"long file name.text", "LONGFI", "TEX"},
      {".bashrc", "BASHRC", ""},
      {"...", "_", ""},
      {"archive.tar.gz", "ARCHIV", "GZ"},
      {"über.txt", "BER", "TXT"},
      {"a+b=c", "ABC", ""},
      {"x.[]", "X", ""},
  };
  for (const Case& c : cases) {
    std::string prefix, ext;
    AliasParts(c.host, prefix, ext);
    EXPECT_EQ(prefix, c.prefix) << c.host;
    EXPECT_EQ(ext, c.ext) << c.host;
  }
  EXPECT_EQ(AliasNumber("LONGFI~1.TEX"), 1u);
  EXPECT_EQ(AliasNumber("LONG~123"), 123u);
  // Zero means no number, so a tilde without digits gives the same answer as no tilde.
  EXPECT_EQ(AliasNumber("PLAIN.TXT"), 0u);
  EXPECT_EQ(AliasNumber("A~"), 0u);
}

TEST(DosNames, DirectoryEntryForm) {
  // Matching itself is tested with the drive namespace; here the entry form it compares.
  char fcb[11];
  NameToFcb("scan.exe", fcb);
  EXPECT_EQ(std::string(fcb, 11), "SCAN    EXE");
  // The star fills the rest of its part with question marks, while the short extension is padded
  // with a space.
  PatternToFcb("R*.T?", fcb);
  EXPECT_EQ(std::string(fcb, 11), "R???????T? ");
}

TEST(DosNames, PackedDateAndTime) {
  // The date is the high half, with the year counted from 1980: 46 * 512 + 12 * 32 + 17 = 0x5D91.
  // Seconds are halved, so 59 is stored as 29 and reads back as 58.
  struct Case {
    DosDateTime t;
    uint32_t packed;
    DosDateTime back;
  } cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x00210000u, {1980, 1, 1, 0, 0, 0}},
      {{2026, 12, 17, 13, 45, 59}, 0x5D916DBDu, {2026, 12, 17, 13, 45, 58}},  // two-second steps
      {{1970, 6, 1, 0, 0, 0}, 0x00C10000u, {1980, 6, 1, 0, 0, 0}},            // before DOS time
      {{2200, 1, 1, 0, 0, 0}, 0xFE210000u, {2107, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint32_t packed = PackDosTime(c.t);
    EXPECT_EQ(packed, c.packed) << c.t.year;
    DosDateTime back = UnpackDosTime(packed);
    EXPECT_EQ(back.year, c.back.year);
    EXPECT_EQ(back.month, c.back.month);
    EXPECT_EQ(back.day, c.back.day);
    EXPECT_EQ(back.hour, c.back.hour);
    EXPECT_EQ(back.minute, c.back.minute);
    EXPECT_EQ(back.second, c.back.second);
  }
}

}  // namespace
}  // namespace plat
