/*
 * Checks how virus list text becomes name and code pairs, first line by line through the parser,
 * then through the file reader, which hands each entry to a callback. The file test also covers
 * the shortened form in which a code is offered. Lines without a usable code yield no entry, so
 * headers and remarks drop out.
 */
#include "formats/virlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test/test_backend.h"

namespace formats {
namespace {

TEST(VirusListLine, CodeInTheFirstBracketsNameBeforeThem) {
  struct Case {
    std::string line;
    std::string name, code;  // code "": the line gives nothing
  } cases[] = {
      {"Jerusalem-B [Jeru-B] 1808 bytes", "Jerusalem-B", "Jeru-B"},
      {"Name[CODE]", "Name", "CODE"},  // no blank needed before the code
      {"Tabbed\t[T1]", "Tabbed", "T1"},
      {"  [X] no name", "", "X"},
      {"[X]", "", "X"},
      {"Two words [W] here", "Two", "W"},
      {"Empty [] brackets", "", ""},
      {"Wrong ]order[ here", "", ""},
      {"Two [One] and [Two]", "Two", "One"},
      {"Unclosed [abc", "", ""},
      {"No brackets at all", "", ""},
      {"Nested [a[b]c]", "Nested", "a[b"},
      {"Close ] then [pair]", "", ""},
      {"[" + std::string(100, 'L') + "]", "", std::string(80, 'L')},
      // only the first 255 characters of a line count
      {std::string(250, 'N') + " [CODE]", "", ""},
      {std::string(240, 'N') + " [CODE]", std::string(240, 'N'), "CODE"},
  };
  // The code lies between the line's first '[' and its first ']', so "Nested [a[b]c]" gives "a[b"
  // and a ']' ahead of the '[' gives nothing. The name is only the first word before the bracket.
  // With 250 N's the ']' would be character 257, past the 255 limit; with 240 it is character 247
  // and counts.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line.substr(0, 40));
    VirusListEntry e;
    ASSERT_EQ(ParseVirusListLine(k.line, e), !k.code.empty());
    if (k.code.empty()) continue;
    EXPECT_EQ(e.name, k.name);
    EXPECT_EQ(e.code, k.code);
  }
}

TEST(VirusListFile, LineEndsLineLimitAndTheOfferedForm) {
  plat::TempDir tmp;
  plat::DosFs fs;
  fs.Mount('C', tmp.path());
  tmp.Write("virlist.txt",
            "Header line\r\nA [1]\nB[2]\rC [3]\r\n" + std::string(300, 'x') + " [LONG]\r\nD [4]");
  struct Case {
    int maxLines;
    std::vector<std::string> entries;
  } cases[] = {
      {100, {"A=1", "B=2", "C=3", "D=4"}},  // the 300-character line is cut before its code
      {3, {"A=1", "B=2"}},
      {0, {}},
  };
  // The limit counts lines read, not entries found: with 3, the header uses up one and only A and
  // B follow. A limit of 0 still returns true, since the file opened.
  for (const Case& k : cases) {
    std::vector<std::string> got;
    EXPECT_TRUE(ReadVirusList(fs, "C:\\VIRLIST.TXT", k.maxLines, [&](const VirusListEntry& e) {
      got.push_back(std::string(e.name) + "=" + std::string(e.code));
    }));
    EXPECT_EQ(got, k.entries) << k.maxLines;
  }
  EXPECT_FALSE(ReadVirusList(fs, "C:\\NONE.TXT", 10, [](const VirusListEntry&) {}));

  EXPECT_EQ(VirusIdAsOffered("Jeru-B"), "Jeru-B");
  // Cut to 12 characters first, "Very Long Co", and then stripped of blanks, which leaves 10.
  EXPECT_EQ(VirusIdAsOffered("Very Long Code 7"), "VeryLongCo");
  EXPECT_EQ(VirusIdAsOffered(" A B "), "AB");
}

}  // namespace
}  // namespace formats
