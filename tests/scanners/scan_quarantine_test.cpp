// SCAN /d over a drive that holds the program folder: the quarantine's
// copies are infected by nature and wait there to be restored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/test/test_backend.h"
#include "scanners/db/eicar.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// Plants the same EICAR bytes inside and outside QUARANTN, runs a copied SCAN.EXE with /d over the
// drive holding both, and expects only the outside file to go, with a line saying why the other
// stayed.
TEST(ScanQuarantine, DeleteLeavesTheQuarantinesCopies) {
  if (access(SCAN_EXE_PATH, X_OK) != 0) GTEST_SKIP() << "SCAN.EXE is not built";
  plat::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string pd = dir / "PD";
  fs::create_directories(pd + "/QUARANTN");
  fs::copy_file(SCAN_EXE_PATH, pd + "/SCAN.EXE");
  fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", pd + "/VIRDB");
  const std::string eicar = kestrane::EicarString();
  std::ofstream(pd + "/QUARANTN/Q0000001.DAT", std::ios::binary) << eicar;
  std::ofstream(dir / "EICAR.COM", std::ios::binary) << eicar;
  // Comes after the last file is written, so that a refused deletion cannot be put down to file
  // permissions.
  progrun::Own(dir.path());
  // Without /a a .DAT file would not be scanned at all, and the quarantined copy would survive
  // untested.
  progrun::Result r = progrun::Run(pd + "/SCAN.EXE", {"D:", "/d", "/a", "/nomem", "/nopause"},
                                   {"KESTRANE_DRIVES=D=" + dir.path()}, dir.path());
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_FALSE(fs::exists(dir / "EICAR.COM")) << r.out;
  EXPECT_TRUE(fs::exists(pd + "/QUARANTN/Q0000001.DAT")) << r.out;
  EXPECT_NE(r.out.find("Q0000001.DAT  could NOT be deleted: in the quarantine"), std::string::npos)
      << r.out;
}

}  // namespace
