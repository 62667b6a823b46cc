// SCAN.EXE run for real on a small tree of clean and infected files, with the
// project's own database: exit codes, findings, the report, deletion, the
// walk's limits, interruption and database failures.
#include <clamav.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dosfs.h"
#include "platform/test/test_backend.h"
#include "scanners/base/text.h"
#include "scanners/db/eicar.h"
#include "scanners/engine/database.h"
#include "scanners/kit/output.h"
#include "scanners/kit/tail.h"
#include "scanners/kit/texts.h"
#include "scanners/kit/walk.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
const std::string kOwnDb = std::string(SCANDATA_DIR) + "/VIRDB";
using progrun::kNobody;
// A clean DOS program: ends at once.
const std::string kCleanProgram = std::string("\xB4\x4C\xCD\x21", 4) + "clean program";

using progrun::Result;

// Runs SCAN.EXE with the tail `args` in `cwd`, the environment `env` only,
// `input` on stdin. As root it runs as nobody, so permissions bite.
// `watch`, when given, sees the output so far after every read, with SCAN's
// pid and its stdin, which then stays open until SCAN ends.
Result RunScan(const std::vector<std::string>& args, std::vector<std::string> env,
               const std::string& cwd, const std::string& input = "",
               const progrun::Watch& watch = nullptr) {
  return progrun::Run(SCAN_EXE_PATH, args, std::move(env), cwd, input, "C:\\KEST\\SCAN.EXE", watch);
}

void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Clam(const char* name) {
  return Slurp(std::string("/usr/share/clamav-testfiles/") + name);
}

// Hands the tree to the user SCAN runs as.
void Own(const std::string& root) {
  if (getuid() != 0) return;
  if (chown(root.c_str(), kNobody, kNobody) != 0) return;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (lchown(e.path().c_str(), kNobody, kNobody) != 0) return;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(SCAN_EXE_PATH, X_OK) != 0) GTEST_SKIP() << "SCAN.EXE is not built";
    if (Clam("clam.exe").empty()) GTEST_SKIP() << "clamav-testfiles is not installed";
    chmod(dir_.path().c_str(), 0755);
    tree_ = dir_ / "TREE";
    const std::string eicar = kestrane::EicarString();
    Put(tree_ + "/EICAR.COM", eicar);
    Put(tree_ + "/CLEAN.COM", kCleanProgram);
    Put(tree_ + "/NOTES.TXT", "nothing to see\n");
    Put(tree_ + "/MEMO.TXT", "notes, then " + eicar + " and more\n");  // only with /a
    Put(tree_ + "/CLAMUPX.EXE", Clam("clam-upx.exe"));                 // packed
    Put(tree_ + "/TOOL", "#!/bin/sh\n# " + eicar + "\n");              // by its first bytes
    Put(tree_ + "/RUNME", "x " + eicar + "\n", 0755);                  // by its execute bit
    Put(tree_ + "/SUB/CLAM.EXE", Clam("clam.exe"));                    // only in a tree
    Put(tree_ + "/SUB/DATA.DAT", eicar);                               // only with /e DAT
    Put(dir_ / "OUTSIDE/EICAR.COM", eicar);
    fs::create_directory_symlink(dir_ / "OUTSIDE", tree_ + "/LINKDIR");
    fs::create_directory_symlink(tree_, tree_ + "/SUB/LOOP");
    mkfifo((tree_ + "/PIPE.EXE").c_str(), 0644);
    fs::create_symlink(dir_ / "OUTSIDE/EICAR.COM", tree_ + "/EICLINK.COM");
    Own(dir_.path());
  }

  std::vector<std::string> Env(const std::string& db = "") const {
    return {"KESTRANE_DRIVES=D=" + tree_ + ";E=" + dir_.path(),
            "KESTRANE_DB=" + (db.empty() ? kOwnDb : db)};
  }
  Result Scan(const std::vector<std::string>& args, const std::string& input = "") const {
    return RunScan(args, Env(), tree_, input);
  }

  plat::TempDir dir_;
  std::string tree_;
};

bool Found(const Result& r, const std::string& dosPath, const std::string& virus) {
  return r.out.find(dosPath + "  found " + virus) != std::string::npos;
}

TEST_F(ScanTest, EachTailFindsWhatItShould) {
  const std::string kEicar = "Kestrane.Test.Eicar", kClam = "Kestrane.Test.ClamExe";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::pair<std::string, std::string>> found;
    std::vector<std::string> notFound;
    unsigned long scanned;
  } cases[] = {
      // program files of one folder: by extension, execute bit and first bytes
      {{"D:\\*.*", "/nomem", "/nopause"},
       1,
       {{"D:\\EICAR.COM", kEicar},
        {"D:\\CLAMUPX.EXE", kClam},
        {"D:\\TOOL", kEicar},
        {"D:\\RUNME", kEicar}},
       {"MEMO.TXT", "SUB\\", "OUTSIDE", "LINKDIR"},
       5},
      // every file, the relative form of the folder
      {{"*.*", "/a", "/nomem", "/nopause"}, 1, {{"D:\\MEMO.TXT", kEicar}}, {"SUB\\"}, 7},
      // no unpacking: the packed copy goes unseen, plain ones are still found
      {{"D:\\*.*", "/nlz", "/nomem", "/nopause"},
       1,
       {{"D:\\EICAR.COM", kEicar}},
       {"CLAMUPX.EXE"},
       5},
      // one named file, clean; named files are scanned whatever their name
      {{"D:\\NOTES.TXT", "/nomem", "/nopause"}, 0, {}, {"  found "}, 1},
      {{"D:\\SUB\\DATA.DAT", "/nomem", "/nopause"}, 1, {{"D:\\SUB\\DATA.DAT", kEicar}}, {}, 1},
      // a named link to a file is followed
      {{"D:\\EICLINK.COM", "/nomem", "/nopause"}, 1, {{"D:\\EICLINK.COM", kEicar}}, {}, 1},
      // the whole mapped drive: into SUB, never through the links, past the FIFO
      {{"D:", "/nomem", "/nopause"},
       1,
       {{"D:\\SUB\\CLAM.EXE", kClam}, {"D:\\EICAR.COM", kEicar}},
       {"OUTSIDE", "LINKDIR", "LOOP", "PIPE", "DATA.DAT"},
       6},
      // /e adds extensions, in any of the forms OverlayExt takes
      {{"D:", "/nomem", "/nopause", "/e", ".OVL", "dat,.BIN"},
       1,
       {{"D:\\SUB\\DATA.DAT", kEicar}},
       {},
       7},
      // a name after the extensions ends their list and is the target
      {{"/nomem", "/nopause", "/e", "DAT", "SUB\\DATA.DAT"},
       1,
       {{"D:\\SUB\\DATA.DAT", kEicar}},
       {"No target"},
       1},
      // a drive mapped to the parent: the folder outside the first drive is found there
      {{"E:", "/nomem", "/nopause"}, 1, {{"E:\\OUTSIDE\\EICAR.COM", kEicar}}, {}, 7},
  };
  for (const Case& c : cases) {
    std::string tail = scankit::JoinWords(c.args);
    SCOPED_TRACE(tail);
    Result r = Scan(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    for (const auto& [path, virus] : c.found) EXPECT_TRUE(Found(r, path, virus)) << r.out;
    for (const std::string& s : c.notFound) EXPECT_EQ(r.out.find(s), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Files scanned       : " + std::to_string(c.scanned) + "\n"),
              std::string::npos)
        << r.out;
  }
}

// Without /a, a file is a program by the extension it is shown with, in a
// drive walk, a folder walk and by its own name alike: a long host name by
// its "~n" alias.
TEST_F(ScanTest, ProgramFilesByTheNameTheyAreShownWith) {
  const std::string names = dir_ / "NAMES";
  const std::string eicar = "text " + kestrane::EicarString() + "\n";  // no program by content
  const struct {
    const char* host;
    const char* shown;  // empty: not a program, never scanned
  } files[] = {
      {"notes.executable", "F:\\NOTES~1.EXE"},
      {"Setup.Com", "F:\\SETUP.COM"},
      {".hidden.exe", "F:\\HIDDEN~1.EXE"},
      {"readme.exe.txt", ""},
      {"data.ex", ""},
      {"overlay.ovl", "F:\\OVERLAY.OVL"},
  };
  for (const auto& f : files) Put(names + "/" + f.host, eicar);
  Own(dir_.path());
  for (const char* target : {"F:", "F:\\*.*"}) {
    SCOPED_TRACE(target);
    Result r = RunScan({target, "/nomem", "/nopause"},
                       {"KESTRANE_DRIVES=F=" + names, "KESTRANE_DB=" + kOwnDb}, names);
    EXPECT_EQ(r.code, 1) << r.out;
    unsigned long programs = 0;
    for (const auto& f : files) {
      if (!*f.shown) continue;
      ++programs;
      EXPECT_TRUE(Found(r, f.shown, "Kestrane.Test.Eicar")) << f.host << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("Files scanned       : " + std::to_string(programs) + "\n"),
              std::string::npos)
        << r.out;
  }
}

// File systems mounted inside a drive are walked as the drive holds them;
// the kernel's own and a folder met again on its way down are named, on
// the screen and in the report, never passed in silence.
TEST_F(ScanTest, MountPointsInsideADriveAreWalkedOrNamed) {
  const std::string root = dir_ / "MOUNTS";
  Put(root + "/CLEAN.COM", kCleanProgram);
  for (const char* sub : {"TMP", "PROC", "SUB/BACK"}) fs::create_directories(root + "/" + sub);
  struct Mounted {
    std::string at;
    bool ok;
    ~Mounted() {
      if (ok) umount2(at.c_str(), MNT_DETACH);
    }
  };
  // Inner mounts first, so the loop's bind mount of the whole folder holds them too.
  Mounted tmp{root + "/TMP", mount("tmpfs", (root + "/TMP").c_str(), "tmpfs", 0, "size=1m") == 0};
  if (!tmp.ok) GTEST_SKIP() << "this machine does not let the tests mount a file system";
  Put(root + "/TMP/EICAR.COM", kestrane::EicarString());
  Mounted proc{root + "/PROC", mount("proc", (root + "/PROC").c_str(), "proc", 0, nullptr) == 0};
  Mounted back{root + "/SUB/BACK",
               mount(root.c_str(), (root + "/SUB/BACK").c_str(), nullptr, MS_BIND, nullptr) == 0};
  Own(root);
  chmod((root + "/TMP").c_str(), 0755);
  Result r = RunScan({"M:", "/nomem", "/nopause", "/report", "M:\\RPT.TXT"},
                     {"KESTRANE_DRIVES=M=" + root, "KESTRANE_DB=" + kOwnDb}, root);
  const std::string report = Slurp(root + "/RPT.TXT");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(Found(r, "M:\\TMP\\EICAR.COM", "Kestrane.Test.Eicar")) << r.out;
  std::vector<std::string> named;
  if (proc.ok) named.push_back("M:\\PROC  not entered: the system's proc file system");
  if (back.ok) named.push_back("M:\\SUB\\BACK  not entered: the same folder as one above it");
  for (const std::string& line : named) {
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(report.find(line), std::string::npos) << report;
  }
  EXPECT_NE(r.out.find("Files scanned       : 2\n"), std::string::npos) << r.out;
}

// /nlz leaves the inside of Windows programs alone: compressed ones are not
// unpacked and the cabinets InstallShield builds into its programs are not
// opened; archive files, and the zip, MSI or NSIS data a program carries,
// still are.
TEST_F(ScanTest, NlzOpensArchivesButNotTheInsideOfWindowsPrograms) {
  const std::string root = dir_ / "NLZ";
  const struct {
    const char* file;  // of clamav-testfiles
    const char* shown;
    bool withNlz;  // found under /nlz too
  } files[] = {
      {"clam.zip", "N:\\CLAM.ZIP", true},
      {"clam.cab", "N:\\CLAM.CAB", true},
      {"clam.7z", "N:\\CLAM.7Z", true},
      {"clam_ISmsi_ext.exe", "N:\\ISMSI.EXE", true},
      {"clam-nsis.exe", "N:\\NSIS.EXE", true},
      {"clam-upx.exe", "N:\\UPX.EXE", false},
      {"clam_IScab_ext.exe", "N:\\ISCABEXT.EXE", false},
      {"clam_IScab_int.exe", "N:\\ISCABINT.EXE", false},
  };
  for (const auto& f : files) {
    const std::string bytes = Clam(f.file);
    if (bytes.empty()) GTEST_SKIP() << f.file << " is not installed";
    Put(root + "/" + std::string(f.shown + 3), bytes);
  }
  Own(dir_.path());
  for (bool nlz : {false, true}) {
    SCOPED_TRACE(nlz ? "/nlz" : "without /nlz");
    std::vector<std::string> args = {"N:\\*.*", "/a", "/nomem", "/nopause"};
    if (nlz) args.push_back("/nlz");
    Result r = RunScan(args, {"KESTRANE_DRIVES=N=" + root, "KESTRANE_DB=" + kOwnDb}, root);
    EXPECT_EQ(r.code, 1) << r.out;
    for (const auto& f : files)
      EXPECT_EQ(Found(r, f.shown, "Kestrane.Test.ClamExe"), !nlz || f.withNlz) << f.file << "\n"
                                                                               << r.out;
  }
}

TEST_F(ScanTest, FrenchTextsAndSwitchErrors) {
  Result fr = Scan({"D:\\EICAR.COM", "/fr", "/nomem", "/nopause"});
  EXPECT_EQ(fr.code, 1);
  EXPECT_NE(fr.out.find("D:\\EICAR.COM  infecté par Kestrane.Test.Eicar"), std::string::npos);
  EXPECT_NE(fr.out.find("Un ou plusieurs virus trouvés."), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"D:\\NOTES.TXT", "/nomem", "/nopause", "/zap"}, 0, "Unknown switch /zap ignored"},
      {{"D:\\NOTES.TXT", "D:\\EICAR.COM", "/nomem"}, 2, "Only one target allowed: D:\\EICAR.COM"},
      {{"D:\\NOTES.TXT", "/report"}, 2, "Switch /report needs a value"},
      {{"D:\\NOTES.TXT", "/e", "/a"}, 2, "Switch /e needs a value"},
      {{"D:\\NOPE.COM", "/nomem"}, 2, "Target not found: D:\\NOPE.COM"},
      {{"D:\\PIPE.EXE", "/nomem"}, 2, "Target is not a file: D:\\PIPE.EXE is a FIFO"},
      {{"D:\\PIPE.EXE", "/nomem", "/fr"},
       2,
       "La cible n'est pas un fichier : D:\\PIPE.EXE est un tube"},
      {{"Q:", "/nomem"}, 2, "Target not found: Q:"},
      {{"/nomem"}, 2, "No target given"},
      {{"D:\\NOTES.TXT", "/nomem", "/ext", "D:\\NODB.HDB"}, 2, "Extra database not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(scankit::JoinWords(c.args));
    Result r = Scan(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST_F(ScanTest, ReportRecordsTheRunInCrLfLines) {
  Result r = Scan({"D:\\*.*", "/a", "/nomem", "/nopause", "/report", "E:\\RPT_1.TXT"});
  EXPECT_EQ(r.code, 1);
  std::string report = Slurp(dir_ / "RPT_1.TXT");
  ASSERT_FALSE(report.empty()) << r.out;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(report.substr(start, end - start));
  EXPECT_EQ(start, report.size()) << "every line ends with CR LF";
  for (const std::string& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos);
  auto has = [&](const std::string& s) {
    for (const std::string& l : lines)
      if (l.rfind(s, 0) == 0) return true;
    return false;
  };
  EXPECT_EQ(lines.at(0), "SCAN.EXE report");
  EXPECT_TRUE(has("Date                : 2"));
  EXPECT_TRUE(has("Engine              : libclamav "));
  plat::DosFs fs;
  EXPECT_TRUE(has("Database            : " + fs.HostToDos(kOwnDb) + " (3 signatures)"));
  EXPECT_TRUE(has("Target              : D:\\*.*"));
  EXPECT_TRUE(has("Switches            : /a /nomem /nopause /report E:\\RPT_1.TXT"));
  EXPECT_TRUE(has("D:\\MEMO.TXT  found Kestrane.Test.Eicar"));
  EXPECT_TRUE(has("D:\\CLAMUPX.EXE  found Kestrane.Test.ClamExe"));
  EXPECT_TRUE(has("Files scanned       : 7"));
  EXPECT_TRUE(has("Infected files      : 5"));
  EXPECT_TRUE(has("One or more viruses found."));
  for (char ch : report) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << "ASCII only";
}

TEST_F(ScanTest, DeleteRemovesOnlyInfectedFilesAndOwnsUpToFailures) {
  // A folder SCAN may not write to: its infected file stays and is said to stay.
  Put(tree_ + "/LOCKED/EICAR.COM", kestrane::EicarString());
  Own(dir_.path());
  chmod((tree_ + "/LOCKED").c_str(), 0555);
  Result r = Scan({"D:", "/d", "/a", "/nomem", "/nopause", "/report", "E:\\RPT_2.TXT"});
  chmod((tree_ + "/LOCKED").c_str(), 0755);
  EXPECT_EQ(r.code, 1) << r.out;
  for (const char* gone :
       {"EICAR.COM", "MEMO.TXT", "CLAMUPX.EXE", "TOOL", "RUNME", "SUB/CLAM.EXE", "SUB/DATA.DAT"}) {
    EXPECT_FALSE(fs::exists(tree_ + "/" + gone)) << gone;
    std::string dos = std::string("D:\\") + gone;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    EXPECT_NE(r.out.find(dos + "  deleted"), std::string::npos) << dos;
  }
  for (const char* kept : {"CLEAN.COM", "NOTES.TXT", "LOCKED/EICAR.COM"})
    EXPECT_TRUE(fs::exists(tree_ + "/" + kept)) << kept;
  EXPECT_TRUE(fs::exists(dir_ / "OUTSIDE/EICAR.COM"));
  EXPECT_NE(r.out.find("D:\\LOCKED\\EICAR.COM  could NOT be deleted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Infected files      : 8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Files deleted       : 7"), std::string::npos) << r.out;
  EXPECT_NE(Slurp(dir_ / "RPT_2.TXT").find("D:\\LOCKED\\EICAR.COM  could NOT be deleted"),
            std::string::npos);
}

// A file deep enough that its name fills the line: on screen the name gives
// way so each line about it ends whole; the report keeps name and tail whole.
TEST_F(ScanTest, LinesAboutALongNamedFileEndWhole) {
  std::string deep;
  for (int i = 1; i <= 8; ++i) deep += "FOLDER0" + std::to_string(i) + "/";
  deep += "DEEP.COM";
  Put(tree_ + "/" + deep, kestrane::EicarString());
  Own(dir_.path());
  Result r = Scan({"D:", "/d", "/nomem", "/nopause", "/report", "E:\\RPT_L.TXT"});
  EXPECT_EQ(r.code, 1) << r.out;
  std::string dos = "D:\\" + deep;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  const std::string report = Slurp(dir_ / "RPT_L.TXT");
  for (const std::string tail : {"  found Kestrane.Test.Eicar", "  deleted"}) {
    SCOPED_TRACE(tail);
    EXPECT_NE(report.find(dos + tail + "\r\n"), std::string::npos) << report;
    const std::string end = "\\DEEP.COM" + tail + "\n";
    const std::size_t at = r.out.find(end);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::size_t start = r.out.rfind('\n', at) + 1;
    EXPECT_EQ(r.out.substr(start, 6), "D:\\...") << r.out;
    EXPECT_EQ(at + end.size() - 1 - start, scankit::kLineWidth) << r.out;
  }
}

TEST_F(ScanTest, UnreadableFilesAndFoldersAreCountedAndPassed) {
  Put(tree_ + "/SHUT/EICAR.COM", kestrane::EicarString());
  Put(tree_ + "/SECRET.EXE", kestrane::EicarString(), 0);
  Own(dir_.path());
  chmod((tree_ + "/SHUT").c_str(), 0);
  Result r = Scan({"D:", "/nomem", "/nopause"});
  chmod((tree_ + "/SHUT").c_str(), 0755);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("D:\\SHUT  folder cannot be read: Permission denied"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("D:\\SECRET.EXE  NOT checked: cannot be read: Permission denied"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Not checked         : 2"), std::string::npos) << r.out;
  EXPECT_TRUE(Found(r, "D:\\SUB\\CLAM.EXE", "Kestrane.Test.ClamExe")) << "the walk went on";
}

// The header names the database folder as the user finds it: by its DOS
// path on a drive, by its host path only when no drive holds it.
TEST_F(ScanTest, HeaderNamesTheDatabaseByItsDosPath) {
  fs::copy(kOwnDb, dir_ / "DB", fs::copy_options::recursive);
  Own(dir_.path());
  const struct {
    std::string drives, shown;
  } cases[] = {
      {"D=" + tree_ + ";E=" + dir_.path(), "E:\\DB"},
      // C: replaced: the folder is on no drive
      {"C=" + tree_ + ";D=" + tree_, dir_ / "DB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drives);
    Result r = RunScan({"D:\\EICAR.COM", "/nomem", "/nopause"},
                       {"KESTRANE_DRIVES=" + c.drives, "KESTRANE_DB=" + (dir_ / "DB")}, tree_);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Database: " + c.shown + " (3 signatures)"), std::string::npos) << r.out;
  }
}

TEST_F(ScanTest, ExtraDatabaseAddsToTheNormalOne) {
  // A user's extra file with a hash signature for the clean program.
  const std::string& clean = kCleanProgram;
  unsigned char digest[16];
  unsigned int len = sizeof digest;
  ASSERT_EQ(cl_init(CL_INIT_DEFAULT), CL_SUCCESS);
  ASSERT_NE(cl_hash_data("md5", clean.data(), clean.size(), digest, &len), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += scankit::Format("%02x", digest[i]);
  Put(dir_ / "EXTRA.HDB", hex + ":" + std::to_string(clean.size()) + ":Test.Extra\n");
  Own(dir_.path());
  Result r = Scan({"D:\\*.*", "/nomem", "/nopause", "/ext", "E:\\EXTRA.HDB"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(Found(r, "D:\\CLEAN.COM", "Test.Extra")) << r.out;
  EXPECT_TRUE(Found(r, "D:\\EICAR.COM", "Kestrane.Test.Eicar")) << r.out;
  EXPECT_EQ(Scan({"D:\\CLEAN.COM", "/nomem", "/nopause"}).code, 0);
}

TEST_F(ScanTest, MissingOrBrokenDatabaseEndsWithTwo) {
  Put(dir_ / "BROKEN/bad.ndb", "this is not a signature\n");
  Put(dir_ / "EMPTY/readme", "no databases here\n");
  Own(dir_.path());
  struct Case {
    std::string db;
    const char* says;
  } cases[] = {
      {dir_ / "BROKEN/bad.ndb", "The virus database cannot be loaded: "},
      {dir_ / "BROKEN", "The virus database cannot be loaded: "},
      {dir_ / "NOWHERE.HDB", "The virus database cannot be loaded: "},
      {dir_ / "EMPTY", "The virus database cannot be loaded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    Result r = RunScan({"D:\\EICAR.COM", "/nomem", "/report", "E:\\RPT_3.TXT"}, Env(c.db), tree_);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(Slurp(dir_ / "RPT_3.TXT").find(c.says), std::string::npos);
  }
}

TEST_F(ScanTest, PauseEscAndCtrlCEndTheRunCleanly) {
  // A key goes on after a finding; the end of input goes on too.
  Result goOn = Scan({"D:\\*.*", "/nomem"}, "x");
  EXPECT_EQ(goOn.code, 1) << goOn.out;
  EXPECT_NE(goOn.out.find("Virus found - any key to go on, ESC to stop"), std::string::npos);
  EXPECT_NE(goOn.out.find("Infected files      : 4"), std::string::npos) << goOn.out;

  // ESC at the first pause: interrupted, the report still written, exit 2.
  Result esc = Scan({"D:\\*.*", "/nomem", "/report", "E:\\RPT_4.TXT"}, "\x1b");
  EXPECT_EQ(esc.code, 2) << esc.out;
  EXPECT_NE(esc.out.find("Scan interrupted."), std::string::npos) << esc.out;
  std::string report = Slurp(dir_ / "RPT_4.TXT");
  EXPECT_NE(report.find("Scan interrupted."), std::string::npos);
  EXPECT_NE(report.find("Infected files      : "), std::string::npos);

  // /nobreak: ESC is just a key.
  Result noBreak = Scan({"D:\\*.*", "/nomem", "/nobreak"}, "\x1b\x1b\x1b\x1b");
  EXPECT_EQ(noBreak.code, 1) << noBreak.out;
  EXPECT_NE(noBreak.out.find("Virus found - any key to go on"), std::string::npos);
  EXPECT_EQ(noBreak.out.find("ESC to stop"), std::string::npos);

  // Ctrl-C while SCAN waits at a finding.
  bool sent = false;
  Result ctrlC =
      RunScan({"D:\\*.*", "/nomem"}, Env(), tree_, "", [&](const std::string& out, pid_t pid, int) {
        if (!sent && out.find("ESC to stop") != std::string::npos) sent = kill(pid, SIGINT) == 0;
      });
  EXPECT_EQ(ctrlC.code, 2) << ctrlC.out;
  EXPECT_NE(ctrlC.out.find("Scan interrupted."), std::string::npos) << ctrlC.out;
}

TEST_F(ScanTest, ManyScansTheDriveAgainUntilEsc) {
  const std::string prompt = "Insert next disk in D: and press any key, ESC to end";
  int asked = 0;
  Result r = RunScan({"D:", "/MANY", "/nomem", "/nopause"}, Env(), tree_, "",
                     [&](const std::string& out, pid_t, int in) {
                       std::size_t n = 0;
                       for (std::size_t at = 0; (at = out.find(prompt, at)) != std::string::npos;
                            at += prompt.size())
                         ++n;
                       for (; asked < static_cast<int>(n); ++asked)
                         if (write(in, asked == 0 ? "x" : "\x1b", 1) != 1) return;
                     });
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(asked, 2) << r.out;
  EXPECT_NE(r.out.find("Files scanned       : 12\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Infected files      : 10\n"), std::string::npos) << r.out;
  // Only a drive asks for the next disk.
  Result folder = Scan({"D:\\*.*", "/MANY", "/nomem", "/nopause"});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.out.find("Insert next disk"), std::string::npos) << folder.out;
}

TEST_F(ScanTest, ProgramsInMemoryAreScannedFirstUnlessNomem) {
  Result r = Scan({"D:\\NOTES.TXT", "/nopause"});
  EXPECT_EQ(r.code, 0) << r.out;
  std::size_t mem = r.out.find("Scanning the programs in memory...");
  ASSERT_NE(mem, std::string::npos) << r.out;
  std::size_t line = r.out.find("Programs in memory  : ");
  ASSERT_NE(line, std::string::npos) << r.out;
  EXPECT_GE(std::stoul(r.out.substr(line + 22)), 1u) << "SCAN itself at least";
  EXPECT_EQ(Scan({"D:\\NOTES.TXT", "/nomem"}).out.find("memory"), std::string::npos);
}

// A program's file is scanned by its own path, which stays valid when the
// process listed for it ends; a file deleted since it started, by its link.
TEST(RunningPrograms, ListedByTheirOwnPathWhileItNamesThem) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kst-running-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "sleeper";
  std::filesystem::copy_file("/bin/sleep", copy);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(copy.c_str(), "sleeper", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  auto listedAs = [&](const std::string& shown) {
    std::string scan;
    scankit::ListRunningPrograms([&](const std::string& path, const std::string& exe) {
      if (exe == shown) scan = path;
    });
    return scan;
  };
  // The child is running the copy once its link names it.
  for (int i = 0; i < 200 && std::filesystem::read_symlink(link).string() != copy.string(); ++i)
    usleep(10000);
  EXPECT_EQ(listedAs(copy.string()), copy.string());
  std::filesystem::remove(copy);
  std::string deletedScan = listedAs(copy.string() + " (deleted)");
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(deletedScan, link);
}

TEST(ScanTail, SwitchesAndValues) {
  using scankit::ParseTail;
  auto r = ParseTail({"C:\\DOS\\*.*", "/MANY", "/FR", "/NLZ", "/NOMEM", "/A", "/D", "/nopause",
                      "/nobreak", "/e", ".OVL", "BIN,.dat", "/report", "C:\\K\\rpt_1.txt", "/ext",
                      "X.HDB", "[JERU-B]", "/what"});
  EXPECT_EQ(r.target, "C:\\DOS\\*.*");
  EXPECT_TRUE(r.many && r.french && r.noUnpack && r.noMemory && r.all && r.remove && r.noPause &&
              r.noBreak);
  EXPECT_EQ(r.extensions, (std::vector<std::string>{"OVL", "BIN", "DAT"}));
  EXPECT_EQ(r.report, "C:\\K\\rpt_1.txt");
  EXPECT_EQ(r.extDatabases, std::vector<std::string>{"X.HDB"});
  EXPECT_EQ(r.virusCode, "JERU-B");
  EXPECT_EQ(r.unknown, std::vector<std::string>{"/what"});
  EXPECT_EQ(r.error, scankit::ScanRequest::kNoError);

  auto none = ParseTail({"C:"});
  EXPECT_FALSE(none.many || none.french || none.noUnpack || none.noMemory || none.all ||
               none.remove || none.noPause || none.noBreak);
  EXPECT_TRUE(none.report.empty());

  EXPECT_EQ(ParseTail({"C:", "/report", "/a"}).error, scankit::ScanRequest::kNeedsValue);
  EXPECT_EQ(ParseTail({"C:", "/e", "C:\\X"}).error, scankit::ScanRequest::kNeedsValue);
  EXPECT_EQ(ParseTail({"C:", "/ext"}).error, scankit::ScanRequest::kNeedsValue);
  auto two = ParseTail({"C:", "D:"});
  EXPECT_EQ(two.error, scankit::ScanRequest::kSecondTarget);
  EXPECT_EQ(two.errorWord, "D:");
  EXPECT_EQ(ParseTail({"C:", "/cv"}).validation, 'c');

  // What ends the list of extensions after /e: the word is then the target.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> extensions;
    std::string target;
  } ends[] = {
      {{"/e", "OVL", "NAME.EXE"}, {"OVL"}, "NAME.EXE"},
      {{"/e", ".ovl;.bin", "bin", "C:\\X"}, {"OVL", "BIN", "BIN"}, "C:\\X"},
      {{"/e", "$$$,~1", "*.*"}, {"$$$", "~1"}, "*.*"},
      {{"/e", ".OVL", "SUB\\FILE"}, {"OVL"}, "SUB\\FILE"},
      {{"/e", "OVL", ".PROFILE"}, {"OVL"}, ".PROFILE"},  // longer than an extension
      {{"/e", "OVL", "OVL.BIN"}, {"OVL"}, "OVL.BIN"},
      {{"/e", "OVL", "..OVL"}, {"OVL"}, "..OVL"},
      {{"/e", "OVL", "A B"}, {"OVL"}, "A B"},
  };
  for (const auto& c : ends) {
    SCOPED_TRACE(scankit::JoinWords(c.words));
    auto r = ParseTail(c.words);
    EXPECT_EQ(r.extensions, c.extensions);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.error, scankit::ScanRequest::kNoError);
  }
}

TEST(ScanOutput, LinesAndPathsFitEightyColumns) {
  std::string deep = "C:\\" + std::string(90, 'A') + "\\FILE.EXE";
  std::string fit = scankit::FitPath(deep, 40);
  EXPECT_EQ(scankit::Columns(fit), 40u);
  EXPECT_EQ(fit.substr(0, 6), "C:\\...");
  EXPECT_EQ(fit.substr(fit.size() - 9), "\\FILE.EXE");
  EXPECT_EQ(scankit::FitPath("C:\\SHORT.EXE", 40), "C:\\SHORT.EXE");
  EXPECT_EQ(scankit::Columns(scankit::FitLine(std::string(100, 'x') + "é")), 79u);
  EXPECT_EQ(scankit::FitLine("infecté", 6), "infect");
  EXPECT_EQ(scankit::FitLine("infecté", 7), "infecté");
}

TEST(ScanOutput, AFileLineShortensTheNameOnScreenOnly) {
  const struct {
    std::string name, tail, screen;
  } cases[] = {
      {"C:\\SHORT.EXE", "  deleted", "C:\\SHORT.EXE  deleted"},
      {"C:\\" + std::string(20, 'A') + "\\FILE.EXE", "  " + std::string(60, 't'),
       "C:\\...AAAAA\\FILE.EXE  " + std::string(60, 't')},  // the name keeps 20 columns
      {"C:\\" + std::string(90, 'A') + "\\FILE.EXE", "  found X",
       "C:\\..." + std::string(79 - 9 - 6 - 9, 'A') + "\\FILE.EXE  found X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    const scankit::FileLine line{c.name, c.tail};
    EXPECT_EQ(line.OnScreen(), c.screen);
    EXPECT_EQ(line.InReport(), c.name + c.tail);
  }
}

// The check every text table passes at compile time: both languages take
// the same printf fields.
TEST(ScanTexts, BothLanguagesTakeTheSameFields) {
  const struct {
    const char* en;
    const char* fr;
    bool same;
  } cases[] = {
      {"Files: %lu", "Fichiers : %lu", true},
      {"100%% done, %s", "fini à 100%%, %s", true},
      {"%-*lu and %s", "%-*lu et %s", true},
      {"no fields", "aucun champ", true},
      {"%s  found %s", "%s  infecté", false},  // one field fewer
      {"Files: %lu", "Fichiers : %s", false},  // another type
      {"%s (%lu)", "%lu (%s)", false},         // another order
      {"%.1f s", "%f s", false},               // another precision
      {"done", "fini %", false},               // a stray field start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.en) + " / " + c.fr);
    EXPECT_EQ(scanbase::SameFields(c.en, c.fr), c.same);
    EXPECT_EQ(scanbase::SameFields(c.fr, c.en), c.same);
  }
}

TEST(ScanOutput, ControlCharactersBecomeVisible) {
  const struct {
    std::string raw, shown;
  } cases[] = {
      {"plain D:\\FILE.EXE", "plain D:\\FILE.EXE"},
      {"\x1b]0;PWNED\x07\x1b[31mEvil", "^[]0;PWNED^G^[[31mEvil"},
      {std::string("a\0b", 3), "a^@b"},
      {"tab\there\nline\rback\x7f", "tab^Ihere^Jline^Mback^?"},
      {"infecté ü €", "infecté ü €"},  // letters stay
      {"csi\xc2\x9b"
       "2J nel\xc2\x85",
       "csi\\x9B2J nel\\x85"},  // C1 controls
      {"raw\x9b"
       "2J \xff \xc3",
       "raw\\x9B2J \\xFF \\xC3"},  // not UTF-8
      {"over\xc0\xaflong \xed\xa0\x80", "over\\xC0\\xAFlong \\xED\\xA0\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(scankit::Visible(c.raw), c.shown);
    EXPECT_EQ(scankit::Visible(c.shown), c.shown) << "twice is once";
    EXPECT_EQ(scankit::Columns(c.raw), scankit::Columns(c.shown));
  }
  // Widths count what is shown: a name full of escapes still fits.
  std::string path = "C:\\" + std::string(40, '\x1b') + "\\FILE.EXE";
  std::string fit = scankit::FitPath(path, 30);
  EXPECT_EQ(scankit::Columns(fit), 30u);
  EXPECT_EQ(fit.find('\x1b'), std::string::npos);
  EXPECT_EQ(scankit::FitLine(std::string(100, '\x07')),
            scankit::Visible(std::string(39, '\x07')) + "^");
}

}  // namespace

namespace {

TEST(ScanDatabases, SearchOrder) {
  plat::TempDir d;
  d.Write("SYS/main.cvd", "x");
  d.Write("OWN/KESTRANE.HDB", "x");
  d.Write("NONE/readme.txt", "x");
  using V = std::vector<std::string>;
  struct Case {
    V ext;
    std::string env, system, own;
    V chosen;
  } cases[] = {
      // KESTRANE_DB wins over the folders, as given (a wrong name is reported by the load)
      {{"/x/E.HDB"},
       d / "A.HDB:" + d / "B",
       d / "SYS",
       d / "OWN",
       {"/x/E.HDB", d / "A.HDB", d / "B"}},
      {{}, d / "MISSING.HDB", d / "SYS", d / "OWN", {d / "MISSING.HDB"}},
      // the system folder only when freshclam has filled it
      {{}, "", d / "SYS", d / "OWN", {d / "SYS"}},
      {{"/x/E.HDB"}, "", d / "NONE", d / "OWN", {"/x/E.HDB", d / "OWN"}},
      {{}, "", d / "GONE", d / "OWN", {d / "OWN"}},
      {{}, "", d / "NONE", d / "NONE", {}},
      {{"/x/E.HDB"}, "", d / "NONE", d / "NONE", {"/x/E.HDB"}},
  };
  for (const Case& c : cases) {
    engine::DatabasePlaces p{c.ext, c.env, c.system, c.own};
    EXPECT_EQ(engine::ChooseDatabases(p), c.chosen) << c.env << " " << c.system;
  }
}

}  // namespace
