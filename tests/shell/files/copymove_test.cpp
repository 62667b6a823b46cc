#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// The old file's room counts as free, but it stays until the copy is whole:
// when only that room is missing the box says so, and the old file stays.
TEST_F(FaultTest, ReplacingOnANearlyFullDiskKeepsTheOldFileAndSaysWhy) {
  if (!disk.mounted) GTEST_SKIP() << "no mount here";
  const std::string oldFile(600000, 'O');
  r.tmp.Write("SMALL/A.TXT", oldFile);
  int64_t freeBytes = 0, total = 0;
  r.m->fs().DiskSpaceOf("D:\\", freeBytes, total);
  ASSERT_GT(freeBytes, 300000);
  r.tmp.Write("SMALL/FILLER", std::string(static_cast<size_t>(freeBytes - 200000), 'f'));
  r.m->fs().DiskSpaceOf("D:\\", freeBytes, total);
  struct Case {
    size_t size;
    uint8_t error;
  } rows[] = {
      {static_cast<size_t>(freeBytes) + 100000, kCopyNoRoomBeside},  // fits in the old file's room
      {static_cast<size_t>(freeBytes) + oldFile.size() + 100000, kCopyIoError},  // fits nowhere
  };
  for (const Case& row : rows) {
    SCOPED_TRACE(row.size);
    r.tmp.Write("SRC/A.TXT", std::string(row.size, 'S'));
    EXPECT_EQ(Copy("D:\\"), row.error);
    EXPECT_TRUE(r.tmp.Read("SMALL/A.TXT") == oldFile);
    EXPECT_EQ(Entries("SMALL"), 2);
    EXPECT_EQ(r.tmp.Read("SRC/A.TXT").size(), row.size);
  }
  r.tmp.Write("SRC/A.TXT", std::string(rows[0].size, 'S'));
  Picker("C:\\SRC\\");
  Tag("C:\\SRC\\*.*", {"A.TXT"}, plat::kAttrArchive);
  Picker("D:\\");
  ASSERT_TRUE(Run([](Program& pr) { CopyMoveFiles(pr, 'M'); }));
  EXPECT_EQ(Row(3, 1, 70),
            std::string(11, ' ') + "NO ROOM for the COPY BESIDE the OLD FILE! -- OLD FILE KEPT!");
  EXPECT_EQ(r.tmp.Read("SRC/A.TXT").size(), rows[0].size);
  EXPECT_TRUE(r.tmp.Read("SMALL/A.TXT") == oldFile);
}

// A disk that refuses every change is read as it is: its read-only file is
// copied, and a move keeps it there.
TEST_F(FaultTest, ASourceOnAReadOnlyDiskIsCopiedAsItIs) {
  if (!disk.mounted) GTEST_SKIP() << "no mount here";
  r.tmp.Write("SMALL/RO.TXT", "on read-only media");
  ASSERT_EQ(chmod((r.tmp / "SMALL/RO.TXT").c_str(), 0444), 0);
  const auto before = files_rig::Snapshot(r.tmp / "SMALL");
  ASSERT_EQ(mount("tmpfs", disk.dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  EXPECT_EQ(Copy("C:\\DST\\", kCopy, "RO.TXT", "D:\\"), kCopyOk);
  EXPECT_EQ(files_rig::FileState(r.tmp / "DST/RO.TXT"),
            files_rig::StateOf("on read-only media", 0444));
  EXPECT_EQ(files_rig::Snapshot(r.tmp / "SMALL"), before);
  mount("tmpfs", disk.dir.c_str(), "tmpfs", MS_REMOUNT, nullptr);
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

// --- every file before and after: names, modes, owners, links

constexpr unsigned kNobody = 65534;

// One file of a fixture: its bytes and mode, or the link it is.
struct Spec {
  const char* path;
  const char* bytes = "";
  unsigned mode = 0644;
  const char* link = nullptr;
  unsigned uid = 0;
};

struct TreeTest : CopyTest {
  int rows = 0;
  std::string root;  // the row's folder, C:\ROWn
  // A fresh folder with SRC, DST and OUT holding `files`.
  void Make(const std::vector<Spec>& files) {
    root = "ROW" + std::to_string(++rows);
    for (const char* d : {"/SRC", "/DST", "/OUT"})
      std::filesystem::create_directories(r.tmp / (root + d));
    for (const Spec& f : files) {
      std::string at = r.tmp / (root + "/" + f.path);
      if (f.link) {
        ASSERT_EQ(symlink(f.link, at.c_str()), 0);
        continue;
      }
      r.tmp.Write(root + "/" + f.path, f.bytes);
      ASSERT_EQ(chown(at.c_str(), f.uid, f.uid), 0);
      ASSERT_EQ(chmod(at.c_str(), f.mode), 0);
    }
  }
  std::map<std::string, std::string> Want(const std::vector<Spec>& files) {
    std::map<std::string, std::string> all;
    for (const Spec& f : files)
      all[f.path] = f.link ? std::string("link -> ") + f.link
                           : files_rig::StateOf(f.bytes, f.mode, f.uid, f.uid);
    return all;
  }
  std::map<std::string, std::string> Now() { return files_rig::Snapshot(r.tmp / root); }
  std::string Dos(const char* sub) { return "C:\\" + root + "\\" + sub + "\\"; }
};

TEST_F(TreeTest, CopyAndMoveKeepNameModeOwnerAndTouchNoOtherFile) {
  struct Row {
    const char* what;
    std::vector<Spec> before;
    const char* name;  // as the browser shows it in SRC
    int kind;
    uint8_t error;
    std::vector<Spec> after;
  };
  const Row table[] = {
      {"a short name that another file has in the target",
       {{"SRC/longname_one.txt", "one"}, {"DST/longname_two.txt", "two"}},
       "LONGNA~1.TXT",
       kCopy,
       kCopyOk,
       {{"SRC/longname_one.txt", "one"},
        {"DST/longname_two.txt", "two"},
        {"DST/longname_one.txt", "one"}}},
      {"the same, moved",
       {{"SRC/longname_one.txt", "one"}, {"DST/longname_two.txt", "two"}},
       "LONGNA~1.TXT",
       kMove,
       kCopyOk,
       {{"DST/longname_two.txt", "two"}, {"DST/longname_one.txt", "one"}}},
      {"a small name beside its capitals",
       {{"SRC/abc.txt", "lower"}, {"DST/ABC.TXT", "upper"}},
       "ABC.TXT",
       kCopy,
       kCopyOk,
       {{"SRC/abc.txt", "lower"}, {"DST/ABC.TXT", "upper"}, {"DST/abc.txt", "lower"}}},
      {"a private file stays private",
       {{"SRC/KEY.PEM", "secret", 0600}},
       "KEY.PEM",
       kCopy,
       kCopyOk,
       {{"SRC/KEY.PEM", "secret", 0600}, {"DST/KEY.PEM", "secret", 0600}}},
      {"a script stays runnable",
       {{"SRC/RUN.SH", "#!/bin/sh", 0755}},
       "RUN.SH",
       kMove,
       kCopyOk,
       {{"DST/RUN.SH", "#!/bin/sh", 0755}}},
      {"the owner is kept",
       {{"SRC/OWN.TXT", "theirs", 0640, nullptr, kNobody}},
       "OWN.TXT",
       kCopy,
       kCopyOk,
       {{"SRC/OWN.TXT", "theirs", 0640, nullptr, kNobody},
        {"DST/OWN.TXT", "theirs", 0640, nullptr, kNobody}}},
      {"setuid goes with its owner",
       {{"SRC/SU", "prog", 04755}},
       "SU",
       kCopy,
       kCopyOk,
       {{"SRC/SU", "prog", 04755}, {"DST/SU", "prog", 04755}}},
      {"a file of the same host name is replaced, mode and all",
       {{"SRC/A.TXT", "new", 0640}, {"DST/A.TXT", "old", 0666}},
       "A.TXT",
       kCopy,
       kCopyOk,
       {{"SRC/A.TXT", "new", 0640}, {"DST/A.TXT", "new", 0640}}},
      {"a read-only file of that name stays",
       {{"SRC/A.TXT", "new"}, {"DST/A.TXT", "old", 0444}},
       "A.TXT",
       kCopy,
       kCopyIoError,
       {{"SRC/A.TXT", "new"}, {"DST/A.TXT", "old", 0444}}},
      {"a link is copied as what it points at",
       {{"SRC/LINK.TXT", "", 0, "../OUT/real.txt"}, {"OUT/real.txt", "real", 0444}},
       "LINK.TXT",
       kCopy,
       kCopyOk,
       {{"SRC/LINK.TXT", "", 0, "../OUT/real.txt"},
        {"OUT/real.txt", "real", 0444},
        {"DST/LINK.TXT", "real", 0444}}},
      {"moving a link leaves what it points at as it was",
       {{"SRC/LINK.TXT", "", 0, "../OUT/real.txt"}, {"OUT/real.txt", "real", 0444}},
       "LINK.TXT",
       kMove,
       kCopyOk,
       {{"OUT/real.txt", "real", 0444}, {"DST/LINK.TXT", "real", 0444}}},
      {"a link of that name in the target is replaced, not written through",
       {{"SRC/A.TXT", "new"}, {"DST/A.TXT", "", 0, "../OUT/victim.txt"}, {"OUT/victim.txt", "v"}},
       "A.TXT",
       kCopy,
       kCopyOk,
       {{"SRC/A.TXT", "new"}, {"DST/A.TXT", "new"}, {"OUT/victim.txt", "v"}}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    Make(row.before);
    ASSERT_EQ(Now(), Want(row.before));
    EXPECT_EQ(Copy(Dos("DST"), row.kind, row.name, Dos("SRC")), row.error);
    EXPECT_EQ(Now(), Want(row.after));
  }
}

// In a child that runs as nobody: what it may not change it reads as it is.
TEST_F(TreeTest, AnotherUsersFilesAreCopiedAsTheyAre) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  struct Row {
    const char* what;
    std::vector<Spec> before;
    const char* name;
    std::vector<Spec> after;
  } table[] = {
      {"a read-only file of root's",
       {{"SRC/RO.TXT", "root's", 0444}},
       "RO.TXT",
       {{"SRC/RO.TXT", "root's", 0444}, {"DST/RO.TXT", "root's", 0444, nullptr, kNobody}}},
      {"a setuid program of root's loses setuid with its owner",
       {{"SRC/SU", "prog", 04755}},
       "SU",
       {{"SRC/SU", "prog", 04755}, {"DST/SU", "prog", 0755, nullptr, kNobody}}},
  };
  chmod(r.tmp.path().c_str(), 0755);
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    Make(row.before);
    ASSERT_EQ(chown((r.tmp / (root + "/DST")).c_str(), kNobody, kNobody), 0);
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
      uint8_t error = 99;
      CopyOrMoveFile(p(), row.name, Dos("SRC"), Dos("DST"), error, 1, kCopy);
      _exit(error);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCopyOk) << status;
    EXPECT_EQ(Now(), Want(row.after));
  }
}

// A copy or move killed at each of its steps, with and without files that
// have no name: the source as it was, the target old or new and whole, and
// nothing else once the next copy into that folder has run. (A few seconds:
// a process and a copy flushed to the disk for each step.)
TEST_F(TreeTest, AKillAtAnyStepLeavesNoStrayFile) {
  const std::string big(300 * 1024, 'N');  // two blocks and a bit
  for (bool unnamed : {true, false})
    for (bool replacing : {false, true})
      for (int kind : {kCopy, kMove})
        for (int step = 1; !(kind == kMove && !unnamed); ++step) {
          SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") +
                       (replacing ? ", replacing" : "") + (kind == kMove ? ", move" : ", copy") +
                       ", killed at step " + std::to_string(step));
          std::vector<Spec> before = {{"SRC/BIG.BIN", big.c_str(), 0640}, {"SRC/NEXT.TXT", "n"}};
          if (replacing) before.push_back({"DST/BIG.BIN", "old"});
          Make(before);
          pid_t pid = fork();
          if (pid == 0) {
            int calls = 0;
            plat::IoFaults kill([&](plat::IoStep s, const std::string&) {
              if (++calls == step) raise(SIGKILL);
              return s == plat::kIoUnnamed && !unnamed ? EOPNOTSUPP : 0;
            });
            uint8_t error = 99;
            CopyOrMoveFile(p(), "BIG.BIN", Dos("SRC"), Dos("DST"), error, 1, kind);
            _exit(error);
          }
          int status = 0;
          ASSERT_EQ(waitpid(pid, &status, 0), pid);
          const bool killed = WIFSIGNALED(status);
          if (!killed) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCopyOk);
          }

          const std::string fresh = files_rig::StateOf(big, 0640),
                            old = files_rig::StateOf("old", 0644);
          auto now = Now();
          if (killed || kind == kCopy) {
            EXPECT_EQ(now["SRC/BIG.BIN"], fresh);
          }
          const std::string target =
              now.count("DST/BIG.BIN") ? now["DST/BIG.BIN"] : std::string("missing");
          EXPECT_TRUE(target == fresh || (replacing ? target == old : target == "missing"))
              << target;
          int temps = 0;
          for (auto& [path, state] : now) temps += path.rfind("DST/.BIG.BIN.kcopy-", 0) == 0;
          // Without a name until whole: only replacing needs one, for a moment.
          if (unnamed && !replacing) {
            EXPECT_EQ(temps, 0);
          }

          // The next copy into the folder sweeps what the killed one left.
          EXPECT_EQ(Copy(Dos("DST"), kCopy, "NEXT.TXT", Dos("SRC")), kCopyOk);
          std::vector<Spec> after = {{"SRC/NEXT.TXT", "n"}, {"DST/NEXT.TXT", "n"}};
          if (killed || kind == kCopy) after.push_back({"SRC/BIG.BIN", big.c_str(), 0640});
          std::map<std::string, std::string> want = Want(after);
          if (target != "missing") want["DST/BIG.BIN"] = target;
          EXPECT_EQ(Now(), want);
          // The folders stay: a folder made anew may get the same inode, and
          // a run sweeps each folder once.
          for (const char* big : {"/SRC/BIG.BIN", "/DST/BIG.BIN"})
            std::filesystem::remove(r.tmp / (root + big));
          if (!killed) break;
        }
}

}  // namespace
}  // namespace zelk
