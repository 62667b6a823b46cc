/*
 * Checks how the program's settings, pick list and virus id list get from files into a `Program`
 * and back. Tests write files into a host temp folder mounted as drive C, call the loaders and
 * savers by DOS path, then look at the program's tables and at the bytes left on the host. Some
 * run the whole of `StartupLoad` from a chosen current directory. Others set `startDir` or the
 * `kProgramDir` entry by hand and call one loader, so they must supply what start-up would have
 * set. The program's tables count from 1, while the expected arrays count from 0.
 */
#include "shell/core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The line end follows every line, the last one too, so `{"A", ""}` gives "A\r\n\r\n". Tests that
// need a file without a final line end spell out its bytes instead.
std::string Lines(const std::vector<std::string>& lines, std::string_view eol = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + std::string(eol);
  return out;
}

// The written name's case is the drive layer's business: look it up as DOS would.
std::string ReadHost(const std::string& dir, std::string_view name) {
  // Comparing sizes first keeps the character loop inside both names and rules out a mere prefix
  // match.
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size(); ++i) {
      // `tolower` is undefined for negative values, and a plain `char` above 0x7F may be one,
      // hence the casts.
      same = same && std::tolower(static_cast<unsigned char>(n[i])) ==
                         std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) {
      std::ifstream f(e.path(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(f), {});
    }
  }
  // This marker keeps an absent file apart from an empty one, which reads as "".
  return "<missing>";
}

// Gives each test a machine whose only drive is C, holding the empty folders SCAN and OTHER. The
// order of the fields matters: `m` is built on `backend` and `p` on `m`, and since destruction
// runs backwards, both are gone before the temp folder is.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : m(backend), p(m) {
    m.fs().UnmountAll();
    m.fs().Mount('C', tmp.path());
    m.envFirst = "COMSPEC=C:\\COMMAND.COM";
    fs::create_directories(tmp / "scan");
    fs::create_directories(tmp / "other");
  }
  // A failed assertion leaves only this helper. The calling test is marked failed but carries on
  // from whatever directory it was in.
  void StartIn(std::string_view dosDir) { ASSERT_EQ(m.fs().ChangeDir(dosDir), plat::kDosOk); }
  std::string Page() const { return plat::PageText(m.Page()); }

  plat::TestBackend backend;
  plat::TempDir tmp;
  plat::Machine m;
  Program p;
};

// With no zelk.cfg, both path entries become the current directory and the shell comes from the
// environment. Only scan.exe is there, so just one of the three program flags may be set, and the
// single line of zelk.pck gives a pick list of one.
TEST_F(ConfigTest, NoCfgFromScanDirUsesTheCurrentDirectory) {
  tmp.Write("scan/zelk.pck", "C:\\DATA\r\n");
  tmp.Write("scan/scan.exe", "MZ");
  StartIn("C:\\SCAN");
  StartupLoad(p);

  EXPECT_EQ(p.startDir.view(), "C:\\SCAN\\");
  const char* expected[kDefaultCount] = {"C:\\SCAN\\", "C:\\SCAN\\", "A:",  "C:\\COMMAND.COM",
                                         "NONE",       "NONE",       "OFF", "OFF",
                                         "OFF",        "OFF",        "OFF", "OFF",
                                         "OFF",        "NONE",       "NONE"};
  for (int i = 1; i <= kDefaultCount; ++i) EXPECT_EQ(p.defaults[i].view(), expected[i - 1]) << i;
  EXPECT_EQ(p.pickList.size, 1);
  EXPECT_TRUE(p.scanFound);
  EXPECT_FALSE(p.cleanFound);
  EXPECT_FALSE(p.validateFound);
  EXPECT_EQ(p.cfgFileName.view(), "zelk.cfg");
  EXPECT_EQ(p.pckFileName.view(), "zelk.pck");
  EXPECT_EQ(p.horizontalRule.view(), std::string(73, '\xC4'));
  EXPECT_EQ(p.menuBarRule.view(), std::string(29, '\xCD'));
}

// Elsewhere start-up adds a backslash to the current directory, as C:\SCAN becomes C:\SCAN\. The
// root already ends in one and must stay as it is.
TEST_F(ConfigTest, NoCfgFromRootHasNoDoubledBackslash) {
  StartIn("C:\\");
  StartupLoad(p);
  EXPECT_EQ(p.startDir.view(), "C:\\");
  EXPECT_EQ(p.defaults[kProgramDir].view(), "C:\\");
  EXPECT_EQ(p.defaults[kFilesPath].view(), "C:\\");
}

TEST_F(ConfigTest, ShellCommandFromFirstEnvironmentString) {
  // The shell is what follows the first equals sign, so "A=B=C" gives "B=C", and a string without
  // one is taken whole. The same `Program` is loaded again for each case, so the last one also
  // shows that an empty string does not leave the previous shell in place.
  struct Case {
    const char* env;
    const char* shell;
  } cases[] = {
      {"COMSPEC=C:\\DOS\\COMMAND.COM", "C:\\DOS\\COMMAND.COM"},
      {"A=B=C", "B=C"},
      {"NOEQUALS", "NOEQUALS"},
      {"COMSPEC=C:\\DOS\\", "C:\\DOS"},  // start-up drops one trailing backslash
      {"", ""},
  };
  StartIn("C:\\SCAN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    m.envFirst = c.env;
    StartupLoad(p);
    EXPECT_EQ(p.defaults[kShellCommand].view(), c.shell);
  }
}

// 15 cfg lines with one changed, and what that entry becomes.
TEST_F(ConfigTest, LoadDefaultsAppliesTheEntryRules) {
  // The two ON entries differ from the OFF that a missing switch falls back to. The neighbour
  // check in the loop therefore proves that the other lines were really read, not just defaulted.
  const std::vector<std::string> base = {"C:\\SCAN\\", "C:\\", "A:",  "C:\\COMMAND.COM",
                                         "NONE",       "NONE", "OFF", "OFF",
                                         "ON",         "ON",   "OFF", "OFF",
                                         "OFF",        "NONE", "NONE"};
  // Each kind of entry treats blanks in its own way. Switches, paths and the drive lose all of
  // them, so " O N " is ON, but case still counts and "on" is OFF. The overlay extensions and
  // extra parameters lose only trailing ones. Extra parameters must also begin with a slash or
  // they become NONE, and a path of 100 characters is cut to 80.
  struct Case {
    int entry;
    std::string line;
    std::string expected;
  } cases[] = {
      {kFrenchSwitch, "on", "OFF"},
      {kFrenchSwitch, "ON", "ON"},
      {kFrenchSwitch, " O N ", "ON"},
      {kFrenchSwitch, "YES", "OFF"},
      {kAllSwitch, "", "OFF"},
      {kDriveSpec, "C:\\", "C:"},
      {kDriveSpec, " D : ", "D:"},
      {kProgramDir, "C:\\MY SCAN\\", "C:\\MYSCAN\\"},
      {kShellCommand, " C:\\COMMAND.COM  ", "C:\\COMMAND.COM"},
      {kOverlayExt, " OVL  EXE   ", " OVL  EXE"},
      {kOverlayExt, "    ", "NONE"},
      {kProgramDir, "   ", "C:\\SCAN"},
      {kDriveSpec, " ", "A:"},
      {kShellCommand, "", "C:\\COMMAND.COM"},
      {kExpVirusDataFile, "", "NONE"},
      {kExpVirusDataFile, "C:\\V DAT", "C:\\VDAT"},
      {kExtraScanParams, "/X  /Y  ", "/X  /Y"},
      {kExtraScanParams, "X", "NONE"},
      {kExtraScanParams, "  ", "NONE"},
      {kExtraCleanParams, "/Z", "/Z"},
      {kExtraCleanParams, "Z ", "NONE"},
      {kFilesPath, std::string(100, 'P'), std::string(80, 'P')},
  };
  StartIn("C:\\SCAN");
  p.startDir = "C:\\SCAN\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines = base;
    lines[c.entry - 1] = c.line;
    tmp.Write("scan/zelk.cfg", Lines(lines));
    bool ok = false;
    LoadDefaults(p, ok, "zelk.cfg");
    EXPECT_TRUE(ok);
    EXPECT_EQ(p.defaults[c.entry].view(), c.expected);
    EXPECT_EQ(p.defaults[kLzexeSwitch].view(), "ON");  // untouched neighbour
  }
}

// Found by the cfg fuzz target: a DOS shell line of a lone backslash lost
// it at start-up and the empty entry then changed on the next load.
TEST_F(ConfigTest, ALoneBackslashShellTakesTheDefaultAtStartUp) {
  // The fourth line is the shell entry. Taking off its one trailing backslash leaves nothing, so
  // the shell named in the environment has to be filled in after that step, not only before it.
  tmp.Write("scan/zelk.cfg", "C:\\SCAN\nC:\\\nA:\n\\");
  StartIn("C:\\SCAN");
  m.envFirst = "COMSPEC=C:\\COMMAND.COM";
  StartupLoad(p);
  EXPECT_EQ(p.defaults[kShellCommand].view(), "C:\\COMMAND.COM");
}

TEST_F(ConfigTest, ThreeLineCfgFillsTheRestByTheRules) {
  // The two paths are written without a final backslash and come out of start-up with one, so
  // "D:\WORK" is held as "D:\WORK\". File names can then be appended directly.
  tmp.Write("scan/zelk.cfg", Lines({"C:\\SCAN", "D:\\WORK", "B:"}));
  StartIn("C:\\SCAN");
  StartupLoad(p);
  EXPECT_EQ(p.defaults[kProgramDir].view(), "C:\\SCAN\\");
  EXPECT_EQ(p.defaults[kFilesPath].view(), "D:\\WORK\\");
  EXPECT_EQ(p.defaults[kDriveSpec].view(), "B:");
  // Missing entries take their defaults, as with no file at all.
  EXPECT_EQ(p.defaults[kShellCommand].view(), "C:\\COMMAND.COM");
  EXPECT_EQ(p.defaults[kOverlayExt].view(), "NONE");
  EXPECT_EQ(p.defaults[kExpVirusDataFile].view(), "NONE");
  // The loop relies on the switch entries having consecutive numbers from the first to the last.
  for (int i = kExpVirusDataSwitch; i <= kAllSwitch; ++i)
    EXPECT_EQ(p.defaults[i].view(), "OFF") << i;
  EXPECT_EQ(p.defaults[kExtraScanParams].view(), "NONE");
  EXPECT_EQ(p.defaults[kExtraCleanParams].view(), "NONE");
}

TEST_F(ConfigTest, CfgLinesAfterTheFifteenthAreIgnored) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) lines.push_back("/P" + std::to_string(i));
  tmp.Write("scan/zelk.cfg", Lines(lines));
  p.startDir = "C:\\SCAN\\";
  bool ok = false;
  LoadDefaults(p, ok, "zelk.cfg");
  EXPECT_EQ(p.defaults[kExtraScanParams].view(), "/P14");
  EXPECT_EQ(p.defaults[kExtraCleanParams].view(), "/P15");
}

TEST_F(ConfigTest, BadCfgFilesFollowTheRules) {
  // Only the first 80 characters of this 3 MiB line are kept. The rest must be skipped up to the
  // line end, or it would be taken for the second and third entries.
  const std::string mega(3 << 20, 'A');
  // CR, LF and CR LF each end one line. The cases with NUL bytes give their length explicitly,
  // since a string built from a plain literal would stop at the first NUL; the loader has to keep
  // those bytes as ordinary characters.
  struct Case {
    const char* what;
    std::string bytes;
    std::string e1, e2, e3;
  } cases[] = {
      {"empty", "", "C:\\", "C:\\", "A:"},
      {"LF only", "C:\\X\nC:\\Y\nB:\n", "C:\\X", "C:\\Y", "B:"},
      {"CR only", "C:\\X\rC:\\Y\rB:\r", "C:\\X", "C:\\Y", "B:"},
      {"no final line end", "C:\\X\r\nC:\\Y\r\nB:", "C:\\X", "C:\\Y", "B:"},
      {"megabyte line", mega + "\r\nC:\\Y\r\nB:\r\n", std::string(80, 'A'), "C:\\Y", "B:"},
      {"NUL bytes", std::string("C:\0X\r\n\0\0\r\nB\0\r\n", 14), std::string("C:\0X", 4),
       std::string("\0\0", 2), std::string("B\0", 2)},
      {"binary", std::string("\xFF\xFE\x01\x1B[", 5), "\xFF\xFE\x01\x1B[", "C:\\", "A:"},
  };
  p.startDir = "C:\\SCAN\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmp.Write("scan/zelk.cfg", c.bytes);
    for (int i = 1; i <= kDefaultCount; ++i) p.defaults[i].clear();  // as start-up leaves them
    bool ok = false;
    LoadDefaults(p, ok, "zelk.cfg");
    EXPECT_TRUE(ok);
    EXPECT_EQ(p.defaults[1].view(), c.e1);
    EXPECT_EQ(p.defaults[2].view(), c.e2);
    EXPECT_EQ(p.defaults[3].view(), c.e3);
    EXPECT_EQ(p.defaults[kAllSwitch].view(), "OFF");
    EXPECT_EQ(p.defaults[kExtraCleanParams].view(), "NONE");
  }
}

// An empty or blank zelk.cfg is no reason to put our files into the root.
TEST_F(ConfigTest, BlankCfgKeepsTheProgramFilesInTheStartDirectory) {
  // The last two inputs put a backslash on the fourth line, the shell entry, with and without
  // blanks around it. Both must end in the same defaults as a file with nothing in it.
  for (const std::string bytes :
       {"", "\r\n\r\n", "   \r\n  \r\n \r\n", "\r\n\r\n\r\n\\\r\n", "\r\n\r\n\r\n \\ \r\n"}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    tmp.Write("scan/zelk.cfg", bytes);
    StartIn("C:\\SCAN");
    StartupLoad(p);
    const char* expected[kDefaultCount] = {"C:\\SCAN\\", "C:\\SCAN\\", "A:",  "C:\\COMMAND.COM",
                                           "NONE",       "NONE",       "OFF", "OFF",
                                           "OFF",        "OFF",        "OFF", "OFF",
                                           "OFF",        "NONE",       "NONE"};
    for (int i = 1; i <= kDefaultCount; ++i) EXPECT_EQ(p.defaults[i].view(), expected[i - 1]) << i;
    // Saving the pick list shows where the program directory really points: the file has to appear
    // in SCAN and not in the root. Both spellings are looked for in the root because the host may
    // tell upper and lower case apart.
    p.pickList.size = 1;
    p.pickList.slots[1] = "C:\\DATA";
    bool ok = false;
    SavePickList(p, ok, p.pckFileName.view());
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadHost(tmp / "scan", "zelk.pck"), "C:\\DATA\r\n");
    EXPECT_FALSE(fs::exists(tmp / "zelk.pck") || fs::exists(tmp / "ZELK.PCK"));
  }
}

// The current directory is OTHER while the program directory entry says SCAN, so the file can only
// land in SCAN if the saver uses that entry. The empty fifteenth value is written as an empty
// line, not as NONE, and the list file must be closed again afterwards.
TEST_F(ConfigTest, SaveDefaultsWritesFifteenCrLfLines) {
  const std::vector<std::string> lines = {"C:\\SCAN\\", "C:\\", "A:",  "C:\\COMMAND.COM",
                                          "NONE",       "NONE", "OFF", "OFF",
                                          "ON",         "ON",   "OFF", "OFF",
                                          "OFF",        "/A B", ""};
  for (int i = 1; i <= kDefaultCount; ++i) p.defaults[i] = lines[i - 1];
  StartIn("C:\\OTHER");
  bool ok = false;
  SaveDefaults(p, ok, "zelk.cfg");
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadHost(tmp / "scan", "zelk.cfg"), Lines(lines));
  EXPECT_FALSE(p.listFile.IsOpen());
}

TEST_F(ConfigTest, SavedCfgIsFoundOnlyFromTheDirectoryItWasWrittenTo) {
  tmp.Write("scan/zelk.cfg", Lines({"C:\\SCAN\\", "C:\\", "A:"}));
  StartIn("C:\\SCAN");
  StartupLoad(p);
  p.defaults[kDriveSpec] = "E:";
  bool ok = false;
  SaveDefaults(p, ok, p.cfgFileName.view());
  ASSERT_TRUE(ok);

  // A fresh `Program` is loaded for each directory, so nothing held in memory can stand in for the
  // file. From OTHER no zelk.cfg is found and the drive is the default A:, even though the saved
  // file exists in SCAN.
  struct Case {
    const char* dir;
    const char* drive;
  } cases[] = {{"C:\\SCAN", "E:"}, {"C:\\OTHER", "A:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Program again(m);
    StartIn(c.dir);
    StartupLoad(again);
    EXPECT_EQ(again.defaults[kDriveSpec].view(), c.drive);
  }
}

TEST_F(ConfigTest, SaveDefaultsFailureShowsErrorAndKeepsOldFile) {
  const std::string old = Lines({"C:\\OLD\\"});
  tmp.Write("scan/zelk.cfg", old);
  ASSERT_EQ(m.fs().SetAttr("C:\\SCAN\\ZELK.CFG", plat::kAttrReadOnly), plat::kDosOk);
  // One round fails on a read-only file and the other on a missing directory. In both, the edited
  // settings stay in memory and the old file keeps its bytes, so the saver must not empty the file
  // before it knows it can write.
  for (const char* dir : {"C:\\SCAN\\", "C:\\MISSING\\"}) {
    SCOPED_TRACE(dir);
    p.defaults[kProgramDir] = dir;
    p.defaults[kDriveSpec] = "D:";
    // The key is queued beforehand because nothing can press one while the save is running.
    backend.Keys("x");
    bool ok = true;
    SaveDefaults(p, ok, "zelk.cfg");
    EXPECT_FALSE(ok);
    EXPECT_NE(Page().find("FILE/DISK Error !"), std::string::npos) << Page();
    EXPECT_EQ(p.defaults[kDriveSpec].view(), "D:");
    EXPECT_EQ(tmp.Read("scan/zelk.cfg"), old);
    m.SetTextMode(3);
  }
}

// 36, the picker's answer field: a path of that length keeps its backslash.
TEST_F(ConfigTest, PickListLinesAreCutTo36AndSavedSo) {
  // This path has 3 + 47 = 50 characters and is cut to 36, while the 9 characters of "C:\MY DIR"
  // are padded with 27 blanks. The empty line still counts as an entry and becomes 36 blanks.
  // Saving then removes blanks, inner ones too, so the second line is written as "C:\MYDIR" and
  // the third is empty again.
  const std::string fifty = "C:\\" + std::string(47, 'D');
  tmp.Write("scan/zelk.pck", Lines({fifty, "C:\\MY DIR", ""}));
  p.defaults[kProgramDir] = "C:\\SCAN\\";
  bool ok = false;
  LoadPickList(p, ok, "zelk.pck");
  EXPECT_TRUE(ok);
  ASSERT_EQ(p.pickList.size, 3);
  EXPECT_EQ(p.pickList.slots[1].view(), fifty.substr(0, 36));
  EXPECT_EQ(p.pickList.slots[2].view(), "C:\\MY DIR" + std::string(27, ' '));
  EXPECT_EQ(p.pickList.slots[3].view(), std::string(36, ' '));
  for (int i = 4; i <= 16; ++i) EXPECT_EQ(p.pickList.slots[i].view(), kNewEntryLine) << i;

  SavePickList(p, ok, "zelk.pck");
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadHost(tmp / "scan", "zelk.pck"), Lines({fifty.substr(0, 36), "C:\\MYDIR", ""}));

  // 3 + 32 + 1 = 36 characters, so this path fills the slot exactly and must survive a load and a
  // save unchanged.
  const std::string full = "C:\\" + std::string(32, 'E') + "\\";
  tmp.Write("scan/zelk.pck", Lines({full}));
  LoadPickList(p, ok, "zelk.pck");
  SavePickList(p, ok, "zelk.pck");
  EXPECT_EQ(ReadHost(tmp / "scan", "zelk.pck"), Lines({full}));
}

TEST_F(ConfigTest, PickListSizeFromTheFile) {
  std::vector<std::string> seventeen;
  for (int i = 1; i <= 17; ++i) seventeen.push_back("C:\\D" + std::to_string(i));
  // At most 15 paths are kept, which leaves slot 16 for the new entry line. A line in the file
  // equal to that text is not counted as a path, even if its final blank was lost, so three lines
  // give a size of 2. A line of NUL bytes does count.
  struct Case {
    const char* what;
    std::string bytes;
    int size;
  } cases[] = {
      {"seventeen lines", Lines(seventeen), 15},
      {"new entry line among the paths", Lines({"C:\\A", std::string(kNewEntryLine), "C:\\B"}), 2},
      {"new entry line without its blank",
       Lines({"C:\\A", "C:\\B", std::string(kNewEntryLine.substr(0, 35))}), 2},
      {"empty file", "", 0},
      {"LF only", "C:\\A\nC:\\B\n", 2},
      {"CR only", "C:\\A\rC:\\B\r", 2},
      {"no final line end", "C:\\A\r\nC:\\B", 2},
      {"megabyte line", std::string(2 << 20, 'X') + "\r\nC:\\B\r\n", 2},
      {"NUL bytes", std::string("\0\0\r\nC:\\B\r\n", 10), 2},
  };
  p.defaults[kProgramDir] = "C:\\SCAN\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmp.Write("scan/zelk.pck", c.bytes);
    bool ok = false;
    LoadPickList(p, ok, "zelk.pck");
    EXPECT_TRUE(ok);
    EXPECT_EQ(p.pickList.size, c.size);
    EXPECT_EQ(p.pickList.slots[16].view(), kNewEntryLine);
    for (int i = 1; i <= 15; ++i) EXPECT_EQ(p.pickList.slots[i].size(), 36u) << i;
  }
}

TEST_F(ConfigTest, MissingPickListIsEmptyAndSavesAnEmptyFile) {
  p.defaults[kProgramDir] = "C:\\ SCAN\\";  // spaces in ProgramDir do not matter here
  // `ok` starts as true so that the loader has to report the missing file itself. The later save
  // shows that an empty list still creates a file, of no bytes.
  bool ok = true;
  LoadPickList(p, ok, "zelk.pck");
  EXPECT_FALSE(ok);
  EXPECT_EQ(p.pickList.size, 0);
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(p.pickList.slots[i].view(), kNewEntryLine) << i;
  SavePickList(p, ok, "zelk.pck");
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadHost(tmp / "scan", "zelk.pck"), "");
}

// Unlike a failed `SaveDefaults`, this puts no message on the screen and tells the caller only
// through `ok`. The blanks are removed in the table itself, so slot 1 is changed although nothing
// was written.
TEST_F(ConfigTest, SavePickListToMissingDirectoryIsSilent) {
  p.defaults[kProgramDir] = "C:\\MISSING\\";
  p.pickList.size = 1;
  p.pickList.slots[1] = "C:\\A B ";
  bool ok = true;
  SavePickList(p, ok, "zelk.pck");
  EXPECT_FALSE(ok);
  EXPECT_EQ(p.pickList.slots[1].view(), "C:\\AB");
  EXPECT_EQ(Page().find("FILE/DISK"), std::string::npos);
}

TEST_F(ConfigTest, CheckScannerFilesLooksInProgramDir) {
  struct Case {
    std::vector<const char*> files;
    bool scan, clean, validate;
  } cases[] = {
      {{}, false, false, false},
      {{"scan.exe"}, true, false, false},
      {{"clean.exe", "validate.com"}, false, true, true},
      {{"SCAN.EXE", "CLEAN.EXE", "VALIDATE.COM"}, true, true, true},
  };
  p.defaults[kProgramDir] = "C:\\SCAN\\";
  StartIn("C:\\OTHER");
  tmp.Write("other/scan.exe", "MZ");  // the current directory does not count
  for (const Case& c : cases) {
    fs::remove_all(tmp / "scan");
    fs::create_directories(tmp / "scan");
    for (const char* f : c.files) tmp.Write(std::string("scan/") + f, "MZ");
    // All three flags start as true, so a check that only ever set them would fail for the absent
    // programs.
    p.scanFound = p.cleanFound = p.validateFound = true;
    CheckScannerFiles(p);
    EXPECT_EQ(p.scanFound, c.scan);
    EXPECT_EQ(p.cleanFound, c.clean);
    EXPECT_EQ(p.validateFound, c.validate);
  }
}

// The drives are mounted out of order and come back sorted and without gaps: E takes slot 3
// although B and D are missing. J lies past the last letter listed. The stale "Z:" shows that
// unused slots are cleared, and the current drive must still be E afterwards.
TEST_F(ConfigTest, ListDrivesPacksMountedDrivesAToI) {
  plat::TempDir other;
  m.fs().Mount('E', other.path());
  m.fs().Mount('A', other.path());
  m.fs().Mount('J', other.path());
  ASSERT_TRUE(m.fs().SetCurrentDrive('E'));
  p.drives[9] = "Z:";
  ListDrives(p);
  const char* expected[9] = {"A:", "C:", "E:", "", "", "", "", "", ""};
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(p.drives[i].view(), expected[i - 1]) << i;
  EXPECT_EQ(m.fs().CurrentDrive(), 'E');
}

TEST_F(ConfigTest, CopyModesMoveWholeTables) {
  auto fill = [](DefaultTable& t, char tag) {
    for (int i = 1; i <= kDefaultCount; ++i) t[i] = std::string(1, tag) + std::to_string(i);
  };
  // Reduces a table to the first letter of each entry, which tells which table that entry was
  // copied from.
  auto tags = [](const DefaultTable& t) {
    std::string s;
    for (int i = 1; i <= kDefaultCount; ++i) s += t[i][0];
    return s;
  };
  // Mode 0 copies the defaults to the saved table and mode 1 copies them back. Mode 2 puts the
  // defaults in the stash before loading the saved ones. Mode 3 saves the defaults first and only
  // then takes entries 2 and 3 from the stash; the other way round, the saved table would read DTT
  // at its start. Other modes change nothing.
  struct Case {
    int mode;
    const char *defaults, *saved, *stash;
  } cases[] = {
      {0, "DDDDDDDDDDDDDDD", "DDDDDDDDDDDDDDD", "TTTTTTTTTTTTTTT"},
      {1, "SSSSSSSSSSSSSSS", "SSSSSSSSSSSSSSS", "TTTTTTTTTTTTTTT"},
      {2, "SSSSSSSSSSSSSSS", "SSSSSSSSSSSSSSS", "DDDDDDDDDDDDDDD"},
      {3, "DTTDDDDDDDDDDDD", "DDDDDDDDDDDDDDD", "TTTTTTTTTTTTTTT"},
      {4, "DDDDDDDDDDDDDDD", "SSSSSSSSSSSSSSS", "TTTTTTTTTTTTTTT"},
      {-1, "DDDDDDDDDDDDDDD", "SSSSSSSSSSSSSSS", "TTTTTTTTTTTTTTT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fill(p.defaults, 'D');
    fill(p.savedDefaults, 'S');
    fill(p.defaultsStash, 'T');
    CopyDefaults(p, c.mode);
    EXPECT_EQ(tags(p.defaults), c.defaults);
    EXPECT_EQ(tags(p.savedDefaults), c.saved);
    EXPECT_EQ(tags(p.defaultsStash), c.stash);
  }
}

TEST_F(ConfigTest, NamedCopiesBracketASubmenuAndTheEditor) {
  p.defaults[kFilesPath] = "C:\\REAL\\";
  p.defaults[kDriveSpec] = "A:";
  // The drive goes through four steps. A: is saved, B: is chosen in the submenu, and the edit
  // brings A: back while B: is stashed. Ending the edit saves the new D: and returns B: to the
  // submenu, so the final restore yields D:. The files path was not edited and comes back as it
  // was.
  TakeSavedDefaults(p);
  p.defaults[kFilesPath] = "C:\\VISIT\\";  // chosen inside the submenu
  p.defaults[kDriveSpec] = "B:";
  BeginDefaultsEdit(p);
  EXPECT_EQ(p.defaults[kFilesPath].view(), "C:\\REAL\\");
  p.defaults[kDriveSpec] = "D:";  // the editor changes the real drive
  EndDefaultsEdit(p);
  EXPECT_EQ(p.defaults[kFilesPath].view(), "C:\\VISIT\\");
  EXPECT_EQ(p.defaults[kDriveSpec].view(), "B:");
  RestoreSavedDefaults(p);
  EXPECT_EQ(p.defaults[kFilesPath].view(), "C:\\REAL\\");
  EXPECT_EQ(p.defaults[kDriveSpec].view(), "D:");
}

TEST_F(ConfigTest, NormalizeAndPadAreInverse) {
  // Padding fills an entry up to 36 characters but never shortens one, so this 40-character value
  // must pass through untouched. Inner blanks, as in "OVL EXE", must survive as well.
  const std::string forty(40, 'X');
  const char* values[kDefaultCount] = {"C:\\SCAN\\", "C:\\",  "A:",         "C:\\COMMAND.COM",
                                       "OVL EXE",    "NONE",  "OFF",        "OFF",
                                       "ON",         "ON",    "OFF",        "OFF",
                                       "OFF",        "/A /B", forty.c_str()};
  for (int i = 1; i <= kDefaultCount; ++i) p.defaults[i] = values[i - 1];
  PadDefaults(p);
  for (int i = 1; i <= kDefaultCount; ++i) {
    EXPECT_EQ(p.defaults[i].size(),
              std::max<std::size_t>(36, std::string_view(values[i - 1]).size()));
  }
  NormalizeDefaults(p);
  for (int i = 1; i <= kDefaultCount; ++i) EXPECT_EQ(p.defaults[i].view(), values[i - 1]) << i;
}

TEST_F(ConfigTest, OpenListFileModes) {
  StartIn("C:\\SCAN");
  // 'L' opens a file that must already exist, while 'S' creates it. The program has a single
  // `listFile`, so each open is followed by a close before the next, and the closing is also what
  // lets the later opens see the written line.
  EXPECT_FALSE(OpenListFile(p, "nothere.txt", 'L'));
  ASSERT_TRUE(OpenListFile(p, "new.txt", 'S'));
  p.listFile.WriteLine("one");
  p.listFile.Close();
  ASSERT_TRUE(OpenListFile(p, "C:\\SCAN\\NEW.TXT", 'L'));
  char buf[10];
  std::size_t len = 0;
  ASSERT_TRUE(p.listFile.ReadLine(buf, sizeof buf, len));
  EXPECT_EQ(std::string(buf, len), "one");
  p.listFile.Close();
  ASSERT_TRUE(OpenListFile(p, "new.txt", 'X'));  // any other letter truncates
  p.listFile.Close();
  EXPECT_EQ(ReadHost(tmp / "scan", "new.txt"), "");
}

// A name longer than the handle holds is refused rather than cut into the
// name of some other file.
TEST_F(ConfigTest, OverlongListFileNamesAreRefused) {
  std::string dir = R"(C:\DDDDDDDD\EEEEEEEE\FFFFFFFF\GGGGGGGG\HHHHHHHH\IIIIIIII\JJJJJJJJ\)";
  fs::create_directories(tmp / "DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH/IIIIIIII/JJJJJJJJ");
  // 3 characters for the drive and 7 folders of 9 make 66. The first name adds 13 for a total of
  // 79, and the second adds 18 for 84.
  ASSERT_EQ(dir.size(), 66u);
  EXPECT_TRUE(OpenListFile(p, dir + "zelk.cfgxxxxx", 'S'));  // 79: fits
  p.listFile.Close();
  EXPECT_FALSE(OpenListFile(p, dir + "zelk.cfg" + std::string(10, 'x'), 'S'));  // 84
  // Cutting the refused name to 80 characters would leave these 14 after the folder, so a file of
  // this name would mean it was shortened instead of refused.
  EXPECT_EQ(ReadHost(tmp / "DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH/IIIIIIII/JJJJJJJJ",
                     "zelk.cfgxxxxxx"),
            "<missing>");
}

TEST_F(ConfigTest, ClearFileSelectionEmptiesEveryName) {
  for (int i = 1; i <= 512; ++i) p.selection.names[i] = "FILE.EXE";
  ClearFileSelection(p);
  for (int i = 1; i <= 512; ++i) ASSERT_TRUE(p.selection.names[i].empty()) << i;
}

TEST_F(ConfigTest, VideoModeMouseAndArgument) {
  // Only the exact lower-case argument forces mode 7 on a colour display, and the mouse stays
  // usable there. A real monochrome display has none, even if one is present. Later arguments do
  // not matter.
  struct Case {
    bool color, mouse;
    std::vector<std::string> args;
    int mode;
    bool mouseEnabled;
    const char* first;
    bool realMono;  // cursor changes put back the attribute of the start
  } cases[] = {
      {true, true, {}, 3, true, "", false},
      {true, true, {"cga255", "more"}, 7, true, "cga255", false},
      {true, true, {"CGA255"}, 3, true, "CGA255", false},
      {true, false, {}, 3, false, "", false},
      {false, true, {}, 7, false, "", true},
      // A real monochrome display started with cga255 is treated as forced.
      {false, true, {"cga255"}, 7, false, "cga255", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    plat::TestBackend b;
    b.color = c.color;
    b.mouse = c.mouse;
    plat::Machine mm(b);
    mm.fs().UnmountAll();
    mm.fs().Mount('C', tmp.path());
    mm.args = c.args;
    Program q(mm);
    StartupLoad(q);
    EXPECT_EQ(q.con.videoMode, c.mode);
    EXPECT_EQ(q.con.mouseEnabled, c.mouseEnabled);
    EXPECT_EQ(q.firstArgument.view(), c.first);
    EXPECT_EQ(q.con.colors.highlightText, c.mode == 7 ? 142 : 14);
    EXPECT_EQ(q.con.realMono, c.realMono);
    // The attribute is changed after start-up so that the next call has something to undo. Showing
    // the cursor brings back the starting attribute only when `realMono` is set; otherwise 0x1E
    // must remain.
    mm.SetTextAttr(0x1E);
    con::SetCursorVisible(q.con, true);
    EXPECT_EQ(mm.TextAttr(), c.realMono ? q.con.startAttr : 0x1E);
  }
}

TEST_F(ConfigTest, StartupLoadsVirusListFromProgramDir) {
  tmp.Write("scan/vclean.lst", Lines({"Jerusalem B", "Stoned"}));
  tmp.Write("other/vclean.lst", Lines({"Wrong"}));
  StartIn("C:\\OTHER");
  // The settings here point to SCAN, so the list is read from the right place only if start-up
  // applies zelk.cfg before it loads the virus ids. The list in OTHER would put "Wrong" into slot
  // 1.
  tmp.Write("other/zelk.cfg", Lines({"C:\\SCAN\\"}));
  StartupLoad(p);
  EXPECT_EQ(p.virusIds[1].view(), "JerusalemB");
  EXPECT_EQ(p.virusIds[2].view(), "Stoned");
  EXPECT_TRUE(p.virusIds[3].empty());
  EXPECT_EQ(p.chosenVirusId.view(), kNoneChosen);
}

TEST_F(ConfigTest, LoadVirusIdListCases) {
  std::vector<std::string> four00;
  for (int i = 1; i <= 400; ++i) four00.push_back("V" + std::to_string(i));
  // A line is cut to 12 characters before its blanks are removed: "ABCDEFGHIJK LMN" becomes
  // "ABCDEFGHIJK", where the opposite order would add an L. An empty line keeps its slot, so "D4"
  // stays in slot 4. If slot 1 ends up empty it gets the empty-list text, and so does the chosen
  // id, even when later slots are filled.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> first;  // leading slots
    int filled;                      // slots up to the first empty one
    const char* chosen;
  } cases[] = {
      {"blanks removed",
       Lines({"Jerusalem B", " A B C "}),
       {"JerusalemB", "ABC"},
       2,
       "NONE-CHOSEN!"},
      {"cut to 12", Lines({"VeryLongVirusName"}), {"VeryLongViru"}, 1, "NONE-CHOSEN!"},
      {"blanks after the cut", Lines({"ABCDEFGHIJK LMN"}), {"ABCDEFGHIJK"}, 1, "NONE-CHOSEN!"},
      {"400 lines", Lines(four00), {"V1", "V2"}, 395, "NONE-CHOSEN!"},
      {"empty third line",
       Lines({"A1", "B2", "", "D4"}),
       {"A1", "B2", "", "D4"},
       2,
       "NONE-CHOSEN!"},
      {"empty file", "", {"LIST--EMPTY!"}, 1, "LIST--EMPTY!"},
      {"blank first line", Lines({"   ", "B2"}), {"LIST--EMPTY!", "B2"}, 2, "LIST--EMPTY!"},
      {"LF only", "A1\nB2\n", {"A1", "B2"}, 2, "NONE-CHOSEN!"},
      {"CR only", "A1\rB2", {"A1", "B2"}, 2, "NONE-CHOSEN!"},
      {"megabyte line",
       std::string(1 << 20, 'M') + "\r\nB2",
       {"MMMMMMMMMMMM", "B2"},
       2,
       "NONE-CHOSEN!"},
  };
  p.defaults[kProgramDir] = "C:\\SCAN\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Old values in every slot and an old choice make leftovers visible. If the slot after the
    // loaded ids were not cleared, the count of filled slots below would come out too high.
    for (int i = 1; i <= kVirusIdCapacity; ++i) p.virusIds[i] = "OLD";
    p.chosenVirusId = "Picked";
    tmp.Write("scan/vclean.lst", c.bytes);
    LoadVirusIdList(p);
    for (std::size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(p.virusIds[i + 1].view(), c.first[i]) << i;
    int filled = 0;
    while (filled < kVirusIdCapacity && !p.virusIds[filled + 1].empty()) ++filled;
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(p.chosenVirusId.view(), c.chosen);
  }
}

TEST_F(ConfigTest, MissingVirusListKeepsWhatWasHeld) {
  // No vclean.lst is written here, so each case shows what a failed load leaves behind. Ids
  // already held stay, along with the choice made from them. If slot 1 is empty there is nothing
  // to choose from, and both are set to the empty-list text, replacing even an earlier "Stoned".
  struct Case {
    const char* slot1;
    const char* chosenBefore;
    const char* chosenAfter;
  } cases[] = {
      {"LIST--EMPTY!", "LIST--EMPTY!", "LIST--EMPTY!"},
      {"Stoned", "Stoned", "Stoned"},
      {"", "Stoned", "LIST--EMPTY!"},
  };
  p.defaults[kProgramDir] = "C:\\SCAN\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot1);
    p.virusIds[1] = c.slot1;
    p.chosenVirusId = c.chosenBefore;
    LoadVirusIdList(p);
    EXPECT_EQ(p.virusIds[1].view(), std::string_view(c.slot1).empty() ? kListEmpty : c.slot1);
    EXPECT_EQ(p.chosenVirusId.view(), c.chosenAfter);
  }
}

}  // namespace
}  // namespace zelk
