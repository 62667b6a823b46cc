// SCAN.EXE /av /cv /rv run for real: the store beside the program, the same
// file set as a scan, one line per finding on screen and in the report, and
// stores that cannot be trusted left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/base/progdir.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a run that wrote no report fails the
// checks that look for a line in it.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a copy of SCAN.EXE as a separate process. PD holds the program, its store and the report;
// TREE is drive D:, and E: is the whole temporary folder. Keeping PD outside TREE keeps the
// program and its data out of the file set that D: covers.
class ValidationScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(SCAN_EXE_PATH, X_OK) != 0) GTEST_SKIP() << "SCAN.EXE is not built";
    chmod(dir_.path().c_str(), 0755);
    pd_ = dir_ / "PD";
    tree_ = dir_ / "TREE";
    fs::create_directories(pd_);
    fs::copy_file(SCAN_EXE_PATH, pd_ + "/SCAN.EXE");
    Put(tree_ + "/A.EXE", "program a");
    Put(tree_ + "/B.COM", "program b");
    Put(tree_ + "/NOTES.TXT", "not a program");
    Put(tree_ + "/SUB/C.EXE", "program c");
    progrun::Own(dir_.path());
  }
  // input: the keys typed while it runs.
  progrun::Result Scan(std::vector<std::string> args, const std::string& input = "") {
    // E: maps to the temporary folder, so this DOS path is the RPT_1.TXT in pd_ that is read back
    // below. report_ holds the report of the latest run only.
    args.push_back("/report");
    args.push_back("E:\\PD\\RPT_1.TXT");
    progrun::Result r =
        progrun::Run(pd_ + "/SCAN.EXE", args, {"KESTRANE_DRIVES=D=" + tree_ + ";E=" + dir_.path()},
                     tree_, input);
    report_ = Slurp(pd_ + "/RPT_1.TXT");
    return r;
  }
  plat::TempDir dir_;
  std::string pd_, tree_, report_;
};

TEST_F(ValidationScanTest, AddCheckRemoveOnFoldersAndDrives) {
  // The steps share one store and one tree, so their order matters. The folder run adds A.EXE and
  // B.COM; SUB\C.EXE gets its row only from the later /av on the drive. B.COM is deleted in step
  // three but its row stays, so /rv on the folder still removes 2 rows. The last check then finds
  // C.EXE matching and A.EXE new, with no word of B.COM.
  struct Step {
    const char* name;
    std::function<void()> before;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;  // on screen and in the report
    // Looked for in the screen text only, not in the report.
    std::vector<std::string> absent;
  } steps[] = {
      {"add a folder",
       [] {},
       {"D:\\*.*", "/av", "/nomem"},
       0,
       {"Validation data added: 2, refreshed: 0, already up to date: 0"},
       {"NOTES.TXT"}},
      {"check it",
       [] {},
       {"D:\\*.*", "/nomem", "/cv"},
       0,
       {"Files checked: 2, matching: 2, changed: 0, new: 0", "Files missing: 0"},
       {"CHANGED"}},
      {"changed and missing",
       [&] {
         // The new text is longer than "program a", so the size differs as well as the check
         // value.
         Put(tree_ + "/A.EXE", "program a, infected");
         fs::remove(tree_ + "/B.COM");
       },
       {"D:\\*.*", "/cv", "/nomem"},
       1,
       {"D:\\A.EXE  CHANGED: size, date/time, check value",
        "D:\\B.COM  MISSING: validation data but no file", "Files missing: 1"},
       {}},
      {"the drive: the sub-folder is new",
       [] {},
       {"D:", "/nomem", "/cv"},
       1,
       {"D:\\SUB\\C.EXE  NEW: no validation data", "D:\\B.COM  MISSING"},
       {}},
      {"add the drive",
       [] {},
       {"D:", "/nomem", "/av"},
       0,
       {"D:\\A.EXE  refreshed", "Validation data added: 1, refreshed: 1, already up to date: 0"},
       {}},
      {"a file that cannot be read",
       [&] { chmod((tree_ + "/SUB/C.EXE").c_str(), 0); },
       {"D:", "/nomem", "/cv"},
       1,
       {"D:\\SUB\\C.EXE  cannot be read: Permission denied", "Files not readable: 1",
        "Files checked: 1, matching: 1"},
       {}},
      {"one file",
       [&] { chmod((tree_ + "/SUB/C.EXE").c_str(), 0644); },
       {"D:\\SUB\\C.EXE", "/cv", "/nomem"},
       0,
       {"Files checked: 1, matching: 1"},
       {}},
      {"remove the folder's rows",
       [] {},
       {"D:\\*.*", "/rv", "/nomem"},
       0,
       {"Validation data removed: 2, files without data: 0"},
       {}},
      {"only the sub-folder is left",
       [] {},
       {"D:", "/nomem", "/cv"},
       1,
       {"D:\\A.EXE  NEW", "Files checked: 2, matching: 1, changed: 0, new: 1"},
       {"B.COM"}},
  };
  for (Step& st : steps) {
    SCOPED_TRACE(st.name);
    st.before();
    progrun::Result r = Scan(st.args);
    EXPECT_EQ(r.code, st.code) << r.out;
    for (const std::string& l : st.lines) {
      EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;
      EXPECT_NE(report_.find(l), std::string::npos) << l << "\n" << report_;
    }
    for (const std::string& l : st.absent) EXPECT_EQ(r.out.find(l), std::string::npos) << r.out;
  }
  // Validation never touches the user's files.
  EXPECT_EQ(Slurp(tree_ + "/A.EXE"), "program a, infected");
}

// ESC ends a validation run as it ends a scan: interrupted, exit 2, and the
// rows of files it never reached are not called missing.
TEST_F(ValidationScanTest, EscEndsTheRunWithoutCallingUnreachedFilesMissing) {
  // Stores rows for all three programs, so the interrupted check below has rows it could wrongly
  // call missing.
  ASSERT_EQ(Scan({"D:", "/av", "/nomem"}).code, 0);
  const progrun::Result r = Scan({"D:", "/cv", "/nomem"}, "\x1b");
  EXPECT_EQ(r.code, 2) << r.out;
  // r is const and report_ is not, so the two addresses differ in type; the cast makes them agree,
  // as the braced list needs.
  for (const std::string* text : {&r.out, static_cast<const std::string*>(&report_)}) {
    EXPECT_NE(text->find("Scan interrupted."), std::string::npos) << *text;
    EXPECT_NE(text->find("Files missing: 0"), std::string::npos) << *text;
    // The search is case-sensitive: "MISSING" marks a finding line, while the summary's "Files
    // missing: 0" does not match it.
    EXPECT_EQ(text->find("MISSING"), std::string::npos) << *text;
  }
  // With /nobreak the same key is just a key: the run ends and all match.
  const progrun::Result whole = Scan({"D:", "/cv", "/nomem", "/nobreak"}, "\x1b");
  EXPECT_EQ(whole.code, 0) << whole.out;
  EXPECT_NE(whole.out.find("Files checked: 3, matching: 3"), std::string::npos) << whole.out;
}

// A validated file that became a link, a FIFO or a folder, or had its mode,
// owner or group changed, is CHANGED with what changed, by a drive, a
// folder or its own name; never matching.
TEST_F(ValidationScanTest, TypeModeAndOwnerChangesAreChanged) {
  const std::string a = tree_ + "/A.EXE";
  // Builds a change that removes A.EXE and then calls make, since symlink, mkfifo and mkdir all
  // fail on a name that exists. The returned function keeps its own copy of make, because the
  // parameter is gone by the time the loop calls it. A failed ASSERT_EQ inside leaves only that
  // function, not the whole test.
  auto replace = [&](const std::function<int()>& make) {
    return [this, a, make] {
      fs::remove(a);
      ASSERT_EQ(make(), 0);
    };
  };
  // Each case makes one change after /av and gives the exact line /cv must print. For setuid the
  // contents stay the same and only the mode goes from 0644 to 4755, so comparing check values
  // alone would miss it.
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"a link to /etc/passwd, on the drive",
       replace([&] { return symlink("/etc/passwd", a.c_str()); }),
       {"D:"},
       "D:\\A.EXE  CHANGED: now a symbolic link"},
      {"a link, by its name",
       replace([&] { return symlink("/etc/passwd", a.c_str()); }),
       {"D:\\A.EXE"},
       "D:\\A.EXE  CHANGED: now a symbolic link"},
      {"a FIFO, in the folder",
       replace([&] { return mkfifo(a.c_str(), 0644); }),
       {"D:\\*.*"},
       "D:\\A.EXE  CHANGED: now a FIFO"},
      {"a FIFO, by its name",
       replace([&] { return mkfifo(a.c_str(), 0644); }),
       {"D:\\A.EXE"},
       "D:\\A.EXE  CHANGED: now a FIFO"},
      {"a folder",
       replace([&] { return mkdir(a.c_str(), 0755); }),
       {"D:"},
       "D:\\A.EXE  CHANGED: now a folder"},
      {"setuid", [&] { chmod(a.c_str(), 04755); }, {"D:"}, "D:\\A.EXE  CHANGED: mode 0644 -> 4755"},
      {"setuid, by its name",
       [&] { chmod(a.c_str(), 04755); },
       {"D:\\A.EXE"},
       "D:\\A.EXE  CHANGED: mode 0644 -> 4755"},
      {"another group",
       [&] { ASSERT_EQ(chown(a.c_str(), -1, 0), 0); },
       {"D:"},
       "D:\\A.EXE  CHANGED: group 65534 -> 0"},
      {"its folder a link to a copy",
       [&] {
         // C.EXE can still be reached under its old path with the same bytes; only the folder on
         // the way has become a link, and that alone must be reported.
         fs::rename(tree_ + "/SUB", tree_ + "/COPY");
         fs::create_directory_symlink(tree_ + "/COPY", tree_ + "/SUB");
       },
       {"D:"},
       "D:\\SUB\\C.EXE  CHANGED: a folder on its path is now a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (getuid() != 0 && std::string(c.name) == "another group") continue;  // needs root
    // Starts each case from a fresh tree. remove_all deletes links without following them, so the
    // /etc/passwd a former case linked to is not touched.
    fs::remove_all(tree_);
    Put(tree_ + "/A.EXE", "program a");
    Put(tree_ + "/SUB/C.EXE", "program c");
    chmod(a.c_str(), 0644);
    // Comes before /av, because the owner and group the files have then are what the later check
    // compares with.
    progrun::Own(dir_.path());
    // Without the old store, the /av below records just the two files of this tree.
    fs::remove(pd_ + "/VALIDATN.DB");
    ASSERT_EQ(Scan({"D:", "/av", "/nomem"}).code, 0);
    c.change();
    std::vector<std::string> args = c.args;
    args.push_back("/cv");
    args.push_back("/nomem");
    progrun::Result r = Scan(args);
    EXPECT_EQ(r.code, 1) << r.out;
    // The line end is part of the match, so nothing may follow the expected text. The screen ends
    // lines with LF, the report with CR LF.
    EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
    EXPECT_NE(report_.find(c.line + "\r\n"), std::string::npos) << report_;
    // Two files were validated and one was changed, so "matching: 2" would mean the change was
    // overlooked.
    EXPECT_EQ(r.out.find("matching: 2"), std::string::npos) << r.out;
  }
}

TEST_F(ValidationScanTest, AStoreThatCannotBeTrustedEndsTheRunAndIsKept) {
  // Must run before any /av, while there is no store. The check has to fail with code 2 and must
  // not create an empty store on the way.
  progrun::Result none = Scan({"D:\\*.*", "/nomem", "/cv"});
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.out.find("No validation data has been added yet."), std::string::npos);
  EXPECT_FALSE(fs::exists(pd_ + "/VALIDATN.DB"));
  EXPECT_EQ(Scan({"D:\\*.*", "/nomem", "/rv"}).code, 0);  // nothing to remove is done

  ASSERT_EQ(Scan({"D:", "/nomem", "/av"}).code, 0);
  const std::string good = Slurp(pd_ + "/VALIDATN.DB");
  // The garbage has no SQLite header at all; the half file keeps its valid beginning and lacks the
  // rest, so the damage is of two different kinds.
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"garbage", std::string(3000, '#'), "  not a database"},
      {"cut short", good.substr(0, good.size() / 2), "It was left as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* op : {"/av", "/cv", "/rv"}) {
      // Written again for each option, so all three meet the same damaged bytes, and the
      // comparison at the end shows whether that one run altered them.
      Put(pd_ + "/VALIDATN.DB", c.bytes);
      progrun::Own(pd_);
      progrun::Result r = Scan({"D:", "/nomem", op});
      EXPECT_EQ(r.code, 2) << op << r.out;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      EXPECT_NE(report_.find(c.says), std::string::npos) << report_;
      EXPECT_EQ(Slurp(pd_ + "/VALIDATN.DB"), c.bytes);
    }
  }
}

}  // namespace

namespace {

// An installed program folder holds links to the programs: the data belongs
// beside the links, where the user may write, not beside the installed files.
TEST_F(ValidationScanTest, DataStaysBesideTheLinkTheProgramWasStartedBy) {
  // LINKS holds nothing but the link, so where VALIDATN.DB appears tells which of the two folders
  // the program took as its own.
  const std::string links = dir_ / "LINKS";
  fs::create_directories(links);
  fs::create_symlink(pd_ + "/SCAN.EXE", links + "/SCAN.EXE");
  progrun::Own(dir_.path());
  // Started by its host path, and by its DOS path as ZELK20 starts it.
  for (const std::string& argv0 : {links + "/SCAN.EXE", std::string("E:\\LINKS\\SCAN.EXE")}) {
    SCOPED_TRACE(argv0);
    // Otherwise the store left by the first start would let the second pass without writing one.
    fs::remove(links + "/VALIDATN.DB");
    progrun::Result r =
        progrun::Run(links + "/SCAN.EXE", {"D:\\*.*", "/av"},
                     {"KESTRANE_DRIVES=D=" + tree_ + ";E=" + dir_.path()}, tree_, "", argv0);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::exists(links + "/VALIDATN.DB")) << r.out;
    EXPECT_FALSE(fs::exists(pd_ + "/VALIDATN.DB"));
  }
}

TEST(ProgramFolder, FolderOfTheStartPathElseOfTheProgramFile) {
  plat::TempDir tmp;
  // The expected folder is compared as text, so links in the temporary path are resolved first.
  const std::string real = fs::canonical(tmp.path()).string();
  // The start path decides only if it names a folder that exists. A bare "SCAN.EXE" has no folder
  // and GONE was never made, so both fall back to the folder of exe. "/SCAN.EXE" must give "/",
  // not an empty string.
  struct Case {
    std::string argv0, exe, folder;
  } cases[] = {
      {real + "/SCAN.EXE", "/usr/libexec/kestrane/SCAN.EXE", real},
      {"SCAN.EXE", "/usr/libexec/kestrane/SCAN.EXE", "/usr/libexec/kestrane"},
      {real + "/GONE/SCAN.EXE", "/opt/k/SCAN.EXE", "/opt/k"},
      {"/SCAN.EXE", "/opt/k/SCAN.EXE", "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scanbase::ProgramFolderOf(c.argv0, c.exe), c.folder) << c.argv0;
}

}  // namespace
