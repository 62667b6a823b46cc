#include "shell/files/reports.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files_rig.h"

namespace zelk {
namespace {

using files_rig::A;

std::string Lines(int from, int to, std::string_view prefix = "LINE ") {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::string(prefix) + std::to_string(i) + "\r\n";
  return s;
}

struct ReportsTest : files_rig::FilesTest {
  // Tags the listed reports one by one from the first (ENTER each), then GO.
  void TagFirst(int n) {
    for (int i = 0; i < n; ++i) r.be.Keys("\r");
    r.be.Keys("\x1b");
  }
  void TagAll() { r.be.Keys("*\x1b"); }
  std::string Name(int i) { return p().selection.names[i].str(); }
};

TEST_F(ReportsTest, ShortReportShownAtOnceCutTo79ThenPrompt) {
  std::string longLine(100, 'x');
  longLine[78] = 'E';  // the 79th character
  r.tmp.Write("KEST/RPT_1.TXT", "FIRST\r\n" + longLine + "\nTHIRD");
  TagFirst(1);
  ASSERT_TRUE(Run(ViewReports));     // waits at the prompt
  EXPECT_TRUE(r.be.pauses.empty());  // 19 lines or fewer: no 1.5 s pause
  EXPECT_EQ(Row(4, 1, 6), "FIRST ");
  EXPECT_EQ(r.Attr(1, 4), A(11, 0));
  EXPECT_EQ(Row(5, 79, 2), "E ");  // cut at 79, no wrap
  EXPECT_EQ(Row(6, 1, 6), "THIRD ");
  EXPECT_EQ(Row(1, 1, 80), std::string(80, ' '));  // the header row is cleared at the end
  EXPECT_EQ(Row(8, 26, 31), "PRESS Any Key To Continue . . .");
  EXPECT_EQ(r.Attr(26, 8), A(14, 0));
}

TEST_F(ReportsTest, LongReportScrollsInBatchesOf19) {
  r.tmp.Write("KEST/RPT_1.TXT", Lines(1, 45));
  TagFirst(1);
  r.be.Keys(" ");  // the prompt
  ASSERT_FALSE(Run(ViewReports));
  // A 1.5 s pause after the 19th and the 38th line, none after the end.
  ASSERT_EQ(r.be.pauses.size(), 2u);
  const uint8_t* first = r.be.pauses[0].page;
  EXPECT_EQ(r.be.pauses[0].ms, 1500u);
  EXPECT_EQ(plat::RowText(first, 1, 1, 56),
            std::string(25, ' ') + "PRESS <SPACE> TO TOGGLE SCROLL!");
  EXPECT_EQ(first[1], A(14, 0));
  EXPECT_EQ(plat::RowText(first, 4, 1, 7), "LINE 1 ");
  EXPECT_EQ(plat::RowText(first, 22, 1, 8), "LINE 19 ");
  EXPECT_EQ(plat::RowText(first, 23, 1, 8), std::string(8, ' '));
  // The text area (rows 4 to 25) has scrolled: line 38 on row 24, the
  // cursor on the empty row 25.
  const uint8_t* second = r.be.pauses[1].page;
  EXPECT_EQ(plat::RowText(second, 24, 1, 8), "LINE 38 ");
  EXPECT_EQ(plat::RowText(second, 25, 1, 8), std::string(8, ' '));
  EXPECT_EQ(plat::RowText(second, 4, 1, 8), "LINE 18 ");
  EXPECT_EQ(plat::RowText(second, 3, 1, 8), std::string(8, ' '));
  // From the second batch on every line is followed by 100 ms.
  std::size_t after = 0;
  while (r.be.sleeps[after] != 1500) ++after;
  int hundreds = 0;
  for (std::size_t i = after + 1; i < r.be.sleeps.size() && r.be.sleeps[i] != 1500; ++i)
    hundreds += r.be.sleeps[i] == 100;
  EXPECT_EQ(hundreds, 1 + 19);  // the keyboard flush, then one per line
}

TEST_F(ReportsTest, UnreadableReportShowsErrorAndSkipsTheRest) {
  r.tmp.Write("KEST/RPT_2.TXT", "SECOND\r\n");
  mkdir((r.tmp / "KEST/RPT_1.TXT").c_str(), 0755);  // matches the mask, cannot be read
  TagAll();
  r.be.Keys("  ");  // enough for the error box and one prompt
  ASSERT_FALSE(Run(ViewReports));
  ASSERT_EQ(p().selection.count, 2);
  bool brokenFirst = Name(1) == "RPT_1.TXT";
  // One error sound (its sweep reaches 1750 Hz once): the FILE/DISK error box.
  int errorSounds = 0;
  for (const auto& t : r.be.tones) errorSounds += t.hz == 1750;
  EXPECT_EQ(errorSounds, 1);
  // After the error nothing more is shown: the second key stays unread.
  EXPECT_EQ(r.be.ScriptEmpty(), !brokenFirst);
}

TEST_F(ReportsTest, ErrorBoxSetsAbort) {
  mkdir((r.tmp / "KEST/RPT_1.TXT").c_str(), 0755);
  bool abort = false;
  r.be.Keys(" ");
  ASSERT_FALSE(r.RunUntilIdle([&] { ShowReportFile(p(), abort, "RPT_1.TXT"); }));
  EXPECT_TRUE(abort);
  EXPECT_EQ(r.be.pauses.size(), 0u);
}

// --- merging

std::string Block(const std::string& body) {
  return "\r\n* * * * * * * * * * * * * * * * * * * *\r\n\r\n" + body;
}

TEST_F(ReportsTest, MergeTable) {
  struct Case {
    const char* what;
    bool masterBefore;
    bool tagMaster;
  } cases[] = {
      {.what = "no master yet", .masterBefore = false, .tagMaster = false},
      {.what = "master grows", .masterBefore = true, .tagMaster = false},
      {.what = "master tagged too", .masterBefore = true, .tagMaster = true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string longLine(300, 'L');
    r.tmp.Write("KEST/RPT_1.TXT", "ONE A\r\nONE B\n");
    r.tmp.Write("KEST/RPT_2.TXT", longLine + "\r\nTWO");
    std::string before = k.masterBefore ? "OLD\r\n" : "";
    if (k.masterBefore)
      r.tmp.Write("KEST/rptmastr.txt", before);
    else
      std::remove((r.tmp / "KEST/rptmastr.txt").c_str());
    if (k.tagMaster)
      TagAll();
    else
      Tag("C:\\KEST\\RPT*.TXT", {"RPT_1.TXT", "RPT_2.TXT"});
    ASSERT_FALSE(Run(MergeReports));
    ASSERT_EQ(p().selection.count, k.tagMaster ? 3 : 2);
    std::string want = before;
    for (int i = 1; i <= p().selection.count; ++i) {
      if (Name(i) == "RPT_1.TXT") want += Block("ONE A\r\nONE B\r\n");
      if (Name(i) == "RPT_2.TXT") want += Block(longLine.substr(0, 255) + "\r\nTWO\r\n");
    }
    EXPECT_EQ(r.tmp.Read("KEST/rptmastr.txt"), want);
  }
}

TEST_F(ReportsTest, MasterThatCannotBeWrittenIsReported) {
  r.tmp.Write("KEST/RPT_1.TXT", "ONE\r\n");
  mkdir((r.tmp / "KEST/rptmastr.txt").c_str(), 0755);
  TagAll();
  ASSERT_TRUE(Run(MergeReports));
  EXPECT_EQ(Row(9, 33, 17), "FILE/DISK Error !");
}

// A master the user may write but not read: merging would start it anew
// and lose what it holds, so the error box comes and the master stays.
TEST_F(ReportsTest, AMasterThatCannotBeReadIsReportedAndKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  constexpr unsigned kNobody = 65534;
  const std::string master = r.tmp / "KEST/rptmastr.txt";
  r.tmp.Write("KEST/RPT_1.TXT", "ONE\r\n");
  r.tmp.Write("KEST/rptmastr.txt", "OLD MASTER\r\n");
  ASSERT_EQ(chmod(r.tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(chown((r.tmp / "KEST").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(master.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(master.c_str(), 0200), 0);
  TagAll();
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
    bool waiting = Run(MergeReports);
    _exit(waiting && Row(9, 33, 17) == "FILE/DISK Error !" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(files_rig::FileState(master),
            files_rig::StateOf("OLD MASTER\r\n", 0200, kNobody, kNobody));
}

// --- printing

struct PrintTest : ReportsTest {
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ~PrintTest() override { setenv("PATH", oldPath.c_str(), 1); }
  void Spooler(const char* script) {
    r.tmp.Write("bin/lpr", script);
    chmod((r.tmp / "bin/lpr").c_str(), 0755);
    setenv("PATH", (r.tmp / "bin").c_str(), 1);
  }
};

TEST_F(PrintTest, ReportsGoToTheFileOneAfterTheOther) {
  r.m->fs().printer().SetTarget(r.tmp / "lpt1.out");
  std::string longLine(100, 'P');
  r.tmp.Write("KEST/RPT_1.TXT", "ONE\r\n" + longLine + "\r\n");
  r.tmp.Write("KEST/RPT_2.TXT", "TWO\n");
  TagAll();
  ASSERT_FALSE(Run(PrintReports));
  std::string want = " \r\n";
  for (int i = 1; i <= p().selection.count; ++i)
    want += Name(i) == "RPT_1.TXT" ? "ONE\r\n" + longLine + "\r\n" : "TWO\r\n";
  EXPECT_EQ(r.tmp.Read("lpt1.out"), want);
  EXPECT_EQ(r.be.bells, 0);
}

TEST_F(PrintTest, NothingTaggedStillTestsThePrinter) {
  r.m->fs().printer().SetTarget(r.tmp / "lpt1.out");
  r.tmp.Write("KEST/RPT_1.TXT", "ONE\r\n");
  r.be.Keys("\x1b");  // leave the browser without tagging
  ASSERT_FALSE(Run(PrintReports));
  EXPECT_EQ(r.tmp.Read("lpt1.out"), " \r\n");
  EXPECT_EQ(r.be.bells, 0);
}

TEST_F(PrintTest, PrinterFailuresRingTheBell) {
  struct Case {
    const char* what;
    const char* lpr;  // nullptr: no spooler at all
  } cases[] = {
      {"no spooler", nullptr},
      {"spooler refuses every job", "#!/bin/sh\n/bin/cat >/dev/null\nexit 1\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    r.be.bells = 0;
    if (k.lpr) {
      Spooler(k.lpr);
    } else {
      setenv("PATH", (r.tmp / "nothing-here").c_str(), 1);
    }
    r.tmp.Write("KEST/RPT_1.TXT", "ONE\r\n");
    TagAll();
    ASSERT_FALSE(Run(PrintReports));
    EXPECT_EQ(r.be.bells, 1);
  }
}

// Each report is a job of its own; the printer test is no job of the
// spooler's, which would print it on a sheet of its own.
TEST_F(PrintTest, SpoolerGetsEachReportAsAJobAndNoTestJob) {
  struct Case {
    const char* what;
    int tagged;  // RPT_1.TXT, then RPT_2.TXT as well
  } cases[] = {{"one report", 1}, {"two reports", 2}, {"nothing tagged", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The spooler sees only its own folder on PATH.
    Spooler("#!/bin/sh\n/bin/cat >> \"$0.jobs\"\necho END >> \"$0.jobs\"\n");
    r.tmp.Write("bin/lpr.jobs", "");
    r.tmp.Write("KEST/RPT_1.TXT", "ONE\r\n");
    r.tmp.Write("KEST/RPT_2.TXT", "TWO\r\n");
    r.be.bells = 0;
    if (k.tagged == 0) r.be.Keys("\x1b");  // leave the browser without tagging
    if (k.tagged == 1) Tag("C:\\KEST\\RPT*.TXT", {"RPT_1.TXT"});
    if (k.tagged == 2) Tag("C:\\KEST\\RPT*.TXT", {"RPT_1.TXT", "RPT_2.TXT"});
    ASSERT_FALSE(Run(PrintReports));
    std::string jobs;
    for (int i = 1; i <= p().selection.count && k.tagged > 0; ++i)
      jobs += (Name(i) == "RPT_1.TXT" ? "ONE" : "TWO") + std::string("\r\nEND\n");
    EXPECT_EQ(r.tmp.Read("bin/lpr.jobs"), jobs);
    EXPECT_EQ(r.be.bells, 0);
  }
}

}  // namespace
}  // namespace zelk
