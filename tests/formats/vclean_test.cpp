/*
 * Runs the reader and writer of the virus ID file against a DosFs whose drive C: is a temporary
 * folder. Input bytes go in from the host side through tmp, and the code under test reaches the
 * same file by its DOS path. Results come back through the fixture's shared lines and count, which
 * are indexed from 1. The last tests write a file, compare its raw bytes, then read it back.
 */
#include "formats/vclean.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test/test_backend.h"

namespace formats {
namespace {

class VcleanTest : public ::testing::Test {
 protected:
  VcleanTest() { fs.Mount('C', tmp.path()); }
  std::string ReadAll(std::string_view path) {
    plat::DosFile f;
    if (f.Open(fs, path, plat::DosFile::kReadBlock) != plat::kDosOk) return "<missing>";
    std::string bytes(static_cast<std::size_t>(f.Size()), '\0');
    f.ReadBlock(bytes.data(), bytes.size());
    f.Close();
    return bytes;
  }
  // Declared before fs, so the folder exists before it is mounted and is removed only after fs is
  // destroyed.
  plat::TempDir tmp;
  plat::DosFs fs;
  VirusIdLines lines;
  // No line count can be -1, so a read that succeeds without setting it is noticed.
  int count = -1;
};

TEST_F(VcleanTest, ReadKeepsTwelveCharactersWithoutBlanks) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> expected;
  } cases[] = {
      {"blank inside", "Jerusalem B\r\nStoned\r\n", {"JerusalemB", "Stoned"}},
      {"longer than 12", "VeryLongVirusName\r\n", {"VeryLongViru"}},
      {"blank past the cut", "ABCDEFGHIJK LMN\r\n", {"ABCDEFGHIJK"}},
      {"empty line kept", "A\r\n\r\nC\r\n", {"A", "", "C"}},
      {"blanks only", "    \r\nB\r\n", {"", "B"}},
      {"empty file", "", {}},
      {"LF only", "A\nB\n", {"A", "B"}},
      {"CR only", "A\rB\r", {"A", "B"}},
      {"no final line end", "A\r\nB", {"A", "B"}},
      {"NUL bytes",
       std::string("A\0B\r\n\0\r\n", 8),
       {std::string("A\0B", 3), std::string("\0", 1)}},
      {"megabyte line", std::string(1 << 20, 'M') + "\r\nB\r\n", {"MMMMMMMMMMMM", "B"}},
  };
  // The cut to 12 characters comes before blanks are dropped: "ABCDEFGHIJK LMN" is cut to
  // "ABCDEFGHIJK " and ends as 11 characters, with nothing moving up from behind the cut.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmp.Write("vclean.lst", c.bytes);
    // Old text in the slots shows whether the read really stores empty lines and clears the slot
    // after the last one.
    for (int i = 1; i <= kVirusIdFileLines; ++i) lines[i] = "OLD";
    ASSERT_TRUE(ReadVirusIdFile(fs, "C:\\VCLEAN.LST", lines, count));
    // Must stop the test on a mismatch, because count indexes c.expected below.
    ASSERT_EQ(count, static_cast<int>(c.expected.size()));
    for (int i = 1; i <= count; ++i) EXPECT_EQ(lines[i].view(), c.expected[i - 1]) << i;
    EXPECT_TRUE(lines[count + 1].empty());
  }
}

TEST_F(VcleanTest, ReadStopsAt395Lines) {
  std::string bytes;
  // Five lines more than the reader takes; the surplus is dropped and the read still succeeds.
  for (int i = 1; i <= 400; ++i) bytes += "V" + std::to_string(i) + "\r\n";
  tmp.Write("vclean.lst", bytes);
  ASSERT_TRUE(ReadVirusIdFile(fs, "C:\\VCLEAN.LST", lines, count));
  EXPECT_EQ(count, 395);
  EXPECT_EQ(lines[395].view(), "V395");
}

TEST_F(VcleanTest, MissingFileLeavesLinesAlone) {
  lines[1] = "KEEP";
  count = 7;
  EXPECT_FALSE(ReadVirusIdFile(fs, "C:\\VCLEAN.LST", lines, count));
  EXPECT_EQ(lines[1].view(), "KEEP");
  EXPECT_EQ(count, 7);
}

TEST_F(VcleanTest, WriteIsCrLfLinesAndReadsBack) {
  // Each code has at most 12 characters and no blanks, so reading changes none of them;
  // "USER-DEFINED" is exactly 12.
  const std::vector<std::string> codes = {"Jerusalem-B", "Stoned", "USER-DEFINED"};
  auto line = [&](int i) { return std::string_view(codes[i - 1]); };
  ASSERT_TRUE(WriteVirusIdFile(fs, "C:\\VCLEAN.LST", 3, line));
  EXPECT_EQ(ReadAll("C:\\VCLEAN.LST"), "Jerusalem-B\r\nStoned\r\nUSER-DEFINED\r\n");
  ASSERT_TRUE(ReadVirusIdFile(fs, "C:\\VCLEAN.LST", lines, count));
  ASSERT_EQ(count, 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(lines[i].view(), codes[i - 1]);

  // Zero lines replace the earlier content with an empty file; ReadAll would give "<missing>" if
  // the file were gone.
  ASSERT_TRUE(WriteVirusIdFile(fs, "C:\\VCLEAN.LST", 0, line));
  EXPECT_EQ(ReadAll("C:\\VCLEAN.LST"), "");
}

TEST_F(VcleanTest, WriteIntoMissingDirectoryFails) {
  auto line = [](int) { return std::string_view("X"); };
  EXPECT_FALSE(WriteVirusIdFile(fs, "C:\\NOPE\\VCLEAN.LST", 1, line));
}

}  // namespace
}  // namespace formats
