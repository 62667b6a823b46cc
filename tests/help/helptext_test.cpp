/*
 * Checks the built-in help table line by line against a fixed layout: a terminator, then for each
 * section a key line, a body and another terminator. Rules() holds the expected shape of the
 * sections in table order, and the tests walk it, fetching each body through Body(), which finds
 * the key the way the viewer does. Body lines are counted from 1 and fall into pages of 14, so
 * many of the numbers below are page borders. Editing the help text usually means changing a rule
 * here as well.
 */
#include "help/helptext.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace help {
namespace {

const std::string kTerminator = "****";
const std::string kMore = "more.........";

// What one section must look like. Both body bounds are inclusive, and equal bounds fix the length
// exactly.
struct SectionRule {
  std::string key;
  std::string title;
  int minBody;
  int maxBody;
  std::string firstText;              // body line 3; empty: not fixed
  std::set<int> morePositions;        // body lines that hold kMore
  std::vector<std::string> headings;  // must stand alone as lines, in this order
};

// The order of the entries matters: SectionsFollowEachOtherInOrder expects the table's sections in
// this sequence.
const std::vector<SectionRule>& Rules() {
  static const std::vector<SectionRule> rules = {
      {"**defs**",
       "*             CHANGE  DEFAULTS             *",
       41,
       41,
       "CLICK or press <ENTER> when the default you",
       {14},
       {"NOTE: The DEFAULTS can only be changed from", "F3- DOS SHELL",
        "MOUSE OPERATION:", "MEMORY AVAILABLE:"}},
      {"**pick**",
       "*               PICK   LIST                *",
       25,
       25,
       "Move the HIGHLIGHT BAR to the entry which",
       {14},
       {"CTRL-D will delete the entry which is"}},
      {"**files**",
       "*            SCAN/CLEAN   FILES            *",
       95,
       95,
       "You may SCAN or CLEAN all files, a batch, or",
       {14},
       {"SWITCHES:", "F3- DOS SHELL", "F5- CHG. DEF.", "DIRECTORY VIEWS:", "MEMORY AVAILABLE:"}},
      {"**drives**",
       "*            SCAN/CLEAN -- DRIVE           *",
       96,
       96,
       "You may SCAN or CLEAN floppys either one at",
       {14, 70},
       {"SWITCHES:", "F3- DOS SHELL", "F5- CHG. DEF.", "DIRECTORY VIEWS:", "MEMORY AVAILABLE:"}},
      {"**main**",
       "*               GENERAL HELP                *",
       30,
       33,
       "",
       {},
       {"BE SURE TO......", "MEMORY AVAILABLE:", "MAKE VCLEAN.LST UTILITY:"}},
      {"**validation**",
       "*          VALIDATION   FUNCTIONS          *",
       63,
       63,
       "Menu selection #1 will add validation codes",
       {14},
       {"SWITCHES:", "F3- DOS SHELL", "F5- CHG. DEF.", "DIRECTORY VIEWS:", "MEMORY AVAILABLE:"}},
      {"**advanced**",
       "*              EXTRA  FUNCTIONS            *",
       48,
       48,
       "VIEW REPORT FILES:",
       {},
       {"VIEW REPORT FILES:", "MERGE REPORTS:", "DOS BATCH FILES:", "DIRECTORY VIEWS:",
        "MEMORY AVAILABLE:"}},
  };
  return rules;
}

std::string Line(int i) {
  return kHelpText[i];
}  // i counts from 0

// Index of the first line equal to key, the way the viewer searches; -1 if none.
int FindKey(const std::string& key) {
  for (int i = 0; i < kHelpTextLines; ++i)
    if (Line(i) == key) return i;
  return -1;
}

// The lines after the key up to (not including) the next terminator.
std::vector<std::string> Body(const std::string& key) {
  std::vector<std::string> body;
  const int k = FindKey(key);
  // A missing key gives the same empty result as a section without lines, so callers that index
  // the body need its size checked or the key known to exist.
  if (k < 0) return body;
  for (int i = k + 1; i < kHelpTextLines && Line(i) != kTerminator; ++i) body.push_back(Line(i));
  return body;
}

// 1-based body line index of each heading, searched in order; -1 if missing.
int FindFrom(const std::vector<std::string>& body, const std::string& text, int from) {
  // The result counts from 1 while from is an index, so passing a result back in resumes just
  // after the match: a hit at index 14 returns 15, and index 15 is the next line.
  for (int i = from; i < static_cast<int>(body.size()); ++i)
    if (body[i] == text) return i + 1;
  return -1;
}

TEST(HelpText, FitsTheViewersTable) {
  EXPECT_GT(kHelpTextLines, 0);
  EXPECT_LE(kHelpTextLines, kHelpLineCapacity);
  // Pinned as a number, so changing the capacity makes this test fail until it is updated too.
  EXPECT_EQ(kHelpLineCapacity, 416);
}

TEST(HelpText, FirstLineIsTerminator) {
  EXPECT_EQ(Line(0), kTerminator);
}

TEST(HelpText, LinesFitTheTextAreaAndArePlainAscii) {
  for (int i = 0; i < kHelpTextLines; ++i) {
    const std::string s = Line(i);
    EXPECT_LE(s.size(), 46u) << "line " << i + 1 << ": " << s;
    // Bytes above 0x7F fail whether char is signed or not: they are either negative or too large.
    for (char c : s) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "line " << i + 1 << ": " << s;
  }
}

TEST(HelpText, SectionsFollowEachOtherInOrder) {
  // "****", then key, body, "****" for each section, nothing else.
  int pos = 1;
  for (const SectionRule& r : Rules()) {
    ASSERT_LT(pos, kHelpTextLines) << r.key;
    ASSERT_EQ(Line(pos), r.key) << "line " << pos + 1;
    // FindKey stops at the first match, so a copy of the key further up would hide this section.
    EXPECT_EQ(FindKey(r.key), pos) << r.key << " appears earlier";
    const auto body = Body(r.key);
    // Moves from the key to its terminator. The first key is at 1 and its body has 41 lines, so
    // the terminator is at 43 and the next key at 44.
    pos += 1 + static_cast<int>(body.size());
    ASSERT_LT(pos, kHelpTextLines) << r.key << " has no terminator";
    EXPECT_EQ(Line(pos), kTerminator) << r.key;
    ++pos;
  }
  // Nothing may follow the last section's terminator.
  EXPECT_EQ(pos, kHelpTextLines);
}

TEST(HelpText, BodyLineCounts) {
  for (const SectionRule& r : Rules()) {
    const int n = static_cast<int>(Body(r.key).size());
    EXPECT_GE(n, r.minBody) << r.key;
    EXPECT_LE(n, r.maxBody) << r.key;
    // Eight pages of 14 lines make 112.
    EXPECT_LE(n, 112) << r.key << " reaches past page 8";
  }
}

TEST(HelpText, MainFitsThreePagesAndTheTable) {
  const int n = static_cast<int>(Body("**main**").size());
  // More than 28 and at most 42 lines means the text reaches the third page and ends there.
  EXPECT_GT(n, 28);
  EXPECT_LE(n, 42);
}

TEST(HelpText, TitleThenEmptyLineThenFirstText) {
  for (const SectionRule& r : Rules()) {
    const auto body = Body(r.key);
    ASSERT_GE(body.size(), 3u) << r.key;
    EXPECT_EQ(body[0], r.title) << r.key;
    EXPECT_EQ(body[0].front(), '*') << r.key;
    EXPECT_EQ(body[0].back(), '*') << r.key;
    EXPECT_EQ(body[1], "") << r.key;
    if (!r.firstText.empty()) {
      EXPECT_EQ(body[2], r.firstText) << r.key;
    }
  }
}

TEST(HelpText, TitleLinesAreExact) {
  // The titles are spelled out a second time, so a slip made in both the help text and Rules()
  // still fails.
  EXPECT_EQ(Body("**defs**")[0], "*             CHANGE  DEFAULTS             *");
  EXPECT_EQ(Body("**pick**")[0], "*               PICK   LIST                *");
  EXPECT_EQ(Body("**files**")[0], "*            SCAN/CLEAN   FILES            *");
  EXPECT_EQ(Body("**drives**")[0], "*            SCAN/CLEAN -- DRIVE           *");
  EXPECT_EQ(Body("**main**")[0], "*               GENERAL HELP                *");
  EXPECT_EQ(Body("**validation**")[0], "*          VALIDATION   FUNCTIONS          *");
  EXPECT_EQ(Body("**advanced**")[0], "*              EXTRA  FUNCTIONS            *");
}

TEST(HelpText, ContinuationMarksOnlyWherePlaced) {
  for (const SectionRule& r : Rules()) {
    const auto body = Body(r.key);
    // Collected by the shorter "more..." so that a mark with the wrong number of dots is found as
    // well; the exact text is compared below.
    std::set<int> found;
    for (int i = 0; i < static_cast<int>(body.size()); ++i)
      if (body[i].find("more...") != std::string::npos) found.insert(i + 1);
    EXPECT_EQ(found, r.morePositions) << r.key;
    for (int p : r.morePositions) {
      ASSERT_LE(p, static_cast<int>(body.size())) << r.key;
      EXPECT_EQ(body[p - 1], kMore) << r.key << " body line " << p;
      // Positions 14 and 70 are the last lines of pages 1 and 5.
      EXPECT_EQ(p % 14, 0) << r.key << ": a mark must end a page";
    }
  }
  // Outside the sections, too.
  int total = 0;
  for (int i = 0; i < kHelpTextLines; ++i)
    if (Line(i) == kMore) ++total;
  // One mark each in defs, pick, files and validation, and two in drives.
  EXPECT_EQ(total, 6);
  EXPECT_EQ(kMore.size(), 13u);
}

TEST(HelpText, HeadingsStandInOrder) {
  for (const SectionRule& r : Rules()) {
    const auto body = Body(r.key);
    int from = 0;
    for (const std::string& h : r.headings) {
      const int at = FindFrom(body, h, from);
      EXPECT_GT(at, 0) << r.key << ": missing or out of order: " << h;
      // The next heading must come after this one. A missing heading leaves the start where it
      // was, so the later ones are still looked for.
      if (at > 0) from = at;
    }
  }
}

TEST(HelpText, HeadingsOpenTheirPages) {
  const auto defs = Body("**defs**");
  EXPECT_EQ(defs[14], "NOTE: The DEFAULTS can only be changed from");  // page 2
  const int mem = FindFrom(defs, "MEMORY AVAILABLE:", 0);
  EXPECT_GE(mem, 29);
  EXPECT_LE(mem, 42);

  const auto pick = Body("**pick**");
  const int del = FindFrom(pick, "CTRL-D will delete the entry which is", 0);
  EXPECT_GE(del, 15);

  const auto main = Body("**main**");
  EXPECT_EQ(FindFrom(main, "BE SURE TO......", 0), 15);
}

TEST(HelpText, MainFollowsItsListedOrder) {
  const auto b = Body("**main**");
  const int sure = FindFrom(b, "BE SURE TO......", 0);
  const int mem = FindFrom(b, "MEMORY AVAILABLE:", 0);
  const int make = FindFrom(b, "MAKE VCLEAN.LST UTILITY:", 0);
  // These three stop the test before the negative offsets below can reach in front of the body.
  ASSERT_GT(sure, 4);
  ASSERT_GT(mem, sure);
  ASSERT_GT(make, mem);
  // introduction, then one empty line before and after "BE SURE TO......"
  for (int i = 3; i < sure - 1; ++i) EXPECT_NE(b[i - 1], "") << "intro line " << i;
  EXPECT_EQ(b[sure - 2], "");
  EXPECT_EQ(b[sure], "");
  // two empty lines before "MEMORY AVAILABLE:", one before the utility
  EXPECT_EQ(b[mem - 2], "");
  EXPECT_EQ(b[mem - 3], "");
  EXPECT_NE(b[mem - 4], "");
  EXPECT_EQ(b[make - 2], "");
  EXPECT_NE(b[make - 3], "");
  EXPECT_NE(b.back(), "");
  const bool runsInstalled = [&] {
    for (int i = 2; i < sure - 1; ++i)
      if (b[i].find("ZELK18.EXE") != std::string::npos) return true;
    return false;
  }();
  EXPECT_TRUE(runsInstalled);
}

TEST(HelpText, NoBodyLineLooksLikeAKey) {
  for (const SectionRule& r : Rules())
    for (const std::string& s : Body(r.key)) {
      // Keys are matched as whole lines, so body text of the form **word** could be taken for one.
      // The length test leaves out lines of only a few stars.
      EXPECT_FALSE(s.size() > 4 && s.rfind("**", 0) == 0 && s.substr(s.size() - 2) == "**")
          << r.key << ": " << s;
    }
}

}  // namespace
}  // namespace help
