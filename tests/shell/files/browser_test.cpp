/*
 * Drives BrowseFiles, the full-screen file list, with scripted keys and mouse clicks over files
 * created in a temporary drive, then checks what it left on the screen, in the selection, in the
 * sounds and in its two output values. A test first creates the files, then queues the whole input
 * script, then calls Browse, because nothing can be typed while the browse runs. A script that
 * ends with ESC or a choice lets the browse return; a script that runs dry stops it at its prompt,
 * so the live page can be inspected. Expected names come from a separate directory search, since
 * the listing keeps directory order and is not sorted.
 */
#include "shell/files/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../support/rig.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::Lines;
using testing_rig::Rig;

// The directory bit is left out, so a search with this mask passes over folders. Batch and report
// listings are compared with kAttrAnyFile instead, because there a folder whose name fits the mask
// counts as an entry.
constexpr uint8_t kFilesOnly =
    plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrSystem | plat::kAttrArchive;

// An entry's cell is 12 characters wide, enough for 8 + 1 + 3, and the chosen name comes back
// padded to the same width. A longer string would be cut, so pass DOS names only.
std::string Pad12(std::string s) {
  s.resize(12, ' ');
  return s;
}
// Screen columns and rows count from 1, while k is the 0-based position on the page, not in the
// whole listing. Entries run across three columns: k = 4 gives column 20 + 16 * 1 = 36 and row 5 +
// 1 = 6. A full page is 24 entries, rows 5 to 12, and the tag mark stands one column left of the
// name.
int EntryCol(int k) {
  return 20 + 16 * (k % 3);
}
int EntryRow(int k) {
  return 5 + k / 3;
}

// With ext set, code is the second byte of an extended key; otherwise it is the character itself.
// Leaving ext out, as in {'Q'}, therefore types a plain letter.
struct Key {
  int code;
  bool ext = false;
};

// BrowseFiles writes its results into esc and chosen, which outlive the call, so a test reads them
// after Browse returns. gtest builds a new fixture for each test; the loops inside a test have to
// call Fresh themselves when the cases must not affect each other.
struct BrowseTest : ::testing::Test {
  std::unique_ptr<Rig> rig_ = std::make_unique<Rig>();
  uint8_t esc = 1;
  Text255 chosen;
  Rig& R() { return *rig_; }
  const Rig& R() const { return *rig_; }
  Program& p() { return *R().p; }
  // Replacing the rig drops the files, the queued input, the recorded sounds and pauses, the
  // selection and the mouse setting together. Anything a case needs must be set up after this
  // call, and references taken from p() or R() before it dangle.
  void Fresh() {
    rig_ = std::make_unique<Rig>();
    esc = 1;
    chosen.clear();
  }

  // Runs one browse; true when it ended waiting for input the script lacks.
  bool Browse(BrowseRequest request, std::string_view dir = "C:\\DIR\\") {
    // On true the browse was cut off at a prompt, so esc and chosen need not hold a result yet;
    // tests that read them assert false here first.
    return R().RunUntilIdle([&] { BrowseFiles(p(), request, esc, dir, chosen); });
  }
  // Names count from F001 while listing indexes count from 0, and the directory may hand the files
  // out in another order. Take expected names from Order(), not from the number in the name.
  void MakeFiles(int n, std::string_view ext = "TXT") {
    for (int i = 1; i <= n; ++i) {
      char name[32];
      // A string_view need not end in a zero byte, which %s relies on, so the extension goes
      // through a std::string that lives until the call is over.
      std::snprintf(name, sizeof name, "DIR/F%03d.%s", i, std::string(ext).c_str());
      R().tmp.Write(name, "");
    }
  }
  // The names in the order DOS hands them out.
  std::vector<std::string> Order(std::string_view pattern = "C:\\DIR\\*.*",
                                 uint8_t attrs = kFilesOnly) {
    // Any code other than kDosOk ends the loop, so a missing folder gives an empty vector just as
    // an empty one does. There is no limit on the number of names here, which lets the capacity
    // test see more than the browser lists.
    std::vector<std::string> v;
    plat::SearchRec rec;
    for (int e = R().m->fs().FindFirst(pattern, attrs, rec); e == plat::kDosOk;
         e = R().m->fs().FindNext(rec))
      v.push_back(rec.name);
    return v;
  }
  void Push(Key k) {
    if (k.ext)
      R().be.Ext(static_cast<uint8_t>(k.code));
    else
      R().be.Keys(std::string(1, static_cast<char>(k.code)));
  }
  // Call this before Browse and after any Fresh. A failed ASSERT in a helper leaves only the
  // helper, so the test itself would carry on without a mouse.
  void EnableMouse() {
    p().con.mouseEnabled = true;
    ASSERT_TRUE(R().m->MouseReset());
  }
  // Takes the row first and a length, whereas Attr and Ch below take the column first. RowText
  // wants the last column inclusive, hence the - 1.
  std::string Cells(int row, int col, int len) const {
    return plat::RowText(R().m->Page(), row, col, col + len - 1);
  }
  uint8_t Attr(int col, int row) const { return R().m->AttrAt(col, row); }
  uint8_t Ch(int col, int row) const { return R().m->CharAt(col, row); }
  // Names are stored from slot 1 up to and including count; slot 0 is not part of the selection.
  // The order is the order of tagging, so comparing the vectors checks that too.
  std::vector<std::string> Tagged() const {
    std::vector<std::string> v;
    for (int i = 1; i <= Count(); ++i) v.push_back(R().p->selection.names[i].str());
    return v;
  }
  int Count() const { return R().p->selection.count; }
  // Counts since the rig was made, not since the last browse. The tests tell the sounds apart by
  // pitch: 220 for a page key with nowhere to go, 880 for a toggled tag, 1750 for a refused one.
  int Tones(unsigned hz) const {
    return static_cast<int>(std::count_if(R().be.tones.begin(), R().be.tones.end(),
                                          [&](const auto& t) { return t.hz == hz; }));
  }
};

const Key kEsc{27};
const Key kEnter{13};
const Key kStar{'*'};
const Key kPgUp{73, true};
const Key kPgDn{81, true};
const Key kRight{77, true};
const Key kLeft{75, true};
const Key kUp{72, true};
const Key kDown{80, true};

// --- screen set-up

TEST_F(BrowseTest, HeadingBoxAndViewLegendInBothSchemes) {
  // In monochrome the white ones coincide and show as the list text ('t').
  struct Case {
    bool mono;
    // One letter for each cell of rows 1 to 16, translated by the table passed to Attrs at the end
    // of the loop.
    const char* attrs;
  } cases[] = {{.mono = false, .attrs = R"(
..............yyyyyyyyyyyyyyyyywwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...........
................................................................................
................cccccccccccccccccccWWWWWWWWWWWWcccccccccccccccccccc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWtttttttttttttttWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWc.............
................cWWWwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwWWWc.............
................ccccccccccccccccccccccccccccccccccccccccccccccccccc.............)"},
               {.mono = true, .attrs = R"(
..............yyyyyyyyyyyyyyyyytttttttttttttttttttttttttttttttttttttt...........
................................................................................
................cccccccccccccccccccttttttttttttcccccccccccccccccccc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ctttttttttttttttttttttttttttttttttttttttttttttttttc.............
................ccccccccccccccccccccccccccccccccccccccccccccccccccc.............)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mono);
    Rig rig;
    // The scheme has to be in place before the browse draws, and the expected attributes are read
    // back from it, so only the fixed foregrounds are spelled out in the test.
    rig.p->con.colors = c.mono ? con::kMonoScheme : con::kColourScheme;
    const con::ColorScheme& k = rig.p->con.colors;
    rig.tmp.Write("DIR/ONE.TXT", "");
    uint8_t e = 1;
    Text255 out;
    ASSERT_TRUE(rig.RunUntilIdle([&] { BrowseFiles(*rig.p, kBrowseView, e, "C:\\DIR\\", out); }));
    // the one entry, no cursor while viewing, no scroll bars
    EXPECT_EQ(rig.Rect(1, 1, 16, 80), Lines(R"(
               DIRECTORY PATH: C:\DIR\

                ╒══════════════════FILE   NAMES═══════════════════╕
                │                                                 │
                │  ONE.TXT                                        │
                │                                                 │
                │                                                 │
                │                                                 │
                │                                                 │
                │                                                 │
                │                                                 │
                │                                                 │
                │                                                 │
                │                                                 │
                │    <PGUP> <PGDN>                  <ESC>=Exit    │
                ╘═════════════════════════════════════════════════╛)"));
    EXPECT_EQ(rig.Attrs(1, 1, 16, 80,
                        {{'.', A(7, 0)},
                         {'y', A(14, k.boxBackground)},
                         {'w', A(15, k.boxBackground)},
                         {'W', A(15, k.listBackground)},
                         {'c', A(11, k.listBackground)},
                         {'t', A(k.listText, k.listBackground)}}),
              Lines(c.attrs));
  }
}

struct LegendCase {
  BrowseRequest request;
  const char* ext;
  // Five characters that fill columns 59 to 63. Requests that tag several files finish with GO!,
  // the one that picks a single file offers Exit.
  const char* legend;
  bool tagging;
};

// Covers what is on screen before any key: the totals row, the legend, both scroll bars and the
// cursor. Each request gets files with an extension it accepts, so that all of them list four
// entries.
TEST_F(BrowseTest, PickingStatusRowsScrollBarsAndCursor) {
  LegendCase cases[] = {{kBrowsePick, "TXT", " GO! ", true},
                        {kBrowsePickExeCom, "EXE", " GO! ", true},
                        {kBrowsePickExeComRemove, "COM", " GO! ", true},
                        {kBrowsePickPlain, "TXT", " GO! ", true},
                        {kBrowseChooseBatch, "BAT", "Exit ", false}};
  for (const LegendCase& c : cases) {
    SCOPED_TRACE(c.request);
    Rig rig;
    for (const char* n : {"A", "B", "C", "D"})
      rig.tmp.Write(std::string("DIR/") + n + "." + c.ext, "");
    uint8_t e = 1;
    Text255 out;
    ASSERT_TRUE(rig.RunUntilIdle([&] { BrowseFiles(*rig.p, c.request, e, "C:\\DIR\\", out); }));
    if (c.tagging) {
      // The text starts in column 21, which puts the total in columns 34 to 36 and the tagged
      // count in 47 to 49. The attribute checks below take cells at the edges of those numbers,
      // where yellow meets white.
      EXPECT_EQ(rig.Text(14, 21, 43), " TOTAL FILES=  4 SELECTED=  0   <*> =  *.* ");
      EXPECT_EQ(rig.Attr(21, 14), A(15, 1));
      EXPECT_EQ(rig.Attr(34, 14), A(14, 1));
      EXPECT_EQ(rig.Attr(37, 14), A(15, 1));
      EXPECT_EQ(rig.Attr(49, 14), A(14, 1));
      EXPECT_EQ(rig.Attr(53, 14), A(15, 1));
    } else {
      EXPECT_EQ(rig.Text(14, 20, 45), std::string(45, ' '));
    }
    EXPECT_EQ(rig.Text(15, 21, 43),
              std::string(" <ENTER>=Select  <PGUP> <PGDN>  <ESC>=") + c.legend);
    EXPECT_EQ(rig.Attr(63, 15), A(15, 1));
    // vertical bar on column 66, horizontal on row 3, thumbs at the start
    std::string vertical;
    for (int row = 4; row <= 13; ++row) vertical += static_cast<char>(rig.Ch(66, row));
    // Ten cells: up arrow on row 4, the thumb on row 5, seven cells of track and the down arrow on
    // row 13. The thumb can stand on rows 5 to 12, one for each row of entries.
    EXPECT_EQ(vertical, "\x18\xDB" + std::string(7, '\xB1') + "\x19");
    // The horizontal bar has 24 thumb positions, columns 30 to 53, one for each entry of a page.
    // With the arrows in 29 and 54 that makes 26 cells, and the box line goes on at either side.
    EXPECT_EQ(rig.Text(3, 29, 26), "\x1B\xDB" + std::string(23, '\xB1') + "\x1A");
    EXPECT_EQ(rig.Attr(66, 9), A(11, 1));
    EXPECT_EQ(rig.Attr(40, 3), A(11, 1));
    EXPECT_EQ(rig.Ch(28, 3), 0xCD);
    EXPECT_EQ(rig.Ch(55, 3), 0xCD);
    // the cursor on the first entry
    EXPECT_EQ(rig.Attr(20, 5), A(14, 3));
    EXPECT_EQ(rig.Attr(36, 5), A(0, 3));
    // Column 19 holds the tag mark of the first entry, blank as nothing is tagged yet.
    EXPECT_EQ(rig.Ch(19, 5), ' ');
  }
}

// --- paging

struct PageCase {
  BrowseRequest request;
  int files;
  std::vector<Key> keys;
  // With 49 files the pages start at 0, 24 and 48, so two PgDn show listing index 48 alone.
  int shownFirst;  // 0-based listing index at the top left, -1: area empty
  int shownCount;
  int beeps;
};

// A page key that has no page to go to beeps and leaves the list as it was. With 25 files the
// first PgDn shows the one remaining name and the second beeps.
TEST_F(BrowseTest, PagingAndBoundaryBeeps) {
  PageCase cases[] = {
      {kBrowseView, 24, {}, 0, 24, 0},
      {kBrowseView, 24, {kPgDn}, 0, 24, 1},
      {kBrowseView, 24, {kPgUp}, 0, 24, 1},
      {kBrowseView, 25, {kPgDn}, 24, 1, 0},
      {kBrowseView, 25, {kPgDn, kPgDn}, 24, 1, 1},
      {kBrowseView, 25, {kPgDn, kPgUp}, 0, 24, 0},
      {kBrowseView, 25, {{'Q'}, {'I'}, {'x'}}, 0, 24, 0},  // letters do not page
      {kBrowsePick, 24, {kPgDn, kPgDn}, 0, 24, 2},
      {kBrowsePick, 25, {kPgDn}, 24, 1, 0},
      {kBrowsePick, 25, {kPgDn, kPgUp, kPgUp}, 0, 24, 1},
      {kBrowsePick, 25, {{'Q'}}, 0, 24, 0},
      {kBrowsePick, 49, {kPgDn, kPgDn}, 48, 1, 0},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.request << " files " << c.files << " keys " << c.keys.size());
    Fresh();
    MakeFiles(c.files);
    std::vector<std::string> order = Order();
    for (Key k : c.keys) Push(k);
    ASSERT_TRUE(Browse(c.request));
    EXPECT_EQ(Tones(220), c.beeps);
    // All 24 cells are compared, also those past the last name, so names left over from a fuller
    // page are caught: after PgDn with 25 files, 23 cells must have gone blank.
    for (int k = 0; k < 24; ++k) {
      std::string want = k < c.shownCount ? Pad12(order[c.shownFirst + k]) : std::string(12, ' ');
      EXPECT_EQ(Cells(EntryRow(k), EntryCol(k), 12), want) << k;
    }
    // Viewing has no cursor and no scroll bars, so these checks make sense for picking alone.
    if (c.request == kBrowsePick) {
      EXPECT_EQ(Attr(20, 5), A(14, 3));  // the cursor is back on the first entry
      EXPECT_EQ(Ch(66, 5), 0xDB);
      EXPECT_EQ(Ch(30, 3), 0xDB);
    }
  }
}

// --- tagging and finishing

struct TagCase {
  const char* what;
  BrowseRequest request;
  int files;
  std::vector<Key> keys;
  std::vector<int> tagged;  // listing indexes in Names order; {-1}: every name
  // The value of selection.allFiles before and after. One tagged name clears it, even when the
  // folder holds just that one; every name tagged sets it, one by one or by '*'; anything between,
  // or nothing, leaves it as it was.
  bool allBefore, allAfter;
  int cursor;  // where ESC finds the cursor; -1: nothing tagged, no choice
};

// ENTER toggles the entry and steps to the next, and on the last entry it stays. In the case
// "untag closes the gap" three ENTERs tag 0, 1 and 2 with the cursor still on 2, two Lefts go back
// to 0, and ENTER untags it: 1 and 2 move up a slot and the cursor ends on 1.
TEST_F(BrowseTest, TaggingAndFinishingWithGo) {
  const Key M{'M'}, K{'K'};
  TagCase cases[] = {
      {"all one by one", kBrowsePick, 3, {kEnter, kEnter, kEnter}, {0, 1, 2}, false, true, 2},
      {"exactly one", kBrowsePick, 3, {kEnter}, {0}, true, false, 1},
      {"one of one", kBrowsePick, 1, {kEnter}, {0}, true, false, 0},
      {"two of three keeps set", kBrowsePick, 3, {kEnter, kEnter}, {0, 1}, true, true, 2},
      {"two of three keeps clear", kBrowsePick, 3, {kEnter, kEnter}, {0, 1}, false, false, 2},
      {"star", kBrowsePick, 3, {kStar}, {0, 1, 2}, false, true, 0},
      {"star twice", kBrowsePick, 3, {kStar, kStar}, {}, true, true, -1},
      {"nothing", kBrowsePickPlain, 3, {}, {}, false, false, -1},
      {"tagging order", kBrowsePick, 3, {M, kEnter, K, K, kEnter}, {1, 0}, false, false, 1},
      {"untag closes the gap",
       kBrowsePick,
       3,
       {kEnter, kEnter, kEnter, kLeft, kLeft, kEnter},
       {1, 2},
       false,
       false,
       1},
      {"star then untag first", kBrowsePick, 4, {kStar, kEnter}, {1, 2, 3}, false, false, 1},
      {"star after singles gives listing order",
       kBrowsePick,
       3,
       {kRight, kRight, kEnter, kStar},
       {0, 1, 2},
       false,
       true,
       0},
      {"cursor stays on the last entry",
       kBrowsePickPlain,
       2,
       {kEnter, kEnter, kEnter},
       {0},
       true,
       false,
       1},
      {"last entry of the list", kBrowsePick, 26, {kPgDn, kRight, kEnter}, {25}, true, false, 25},
      {"star on a later page takes every name",
       kBrowsePick,
       26,
       {kPgDn, kStar},
       {-1},
       false,
       true,
       24},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    MakeFiles(c.files);
    std::vector<std::string> order = Order();
    p().selection.allFiles = c.allBefore;
    for (Key k : c.keys) Push(k);
    Push(kEsc);
    ASSERT_FALSE(Browse(c.request));
    std::vector<std::string> want;
    // -1 stands for the full listing, to save writing out 26 indexes.
    if (c.tagged == std::vector<int>{-1})
      want = order;
    else
      for (int i : c.tagged) want.push_back(order[i]);
    EXPECT_EQ(Tagged(), want);
    // Slots past the count must be empty up to the last one, 512, so that untagging leaves no old
    // name behind the end of the list.
    for (int i = Count() + 1; i <= 512; ++i) ASSERT_TRUE(p().selection.names[i].empty()) << i;
    EXPECT_EQ(p().selection.allFiles, c.allAfter);
    // ESC sets esc to 0 even when names were tagged, so a caller has to look at chosen or the
    // count to tell a finished selection from an empty one.
    EXPECT_EQ(esc, 0);
    EXPECT_EQ(chosen.view(), c.cursor < 0 ? std::string(kNoChoice) : Pad12(order[c.cursor]));
  }
}

// ENTER tags entry 0 and moves to 1, Right goes to 2, and ENTER tags that and moves to 3, which is
// the first entry of the second row. Hence marks in columns 19 and 51 but not 35.
TEST_F(BrowseTest, ToggleMarksCountAndTone) {
  MakeFiles(5);
  Push(kEnter);
  Push(kRight);
  Push(kEnter);
  ASSERT_TRUE(Browse(kBrowsePick));
  EXPECT_EQ(Tones(880), 2);
  EXPECT_EQ(Ch(19, 5), '>');
  EXPECT_EQ(Attr(19, 5), A(15, 3));
  EXPECT_EQ(Ch(35, 5), ' ');
  EXPECT_EQ(Ch(51, 5), '>');
  EXPECT_EQ(Cells(14, 47, 3), "  2");
  EXPECT_EQ(Attr(47, 14), A(14, 1));
  EXPECT_EQ(Attr(20, 6), A(14, 3));  // the cursor moved on past the right column
  EXPECT_EQ(Attr(52, 5), A(0, 3));
  EXPECT_NE(std::find(R().be.sleeps.begin(), R().be.sleeps.end(), 12u), R().be.sleeps.end());
}

// The same two mark columns belong to entries 0 and 1 on the first page and to 24 and 25 on the
// second. Marks must therefore be redrawn from the selection at each page change, while the count
// covers both pages.
TEST_F(BrowseTest, TagMarksFollowThePage) {
  struct Case {
    std::vector<Key> keys;
    const char* marks;  // columns 19 and 35 of row 5
    const char* count;
  } cases[] = {
      {{kRight, kEnter}, " >", "  1"},
      {{kRight, kEnter, kPgDn}, "  ", "  1"},
      {{kRight, kEnter, kPgDn, kEnter}, "> ", "  2"},
      {{kRight, kEnter, kPgDn, kEnter, kPgUp}, " >", "  2"},
      {{kStar, kPgDn}, ">>", " 26"},
      {{kStar, kPgDn, kStar}, "  ", "  0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks);
    Fresh();
    MakeFiles(26);
    for (Key k : c.keys) Push(k);
    ASSERT_TRUE(Browse(kBrowsePick));
    EXPECT_EQ(std::string({static_cast<char>(Ch(19, 5)), static_cast<char>(Ch(35, 5))}), c.marks);
    EXPECT_EQ(Cells(14, 47, 3), c.count);
    // Entry 3 is untagged whenever page one is showing, and page two has no entry there, so this
    // cell stays blank in each case.
    EXPECT_EQ(Ch(19, 6), ' ');
  }
}

// --- choosing

TEST_F(BrowseTest, ChoosingABatchFile) {
  struct Case {
    std::vector<Key> keys;
    int chosen;  // listing index, -1: NoChoice
    // ENTER leaves esc at 1 and ESC sets it to 0, which is how the caller tells a choice from
    // giving up.
    uint8_t escAfter;
  } cases[] = {
      {{kEnter}, 0, 1}, {{kRight, kEnter}, 1, 1}, {{kStar, kEnter}, 0, 1},
      {{kEsc}, -1, 0},  {{kRight, kEsc}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    Fresh();
    R().tmp.Write("DIR/GO.BAT", "");
    R().tmp.Write("DIR/setup.bat", "");
    R().tmp.Write("DIR/README.TXT", "");
    R().tmp.Write("DIR/SUB/X.BAT", "");
    // The expected list is searched for with folders allowed, as this request does. X.BAT inside
    // SUB must not turn up, for subfolders are not entered; README.TXT fails the mask.
    std::vector<std::string> order = Order("C:\\DIR\\*.bat", plat::kAttrAnyFile);
    ASSERT_EQ(order.size(), 2u);
    // A name left from earlier work must be gone afterwards, although choosing a single file tags
    // nothing; '*' is likewise without effect here.
    p().selection.names[1] = "OLD";
    p().selection.count = 1;
    for (Key k : c.keys) Push(k);
    ASSERT_FALSE(Browse(kBrowseChooseBatch));
    EXPECT_EQ(chosen.view(), c.chosen < 0 ? std::string(kNoChoice) : Pad12(order[c.chosen]));
    EXPECT_EQ(esc, c.escAfter);
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(p().selection.names[1].empty());
    EXPECT_EQ(Ch(19, 5), ' ');
  }
}

// For this request the entries are not read from disk: the caller puts them in the selection from
// slot 1 on, and the path serves as heading. The browse takes them over and empties the selection,
// so the names have to be filled in again before each further call.
TEST_F(BrowseTest, ChooseCodeShowsTheGivenNamesAndPadsTheAnswer) {
  const char* codes[] = {"ABC", "DEFGHIJK", "X", "TWELVE-CHARS"};
  for (int i = 0; i < 4; ++i) p().selection.names[i + 1] = codes[i];
  p().selection.count = 4;
  Push(kRight);
  ASSERT_TRUE(Browse(kBrowseChooseCode, "C:\\KEST\\VCLEAN.LST"));
  EXPECT_EQ(Cells(1, 15, 17), " VIRUS CODES IN: ");
  // The heading label is 17 characters from column 15, so the path starts in column 32.
  EXPECT_EQ(Cells(1, 32, 18), "C:\\KEST\\VCLEAN.LST");
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Cells(EntryRow(k), EntryCol(k), 12), Pad12(codes[k]));
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(p().selection.names[1].empty());
  EXPECT_EQ(Cells(15, 59, 5), "Exit ");

  for (int pick = 0; pick < 4; ++pick) {
    SCOPED_TRACE(pick);
    Fresh();
    for (int i = 0; i < 4; ++i) p().selection.names[i + 1] = codes[i];
    p().selection.count = 4;
    for (int i = 0; i < pick; ++i) Push(kRight);
    Push(kEnter);
    ASSERT_FALSE(Browse(kBrowseChooseCode, "C:\\KEST\\VCLEAN.LST"));
    // TWELVE-CHARS fills the width exactly and comes back without padding; X gets eleven spaces.
    EXPECT_EQ(chosen.view(), Pad12(codes[pick]));
  }
}

// --- cursor navigation within a page

struct NavCase {
  int pageSize;
  // Start and end are positions on the first page, counted from 0, left to right and then down.
  int start;
  Key key;
  int end;
};

// Left and Right stop at the ends of the page. Down from the bottom of a column goes to the top of
// the next, and Up from the top goes to the bottom of the one before: with 7 entries Down from 4
// gives 2, with 5 entries Up from 2 gives 4. Columns of a single entry do not wrap: with 4 entries
// Down from 1 and Up from 2 stay put.
TEST_F(BrowseTest, CursorMovesWithinThePage) {
  const Key P{'P'}, H{'H'}, M{'M'}, K{'K'}, Q{'Q'}, I{'I'};
  NavCase cases[] = {
      {24, 0, kRight, 1}, {24, 23, kRight, 23}, {24, 0, kLeft, 0},  {24, 5, kLeft, 4},
      {24, 0, kDown, 3},  {24, 21, kDown, 1},   {24, 22, kDown, 2}, {24, 23, kDown, 23},
      {24, 3, kUp, 0},    {24, 0, kUp, 0},      {24, 1, kUp, 21},   {24, 2, kUp, 22},
      {5, 3, kDown, 1},   {5, 4, kDown, 2},     {5, 1, kUp, 3},     {5, 2, kUp, 4},
      {4, 3, kDown, 1},   {4, 1, kDown, 1},     {4, 2, kUp, 2},     {4, 1, kUp, 3},
      {3, 0, kDown, 0},   {3, 1, kUp, 1},       {3, 2, kDown, 2},   {7, 4, kDown, 2},
      {7, 5, kDown, 5},   {7, 6, kDown, 1},     {7, 6, kUp, 3},     {2, 1, kRight, 1},
      {1, 0, kDown, 0},   {1, 0, kRight, 0},    {24, 0, P, 3},      {24, 4, H, 1},
      {24, 0, M, 1},      {24, 2, K, 1},        {24, 0, Q, 0},      {24, 0, I, 0},
      {24, 0, {'p'}, 0},  {24, 4, {'*'}, 0},  // '*' takes the cursor home
  };
  for (const NavCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pageSize << " from " << c.start << " key " << c.key.code);
    Fresh();
    MakeFiles(c.pageSize == 24 ? 25 : c.pageSize);  // a second page must not matter
    std::vector<std::string> order = Order();
    // The start is reached with Right alone, so if that key broke, most of the other cases would
    // fail with it.
    for (int i = 0; i < c.start; ++i) Push(kRight);
    Push(c.key);
    ASSERT_TRUE(Browse(kBrowsePickPlain));
    // The first page must still be showing, also when Right was pressed on position 23 with a 25th
    // file behind it.
    EXPECT_EQ(Cells(5, 20, 12), Pad12(order[0]));
    // Checking each cell, not just the target, proves that the old position was set back to normal
    // colours. The loops over both scroll bars do the same for the thumbs.
    for (int k = 0; k < c.pageSize; ++k)
      EXPECT_EQ(Attr(EntryCol(k), EntryRow(k)), k == c.end ? A(14, 3) : A(0, 3)) << k;
    for (int row = 5; row <= 12; ++row)
      EXPECT_EQ(Ch(66, row), row == EntryRow(c.end) ? 0xDB : 0xB1) << row;
    for (int col = 30; col <= 53; ++col)
      EXPECT_EQ(Ch(col, 3), col == 30 + c.end ? 0xDB : 0xB1) << col;
  }
}

// Two Downs go from 0 to 3 to 6 and Right to 7. Each of the three moves sleeps 75 ms, and the
// final ENTER adds no fourth.
TEST_F(BrowseTest, EachMovePausesAndTheChosenNameFollowsTheCursor) {
  MakeFiles(10, "BAT");
  std::vector<std::string> order = Order("C:\\DIR\\*.bat", plat::kAttrAnyFile);
  Push(kDown);
  Push(kDown);
  Push(kRight);
  Push(kEnter);
  ASSERT_FALSE(Browse(kBrowseChooseBatch));
  EXPECT_EQ(chosen.view(), Pad12(order[7]));
  EXPECT_EQ(std::count(R().be.sleeps.begin(), R().be.sleeps.end(), 75u), 3);
}

// --- masks and filters

TEST_F(BrowseTest, ReportRequestListsRptTxtIncludingTheMasterFile) {
  for (const char* n :
       {"RPT_1.TXT", "rpt_2.txt", "rptmastr.txt", "REPORT.TXT", "RPT_3.DOC", "A.TXT"})
    R().tmp.Write(std::string("DIR/") + n, "");
  R().tmp.Write("DIR/RPTOLD.TXT/x", "");  // a folder: any entry counts
  std::vector<std::string> order = Order("C:\\DIR\\RPT*.TXT", plat::kAttrAnyFile);
  std::vector<std::string> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  // Checks the test's own expectation before relying on it: REPORT.TXT, RPT_3.DOC and A.TXT fail
  // the mask. Sorting is for this comparison alone, and '_' sorts after the capital letters, so
  // RPT_1 comes last but one.
  ASSERT_EQ(sorted,
            (std::vector<std::string>{"RPTMASTR.TXT", "RPTOLD.TXT", "RPT_1.TXT", "RPT_2.TXT"}));
  Push(kStar);
  Push(kEsc);
  ASSERT_FALSE(Browse(kBrowsePickReports));
  // Compared with the unsorted list, because '*' tags in directory order.
  EXPECT_EQ(Tagged(), order);
  EXPECT_EQ(Cells(14, 34, 3), "  4");
  EXPECT_TRUE(p().selection.allFiles);
}

TEST_F(BrowseTest, ViewAndPickListFilesButNotFolders) {
  R().tmp.Write("DIR/A.TXT", "");
  R().tmp.Write("DIR/SUB/B.TXT", "");
  for (BrowseRequest request : {kBrowseView, kBrowsePick}) {
    ASSERT_TRUE(Browse(request));
    EXPECT_EQ(Cells(5, 20, 12), Pad12("A.TXT"));
    EXPECT_EQ(Cells(5, 36, 12), std::string(12, ' '));
  }
}

TEST_F(BrowseTest, ExeComFilterKeepsOrderAndCountsForAllFiles) {
  // COMMAND and EXE.DOC contain the letters COM or EXE without the dot before them and must be
  // left out.
  for (const char* n : {"A.EXE", "B.COM", "C.TXT", "D.BAT", "E.EXE", "COMMAND", "EXE.DOC"})
    R().tmp.Write(std::string("DIR/") + n, "");
  std::vector<std::string> kept;
  for (const std::string& n : Order())
    if (n.find(".EXE") != std::string::npos || n.find(".COM") != std::string::npos)
      kept.push_back(n);
  ASSERT_EQ(kept.size(), 3u);
  for (BrowseRequest request :
       {kBrowsePickExeCom, kBrowsePickExeComCheck, kBrowsePickExeComRemove}) {
    SCOPED_TRACE(request);
    // The rig is shared by the three requests and the previous round set this flag, so without the
    // reset the check below would prove nothing.
    p().selection.allFiles = false;
    Push(kStar);
    Push(kEsc);
    ASSERT_FALSE(Browse(request));
    EXPECT_EQ(Tagged(), kept);
    // All three listed programs are tagged, and that counts as all files although the folder holds
    // seven: the flag refers to the filtered list.
    EXPECT_TRUE(p().selection.allFiles);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Cells(EntryRow(k), EntryCol(k), 12), Pad12(kept[k]));
    EXPECT_EQ(Cells(EntryRow(3), EntryCol(3), 12), std::string(12, ' '));
    EXPECT_EQ(Cells(14, 34, 3), "  3");
  }
}

// --- the messages that end a browse on their own

struct MessageCase {
  const char* what;
  BrowseRequest request;
  const char* dir;
  const char* message;
};

// With nothing to list, the browse shows its message for 3.5 seconds and returns by itself. It
// clears the tagged names, but leaves esc at 1 and allFiles as it was, so the caller can tell this
// from an ESC.
TEST_F(BrowseTest, EmptyMissingAndFailingListingsShowAMessageAndReturn) {
  MessageCase cases[] = {
      {"empty folder", kBrowsePick, "C:\\DIR\\", "NO Files Found !!"},
      {"no such folder", kBrowseView, "C:\\NONE\\", "NO Files Found !!"},
      {"folder gone since the last call", kBrowsePick, "C:\\GONE\\", "NO Files Found !!"},
      {"no batch file", kBrowseChooseBatch, "C:\\DIR\\", "NO Files Found !!"},
      {"no report", kBrowsePickReports, "C:\\DIR\\", "NO Files Found !!"},
      {"drive not ready", kBrowsePick, "D:\\", "**** DEVICE ERROR! ****"},
      {"no program file", kBrowsePickExeCom, "C:\\DIR\\", "No EXE or COM Files Found !!"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    R().tmp.Write("DIR/NOTE.TXT", "");
    R().tmp.Write("DIR/zelk.cfg", "");
    R().tmp.Write("GONE/A.TXT", "");
    R().tmp.Write("DRIVE/A.TXT", "");
    // The drive must be mounted while its host folder exists; deleting the folder afterwards is
    // what makes reading D: fail.
    ASSERT_TRUE(R().m->fs().Mount('D', R().tmp / "DRIVE"));
    // Browsing the folder once while it still has a file makes the later call meet a path that
    // used to work. That ESC leaves esc at 0, so it goes back to 1 for the real call.
    if (std::string_view(c.dir) == "C:\\GONE\\") {
      Push(kEsc);
      ASSERT_FALSE(Browse(kBrowsePick, c.dir));
      esc = 1;
    }
    std::filesystem::remove_all(R().tmp / "GONE");
    std::filesystem::remove_all(R().tmp / "DRIVE");
    // The program-file case keeps its two files: the folder is then not empty, yet nothing passes
    // the filter, and that has a message of its own.
    if (c.request != kBrowsePickExeCom) {
      std::filesystem::remove(R().tmp / "DIR/NOTE.TXT");
      std::filesystem::remove(R().tmp / "DIR/zelk.cfg");
    }
    p().selection.names[1] = "OLD";
    p().selection.count = 1;
    p().selection.allFiles = true;
    // The key arrives while the message is up; it must neither cut the pause short nor be
    // swallowed.
    R().be.KeysDuringPause("x");
    ASSERT_FALSE(Browse(c.request, c.dir));  // no key awaited
    ASSERT_EQ(R().be.pauses.size(), 1u);
    const auto& pz = R().be.pauses[0];
    EXPECT_EQ(pz.ms, 3500u);
    std::string msg = c.message;
    // The message stands where the first entry would, from column 20, so its last column is 19
    // plus its length.
    EXPECT_EQ(plat::RowText(pz.page, 5, 20, 19 + static_cast<int>(msg.size())), msg);
    // The page holds two bytes a cell, character then attribute. Row 5, column 20 is cell 4 * 80 +
    // 19 = 339, and its attribute is byte 679.
    EXPECT_EQ(pz.page[((5 - 1) * 80 + 19) * 2 + 1], A(0, 3));
    EXPECT_EQ(plat::RowText(pz.page, 1, 15, 31), " DIRECTORY PATH: ");
    EXPECT_EQ(plat::RowText(pz.page, 15, 21, 30), std::string(10, ' '));  // no legend
    EXPECT_EQ(chosen.view(), kNoChoice);
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(p().selection.names[1].empty());
    EXPECT_TRUE(p().selection.allFiles);
    EXPECT_EQ(esc, 1);
    // a key typed during the message is left for the caller
    ASSERT_TRUE(R().m->KeyPressed());
    EXPECT_EQ(R().m->ReadKey(), 'x');
  }
}

TEST_F(BrowseTest, TitlesShownWhileTheMessageIsUp) {
  struct Case {
    BrowseRequest request;
    const char* title;
  } cases[] = {{kBrowseView, "FILE   NAMES"},
               {kBrowsePick, "SELECT  FILE"},
               {kBrowsePickPlain, "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // One rig serves all the requests, so the recorded pauses are cleared to keep index 0 the
    // current message.
    R().be.pauses.clear();
    ASSERT_FALSE(Browse(c.request, "C:\\EMPTY\\"));
    ASSERT_EQ(R().be.pauses.size(), 1u);
    // Columns 36 to 47 lie in the top line of the box. The plain request has no title, so the line
    // itself runs through.
    EXPECT_EQ(plat::RowText(R().be.pauses[0].page, 3, 36, 47), c.title);
  }
}

// --- the mouse

TEST_F(BrowseTest, ViewingWithTheMouse) {
  EnableMouse();
  MakeFiles(25);
  std::vector<std::string> order = Order();
  R().be.Click(23, 15);  // PgUp on page 1: beep
  R().be.Click(33, 15);  // PgDn
  R().be.Click(40, 10);  // nothing there
  R().be.Click(62, 15);  // ESC
  ASSERT_FALSE(Browse(kBrowseView));
  EXPECT_EQ(esc, 0);
  EXPECT_EQ(Tones(220), 1);
  EXPECT_EQ(Cells(5, 20, 12), Pad12(order[24]));
  EXPECT_EQ(Cells(5, 36, 12), std::string(12, ' '));
}

TEST_F(BrowseTest, TaggingWithTheMouse) {
  EnableMouse();
  MakeFiles(7);
  std::vector<std::string> order = Order();
  // <ENTER>=Select takes columns 22 to 35 in the picking legend; the clicks here use both its
  // ends.
  R().be.Click(35, 15);  // ENTER: tags entry 0, cursor to 1
  R().be.Click(54, 3);   // Right: 2
  R().be.Click(66, 13);  // Down: 5
  R().be.Click(22, 15);  // ENTER: tags entry 5
  R().be.Click(29, 3);   // Left: from 6 back to 5
  // Column 65 is just left of the bar in column 66 and still counts as the up arrow.
  R().be.Click(65, 4);   // Up: 2
  R().be.Click(22, 15);  // ENTER: tags entry 2
  R().be.Click(53, 15);  // ESC
  ASSERT_FALSE(Browse(kBrowsePick));
  EXPECT_EQ(Tagged(), (std::vector<std::string>{order[0], order[5], order[2]}));
  EXPECT_EQ(esc, 0);
  // single short flashes while tagging
  EXPECT_EQ(std::count(R().be.sleeps.begin(), R().be.sleeps.end(), 175u), 0);

  R().be.sleeps.clear();
  // Column 62 is the last character of *.* in the totals row. The result is the plain listing
  // order, so the tags of the first browse, 0, 5 and 2, did not carry over.
  R().be.Click(62, 14);  // '*'
  R().be.Click(62, 15);  // ESC
  ASSERT_FALSE(Browse(kBrowsePick));
  EXPECT_EQ(Tagged(), order);
  EXPECT_TRUE(p().selection.allFiles);
  R().be.Click(41, 15);  // PgUp hot spot: beep at the next prompt
  R().be.Click(47, 15);  // PgDn hot spot: beep again
  R().be.Click(53, 15);
  // Taken after the earlier browses because Tones adds up over the life of the rig. Seven files
  // make one page, so both page clicks beep.
  int before = Tones(220);
  ASSERT_FALSE(Browse(kBrowsePick));
  EXPECT_EQ(Tones(220) - before, 2);
}

TEST_F(BrowseTest, ChoosingWithTheMouseHasNoStarAndFlashesTwice) {
  EnableMouse();
  MakeFiles(3, "BAT");
  std::vector<std::string> order = Order("C:\\DIR\\*.bat", plat::kAttrAnyFile);
  R().be.Click(55, 14);  // where '*' would be
  R().be.Click(54, 3);   // Right
  R().be.Click(30, 15);  // ENTER
  ASSERT_FALSE(Browse(kBrowseChooseBatch));
  EXPECT_EQ(chosen.view(), Pad12(order[1]));
  EXPECT_EQ(Ch(19, 5), ' ');
  // Three clicks, but the one on row 14 hits nothing; Right and ENTER account for the four sleeps,
  // two each.
  EXPECT_EQ(std::count(R().be.sleeps.begin(), R().be.sleeps.end(), 175u), 4);
}

// A folder that may not be read is not an empty one. Checked as a user the
// permissions hold for (root reads every folder), in a child process.
TEST_F(BrowseTest, UnreadableFolderSaysAccessDenied) {
  // The block runs in a child process, so dropping rights there leaves the test program alone. The
  // folders above LOCKED are opened to everybody, or the unprivileged user could not reach it and
  // another error would come up. The group is changed before the user, since after setuid the
  // right to do so is gone. Exit code 3 means the rights could not be dropped, 1 that the browse
  // behaved otherwise than expected.
  EXPECT_EXIT(
      {
        Fresh();
        R().tmp.Write("DIR/LOCKED/A.TXT", "");
        chmod(R().tmp.path().c_str(), 0755);
        chmod((R().tmp / "DIR").c_str(), 0755);
        chmod((R().tmp / "DIR/LOCKED").c_str(), 0);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        R().be.KeysDuringPause("x");
        bool waits = Browse(kBrowsePick, "C:\\DIR\\LOCKED\\");
        bool said = !R().be.pauses.empty() &&
                    plat::RowText(R().be.pauses[0].page, 5, 20, 35) == "ACCESS DENIED !!";
        _exit(!waits && said && Count() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- capacity

TEST_F(BrowseTest, MoreThan512EntriesListOnlyTheFirst512) {
  for (BrowseRequest request : {kBrowsePick, kBrowsePickExeCom}) {
    SCOPED_TRACE(request);
    Fresh();
    MakeFiles(530, "EXE");
    std::vector<std::string> order = Order();
    ASSERT_EQ(order.size(), 530u);
    // 512 names make 22 pages, so 21 steps reach the last one, which starts at 21 * 24 = 504 and
    // shows 8 names. The PgDn after '*' then gives the single beep.
    for (int i = 0; i < 21; ++i) Push(kPgDn);
    Push(kStar);
    Push(kPgDn);
    Push(kEsc);
    ASSERT_FALSE(Browse(request));
    // The plus sign takes the place of the blank that follows the total when the list is complete.
    EXPECT_EQ(Cells(14, 21, 26), " TOTAL FILES=512+SELECTED=");  // the list was cut
    EXPECT_EQ(Count(), 512);
    EXPECT_EQ(Tagged(), std::vector<std::string>(order.begin(), order.begin() + 512));
    EXPECT_FALSE(p().selection.allFiles);  // the folder holds more than was tagged
    EXPECT_EQ(Tones(220), 1);              // page 22 is the last
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(Cells(EntryRow(k), EntryCol(k), 12), Pad12(order[504 + k]));
    EXPECT_EQ(Cells(EntryRow(8), EntryCol(8), 12), std::string(12, ' '));
  }
}

// '*' may fill all 512 slots, but a single tag stops at 511. After '*', ENTER untags entry 0 and
// moves to 1; Left goes back, and the next ENTER is refused with the error tone, leaving the count
// at 511 and the mark of entry 0 blank.
TEST_F(BrowseTest, A511thTagIsRefusedButUntaggingIsNot) {
  MakeFiles(512);
  Push(kStar);   // all 512
  Push(kEnter);  // untag the first: 511 left
  Push(kLeft);
  Push(kEnter);  // tagging it again would need the 512th slot
  Push(kEsc);
  ASSERT_FALSE(Browse(kBrowsePick));
  EXPECT_EQ(Cells(14, 34, 4), "512 ");  // every file listed: no mark
  EXPECT_EQ(Count(), 511);
  EXPECT_EQ(Tones(1750), 1);  // the error sound, once
  std::vector<std::string> order = Order();
  EXPECT_EQ(Tagged(), std::vector<std::string>(order.begin() + 1, order.end()));
  EXPECT_EQ(Ch(19, 5), ' ');
}

}  // namespace
}  // namespace zelk
