// ZELK20's file utilities in a real terminal: merging two reports, copying a
// tagged file to a folder picked in ZELKDPF, running a batch file from EXTRA
// FUNCTIONS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/e2e/zelk.h"

namespace {

namespace fs = std::filesystem;
using e2e::Answer;
using e2e::kProgDir;
using e2e::ProgramDir;
using e2e::ReachMenu;
using e2e::ReadFile;
using e2e::Tmux;

using e2e::DosPath;

// Each test works in a ProgramDir of its own and drives ZELK20 from a tmux pane. The usual path is
// Command() for the pane, ReachExtraMenu, the menu key under test, PickFolder where a folder is
// asked for, then Quit. What lands on disk is checked as well as the screen.
class FilesE2E : public ::testing::Test {
 protected:
  ProgramDir dir{kProgDir};

  void SetUp() override {
    ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
    ASSERT_TRUE(fs::exists(dir.path() / "ZELKDPF.EXE"));
    const std::string prog = DosPath(dir.path());
    // Program folder and start folder are the same here, so the browser opens on the files a test
    // has put beside ZELK20. This must happen before a Tmux starts the program.
    e2e::WriteConfig(dir.path(), prog, prog);
  }

  std::string Command() const {
    // The exit code goes to rc.txt, whose appearance tells Quit that ZELK20 has ended. The long
    // sleep keeps the pane open so that its screen can still be captured.
    return "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES COMSPEC "
           "LINES COLUMNS; ./ZELK20; echo $? > rc.txt; exec sleep 600";
  }

  void ReachExtraMenu(Tmux& t) {
    ReachMenu(t);
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({"4"}); }, [&] { return t.TextAt(33, 2, 17) == " EXTRA FUNCTIONS "; }))
        << t.Capture();
    EXPECT_EQ(t.TextAt(10, 14, 21), " WORK!  DIRECTORY:  >") << t.Capture();
  }

  // In ZELKDPF: jump to the folder starting with `letter` and choose it.
  void PickFolder(Tmux& t, const std::string& letter, const std::string& name) {
    ASSERT_TRUE(t.WaitForText("DIRECTORY   PICKER")) << t.Capture();
    // The name is looked for with a space on either side, so a longer name that merely contains it
    // does not count.
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({letter}); },
        [&] { return t.Capture().find(" " + name + " ") != std::string::npos; }))
        << t.Capture();
    t.Keys({"Enter"});
    ASSERT_TRUE(t.WaitForTextGone("DIRECTORY   PICKER")) << t.Capture();
  }

  // Back to the main menu, then out.
  void Quit(Tmux& t) {
    // Key 5 leaves EXTRA FUNCTIONS; only when the main menu's QUIT line is back can the shared
    // Quit go on.
    ASSERT_TRUE(Answer(
        t, [&] { t.Keys({"5"}); }, [&] { return t.TextAt(30, 15, 7) == "6. QUIT"; }))
        << t.Capture();
    e2e::Quit(t, [&] { return fs::exists(dir.path() / "rc.txt"); });
  }
};

TEST_F(FilesE2E, MergeTwoTaggedReportsIntoTheMaster) {
  // The first report has CR LF line ends and the second a bare LF. The expected master below has
  // CR LF in both, so the merge must turn the lone LF into CR LF.
  std::ofstream(dir.path() / "rpt_1.txt", std::ios::binary) << "REPORT ONE\r\nLINE 2\r\n";
  std::ofstream(dir.path() / "rpt_2.txt", std::ios::binary) << "REPORT TWO\n";
  Tmux t(80, 25, dir.path().string(), Command());
  ReachExtraMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"2"}); },
      [&] { return t.Capture().find("<ESC>= GO!") != std::string::npos; }))
      << t.Capture();
  // The listing's order is the tagging order.
  std::string first = t.TextAt(20, 5, 9), second = t.TextAt(36, 5, 9);
  // Either listing order is accepted, but the one seen is kept, because the master must hold the
  // reports in that order.
  ASSERT_TRUE((first == "RPT_1.TXT" && second == "RPT_2.TXT") ||
              (first == "RPT_2.TXT" && second == "RPT_1.TXT"))
      << t.Capture();
  t.Keys({"*"});
  ASSERT_TRUE(t.WaitForText("SELECTED=  2")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitForTextAt(33, 2, " EXTRA FUNCTIONS ")) << t.Capture();
  const std::string stars = "\r\n* * * * * * * * * * * * * * * * * * * *\r\n\r\n";
  auto block = [&](const std::string& name) {
    return stars + (name == "RPT_1.TXT" ? "REPORT ONE\r\nLINE 2\r\n" : "REPORT TWO\r\n");
  };
  // The master may be spelled in capitals or small letters. Joining both readings covers either
  // spelling, as long as the absent one reads as empty.
  EXPECT_EQ(ReadFile(dir.path() / "RPTMASTR.TXT") + ReadFile(dir.path() / "rptmastr.txt"),
            block(first) + block(second));
  Quit(t);
}

TEST_F(FilesE2E, CopyATaggedFileToAPickedFolder) {
  fs::create_directory(dir.path() / "SRC");
  fs::create_directory(dir.path() / "DST");
  const fs::path src = dir.path() / "SRC" / "DATA.BIN";
  std::string bytes;
  // The values run through 0 to 250 and repeat after 251 bytes: i = 35 gives 245, i = 36 gives 252
  // % 251 = 1. They include NUL, CR, LF and 26, the DOS end-of-file mark, so a copy in text mode
  // would show. As 251 is odd, a misplaced power-of-two block would show too.
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7 % 251);
  std::ofstream(src, std::ios::binary) << bytes;
  std::tm tm{};
  // Years count from 1900 and months from 0, so this is 3 February 2001, 04:05:06 local time. With
  // tm_isdst at -1, mktime works out daylight saving itself.
  tm.tm_year = 101;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  tm.tm_isdst = -1;
  // The first entry is the access time, left alone by UTIME_OMIT; only the modification time is
  // set.
  timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  ASSERT_EQ(chmod(src.c_str(), 0444), 0);

  Tmux t(80, 25, dir.path().string(), Command());
  ReachExtraMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"F7"}); }, [&] { return t.TextAt(33, 3, 17) == " COPY/MOVE FILES "; }))
      << t.Capture();
  t.Keys({"c"});
  ASSERT_TRUE(t.WaitForText("SELECT SOURCE DRIVE,PATH and FILENAME!")) << t.Capture();
  PickFolder(t, "S", "SRC");
  ASSERT_TRUE(t.WaitForText("DATA.BIN")) << t.Capture();
  // SRC holds one file, so the browser already stands on DATA.BIN and Enter tags it.
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"Enter"}); },
      [&] { return t.Capture().find("SELECTED=  1") != std::string::npos; }))
      << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitForText("SELECT the TARGET DRIVE and PATH!!")) << t.Capture();
  PickFolder(t, "D", "DST");
  ASSERT_TRUE(t.WaitForText("FINISHED! -- PRESS Any Key to Continue")) << t.Capture();
  EXPECT_EQ(t.TextAt(1, 7, 20), "FILE COPY :   1 OF 1") << t.Capture();
  const fs::path dst = dir.path() / "DST" / "DATA.BIN";
  EXPECT_EQ(ReadFile(dst), bytes);
  struct stat a {
  }, b{};
  ASSERT_EQ(stat(src.c_str(), &a), 0);
  ASSERT_EQ(stat(dst.c_str(), &b), 0);
  // The copy must carry over the old date and the read-only mode. Times are compared in whole
  // seconds.
  EXPECT_EQ(b.st_mtime, a.st_mtime);
  EXPECT_EQ(b.st_mode & 0777, 0444u);
  EXPECT_EQ(a.st_mode & 0777, 0444u);
  // Exactly one entry in DST means that no temporary or second file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "DST"), fs::directory_iterator()), 1);
  t.Keys({"a"});
  ASSERT_TRUE(t.WaitForTextAt(33, 2, " EXTRA FUNCTIONS ")) << t.Capture();
  chmod(src.c_str(), 0644);
  chmod(dst.c_str(), 0644);
  Quit(t);
}

TEST_F(FilesE2E, RunABatchFileFromExtraFunctions) {
  fs::create_directory(dir.path() / "BAT");
  const fs::path out = dir.path() / "BAT" / "RAN.TXT";
  // The batch file is written in shell syntax, so it can report its own working directory and
  // arguments.
  std::ofstream(dir.path() / "BAT" / "GO.BAT")
      << "echo \"ran in $(pwd) with $*\" > '" << out.string() << "'\necho BATCH DONE\n";
  Tmux t(80, 25, dir.path().string(), Command());
  ReachExtraMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"4"}); },
      [&] { return t.Capture().find("DIRECTORY   PICKER") != std::string::npos; }))
      << t.Capture();
  PickFolder(t, "B", "BAT");
  ASSERT_TRUE(t.WaitForText("GO.BAT")) << t.Capture();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForText("PRESS Any Key To Continue . . .")) << t.Capture();
  // The batch runs in the program folder, not in BAT where it lies, and receives the single
  // argument "exit".
  EXPECT_EQ(ReadFile(out), "ran in " + dir.path().string() + " with exit\n");
  t.Keys({"a"});
  ASSERT_TRUE(t.WaitForTextAt(33, 2, " EXTRA FUNCTIONS ")) << t.Capture();
  Quit(t);
}

}  // namespace
