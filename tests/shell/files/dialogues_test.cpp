// The delete and copy/move dialogues from the picker's answer to the last file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "files_rig.h"
#include "shell/files/fileops.h"

namespace zelk {
namespace {

using files_rig::A;
using testing_rig::Lines;

// Keeps the mouse flag as a constructor argument so that a derived fixture can turn it on. Run()
// drives the code under test with scripted input: it gives false when the code returned by itself
// and true when it was still waiting for input after the script ran out.
struct DialogueTest : files_rig::FilesTest {
  explicit DialogueTest(bool mouse = false) : FilesTest(mouse) {}
};

// TEST_F builds its fixture without arguments, so the mouse variant needs a type of its own to
// pass true.
struct MouseDialogueTest : DialogueTest {
  MouseDialogueTest() : DialogueTest(true) {}
};

// An answer comes back in upper case whichever case was typed, Esc comes back as 27, and a key
// that is no answer is skipped: "xa" drops the x and gives 'A'. The empty string marks the case
// for extended keys, whose 67 would give 'C' instead of the wanted 'M' if it were read as a
// letter.
TEST_F(DialogueTest, CopyMovePromptScreenAndKeys) {
  struct Case {
    const char* keys;
    int want;
  } cases[] = {
      {"c", 'C'},   {"M", 'M'}, {"xa", 'A'},
      {"\x1b", 27}, {"", 'M'},  // F9 and Right: their second bytes 'C' and 'M' are no answers
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    if (*k.keys)
      r.be.Keys(k.keys);
    else
      r.be.Ext(67).Ext(77).Keys("m");
    int got = 0;
    ASSERT_FALSE(Run([&](Program& pr) { got = CopyMovePrompt(pr); }));
    EXPECT_EQ(got, k.want);
  }
  // The prompt leaves its box on the screen when it returns, so the last case can be inspected
  // after the loop. Rect takes row, column, height and width; the box spans columns 21 to 61 and
  // rows 3 to 7, which leaves a margin of one cell around it.
  EXPECT_EQ(r.Rect(2, 20, 7, 43), Lines(R"(

 ╒═══════════ COPY/MOVE FILES ═══════════╕
 │                                       │
 │ C = COPY     M = MOVE       A = ABORT │
 │                                       │
 ╘═══════════════════════════════════════╛
)"));
  // the box on the list background, rows 1 to 16 cleared to black
  EXPECT_EQ(
      r.Attrs(1, 1, 16, 80, {{'.', A(14, 0)}, {'w', A(15, 3)}, {'y', A(14, 3)}, {'l', A(0, 3)}}),
      Lines(R"(
................................................................................
................................................................................
....................wwwwwwwwwwwwyyyyyyyyyyyyyyyyywwwwwwwwwwww...................
....................wyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyw...................
....................wllllllllllllllllllllllllllllllllllllllyw...................
....................wyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyw...................
....................wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...................
................................................................................
................................................................................
................................................................................
................................................................................
................................................................................
................................................................................
................................................................................
................................................................................
................................................................................)"));
}

// Click takes the column first, then the row. The columns probe the edges of the words: "C = COPY"
// covers 23 to 30 and "A = ABORT" ends at 59. In the delete box "D = DELETE THIS FILE(s) ?" covers
// 24 to 48 and "A = ABORT" covers 52 to 60.
TEST_F(MouseDialogueTest, PromptHotSpots) {
  struct Case {
    int col, row, want;
  } copyCases[] = {{23, 5, 'C'}, {30, 5, 'C'}, {36, 5, 'M'}, {59, 5, 'A'}};
  for (const Case& k : copyCases) {
    r.be.Click(k.col, k.row);
    int got = 0;
    ASSERT_FALSE(Run([&](Program& pr) { got = CopyMovePrompt(pr); }));
    EXPECT_EQ(got, k.want) << k.col;
  }
  Case deleteCases[] = {{24, 7, 'D'}, {48, 7, 'D'}, {52, 7, 'A'}, {60, 7, 'A'}};
  for (const Case& k : deleteCases) {
    r.be.Move(50, 20).Click(k.col, k.row);
    int got = 0;
    ASSERT_FALSE(Run([&](Program& pr) { got = DeletePrompt(pr, "A.TXT"); }));
    EXPECT_EQ(got, k.want) << k.col;
  }
}

TEST_F(DialogueTest, DeletePromptScreen) {
  r.be.Ext(68);  // F10: its second byte 'D' is no answer
  r.be.Keys("q");
  int got = 0;
  // Neither F10 nor q is an answer, so the prompt is still waiting when the script ends and got
  // keeps its 0.
  ASSERT_TRUE(Run([&](Program& pr) { got = DeletePrompt(pr, " FILE LIST! "); }));
  EXPECT_EQ(got, 0);
  EXPECT_EQ(r.Rect(4, 18, 10, 49), Lines(R"(


   ╒═════════════════════════════════════════╕
   │  D = DELETE THIS FILE(s) ?   A = ABORT  │
   │                                         │
   │          FILE : > FILE LIST! <          │
   ╘═════════════════════════════════════════╛


)"));
  // the alert box ('r'), framed in white, in the list-coloured area
  EXPECT_EQ(
      r.Attrs(4, 18, 10, 49, {{'.', A(7, 0)}, {'r', A(15, 4)}, {'R', A(7, 4)}, {'l', A(7, 3)}}),
      Lines(R"(
.................................................
.lllllllllllllllllllllllllllllllllllllllllllllll.
.llrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrll.
.llrRrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrRRrll.
.llrRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRrll.
.llrRRrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrRRrll.
.llrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrll.
.lllllllllllllllllllllllllllllllllllllllllllllll.
.lllllllllllllllllllllllllllllllllllllllllllllll.
.................................................)"));
}

// --- delete

struct DeleteTest : DialogueTest {
  // A.TXT is read-only, so deleting it takes more than a plain remove. KEEP.TXT is not tagged by
  // the tests and shows that a delete stays within the selection.
  DeleteTest() {
    r.tmp.Write("DATA/A.TXT", "a");
    r.tmp.Write("DATA/B.TXT", "b");
    r.tmp.Write("DATA/KEEP.TXT", "k");
    r.m->fs().SetAttr("C:\\DATA\\A.TXT", plat::kAttrReadOnly);
  }
  // Queues the input in the order DeleteFiles uses it: the picker's folder, the tagged names, then
  // the key for the delete box.
  void Start(std::initializer_list<std::string_view> names, const char* answer) {
    Picker("C:\\DATA\\");
    Tag("C:\\DATA\\*.*", names, plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrArchive);
    r.be.Keys(answer);
  }
};

TEST_F(DeleteTest, DeletesTaggedFilesReadOnlyToo) {
  Start({"A.TXT", "B.TXT"}, "d");
  ASSERT_FALSE(Run(DeleteFiles));
  EXPECT_FALSE(r.tmp.Exists("DATA/A.TXT"));
  EXPECT_FALSE(r.tmp.Exists("DATA/B.TXT"));
  EXPECT_TRUE(r.tmp.Exists("DATA/KEEP.TXT"));
  // With two files tagged the box shows this fixed text in its 12-cell name field; with one file
  // it shows the name, as PromptShowsTheOneName checks.
  EXPECT_EQ(Row(9, 40, 12), " FILE LIST! ");
}

TEST_F(DeleteTest, HiddenAndReadOnlyGoWhenAllAreTagged) {
  r.tmp.Write("HID/.secret", "h");
  r.tmp.Write("HID/RO.TXT", "r");
  r.m->fs().SetAttr("C:\\HID\\RO.TXT", plat::kAttrReadOnly);
  Picker("C:\\HID\\");
  // The star tags the whole list, Esc leaves it and D answers the box. The literal is split
  // because a hex escape takes in as many hex digits as follow, and D is one: "\x1bD" would be a
  // single character.
  r.be.Keys(
      "*\x1b"
      "D");
  ASSERT_FALSE(Run(DeleteFiles));
  // The count still stands after the delete, so it tells how many files were tagged, not how many
  // remain.
  EXPECT_EQ(p().selection.count, 2);
  EXPECT_TRUE(std::filesystem::is_empty(r.tmp / "HID"));
}

TEST_F(DeleteTest, CancelledAnywhereNothingChanges) {
  // ABORT in the box
  Start({"A.TXT"}, "a");
  ASSERT_FALSE(Run(DeleteFiles));
  // no answer from the picker
  Picker("");
  // No key is queued for this run, so its return shows that an empty picker answer ends the delete
  // before the box asks anything.
  ASSERT_FALSE(Run(DeleteFiles));
  // One child for each of the two runs: the picker.
  EXPECT_EQ(r.be.children.size(), 2u);
  EXPECT_TRUE(r.tmp.Exists("DATA/A.TXT"));
  EXPECT_TRUE(r.tmp.Exists("DATA/B.TXT"));
}

TEST_F(DeleteTest, AFileThatCannotBeDeletedIsReportedAndTheRestGoOn) {
  // The hook sees each I/O step with its path; an errno makes that step fail and 0 lets it go on.
  // Here just the removal of A.TXT fails.
  plat::IoFaults stuck([](plat::IoStep step, const std::string& path) {
    return step == plat::kIoRemove && path.find("A.TXT") != std::string::npos ? EPERM : 0;
  });
  Start({"A.TXT", "B.TXT"}, "D");
  r.be.Keys(" ");  // the report box
  ASSERT_FALSE(Run(DeleteFiles));
  // The space was used up, so the report box did wait for a key.
  EXPECT_TRUE(r.be.ScriptEmpty());
  EXPECT_EQ(Row(9, 15, 17), "COULD NOT DELETE:");
  EXPECT_EQ(Row(10, 15, 13), "C:\\DATA\\A.TXT");
  EXPECT_TRUE(r.tmp.Exists("DATA/A.TXT"));
  // A.TXT started out read-only. If the delete lifts that flag before the removal, it has to put
  // it back when the removal fails.
  uint8_t attr = 0;
  r.m->fs().GetAttr("C:\\DATA\\A.TXT", attr);
  EXPECT_NE(attr & plat::kAttrReadOnly, 0);  // as it was
  EXPECT_FALSE(r.tmp.Exists("DATA/B.TXT"));
  EXPECT_TRUE(r.tmp.Exists("DATA/KEEP.TXT"));
}

// The link's target gets mode 0444 so that a delete which made the file writable through the link
// would show up as a changed mode, even with the contents intact.
TEST_F(DeleteTest, DeletingALinkLeavesWhatItPointsAtAsItWas) {
  r.tmp.Write("OUT/real.txt", "real");
  chmod((r.tmp / "OUT/real.txt").c_str(), 0444);
  ASSERT_EQ(symlink("../OUT/real.txt", (r.tmp / "DATA/LINK.TXT").c_str()), 0);
  Start({"LINK.TXT"}, "D");
  ASSERT_FALSE(Run(DeleteFiles));
  EXPECT_EQ(files_rig::FileState(r.tmp / "DATA/LINK.TXT"), "missing");
  EXPECT_EQ(files_rig::FileState(r.tmp / "OUT/real.txt"), files_rig::StateOf("real", 0444));
  EXPECT_TRUE(r.tmp.Exists("DATA/A.TXT"));
}

TEST_F(DeleteTest, PromptShowsTheOneName) {
  Picker("C:\\DATA\\");
  Tag("C:\\DATA\\*.*", {"B.TXT"}, plat::kAttrReadOnly | plat::kAttrArchive);
  // No answer is queued, so the run stops with the box open. "B.TXT" is padded to the 12 cells
  // that an 8.3 name can need, which keeps the closing bracket in place.
  ASSERT_TRUE(Run(DeleteFiles));
  EXPECT_EQ(Row(9, 24, 37), "        FILE : >B.TXT       <        ");
  // the picker was asked with the prompt lines below it
  EXPECT_EQ(PageRow(24, 22, 38), " SELECT the DRIVE,PATH and FILENAME!! ");
  EXPECT_EQ(PageRow(25, 24, 34), "PRESS <ESC> at ANY POINT to ABORT!");
}

// --- copy and move

struct CopyMoveTest : DialogueTest {
  CopyMoveTest() {
    r.tmp.Write("SRC/A.TXT", "AAA");
    r.tmp.Write("SRC/B.TXT", "BBB");
    // DST gets no file, so it has to be created by itself for the copy to have a target folder.
    std::filesystem::create_directories(r.tmp / "DST");
  }
  // The picker is asked twice: first for the source folder, where the files are tagged, then for
  // the target. The answers must be queued in that order.
  void Start(const char* target) {
    Picker("C:\\SRC\\");
    Tag("C:\\SRC\\*.*", {"A.TXT", "B.TXT"}, plat::kAttrArchive);
    Picker(target);
  }
};

TEST_F(CopyMoveTest, CopyAllThenFinished) {
  Start("C:\\DST");  // an answer without its backslash still names the folder
  // True because the closing screen still waits for a key. The letter is the same one
  // CopyMovePrompt returns.
  ASSERT_TRUE(Run([](Program& pr) { CopyMoveFiles(pr, 'C'); }));
  EXPECT_EQ(r.tmp.Read("DST/A.TXT"), "AAA");
  EXPECT_EQ(r.tmp.Read("DST/B.TXT"), "BBB");
  EXPECT_TRUE(r.tmp.Exists("SRC/A.TXT"));
  EXPECT_EQ(Row(12, 22, 38), "FINISHED! -- PRESS Any Key to Continue");
  EXPECT_EQ(Row(7, 1, 22), "FILE COPY :   2 OF 2  ");
}

TEST_F(CopyMoveTest, MoveAll) {
  Start("C:\\DST\\");
  ASSERT_TRUE(Run([](Program& pr) { CopyMoveFiles(pr, 'M'); }));
  EXPECT_EQ(r.tmp.Read("DST/A.TXT"), "AAA");
  EXPECT_FALSE(r.tmp.Exists("SRC/A.TXT"));
  EXPECT_FALSE(r.tmp.Exists("SRC/B.TXT"));
}

TEST_F(CopyMoveTest, FirstFailureStopsTheRunWithTheErrorScreen) {
  int writes = 0;
  plat::IoFaults full([&](plat::IoStep step, const std::string&) {
    // The counter moves on write steps alone, since && skips it for the others. The first write
    // sees 0 and passes, the second sees 1 and fails with a full disk, as do later ones.
    return step == plat::kIoWrite && writes++ >= 1 ? ENOSPC : 0;
  });
  Start("C:\\DST\\");
  ASSERT_TRUE(Run([](Program& pr) { CopyMoveFiles(pr, 'M'); }));
  EXPECT_EQ(Row(3, 1, 70), std::string(11, ' ') +
                               "DOS I/O ERROR REPORTED....DRIVE,DISK or OUT OF DISK SPACE!" +
                               std::string(1, ' '));
  EXPECT_EQ(Row(6, 26, 31), "PRESS Any Key To Continue . . .");
  // One file moved, the other left where it was.
  EXPECT_EQ(r.tmp.Exists("SRC/A.TXT") + r.tmp.Exists("SRC/B.TXT"), 1);
  // The sums leave open which file goes first. Exactly one name in DST also means that the failed
  // copy leaves no partial file behind.
  EXPECT_EQ(r.tmp.Exists("DST/A.TXT") + r.tmp.Exists("DST/B.TXT"), 1);
}

// Copying a file onto itself and then deleting the source would lose the data, so both files must
// keep their contents.
TEST_F(CopyMoveTest, MoveOntoItselfIsRefused) {
  Start("C:\\SRC\\");
  ASSERT_TRUE(Run([](Program& pr) { CopyMoveFiles(pr, 'M'); }));
  EXPECT_EQ(Row(3, 12, 55), "SOURCE and TARGET are the SAME FILE! -- LEFT AS IT WAS!");
  EXPECT_EQ(r.tmp.Read("SRC/A.TXT"), "AAA");
  EXPECT_EQ(r.tmp.Read("SRC/B.TXT"), "BBB");
}

TEST_F(CopyMoveTest, TargetPromptAndCancel) {
  Picker("C:\\SRC\\");
  Tag("C:\\SRC\\*.*", {"A.TXT"}, plat::kAttrArchive);
  Picker("");  // no target chosen
  // False: with no target the function returns at once, without a closing screen to wait on.
  ASSERT_FALSE(Run([](Program& pr) { CopyMoveFiles(pr, 'C'); }));
  EXPECT_EQ(PageRow(24, 22, 38), "  SELECT the TARGET DRIVE and PATH!!  ");
  // AttrAt takes the column first, unlike PageRow above, so this is the first cell of the prompt
  // on row 24.
  EXPECT_EQ(r.m->AttrAt(22, 24), A(15, 1));
  EXPECT_FALSE(r.tmp.Exists("DST/A.TXT"));
}

}  // namespace
}  // namespace zelk
