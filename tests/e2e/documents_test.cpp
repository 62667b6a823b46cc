// The batch files of the program folder, run for real: PRINTDOC.BAT through
// the command interpreter stand-in onto the printer file, and RESTORE.BAT
// from EXTRA FUNCTIONS putting back what CLEAN quarantined.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/e2e/zelk.h"

namespace {

namespace fs = std::filesystem;
using e2e::Answer;
using e2e::DosPath;
using e2e::kProgDir;
using e2e::ProgramDir;
using e2e::ReachMenu;
using e2e::ReadFile;
using e2e::Tmux;

// As from the DOS shell: COMMAND.COM /c PRINTDOC.BAT, printer set to a
// file. The manual arrives whole after what the printer file held; with
// nowhere to print, the batch says so and fails.
TEST(DocumentsE2E, PrintDocSendsTheManualToThePrinter) {
  ProgramDir dir(kProgDir);
  const fs::path printer = dir.path() / "LPT1.OUT";
  std::ofstream(printer, std::ios::binary) << "EARLIER JOB\r\n";
  int status = -1;
  std::string out = e2e::RunCapture(
      {"env", "KESTRANE_LPT1=" + printer.string(), (dir.path() / "COMMAND.COM").string(), "/c",
       DosPath(dir.path()) + "PRINTDOC.BAT", "exit"},
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ZELK.DOC printed."), std::string::npos) << out;
  const std::string manual = ReadFile(dir.path() / "ZELK.DOC");
  ASSERT_GT(manual.size(), 10000u);
  EXPECT_EQ(ReadFile(printer), "EARLIER JOB\r\n" + manual);

  // No printer file, no spooler on the PATH: an error, never "printed".
  out = e2e::RunCapture(
      {"env", "-u", "KESTRANE_LPT1", "PATH=/nonexistent", (dir.path() / "COMMAND.COM").string(),
       "/c", (dir.path() / "PRINTDOC.BAT").string()},
      &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_EQ(out.find("printed."), std::string::npos) << out;
}

TEST(DocumentsE2E, RestoreBatFromExtraFunctionsPutsBackWhatCleanQuarantined) {
  ASSERT_EQ(e2e::RunCapture({"tmux", "-V"}).rfind("tmux", 0), 0u) << "tmux is not installed";
  ProgramDir dir(kProgDir);
  for (const char* folder : {"VIRDB", "DEMO"})
    fs::copy(kProgDir / folder, dir.path() / folder, fs::copy_options::recursive);
  // The browser shows the one batch file to choose.
  fs::remove(dir.path() / "PRINTDOC.BAT");
  const fs::path eicar = dir.path() / "DEMO" / "EICAR.COM";
  const std::string contents = ReadFile(eicar);
  const std::string prog = DosPath(dir.path());
  e2e::WriteConfig(dir.path(), prog, prog + "DEMO\\", "C:", prog + "COMMAND.COM");
  // CLEAN first: the EICAR file goes into the quarantine.
  int status = -1;
  std::string out = e2e::RunCapture(
      {"env", "-u", "KESTRANE_DRIVES", "KESTRANE_CLAMD=off", (dir.path() / "CLEAN.EXE").string(),
       prog + "DEMO\\EICAR.COM", "[EICAR]", "/nomem", "/nopause"},
      &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << out;
  ASSERT_FALSE(fs::exists(eicar)) << out;

  Tmux t(80, 25, dir.path().string(),
         "unset NO_COLOR COLORTERM KESTRANE_COLORS KESTRANE_MOUSE KESTRANE_DRIVES COMSPEC "
         "LINES COLUMNS; ./ZELK20; exec sleep 600");
  ReachMenu(t);
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"4"}); }, [&] { return t.TextAt(33, 2, 17) == " EXTRA FUNCTIONS "; }))
      << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"4"}); },
      [&] { return t.Capture().find("DIRECTORY   PICKER") != std::string::npos; }))
      << t.Capture();
  // The picker opens in the program folder: ".." chooses the folder shown.
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForText("RESTORE.BAT")) << t.Capture();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForText("A for all, Enter to end:", 15000)) << t.Capture();
  t.Literal("a");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForText("PRESS Any Key To Continue . . .", 15000)) << t.Capture();
  EXPECT_EQ(ReadFile(eicar), contents);
  EXPECT_TRUE(fs::is_empty(dir.path() / "QUARANTN"));
  t.Keys({"a"});
  ASSERT_TRUE(t.WaitForTextAt(33, 2, " EXTRA FUNCTIONS ")) << t.Capture();
}

}  // namespace
