/*
 * Runs the list builder on a scripted machine and checks what it leaves on the screen, in the
 * recorded pauses and in KEST/vclean.lst. A test writes KEST/virlist.txt into the temporary folder
 * and queues keys, then creates the program with Make and drives it with Run; files and keys must
 * be in place before Run, which plays the script. Two tests need no machine and call the code
 * extraction and the sort on a bare CodeList.
 */
#include "listbuilder/builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "../support/rig.h"

namespace listbuilder {
namespace {

using testing_rig::Lines;
using testing_rig::PageRect;
using testing_rig::Rig;

struct BuilderTest : ::testing::Test {
  Rig r;
  std::unique_ptr<Builder> b;
  // Must come before Run, which dereferences b. With the default arguments the program does its
  // normal work; the marker tests change one of them.
  void Make(std::vector<std::string> args = {"KEST", "VLST", "MAKE", "C:\\KEST\\"}) {
    b = std::make_unique<Builder>(*r.m, std::move(args));
  }
  // Runs the program; false when it ended, true when it waits for more input.
  bool Run() {
    return r.RunUntilIdle([&] { EXPECT_EQ(RunListBuilder(*b), 0); });
  }
  std::string Row(int row) { return plat::RowText(r.m->Page(), row, 1, 80); }
};

TEST(ExtractVirusCodeTest, FirstBracketPairOfALine) {
  struct Case {
    std::string line;
    std::string code;  // empty: no code
  } cases[] = {
      {"Jerusalem-B [Jeru-B] 1808 bytes", "Jeru-B"},
      {"Empty [] brackets", ""},
      {"Wrong ]order[ here", ""},
      {"Two [One] and [Two]", "One"},
      {"Unclosed [abc", ""},
      {"No brackets at all", ""},
      {"Nested [a[b]c]", "a[b"},
      {"[X]", "X"},
      {"Close ] then [pair]", ""},
      {"[" + std::string(100, 'L') + "]", std::string(80, 'L')},
  };
  // The first ] of the line closes the code, wherever it stands: "Nested [a[b]c]" gives a[b, while
  // in "Close ] then [pair]" it comes before the [ and the line gives nothing. A code is cut to 80
  // characters, as the run of 100 L shows.
  for (const auto& k : cases) {
    CodeList list;
    ExtractVirusCode(list, k.line);
    ASSERT_EQ(list.count, k.code.empty() ? 0 : 1) << k.line;
    if (!k.code.empty()) {
      EXPECT_EQ(list.slots[1].view(), k.code);
    }
  }
}

TEST(SortCodeListTest, ByteOrderWithPrefixesFirst) {
  CodeList list;
  for (const char* s : {"b", "B", "a1", "A", "9x", "ab", "a", "Z", "0", "a"})
    ExtractVirusCode(list, std::string("[") + s + "]");
  // Bytes are compared, so digits (0x30) come before capitals (0x41) and those before small
  // letters (0x61). Both copies of "a" stay: the sort removes no duplicates.
  SortCodeList(list);
  std::vector<std::string> got;
  for (int i = 1; i <= list.count; ++i) got.push_back(list.slots[i].str());
  EXPECT_EQ(got, (std::vector<std::string>{"0", "9x", "A", "B", "Z", "a", "a", "a1", "ab", "b"}));
  CodeList empty;
  SortCodeList(empty);
  EXPECT_EQ(empty.count, 0);
}

TEST_F(BuilderTest, BannerAndPromptStandWhereTheyShould) {
  Make();
  ASSERT_TRUE(Run());
  EXPECT_EQ(PageRect(r.m->Page(), 1, 1, 11, 80), Lines(R"(


                DUNSKELP  --  VIRUS CLEAN ID LIST BUILDER  V2.0A

               This utility program reads the VIRLIST.TXT File and
      then generates a VCLEAN.LST file which contains  VIRUS CLEAN ID CODES
         that can be used with THE VIRUS KESTRANE. It will overwrite the
          existing VCLEAN.LST if it is located in the working directory
      The VIRLIST.TXT  file and DUNSKELP.EXE must be in KESTRANE directory.

                        Do You wish to CONTINUE Y/N ?)"));
  // Column 25 of row 11 is the D of the question, light cyan on black. The question ends in column
  // 53 and the cursor waits in column 56.
  EXPECT_EQ(r.m->AttrAt(25, 11), 0x0B);
  EXPECT_EQ(r.m->WhereX(), 56);
}

TEST_F(BuilderTest, BuildsASortedListWithoutDuplicates) {
  r.tmp.Write("KEST/virlist.txt",
              "VIRUS LIST\r\nJerusalem-B [Jeru-B] .COM .EXE\r\nStoned [Stoned]\nCascade [Casc]\r\n"
              "Jerusalem-C [Jeru-B]\rno code here\r\nAnother [aaa]\r\n[Stoned] again");
  // x is no answer and is passed over, the small y counts as yes, and k answers the finish prompt.
  r.be.Keys("xy").Keys("k");
  Make();
  ASSERT_FALSE(Run());
  EXPECT_EQ(r.tmp.Read("KEST/vclean.lst"), "Casc\r\nJeru-B\r\nStoned\r\naaa\r\n");
  EXPECT_EQ(PageRect(r.m->Page(), 14, 1, 9, 80), Lines(R"(
                 Working.....READING/SEARCHING VIRLIST.TXT File.

                                SORTING LIST.....

                   CHECKING For REDUNDANCY and CRUNCHING LIST!

                         CREATING DISK FILE:  VCLEAN.LST

                     FINISHED!....Press Any Key to Continue!)"));
  EXPECT_TRUE(r.be.ScriptEmpty());
}

TEST_F(BuilderTest, OnlyTheFirst395LinesCount) {
  std::string text;
  for (int i = 1; i <= 395; ++i) text += "x\r\n";
  for (int i = 1; i <= 100000; ++i) text += "[LATE" + std::to_string(i) + "]\r\n";
  r.tmp.Write("KEST/virlist.txt", text);
  r.be.Keys("Y").Keys(" ");
  Make();
  ASSERT_FALSE(Run());
  EXPECT_EQ(r.tmp.Read("KEST/vclean.lst"), "");
}

TEST_F(BuilderTest, BinaryAndHugeLinesAreReadByTheRules) {
  // The length is passed because a plain literal would end at its first zero byte. The zero
  // between A and B belongs to the code and must reach the list.
  std::string text =
      std::string("\0\0[A\0B]\r\n", 10) + "[" + std::string(3 << 20, 'Q') + "]\r\n[Zed]";
  r.tmp.Write("KEST/virlist.txt", text);
  r.be.Keys("Y").Keys(" ");
  Make();
  ASSERT_FALSE(Run());
  // the megabyte line keeps only its first 255 characters: no closing bracket
  EXPECT_EQ(r.tmp.Read("KEST/vclean.lst"), std::string("A\0B\r\nZed\r\n", 10));
}

TEST_F(BuilderTest, AnswersAndMarkers) {
  const std::vector<std::string> good = {"KEST", "VLST", "MAKE", "C:\\KEST\\"};
  struct Case {
    std::vector<std::string> args;
    const char* keys;
    bool writes, credit;
  } cases[] = {
      {.args = good, .keys = "n", .writes = false, .credit = false},
      {.args = good, .keys = "\x1b", .writes = false, .credit = false},
      {.args = good, .keys = "abY ", .writes = true, .credit = false},
      {.args = {"KESx", "VLST", "MAKE", "C:\\KEST\\"},
       .keys = "Y",
       .writes = false,
       .credit = true},
      {.args = {"KEST", "VLST", "xAKE", "C:\\KEST\\"}, .keys = "", .writes = false, .credit = true},
      {.args = {}, .keys = "", .writes = false, .credit = true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.keys);
    Rig rig;
    rig.tmp.Write("KEST/virlist.txt", "[New]\r\n");
    rig.tmp.Write("KEST/vclean.lst", "Old\r\n");
    rig.be.Keys(k.keys);
    Builder bl(*rig.m, k.args);
    ASSERT_FALSE(rig.RunUntilIdle([&] { RunListBuilder(bl); }));
    EXPECT_EQ(rig.tmp.Read("KEST/vclean.lst"), k.writes ? "New\r\n" : "Old\r\n");
    if (k.credit) {
      // The size is asserted before pauses[0] is read. The credit line is looked up in the page
      // kept with that pause, not in the final screen.
      ASSERT_EQ(rig.be.pauses.size(), 1u);
      EXPECT_EQ(rig.be.pauses[0].ms, 3000u);
      EXPECT_EQ(plat::RowText(rig.be.pauses[0].page, 1, 1, 33), CreditLine());
      EXPECT_EQ(CreditLine().size(), 33u);
    }
  }
}

TEST_F(BuilderTest, SlowMarkerPausesJustOverAMinute) {
  r.tmp.Write("KEST/virlist.txt", "[New]\r\n");
  r.be.Keys("Y ");
  Make({"KEST", "VLSx", "MAKE", "C:\\KEST\\"});
  ASSERT_FALSE(Run());
  ASSERT_FALSE(r.be.pauses.empty());
  // A wrong second marker only delays the program: after the long pause the list is still built.
  EXPECT_GT(r.be.pauses[0].ms, 60000u);
  EXPECT_LT(r.be.pauses[0].ms, 70000u);
  EXPECT_EQ(r.tmp.Read("KEST/vclean.lst"), "New\r\n");
}

TEST_F(BuilderTest, MissingListIsReportedForFourSeconds) {
  r.be.Keys("Y");
  Make();
  ASSERT_FALSE(Run());
  ASSERT_EQ(r.be.pauses.size(), 1u);
  EXPECT_EQ(r.be.pauses[0].ms, 4000u);
  EXPECT_EQ(Row(14).substr(0, 38), "VIRLIST.TXT file NOT FOUND in C:\\KEST\\");
  EXPECT_FALSE(r.tmp.Exists("KEST/vclean.lst"));
}

// A list that cannot be written is said so before the finish prompt, and the
// old list stays as it was.
TEST_F(BuilderTest, AListThatCannotBeWrittenIsReported) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> block;
  } cases[] = {
      {"a folder in its place", [](Rig& r) { r.tmp.Write("KEST/vclean.lst/blocker", ""); }},
      {"read-only list",
       [](Rig& r) {
         r.tmp.Write("KEST/vclean.lst", "Old\r\n");
         chmod((r.tmp / "KEST/vclean.lst").c_str(), 0444);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The cases share one rig, so the former obstacle has to go. The blocker is removed first
    // because remove takes a folder only when it is empty; where nothing is there the call just
    // fails.
    std::remove((r.tmp / "KEST/vclean.lst/blocker").c_str());
    std::remove((r.tmp / "KEST/vclean.lst").c_str());
    r.tmp.Write("KEST/virlist.txt", "[New]\r\n");
    k.block(r);
    r.be.Keys("Y").Keys(" ");
    Make();
    ASSERT_FALSE(Run());
    // The error takes row 22, where a good run has its finish prompt, and the prompt moves down to
    // row 24.
    EXPECT_EQ(Row(22).substr(19, 42), "ERROR!....VCLEAN.LST could NOT be written!");
    EXPECT_EQ(r.m->AttrAt(20, 22), testing_rig::A(12, 0));
    EXPECT_EQ(Row(24).substr(21, 39), "FINISHED!....Press Any Key to Continue!");
    if (r.tmp.Exists("KEST/vclean.lst/blocker")) continue;
    EXPECT_EQ(r.tmp.Read("KEST/vclean.lst"), "Old\r\n");
  }
}

}  // namespace
}  // namespace listbuilder
