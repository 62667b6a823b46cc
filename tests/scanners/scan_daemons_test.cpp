// SCAN.EXE over three real ClamAV daemons started by the test (one on a
// local socket, two on TCP): files are spread over all of them, one killed
// in the middle of a run has its files taken by the others, and with every
// one killed the run ends with exit 2, never "No virus found".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/db/eicar.h"
#include "tests/support/clamd_daemon.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

class ThreeDaemons : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(tmp_.path().c_str(), 0755);
    fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", tmp_ / "db");
    // Clean files, each daemon logs the ones it scanned.
    for (int i = 0; i < 60; ++i)
      Put(tmp_ / ("CLEAN/F" + std::to_string(i) + ".COM"), "clean " + std::to_string(i) + "\n");
    for (int i = 0; i < 150; ++i)
      Put(tmp_ / ("MANY/E" + std::to_string(i) + ".COM"), kestrane::EicarString());
    progrun::Own(tmp_ / "CLEAN");
    progrun::Own(tmp_ / "MANY");
    fs::create_directory(tmp_ / "OUT");
    progrun::Own(tmp_ / "OUT");
    for (int i = 0; i < 3; ++i) {
      const std::string dir = tmp_ / ("d" + std::to_string(i));
      fs::create_directory(dir);
      chmod(dir.c_str(), 0755);
      daemons_.push_back(std::make_unique<testing_support::ClamdDaemon>());
      ASSERT_EQ(daemons_.back()->Start(CLAMD_PATH, dir, tmp_ / "db", "LogClean yes\n"), "")
          << "clamd could not be started";
    }
  }

  static void Put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string Where(int i) const {
    return i == 0 ? daemons_[0]->socket_path() : daemons_[static_cast<std::size_t>(i)]->tcp();
  }
  std::string All() const { return Where(0) + "," + Where(1) + " " + Where(2); }
  std::vector<std::string> Env() const {
    return {"KESTRANE_CLAMD=" + All(), "KESTRANE_SCAN_WORKERS=3"};
  }

  plat::TempDir tmp_;
  std::vector<std::unique_ptr<testing_support::ClamdDaemon>> daemons_;
};

TEST_F(ThreeDaemons, FilesAreSpreadAndADaemonThatDiesLeavesItsFilesToTheOthers) {
  // Spread: every daemon scanned some of the clean files.
  progrun::Result r =
      progrun::Run(SCAN_EXE_PATH, {"CLEAN\\*.*", "/nomem", "/nopause", "/report", "OUT\\RPT.TXT"},
                   Env(), tmp_.path());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Files scanned       : 60"), std::string::npos) << r.out;
  const std::string report = tmp_.Read("OUT/RPT.TXT");
  EXPECT_NE(report.find("the ClamAV daemon's at " + Where(0) + ", " + Where(1) + ", " + Where(2)),
            std::string::npos)
      << report;
  int logged = 0;
  for (int i = 0; i < 3; ++i) {
    std::string log = testing_support::ReadWhole(tmp_ / ("d" + std::to_string(i) + "/clamd.log"));
    int mine = Count(log, ": OK");
    EXPECT_GT(mine, 0) << "daemon " << i << " scanned nothing:\n" << log;
    logged += mine;
  }
  EXPECT_GE(logged, 60);

  // One dies while SCAN waits at its first finding: the rest of the files go
  // to the other two, every one is found, the run says which daemon left.
  progrun::Child c = progrun::Start(SCAN_EXE_PATH, {"MANY\\*.*", "/nomem"}, Env(), tmp_.path());
  ASSERT_GT(c.pid, 0);
  std::string out;
  ASSERT_TRUE(progrun::ReadUntil(c, out, "any key")) << out;
  daemons_[1]->Kill();
  close(c.in);  // every further pause goes on by itself
  c.in = -1;
  int code = progrun::Finish(c, out);
  EXPECT_EQ(code, 1) << out;
  EXPECT_EQ(Count(out, "  found Kestrane.Test.Eicar"), 150) << out;
  EXPECT_NE(out.find("Files scanned       : 150"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "ClamAV daemon " + Where(1) + " left the run: "), 1) << out;
  EXPECT_EQ(Count(out, "Engine failure"), 0) << out;
  EXPECT_EQ(Count(out, "left the run"), 1) << out;

  // Every one dies: exit 2, one failure line, never "No virus found".
  c = progrun::Start(SCAN_EXE_PATH, {"MANY\\*.*", "/nomem"}, Env(), tmp_.path());
  ASSERT_GT(c.pid, 0);
  out.clear();
  ASSERT_TRUE(progrun::ReadUntil(c, out, "any key")) << out;
  daemons_[0]->Kill();
  daemons_[2]->Kill();
  close(c.in);
  c.in = -1;
  code = progrun::Finish(c, out);
  EXPECT_EQ(code, 2) << out;
  EXPECT_EQ(Count(out, "Engine failure: "), 1) << out;
  EXPECT_EQ(out.find("No virus found"), std::string::npos) << out;
  EXPECT_LT(Count(out, "  found "), 150) << out;
}

}  // namespace
