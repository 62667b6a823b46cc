/*
 * Checks the information block that AppendReportInfo adds to a scanner's report, found as rpt_
 * plus an ID in the program directory. The fixture supplies a short report and a fixed clock, and
 * Append runs one call and returns the whole file as lines. Blocks add up in the same file, so
 * tables of cases empty it first. The last test covers reports that are missing, read-only or
 * unable to grow.
 */
#include "shell/scanner/report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../support/rig.h"

namespace zelk {
namespace {

using testing_rig::Rig;

// Blank lines are kept, and text ending in CR LF gives no extra empty entry. A lone LF does not
// split, so it stays visible inside its line.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t e; (e = s.find("\r\n", at)) != std::string::npos; at = e + 2)
    out.push_back(s.substr(at, e - at));
  if (at < s.size()) out.push_back(s.substr(at));  // a line without CR LF: caught by the tests
  return out;
}

struct ReportTest : ::testing::Test {
  ReportTest() {
    p().defaults[kProgramDir] = "C:\\KEST\\";
    r.tmp.Write("KEST/rpt_7.txt", "SCANNER SAYS HELLO\r\n");
    // Year, month, day, weekday, hour, minute, second and a last field that the block does not
    // show.
    r.be.wall = {1992, 3, 7, 6, 9, 5, 3, 42};
  }
  Program& p() { return *r.p; }
  // Returns everything in the file, so text from earlier calls comes before the new block.
  std::vector<std::string> Append(std::string_view switches = " /a ",
                                  std::string_view target = "C:\\DOS\\") {
    AppendReportInfo(p(), "7", "SCAN - C:\\DOS\\*.*", switches, "scan.exe", target);
    return Lines(r.tmp.Read("KEST/rpt_7.txt"));
  }
  Rig r;
};

TEST_F(ReportTest, BlockIsAppendedAfterTheScannersText) {
  AppendReportInfo(p(), "7", "SCAN - C:\\DOS\\*.*", "  /fr /a /report C:\\KEST\\rpt_7.txt  ",
                   "scan.exe", "C:\\DOS\\");
  EXPECT_EQ(r.tmp.Read("KEST/rpt_7.txt"),
            "SCANNER SAYS HELLO\r\n"
            " \r\n"
            "VIRUS KESTRANE APPENDED REPORT INFO.\r\n"
            "------------------------------------\r\n"
            "UTILITY      : scan.exe\r\n"
            "PARAMETER(s) : /fr /a /report C:\\KEST\\rpt_7.txt\r\n"
            "PRGM.FUNCTION: SCAN - C:\\DOS\\*.*\r\n"
            "SYSTEM DATE  : 3/7/1992\r\n"
            "SYSTEM TIME  : 9:05:03\r\n"
            "DISK VOLUME  : NONE FOUND!\r\n"
            "------------------------------------\r\n"
            " \r\n");
  // The call leaves the current directory at the root of the target's drive.
  EXPECT_EQ(r.m->fs().CurrentDir(), "C:\\");
}

TEST_F(ReportTest, SecondBlockGoesAfterTheFirst) {
  Append();
  auto lines = Append();
  // 1 scanner line and two blocks of 11, which puts the second title at 2 + 11 = 13.
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "SCANNER SAYS HELLO");
  EXPECT_EQ(lines[2], lines[13]);
  EXPECT_EQ(lines[2], "VIRUS KESTRANE APPENDED REPORT INFO.");
}

TEST_F(ReportTest, DateAndTimeFields) {
  struct Case {
    plat::WallClock wall;
    const char* date;
    const char* time;
  } cases[] = {
      {{1992, 3, 7, 6, 9, 5, 3, 0}, "3/7/1992", "9:05:03"},
      {{2024, 11, 30, 6, 14, 30, 0, 99}, "11/30/2024", "14:30:00"},
      {{2001, 1, 1, 1, 0, 0, 9, 0}, "1/1/2001", "0:00:09"},
      {{1999, 12, 31, 5, 23, 59, 59, 0}, "12/31/1999", "23:59:59"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.date);
    // Emptied so that the block starts at entry 0, with the date at 6 and the time at 7.
    r.tmp.Write("KEST/rpt_7.txt", "");
    r.be.wall = k.wall;
    auto lines = Append();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[6], std::string("SYSTEM DATE  : ") + k.date);
    EXPECT_EQ(lines[7], std::string("SYSTEM TIME  : ") + k.time);
  }
}

// The second line appears once the trimmed text is longer than 50, but the cut is at 55. At 51 to
// 55 characters it therefore holds just the 15 blanks, while 60 gives 55 and 5.
TEST_F(ReportTest, LongSwitchTextsAreSplitAfter55) {
  std::string text;
  for (int i = 0; text.size() < 80; ++i) text += static_cast<char>('A' + i % 26);
  struct Case {
    std::size_t length;
    bool split;
  } cases[] = {{1, false}, {50, false}, {51, true}, {55, true}, {60, true}, {80, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.length);
    r.tmp.Write("KEST/rpt_7.txt", "");
    std::string sw = text.substr(0, k.length);
    auto lines = Append("   " + sw + "  ");
    ASSERT_EQ(lines.size(), k.split ? 12u : 11u);
    if (!k.split) {
      EXPECT_EQ(lines[4], "PARAMETER(s) : " + sw);
      EXPECT_EQ(lines[5].substr(0, 15), "PRGM.FUNCTION: ");
    } else {
      EXPECT_EQ(lines[4], "PARAMETER(s) : " + sw.substr(0, 55));
      // The min keeps substr within the text, as a start past its end would throw for length 51.
      EXPECT_EQ(lines[5], std::string(15, ' ') + sw.substr(std::min<std::size_t>(55, k.length)));
    }
  }
}

TEST_F(ReportTest, VolumeText) {
  plat::TempDir d;
  struct Case {
    const char* label;  // nullptr: the drive is not mounted
    const char* volume;
  } cases[] = {
      {"MYDISKLABEL", "MYDISKLABEL"},
      {"tools", "TOOLS"},
      {"EIGHTCHR", "EIGHTCHR"},
      {"", "NONE FOUND!"},
      {nullptr, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.volume);
    r.tmp.Write("KEST/rpt_7.txt", "");
    // Drops the D: of the case before. C: must then be mounted again, because the report is on it.
    r.m->fs().UnmountAll();
    r.m->fs().Mount('C', r.tmp.path());
    if (k.label) r.m->fs().Mount('D', d.path(), k.label);
    r.m->fs().ChangeDir("C:\\KEST");
    auto lines = Append(" /a", "D:\\GAMES\\");
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[8], std::string("DISK VOLUME  : ") + k.volume);
    // An unmounted drive cannot become current, so the directory stays where it was.
    EXPECT_EQ(r.m->fs().CurrentDir(), k.label ? "D:\\" : "C:\\KEST");
  }
}

// A disk that takes only `room` more bytes in any file, while it lives.
struct FullDisk {
  // The limit is on a file's total size in this process. SIGXFSZ is ignored because it would
  // otherwise end the process, and the write then simply fails. Only the soft limit is lowered, so
  // the destructor can raise it again.
  explicit FullDisk(rlim_t room) {
    getrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = room;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
  }
  rlimit old{};
};

TEST_F(ReportTest, MissingReportIsLeftAloneAndOneThatCannotTakeTheBlockIsSaidSo) {
  // A missing report counts as success, and none is created.
  EXPECT_TRUE(AppendReportInfo(p(), "8", "CLEAN - C:", "/a", "clean.exe", "C:"));
  EXPECT_FALSE(r.tmp.Exists("KEST/rpt_8.txt"));

  chmod((r.tmp / "KEST/rpt_7.txt").c_str(), 0444);
  EXPECT_FALSE(AppendReportInfo(p(), "7", "SCAN - C:", "/a", "scan.exe", "C:"));
  EXPECT_EQ(r.tmp.Read("KEST/rpt_7.txt"), "SCANNER SAYS HELLO\r\n");
  chmod((r.tmp / "KEST/rpt_7.txt").c_str(), 0644);
  {
    // The report already has 20 bytes, so 20 more fit, fewer than the block needs. The inner scope
    // lifts the limit before the next call.
    FullDisk full(40);
    EXPECT_FALSE(AppendReportInfo(p(), "7", "SCAN - C:", "/a", "scan.exe", "C:"));
  }
  EXPECT_TRUE(AppendReportInfo(p(), "7", "SCAN - C:", "/a", "scan.exe", "C:"));
  // Later file work is not upset by the failures.
  plat::DosFile f;
  EXPECT_EQ(f.Open(r.m->fs(), "C:\\KEST\\NEW.TXT", plat::DosFile::kWriteText), plat::kDosOk);
}

}  // namespace
}  // namespace zelk
