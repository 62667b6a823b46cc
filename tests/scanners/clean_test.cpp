// CLEAN.EXE run for real with the project's own database: which findings
// go into the quarantine for which code, what stays, failures that keep the
// file, and the way back with /restore.
#include "scanners/clean/clean.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/db/eicar.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened reads as an empty string, with no error; SetUp relies on that to
// notice that clam.exe is not there.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Missing parent folders are made first. The stream is a temporary, closed at the end of its
// statement, so the bytes are written before chmod runs. Setting the mode afterwards keeps the
// umask out of it and lets a 0444 file be filled at all.
void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

bool Has(const progrun::Result& r, const std::string& text) {
  return r.out.find(text) != std::string::npos;
}

TEST(CleanCode, MatchesNameLastPartOrTheVirusListCode) {
  const std::vector<std::pair<std::string, std::string>> list = {
      {"Kestrane.Test.ClamExe", "CLAMTEST"},
      {"Kestrane.Test.Eicar", "EICAR"},
      {"Kestrane.Test.Glued", "GLU1"},
      {"Kestrane.Test.Long", "Very Long Code 7"}};
  // The long code shows the order of shortening: "Very Long Code 7" is cut to its first 12
  // characters, "Very Long Co", and then loses its blanks, which gives VERYLONGCO. Dropping the
  // blanks first would give VERYLONGCODE, and that must not match. Neither does a mere beginning
  // such as VERYLONG or EIC.
  struct Case {
    const char* code;
    const char* finding;
    bool matches;
  } cases[] = {
      {"", "Kestrane.Test.Eicar", true},  // no code: every finding counts
      {"EICAR", "Kestrane.Test.Eicar", true},
      {"eicar", "Kestrane.Test.Eicar", true},
      {"kestrane.test.eicar", "Kestrane.Test.Eicar", true},
      {"CLAMTEST", "Kestrane.Test.ClamExe", true},  // through VIRLIST.TXT
      {"GLU1", "Kestrane.Test.Glued", true},        // "Name[CODE]", no blank between
      {"VERYLONGCO", "Kestrane.Test.Long", true},   // as the shell offers it: 12, no blanks
      {"Very Long Code 7", "Kestrane.Test.Long", true},
      {"VERYLONG", "Kestrane.Test.Long", false},
      {"VERYLONGCODE", "Kestrane.Test.Long", false},
      {"CLAMEXE", "Kestrane.Test.ClamExe", true},
      {"AGENT", "Win.Trojan.Agent-1234", true},  // version tail dropped
      {"EICAR", "Kestrane.Test.ClamExe", false},
      {"CLAMTEST", "Kestrane.Test.Eicar", false},
      {"TEST", "Kestrane.Test.Eicar", false},  // only the last part counts
      {"EIC", "Kestrane.Test.Eicar", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clean::CodeMatches(c.code, c.finding, list), c.matches)
        << c.code << " / " << c.finding;

  plat::TempDir d;
  // Line ends are mixed on purpose: CR LF, a bare LF after the tab line and a bare CR after the
  // nameless one. The reader has to cope with each of them without losing the entry that follows.
  d.Write("VIRLIST.TXT",
          "VIRUS LIST of the installed database - name, clean code, description\r\n\r\n"
          "Kestrane.Test.Eicar       [EICAR]      EICAR test file\r\n"
          "Broken line without a code\r\n"
          "Kestrane.Test.ClamExe     [CLAMTEST]   ClamAV test program\r\n"
          "Kestrane.Test.Glued[GLU1] the code straight after the name\r\n"
          "Kestrane.Test.Tab\t[TABBED]\n"
          "   [NONAME] a code without a name\r"
          "Kestrane.Test.Empty [] no code\r\n"
          "Kestrane.Test.Long [Very Long Code 7]\r\n");
  // Entries come back in file order with the case kept. The heading, the blank line, the line
  // without brackets, the code without a name and the empty brackets give no entry, and none of
  // them ends the reading early.
  const std::vector<std::pair<std::string, std::string>> read = {
      {"Kestrane.Test.Eicar", "EICAR"},
      {"Kestrane.Test.ClamExe", "CLAMTEST"},
      {"Kestrane.Test.Glued", "GLU1"},
      {"Kestrane.Test.Tab", "TABBED"},
      {"Kestrane.Test.Long", "Very Long Code 7"}};
  plat::DosFs dos;
  EXPECT_EQ(clean::ReadVirusList(dos, d / "VIRLIST.TXT"), read);
  // as installed: a link in a program folder whose name is no DOS name
  const std::string folder = d / ".local share kestrane";
  fs::create_directories(folder);
  ASSERT_EQ(symlink((d / "VIRLIST.TXT").c_str(), (folder + "/VIRLIST.TXT").c_str()), 0);
  EXPECT_EQ(clean::ReadVirusList(dos, folder + "/VIRLIST.TXT"), read);
  // A missing list is an empty one, not a failure.
  EXPECT_TRUE(clean::ReadVirusList(dos, folder + "/NOLIST.TXT").empty());
  // a folder on none of the drives
  plat::DosFs elsewhere;
  // With only D: mounted, on the subfolder, the list one level above it has no DOS path. The
  // ASSERT below proves that first; if the path did map, the last check would say nothing about
  // files outside the drives.
  elsewhere.UnmountAll();
  elsewhere.Mount('D', folder);
  ASSERT_TRUE(elsewhere.HostToDos(d / "VIRLIST.TXT").empty());
  EXPECT_EQ(clean::ReadVirusList(elsewhere, d / "VIRLIST.TXT"), read);
}

// Each test works in one temporary folder: PD holds a copy of the program and its virus list, TREE
// holds the files to be cleaned. The quarantine is PD/QUARANTN, beside the program, so running the
// copy keeps it inside the temporary folder. SetUp fills PD once for a test; a test calls Fresh
// before its first run, and again wherever it needs the starting state back.
class CleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(CLEAN_EXE_PATH, X_OK) != 0) GTEST_SKIP() << "CLEAN.EXE is not built";
    clam_ = Slurp("/usr/share/clamav-testfiles/clam.exe");
    if (clam_.empty()) GTEST_SKIP() << "clamav-testfiles is not installed";
    // The program may run as another user than the test, and that user has to be able to enter
    // this folder.
    chmod(dir_.path().c_str(), 0755);
    pd_ = dir_ / "PD";
    tree_ = dir_ / "TREE";
    fs::create_directories(pd_);
    fs::copy_file(CLEAN_EXE_PATH, pd_ + "/CLEAN.EXE");
    fs::copy_file(std::string(SCANDATA_DIR) + "/VIRLIST.TXT", pd_ + "/VIRLIST.TXT");
    eicar_ = kestrane::EicarString();
  }
  // A fresh tree and an empty quarantine.
  void Fresh() {
    fs::remove_all(tree_);
    // Entry numbers start again with an empty quarantine, which is why every case can expect
    // Q0000001 for its first file.
    fs::remove_all(pd_ + "/QUARANTN");
    Put(tree_ + "/EICAR.COM", eicar_, 0444);  // read-only: moved all the same
    Put(tree_ + "/CLAM.EXE", clam_);
    Put(tree_ + "/CLEAN.COM", "\xB4\x4C\xCD\x21 a clean program");
    Put(tree_ + "/SUB/EICAR.COM", eicar_);  // the same name again
    Put(tree_ + "/RO/EICAR.COM", eicar_);
    // Only the modification time is set, the access time is left as it is. It has to come after
    // Put, since writing the file would set a new time; the restore test looks for this same
    // value.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1400000000, 0}};
    utimensat(AT_FDCWD, (tree_ + "/EICAR.COM").c_str(), times, 0);
    progrun::Own(dir_.path());
    // Closed last, because files could no longer be put into it. Removing a file needs write
    // permission on its folder, not on the file: RO/EICAR.COM can be read but not moved away,
    // while the read-only EICAR.COM in the open top folder can.
    chmod((tree_ + "/RO").c_str(), 0555);
  }
  // D: is the tree itself, so D:\SUB\EICAR.COM is tree_/SUB/EICAR.COM. The input stands for the
  // keyboard, at pauses as well as in the /restore list.
  progrun::Result Clean(const std::vector<std::string>& args, const std::string& input = "") {
    return progrun::Run(
        pd_ + "/CLEAN.EXE", args,
        {"KESTRANE_DRIVES=D=" + tree_, "KESTRANE_DB=" + std::string(SCANDATA_DIR) + "/VIRDB"},
        tree_, input);
  }
  // An entry is a pair of files, .DAT and .REC, so the count is twice the number of entries. The
  // names are sorted because a directory is read in no fixed order, and a quarantine folder not
  // yet made counts as empty.
  std::vector<std::string> Quarantined() {
    std::vector<std::string> names;
    if (fs::exists(pd_ + "/QUARANTN"))
      for (auto& e : fs::directory_iterator(pd_ + "/QUARANTN"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  plat::TempDir dir_;
  std::string pd_, tree_, clam_, eicar_;
};

TEST_F(CleanTest, TheCodeDecidesWhatMovesIntoTheQuarantine) {
  struct Case {
    std::vector<std::string> args;
    std::string input;  // keys for the pauses
    // The exit code is 0 when nothing is found, 1 when there are findings, even if the code given
    // matches none of them and nothing moves, and 2 when a matching file could not be moved.
    int code;
    std::vector<std::string> moved, kept;
    std::vector<std::string> says;
  } cases[] = {
      {{"D:\\*.*", "/nopause", "[EICAR]", "/NOMEM", "/a"},
       "",
       1,
       {"EICAR.COM"},
       {"CLAM.EXE", "CLEAN.COM"},
       {"D:\\EICAR.COM  moved into the quarantine as Q0000001",
        "D:\\CLAM.EXE  not cleaned: not [EICAR]", "Quarantined         : 1",
        "Other viruses       : 1 (not touched)"}},
      {{"D:\\*.*", "/nopause", "[JERU]", "/NOMEM", "/a"},
       "",
       1,
       {},
       {"EICAR.COM", "CLAM.EXE"},
       {"D:\\EICAR.COM  not cleaned: not [JERU]", "Quarantined         : 0"}},
      // no code: every finding counts
      {{"D:\\*.*", "/nopause", "/NOMEM", "/a"},
       "",
       1,
       {"EICAR.COM", "CLAM.EXE"},
       {"CLEAN.COM"},
       {"Quarantined         : 2"}},
      // the user's ExtraCleanParams hold the code (and replace /nopause): the
      // virus list's code, any case, in French; each finding waits for a key
      {{"D:\\*.*", "[clamtest]", "/fr", "/NOMEM", "/a"},
       "  ",
       1,
       {"CLAM.EXE"},
       {"EICAR.COM"},
       {"D:\\CLAM.EXE  mis en quarantaine sous Q0000001",
        "D:\\EICAR.COM  non nettoyé : pas [clamtest]"}},
      // a whole drive: two files of the same name get two entries
      {{"D:", "/nopause", "[EICAR]", "/NOMEM", "/a"},
       "",
       2,  // the one in the read-only folder stays
       {"EICAR.COM", "SUB/EICAR.COM"},
       {"RO/EICAR.COM", "CLAM.EXE"},
       {"D:\\RO\\EICAR.COM  NOT quarantined (remove original: Permission denied)",
        "Quarantined         : 2", "NOT quarantined     : 1 (left where they are)"}},
      {{"D:\\CLEAN.COM", "/nopause", "[EICAR]", "/NOMEM", "/a"}, "", 0, {}, {"CLEAN.COM"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    Fresh();
    // Read before the run, to prove afterwards that a failed move left the original's bytes alone.
    const std::string ro = Slurp(tree_ + "/RO/EICAR.COM");
    progrun::Result r = Clean(c.args, c.input);
    EXPECT_EQ(r.code, c.code) << r.out;
    for (const std::string& s : c.says) EXPECT_TRUE(Has(r, s)) << s << "\n" << r.out;
    for (const std::string& f : c.moved) EXPECT_FALSE(fs::exists(tree_ + "/" + f)) << f;
    for (const std::string& f : c.kept) EXPECT_TRUE(fs::exists(tree_ + "/" + f)) << f;
    // Two files for each moved one and no more. In the whole-drive case three files match but two
    // move, so 4 is expected: the failed move must not leave half an entry behind.
    EXPECT_EQ(Quarantined().size(), 2 * c.moved.size());
    EXPECT_EQ(Slurp(tree_ + "/RO/EICAR.COM"), ro);
  }
}

// A deep folder: the screen line keeps the entry's name (what /restore asks
// for) and shortens the path; the report keeps both whole.
TEST_F(CleanTest, ALongPathGivesWayToTheQuarantineEntry) {
  Fresh();
  // Long enough to overflow the screen: the DOS path with \EICAR.COM is 66 characters and the
  // message after it 39, together 105 against a limit of 80.
  const std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF";
  Put(tree_ + "/" + deep + "/EICAR.COM", eicar_);
  Put(tree_ + "/" + deep + "/CLAM.EXE", clam_);
  // Fresh did this before the two deep files existed, so it is needed once more.
  progrun::Own(dir_.path());
  std::string dos = "D:\\" + deep;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  progrun::Result r =
      Clean({dos + "\\*.*", "/nopause", "[EICAR]", "/NOMEM", "/a", "/report", "D:\\R.TXT"});
  EXPECT_EQ(r.code, 1) << r.out;
  std::istringstream lines(r.out);
  bool moved = false, other = false;
  for (std::string l; std::getline(lines, l);) {
    EXPECT_LE(l.size(), 80u) << l;
    moved = moved || l.ends_with("EICAR.COM  moved into the quarantine as Q0000001");
    other = other || l.ends_with("CLAM.EXE  not cleaned: not [EICAR]");
  }
  EXPECT_TRUE(moved && other) << r.out;
  const std::string report = Slurp(tree_ + "/R.TXT");
  // The report is not bound to the screen width: the full path, the entry's name and the CR LF
  // stand in one piece.
  EXPECT_NE(report.find(dos + "\\EICAR.COM  moved into the quarantine as Q0000001\r\n"),
            std::string::npos)
      << report;
}

TEST_F(CleanTest, RestorePutsBackWithDateAndModeAndNeverOverwrites) {
  Fresh();
  // With the folder open all three EICAR files can move, hence exit code 1 instead of 2 and 3 x 2
  // = 6 quarantine files.
  chmod((tree_ + "/RO").c_str(), 0755);
  ASSERT_EQ(Clean({"D:", "/nopause", "[EICAR]", "/NOMEM", "/a"}).code, 1);
  ASSERT_EQ(Quarantined().size(), 6u);
  Put(tree_ + "/SUB/EICAR.COM", "a new file since");
  progrun::Own(tree_);

  // Everything back but the one whose place is taken.
  progrun::Result all = Clean({"/restore", "all"});
  // One refused entry makes the exit code 2, but the others are still restored.
  EXPECT_EQ(all.code, 2) << all.out;
  EXPECT_TRUE(Has(all, "Restored D:\\EICAR.COM")) << all.out;
  EXPECT_TRUE(Has(all, "D:\\SUB\\EICAR.COM exists; not overwritten")) << all.out;
  EXPECT_EQ(Slurp(tree_ + "/EICAR.COM"), eicar_);
  EXPECT_EQ(Slurp(tree_ + "/RO/EICAR.COM"), eicar_);
  EXPECT_EQ(Slurp(tree_ + "/SUB/EICAR.COM"), "a new file since");
  struct stat st {};
  ASSERT_EQ(stat((tree_ + "/EICAR.COM").c_str(), &st), 0);
  // Mode and time are those Fresh gave the file, not those of the moment it was restored.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
  // The refused entry keeps both its files, so it can be restored later.
  EXPECT_EQ(Quarantined().size(), 2u);

  // Chosen from the list once the place is free again.
  ASSERT_EQ(unlink((tree_ + "/SUB/EICAR.COM").c_str()), 0);
  // A wrong number is reported and the list goes on asking: 7 is refused, 1 restores the file, and
  // the exit code is still 0.
  progrun::Result one = Clean({"/restore"}, "7\n1\n\n");
  EXPECT_EQ(one.code, 0) << one.out;
  EXPECT_TRUE(Has(one, "  1  D:\\SUB\\EICAR.COM")) << one.out;
  EXPECT_TRUE(Has(one, "No such entry: 7")) << one.out;
  EXPECT_TRUE(Has(one, "Restored D:\\SUB\\EICAR.COM")) << one.out;
  EXPECT_TRUE(Has(one, "The quarantine is empty.")) << one.out;
  EXPECT_EQ(Slurp(tree_ + "/SUB/EICAR.COM"), eicar_);
  EXPECT_TRUE(Quarantined().empty());
}

// A drive that holds the program directory: the quarantine's own copies are
// found there and left alone, so their entries stay whole.
TEST_F(CleanTest, TheQuarantineIsNeverCleanedIntoItself) {
  Fresh();
  ASSERT_EQ(Clean({"D:\\EICAR.COM", "/nopause", "[EICAR]", "/NOMEM", "/a"}).code, 1);
  ASSERT_EQ(Quarantined(), (std::vector<std::string>{"Q0000001.DAT", "Q0000001.REC"}));
  // Clean cannot be used here, as its only drive is TREE. E: is the folder above, which brings the
  // quarantine itself within reach of the scan.
  progrun::Result r = progrun::Run(
      pd_ + "/CLEAN.EXE", {"E:\\PD\\QUARANTN\\*.*", "/nopause", "[EICAR]", "/NOMEM", "/a"},
      {"KESTRANE_DRIVES=E=" + dir_.path(), "KESTRANE_DB=" + std::string(SCANDATA_DIR) + "/VIRDB"},
      tree_);
  // The stored copy still counts as a finding, though it is not moved.
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(Has(r, "E:\\PD\\QUARANTN\\Q0000001.DAT  already in the quarantine")) << r.out;
  // No Q0000002 has appeared, and the restore below shows that the first entry still works.
  EXPECT_EQ(Quarantined(), (std::vector<std::string>{"Q0000001.DAT", "Q0000001.REC"}));
  progrun::Result back = Clean({"/restore", "all"});
  EXPECT_EQ(back.code, 0) << back.out;
  EXPECT_EQ(Slurp(tree_ + "/EICAR.COM"), eicar_);
}

}  // namespace
