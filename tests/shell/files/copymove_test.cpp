#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "files_rig.h"
#include "shell/files/fileops.h"

namespace zelk {
namespace {

using files_rig::A;
using testing_rig::AttrRect;
using testing_rig::Lines;
using testing_rig::PageRect;

constexpr uint32_t kStamp = 0x1C672828;  // 1994-03-07 05:01:16

struct CopyTest : files_rig::FilesTest {
  CopyTest() {
    r.tmp.Write("SRC/A.TXT", "SOURCE DATA");
    std::filesystem::create_directories(r.tmp / "DST");
    r.m->fs().SetFileTime("C:\\SRC\\A.TXT", kStamp);
    p().selection.count = 1;
  }
  uint8_t Copy(std::string_view target = "C:\\DST\\", int kind = kCopy,
               std::string_view name = "A.TXT", std::string_view source = "C:\\SRC\\") {
    uint8_t error = 99;
    r.RunUntilIdle([&] { CopyOrMoveFile(p(), name, source, target, error, 1, kind); });
    return error;
  }
  // Everything in a host folder, hidden names too.
  int Entries(std::string_view dir) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(r.tmp / dir)) n += e.exists();
    return n;
  }
  uint8_t Attr(std::string_view dos) {
    uint8_t a = 0;
    EXPECT_EQ(r.m->fs().GetAttr(dos, a), plat::kDosOk);
    return a;
  }
  uint32_t Time(std::string_view dos) {
    uint32_t t = 0;
    EXPECT_EQ(r.m->fs().GetFileTime(dos, t), plat::kDosOk);
    return t;
  }
};

TEST_F(CopyTest, CopyKeepsDateTimeAndReadOnlyAndReplacesTheTarget) {
  struct Case {
    const char* what;
    bool readOnly;
    const char* oldTarget;  // nullptr: none
  } cases[] = {
      {"plain", false, nullptr},
      {"read-only source", true, nullptr},
      {"existing target replaced", false, "OLD TARGET, LONGER THAN THE SOURCE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove(r.tmp / "DST/A.TXT");
    r.m->fs().SetAttr("C:\\SRC\\A.TXT", k.readOnly ? plat::kAttrReadOnly : plat::kAttrArchive);
    if (k.oldTarget) r.tmp.Write("DST/A.TXT", k.oldTarget);
    EXPECT_EQ(Copy(), kCopyOk);
    EXPECT_EQ(r.tmp.Read("DST/A.TXT"), "SOURCE DATA");
    EXPECT_EQ(Time("C:\\DST\\A.TXT"), kStamp);
    EXPECT_EQ((Attr("C:\\DST\\A.TXT") & plat::kAttrReadOnly) != 0, k.readOnly);
    EXPECT_EQ((Attr("C:\\SRC\\A.TXT") & plat::kAttrReadOnly) != 0, k.readOnly);
    EXPECT_EQ(r.tmp.Read("SRC/A.TXT"), "SOURCE DATA");
    EXPECT_EQ(Entries("DST"), 1);  // no temporary left beside it
    r.m->fs().SetAttr("C:\\DST\\A.TXT", plat::kAttrArchive);
  }
}

TEST_F(CopyTest, ProgressScreen) {
  p().selection.count = 12;
  uint8_t error = 99;
  r.RunUntilIdle([&] { CopyOrMoveFile(p(), "A.TXT", "C:\\SRC\\", "C:\\DST\\", error, 3, kCopy); });
  ASSERT_EQ(error, kCopyOk);
  EXPECT_EQ(PageRect(r.m->Page(), 3, 1, 8, 80), Lines(R"(

                          FILE COPY/MOVE PROCEDURE!!


FILE COPY :   3 OF 12
SOURCE FILE : C:\SRC\A.TXT
DESTINATION : C:\DST\
)"));
  EXPECT_EQ(AttrRect(r.m->Page(), 3, 1, 8, 80, {{'.', A(7, 0)}, {'v', A(0, 7)}, {'c', A(11, 0)}}),
            Lines(R"(
................................................................................
.........................vvvvvvvvvvvvvvvvvvvvvvvvvvvv...........................
................................................................................
................................................................................
ccccccccccccccccccccc...........................................................
cccccccccccccccccccccccccc......................................................
ccccccccccccccccccccc...........................................................
................................................................................)"));
  CopyOrMoveFile(p(), "A.TXT", "C:\\SRC\\", "C:\\DST\\", error, 3, kMove);
  EXPECT_EQ(PageRow(7, 1, 12), "FILE MOVE : ");
}

TEST_F(CopyTest, OntoItselfIsRefusedAndTheFileUntouched) {
  // The same folder, and the same folder through another drive.
  r.m->fs().Mount('D', r.tmp.path());
  for (std::string_view target : {"C:\\SRC\\", "c:\\src\\", "D:\\SRC\\"}) {
    SCOPED_TRACE(std::string(target));
    for (int kind : {kCopy, kMove}) {
      EXPECT_EQ(Copy(target, kind), kCopyOntoItself);
      EXPECT_EQ(r.tmp.Read("SRC/A.TXT"), "SOURCE DATA");
      EXPECT_EQ(Time("C:\\SRC\\A.TXT"), kStamp);
      EXPECT_EQ(Entries("SRC"), 1);
    }
  }
}

TEST_F(CopyTest, MoveDeletesTheSourceOnlyAfterACompleteCopy) {
  r.m->fs().SetAttr("C:\\SRC\\A.TXT", plat::kAttrReadOnly);
  EXPECT_EQ(Copy("C:\\DST\\", kMove), kCopyOk);
  EXPECT_FALSE(r.tmp.Exists("SRC/A.TXT"));
  EXPECT_EQ(r.tmp.Read("DST/A.TXT"), "SOURCE DATA");
  EXPECT_NE(Attr("C:\\DST\\A.TXT") & plat::kAttrReadOnly, 0);

  // A failed copy keeps the source.
  r.tmp.Write("SRC/B.TXT", "B DATA");
  plat::IoFaults fail(
      [](plat::IoStep step, const std::string&) { return step == plat::kIoWrite ? ENOSPC : 0; });
  EXPECT_EQ(Copy("C:\\DST\\", kMove, "B.TXT"), kCopyIoError);
  EXPECT_EQ(r.tmp.Read("SRC/B.TXT"), "B DATA");
  EXPECT_FALSE(r.tmp.Exists("DST/B.TXT"));
}

TEST_F(CopyTest, MoveOfASourceThatCannotBeDeletedIsReported) {
  r.m->fs().SetAttr("C:\\SRC\\A.TXT", plat::kAttrReadOnly);
  plat::IoFaults keep(
      [](plat::IoStep step, const std::string&) { return step == plat::kIoRemove ? EACCES : 0; });
  uint8_t error = 99;
  r.be.Keys(" ");  // for the box
  ASSERT_FALSE(r.RunUntilIdle(
      [&] { CopyOrMoveFile(p(), "A.TXT", "C:\\SRC\\", "C:\\DST\\", error, 1, kMove); }));
  EXPECT_TRUE(r.be.ScriptEmpty());
  // white on the alert background
  EXPECT_EQ(r.Rect(8, 13, 5, 56), Lines(R"(
╒══════════════════════════════════════════════════════╕
│ COULD NOT DELETE:                                    │
│ C:\SRC\A.TXT                                         │
│ PRESS Any Key to Continue....                        │
╘══════════════════════════════════════════════════════╛)"));
  EXPECT_EQ(r.Attrs(8, 13, 5, 56, {{'r', A(15, 4)}, {'c', A(11, 4)}}), Lines(R"(
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr
rcrrrrrrrrrrrrrrrrrccccccccccccccccccccccccccccccccccccr
rcrrrrrrrrrrrrcccccccccccccccccccccccccccccccccccccccccr
rcrrrrrrrrrrrrrrrrrrrrrrrrrrrrrccccccccccccccccccccccccr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr)"));
  EXPECT_EQ(error, kCopyOk);  // the run goes on
  EXPECT_EQ(r.tmp.Read("SRC/A.TXT"), "SOURCE DATA");
  EXPECT_NE(Attr("C:\\SRC\\A.TXT") & plat::kAttrReadOnly, 0);  // as it was
  EXPECT_EQ(r.tmp.Read("DST/A.TXT"), "SOURCE DATA");
}

TEST(RoomForCopy, Rule) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  struct Case {
    int64_t size, freeBytes, total;
    bool fits;
  } cases[] = {
      {1000, 1000, 5000, true},                 // exactly the free space
      {1001, 1000, 5000, false},                // one byte more
      {0, 0, 5000, true},                       // an empty file on a full drive
      {3 * kGiB, 5 * kGiB, 100 * kGiB, true},   // sizes past 32 bits
      {6 * kGiB, 5 * kGiB, 100 * kGiB, false},  //
      {5 * kGiB, 5 * kGiB, 8000 * kGiB, true},  // a drive past 4 TiB
      {1, -1, -1, false},                       // a drive that cannot be read
      {0, -1, 5000, false},                     //
  };
  for (const Case& k : cases)
    EXPECT_EQ(RoomForCopy(k.size, k.freeBytes, k.total), k.fits)
        << k.size << " " << k.freeBytes << " " << k.total;
}

// --- faults: no file is lost, the target stays as it was

// A small file system of its own, where the machine allows mounting one.
struct SmallDisk {
  std::string dir;
  bool mounted = false;
  SmallDisk(const std::string& at, const char* size) : dir(at) {
    std::filesystem::create_directories(dir);
    std::string opts = std::string("size=") + size;
    mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
  }
};

struct FaultTest : CopyTest {
  SmallDisk disk{r.tmp / "SMALL", "2m"};
  FaultTest() {
    r.m->fs().Mount('D', disk.dir);
    r.tmp.Write("SMALL/A.TXT", "OLD TARGET");
  }
  // Several copy blocks, well within the small disk.
  static constexpr size_t kBig = 700000;
  void ExpectNothingLost() {
    std::string target = r.tmp.Read("SMALL/A.TXT");
    EXPECT_TRUE(target == "OLD TARGET") << target.size() << " bytes";
    EXPECT_EQ(Entries("SMALL"), 1);
    EXPECT_TRUE(r.tmp.Read("SRC/A.TXT") == std::string(kBig, 'S'));
    EXPECT_EQ(Time("C:\\SRC\\A.TXT"), kStamp);
  }
  void BigSource() {
    r.tmp.Write("SRC/A.TXT", std::string(kBig, 'S'));
    r.m->fs().SetFileTime("C:\\SRC\\A.TXT", kStamp);
  }
};

TEST_F(FaultTest, ExactFitOnARealSmallDisk) {
  if (!disk.mounted) GTEST_SKIP() << "no mount here; the room rule's table covers it";
  std::filesystem::remove(r.tmp / "SMALL/A.TXT");
  int64_t freeBytes = 0, total = 0;
  r.m->fs().DiskSpaceOf("D:\\", freeBytes, total);
  ASSERT_GT(freeBytes, 0);
  r.tmp.Write("SRC/FIT.BIN", std::string(static_cast<size_t>(freeBytes) + 1, 'x'));
  EXPECT_EQ(Copy("D:\\", kCopy, "FIT.BIN"), kCopyIoError);  // one byte too many
  EXPECT_EQ(Entries("SMALL"), 0);
  r.tmp.Write("SRC/FIT.BIN", std::string(static_cast<size_t>(freeBytes), 'x'));
  EXPECT_EQ(Copy("D:\\", kCopy, "FIT.BIN"), kCopyOk);  // exactly the free space
  EXPECT_EQ(std::filesystem::file_size(r.tmp / "SMALL/FIT.BIN"), static_cast<size_t>(freeBytes));
}

TEST_F(FaultTest, DiskFillsUpDuringTheCopy) {
  BigSource();
  std::string filler = disk.dir + "/FILLER";
  // On a real small disk something else takes the rest of the room once the
  // copy has begun; elsewhere the write fails as a full disk would.
  bool real = disk.mounted;
  int writes = 0;
  plat::IoFaults full([&](plat::IoStep step, const std::string&) {
    if (step != plat::kIoWrite || writes++ != 1) return 0;
    if (!real) return ENOSPC;
    std::ofstream f(filler, std::ios::binary);
    std::string chunk(4096, 'f');
    while (f.write(chunk.data(), chunk.size())) {
    }
    return 0;
  });
  EXPECT_EQ(Copy("D:\\"), kCopyIoError);
  std::filesystem::remove(filler);
  ExpectNothingLost();
}

TEST_F(FaultTest, ReadErrorHalfway) {
  BigSource();
  int reads = 0;
  plat::IoFaults broken([&](plat::IoStep step, const std::string& path) {
    return step == plat::kIoRead && path.find("SRC") != std::string::npos && reads++ == 2 ? EIO : 0;
  });
  EXPECT_EQ(Copy("D:\\"), kCopyIoError);
  ExpectNothingLost();
}

TEST_F(FaultTest, TargetFolderTurnsReadOnly) {
  BigSource();
  bool real = disk.mounted;
  plat::IoFaults readOnly([&](plat::IoStep step, const std::string&) {
    if (step != plat::kIoCommit) return 0;
    if (!real) return EROFS;
    // Nothing is open for writing there now: the remount goes through.
    EXPECT_EQ(mount("tmpfs", disk.dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    return 0;
  });
  EXPECT_EQ(Copy("D:\\"), kCopyIoError);
  EXPECT_EQ(r.tmp.Read("SMALL/A.TXT"), "OLD TARGET");
  EXPECT_EQ(r.tmp.Read("SRC/A.TXT").size(), kBig);
  EXPECT_EQ((Attr("C:\\SRC\\A.TXT") & plat::kAttrReadOnly), 0);
  // The move of the same file keeps its source as well.
  EXPECT_EQ(Copy("D:\\", kMove), kCopyIoError);
  EXPECT_EQ(r.tmp.Read("SRC/A.TXT").size(), kBig);
  if (real) mount("tmpfs", disk.dir.c_str(), "tmpfs", MS_REMOUNT, nullptr);
}

}  // namespace
}  // namespace zelk
