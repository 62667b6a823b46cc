/*
 * Exercises the preparation of a user's program folder on real files in temporary directories,
 * from reading the manifest to loading the first configuration in the emulated program. Manifest
 * entries say what to link or copy, and preparing the folder turns them into links, copies and a
 * list of change lines. Many tests prepare the same folder twice, because what the first pass left
 * on disk decides what the second may touch. The drive tests work on the setting string first and
 * then mount it to see the resulting DOS paths.
 */
#include "launcher/progfolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../support/rig.h"
#include "platform/dos/dosfs.h"
#include "shell/core/config.h"

namespace launch {
namespace {

// Gives the target as stored, without resolving it, and an empty string when the path is missing
// or is not a link. readlink writes no terminating zero, so the string is built from the returned
// length.
std::string LinkOf(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// lstat looks at the link itself, so a link whose target is gone still counts as one.
bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(Manifest, ReadsEntriesAndRefusesNamesLeavingTheFolder) {
  plat::TempDir t;
  // Fields are separated by tabs: the kind, the place and the name. The place libexec stands for
  // the first directory passed to ReadManifest and data for the second, and the source is that
  // directory joined with the name. Comment lines give no entry.
  t.Write("good.list",
          "# comment\n"
          "link\tlibexec\tSCAN.EXE\n"
          "link\tdata\tVIRLIST.TXT\n"
          "copy\tdata\tDEMO/EICAR.COM\n");
  std::vector<Entry> e;
  std::string err;
  ASSERT_TRUE(ReadManifest(t / "good.list", "/x/libexec", "/x/share", e, err)) << err;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].kind, Entry::kLink);
  EXPECT_EQ(e[0].source, "/x/libexec/SCAN.EXE");
  EXPECT_EQ(e[1].source, "/x/share/VIRLIST.TXT");
  EXPECT_EQ(e[2].kind, Entry::kCopy);
  EXPECT_EQ(e[2].name, "DEMO/EICAR.COM");
  EXPECT_EQ(e[2].source, "/x/share/DEMO/EICAR.COM");

  // In order: an unknown kind, an unknown place, a name climbing out of the folder, an absolute
  // name, one that climbs out after first going down, an empty name, a name ending in a slash, and
  // spaces in place of tabs.
  const char* bad[] = {
      "move\tdata\tX",         "link\tbin\tX", "link\tdata\t../X",  "link\tdata\t/etc/X",
      "link\tdata\tA/../../X", "link\tdata\t", "link\tdata\tDEMO/", "link data X",
  };
  for (const char* line : bad) {
    t.Write("bad.list", std::string(line) + "\n");
    err.clear();
    EXPECT_FALSE(ReadManifest(t / "bad.list", "/l", "/d", e, err)) << line;
    EXPECT_NE(err.find("bad.list:1"), std::string::npos) << err;
  }
  EXPECT_FALSE(ReadManifest(t / "missing.list", "/l", "/d", e, err));
}

TEST(Manifest, ProgramFolderFollowsXdgThenHome) {
  // The data directory counts only when it is an absolute path; unset, empty and relative values
  // all fall back to home. If home is not absolute either, the empty result means that there is no
  // folder.
  EXPECT_EQ(ProgramFolder("/data", "/home/me"), "/data/kestrane");
  EXPECT_EQ(ProgramFolder(nullptr, "/home/me"), "/home/me/.local/share/kestrane");
  EXPECT_EQ(ProgramFolder("", "/home/me"), "/home/me/.local/share/kestrane");
  EXPECT_EQ(ProgramFolder("rel/data", "/home/me"), "/home/me/.local/share/kestrane");
  EXPECT_EQ(ProgramFolder(nullptr, nullptr), "");
  EXPECT_EQ(ProgramFolder(nullptr, "relative"), "");
}

struct FolderTest : ::testing::Test {
  plat::TempDir t;
  // Built from t, so it must stay declared after it. The directory does not exist yet, and the
  // first preparation has to create it with its parents.
  std::string folder = t / "home/.local/share/kestrane";
  // An installation under `root`: two programs, a database, a demo file.
  std::vector<Entry> Install(const std::string& root) {
    // The root's name goes into the contents, so a copy shows which installation it came from.
    t.Write(root + "/libexec/kestrane/SCAN.EXE", "scan " + root);
    t.Write(root + "/libexec/kestrane/ZELKHELP.EXE", "help " + root);
    t.Write(root + "/share/kestrane/VIRLIST.TXT", "list " + root);
    t.Write(root + "/share/kestrane/DEMO/EICAR.COM", "eicar " + root);
    std::string l = t / (root + "/libexec/kestrane"), d = t / (root + "/share/kestrane");
    return {{Entry::kLink, l + "/SCAN.EXE", "SCAN.EXE"},
            {Entry::kLink, l + "/ZELKHELP.EXE", "ZELKHELP.EXE"},
            {Entry::kLink, d + "/VIRLIST.TXT", "VIRLIST.TXT"},
            {Entry::kCopy, d + "/DEMO/EICAR.COM", "DEMO/EICAR.COM"}};
  }
  // Starts with an empty change list on every call, so the result holds the lines of this pass
  // alone. EXPECT is used because the ASSERT macros cannot be used in a function that returns a
  // value.
  Changes Prepare(const std::vector<Entry>& e) {
    Changes c;
    std::string err;
    EXPECT_TRUE(PrepareFolder(folder, e, c, err)) << err;
    return c;
  }
  std::string In(const std::string& name) { return folder + "/" + name; }
};

TEST_F(FolderTest, FirstStartLinksProgramsAndCopiesDemoFiles) {
  auto v1 = Install("v1");
  Changes c = Prepare(v1);
  EXPECT_EQ(c.lines, (std::vector<std::string>{"linked SCAN.EXE", "linked ZELKHELP.EXE",
                                               "linked VIRLIST.TXT", "copied DEMO/EICAR.COM"}));
  EXPECT_EQ(LinkOf(In("SCAN.EXE")), v1[0].source);
  EXPECT_EQ(LinkOf(In("VIRLIST.TXT")), v1[2].source);
  EXPECT_FALSE(IsLink(In("DEMO/EICAR.COM")));
  EXPECT_EQ(t.Read("home/.local/share/kestrane/DEMO/EICAR.COM"), "eicar v1");
  // Nothing to do the second time.
  EXPECT_TRUE(Prepare(v1).lines.empty());
}

TEST_F(FolderTest, UpgradeRefreshesOnlyTheLinks) {
  Prepare(Install("v1"));
  // What the user made of the folder: settings, reports, a cleaned demo
  // file, a scanner of their own in place of the link, quarantine.
  const std::string mine[][2] = {
      {"zelk.cfg", "my settings"}, {"zelk.pck", "C:\\WORK\\"},    {"rpt_1.txt", "report"},
      {"QUARANT/1.REC", "record"}, {"DEMO/EICAR.COM", "changed"},
  };
  for (const auto& f : mine) t.Write("home/.local/share/kestrane/" + f[0], f[1]);
  // The link has to go first, since zelkhelp.exe is a separate name on a case-sensitive file
  // system. The user's file then takes the place of ZELKHELP.EXE because names are compared
  // without case, so no line for it appears below.
  unlink(In("ZELKHELP.EXE").c_str());
  t.Write("home/.local/share/kestrane/zelkhelp.exe", "own help");

  auto v2 = Install("v2");
  Changes c = Prepare(v2);
  // The demo file is a copy and gets no line, even though v2 brings different contents.
  EXPECT_EQ(c.lines, (std::vector<std::string>{"relinked SCAN.EXE", "relinked VIRLIST.TXT"}));
  EXPECT_EQ(LinkOf(In("SCAN.EXE")), v2[0].source);
  EXPECT_EQ(LinkOf(In("VIRLIST.TXT")), v2[2].source);
  for (const auto& f : mine) EXPECT_EQ(t.Read("home/.local/share/kestrane/" + f[0]), f[1]);
  EXPECT_EQ(t.Read("home/.local/share/kestrane/zelkhelp.exe"), "own help");
  EXPECT_FALSE(IsLink(In("ZELKHELP.EXE")));
}

// A cleaned demo file stays away (restoring it must find its place free);
// the demo folder comes back whole only when the user removed it.
TEST_F(FolderTest, DemoFilesAreCopiedOnlyIntoANewDemoFolder) {
  Prepare(Install("v1"));
  // Only the file goes and the empty DEMO folder stays, which is what holds back a new copy.
  // Removing the folder too, which rmdir can do only once it is empty, brings the file back.
  unlink(In("DEMO/EICAR.COM").c_str());
  EXPECT_TRUE(Prepare(Install("v1")).lines.empty());
  EXPECT_FALSE(t.Exists("home/.local/share/kestrane/DEMO/EICAR.COM"));
  rmdir(In("DEMO").c_str());
  EXPECT_EQ(Prepare(Install("v1")).lines, std::vector<std::string>{"copied DEMO/EICAR.COM"});
}

TEST_F(FolderTest, ATopLevelCopyIsMadeWhenMissingAndNeverReplaced) {
  t.Write("v1/share/SAMPLE.CFG", "installed");
  // This name has no folder part, so the presence of the file itself decides, not that of a folder
  // around it.
  std::vector<Entry> e = {{Entry::kCopy, t / "v1/share/SAMPLE.CFG", "SAMPLE.CFG"}};
  EXPECT_EQ(Prepare(e).lines, std::vector<std::string>{"copied SAMPLE.CFG"});
  EXPECT_FALSE(IsLink(In("SAMPLE.CFG")));
  t.Write("home/.local/share/kestrane/SAMPLE.CFG", "edited");
  EXPECT_TRUE(Prepare(e).lines.empty());
  EXPECT_EQ(t.Read("home/.local/share/kestrane/SAMPLE.CFG"), "edited");
}

// What the user put in the folder stays as it is: their own links, a file
// that happens to have the name of our temporary link, a database folder
// linked elsewhere, a demo link that leads nowhere.
TEST_F(FolderTest, WhatTheUserPutThereIsLeftAlone) {
  auto v1 = Install("v1");
  t.Write("elsewhere/KEEP.TXT", "theirs");
  // The entries are handed to PrepareFolder after arrange has set the scene in an empty folder.
  // changes holds the lines expected from the first pass, and check runs after both passes.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::function<void()> arrange;
    std::vector<std::string> changes;
    std::function<void()> check;
  };
  const std::string db = t / "v1/share/kestrane/VIRDB/KESTRANE.HDB";
  t.Write("v1/share/kestrane/VIRDB/KESTRANE.HDB", "db");
  // A link is replaced only when its target looks like an installed program:
  // /old/libexec/kestrane/SCAN.EXE is relinked although it does not exist, while
  // /home/me/kestrane/SCAN.EXE is kept. Where a folder on the way is a link or a plain file, the
  // line names that folder, not the entry, and nothing is written through it. The dangling demo
  // case lists SCAN.EXE second to show that the remaining entries are still handled.
  const Case cases[] = {
      {"own symlink to another program",
       {v1[0]},
       [&] { ASSERT_EQ(symlink("/usr/bin/true", In("SCAN.EXE").c_str()), 0); },
       {},
       [&] { EXPECT_EQ(LinkOf(In("SCAN.EXE")), "/usr/bin/true"); }},
      {"own symlink into a folder of that name",
       {v1[0]},
       [&] { ASSERT_EQ(symlink("/home/me/kestrane/SCAN.EXE", In("SCAN.EXE").c_str()), 0); },
       {},
       [&] { EXPECT_EQ(LinkOf(In("SCAN.EXE")), "/home/me/kestrane/SCAN.EXE"); }},
      {"own relative symlink",
       {v1[0]},
       [&] { ASSERT_EQ(symlink("../mine/SCAN.EXE", In("SCAN.EXE").c_str()), 0); },
       {},
       [&] { EXPECT_EQ(LinkOf(In("SCAN.EXE")), "../mine/SCAN.EXE"); }},
      {"own file named like our temporary link",
       {v1[0]},
       [&] {
         t.Write("home/.local/share/kestrane/SCAN.EXE.kestrane-new", "mine");
         ASSERT_EQ(symlink("/old/libexec/kestrane/SCAN.EXE", In("SCAN.EXE").c_str()), 0);
       },
       {"relinked SCAN.EXE"},
       [&] {
         EXPECT_EQ(t.Read("home/.local/share/kestrane/SCAN.EXE.kestrane-new"), "mine");
         EXPECT_EQ(LinkOf(In("SCAN.EXE")), v1[0].source);
       }},
      {"database folder linked elsewhere",
       {{Entry::kLink, db, "VIRDB/KESTRANE.HDB"}},
       [&] { ASSERT_EQ(symlink((t / "elsewhere").c_str(), In("VIRDB").c_str()), 0); },
       {"left alone VIRDB"},
       [&] {
         EXPECT_FALSE(t.Exists("elsewhere/KESTRANE.HDB"));
         EXPECT_EQ(t.Read("elsewhere/KEEP.TXT"), "theirs");
       }},
      {"dangling demo link",
       {v1[3], v1[0]},
       [&] { ASSERT_EQ(symlink((t / "gone").c_str(), In("DEMO").c_str()), 0); },
       {"left alone DEMO", "linked SCAN.EXE"},
       [&] {
         EXPECT_EQ(LinkOf(In("DEMO")), t / "gone");
         EXPECT_FALSE(t.Exists("gone"));
       }},
      {"a file where the demo folder would be",
       {v1[3]},
       [&] { t.Write("home/.local/share/kestrane/DEMO", "a file"); },
       {"left alone DEMO"},
       [&] { EXPECT_EQ(t.Read("home/.local/share/kestrane/DEMO"), "a file"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty folder that exists, since arrange puts links and files straight
    // into it. rm removes a link without following it, so the elsewhere folder survives from case
    // to case.
    std::string cmd = "rm -rf '" + folder + "' && mkdir -p '" + folder + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    c.arrange();
    EXPECT_EQ(Prepare(c.entries).lines, c.changes);
    // Links made in the first pass are silent in the second, but a "left alone" line returns on
    // each pass because its obstacle is still there. The dangling demo case gives two lines at
    // first and one afterwards.
    c.check();
    // and again: nothing more to do, nothing harmed
    EXPECT_EQ(Prepare(c.entries).lines.size(),
              static_cast<std::size_t>(std::count_if(
                  c.changes.begin(), c.changes.end(),
                  [](const std::string& l) { return l.rfind("left alone", 0) == 0; })));
    c.check();
  }
}

TEST_F(FolderTest, FailuresAreReported) {
  // A plain file takes the folder's path, so the folder cannot be created there. The second
  // failure, a copy whose source is missing, therefore uses another temporary directory.
  t.Write("home/.local/share/kestrane", "a file where the folder should be");
  Changes c;
  std::string err;
  EXPECT_FALSE(PrepareFolder(folder, Install("v1"), c, err));
  EXPECT_NE(err.find("not a folder"), std::string::npos) << err;

  plat::TempDir t2;
  std::vector<Entry> missing = {{Entry::kCopy, t2 / "gone/DEMO/X.COM", "DEMO/X.COM"}};
  EXPECT_FALSE(PrepareFolder(t2 / "pf", missing, c, err));
  EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
}

TEST_F(FolderTest, ConfigIsWrittenOnceAndNeverReplaced) {
  ASSERT_EQ(mkdir((t / "home").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((t / "home/pf").c_str(), 0755), 0);
  Changes c;
  std::string err;
  ASSERT_TRUE(WriteConfigIfMissing(t / "home/pf", "first", c, err));
  EXPECT_EQ(t.Read("home/pf/zelk.cfg"), "first");
  ASSERT_TRUE(WriteConfigIfMissing(t / "home/pf", "second", c, err));
  EXPECT_EQ(t.Read("home/pf/zelk.cfg"), "first");
  // The same change list went through both calls, so a single line shows that the second one
  // reported nothing.
  EXPECT_EQ(c.lines.size(), 1u);
  // DOS names have no case: the user's ZELK.CFG is their configuration.
  t.Write("home/pf2/ZELK.CFG", "mine");
  ASSERT_TRUE(WriteConfigIfMissing(t / "home/pf2", "first", c, err));
  EXPECT_FALSE(t.Exists("home/pf2/zelk.cfg"));
  // The pick list likewise.
  ASSERT_TRUE(WritePickListIfMissing(t / "home/pf", {"C:\\A\\", "C:\\B\\"}, c, err));
  // Every entry ends with CR LF, the last one included.
  EXPECT_EQ(t.Read("home/pf/zelk.pck"), "C:\\A\\\r\nC:\\B\\\r\n");
  t.Write("home/pf2/ZELK.PCK", "mine");
  ASSERT_TRUE(WritePickListIfMissing(t / "home/pf2", {"C:\\A\\"}, c, err));
  EXPECT_FALSE(t.Exists("home/pf2/zelk.pck"));
  EXPECT_EQ(t.Read("home/pf2/ZELK.PCK"), "mine");
}

// The program folder and home get short drives of their own; what the user
// set up in the drive setting wins.
TEST(FolderDrives, ShortDrivesForTheFolderAndHomeNeverTakingTheUsersLetters) {
  const std::string pf = "/home/me/.local/share/kestrane", home = "/home/me";
  // New drives are appended to the user's text, which stays as written, and a semicolon is added
  // only where it does not already end in one. The program folder asks for K and home for H, each
  // moving up past letters in use, and a small h counts as H. A trailing slash does not hide that
  // a folder is already mounted. Semicolon and bar separate the parts of the setting, so a path
  // containing either is passed over, as is a relative home.
  const struct {
    const char* given;
    std::string folder, home;
    const char* want;
  } cases[] = {
      {"", pf, home, "K=/home/me/.local/share/kestrane|KESTRANE;H=/home/me|HOME"},
      {"D=/srv/data|DATA", pf, home,
       "D=/srv/data|DATA;K=/home/me/.local/share/kestrane|KESTRANE;H=/home/me|HOME"},
      // the user's K: and H: stay theirs: the next free letters
      {"K=/mnt/k;h=/mnt/h", pf, home,
       "K=/mnt/k;h=/mnt/h;L=/home/me/.local/share/kestrane|KESTRANE;I=/home/me|HOME"},
      // a folder the setting mounts already keeps its letter
      {"P=/home/me/.local/share/kestrane/", pf, home,
       "P=/home/me/.local/share/kestrane/;H=/home/me|HOME"},
      {"X=/home/me|MINE;", pf, home, "X=/home/me|MINE;K=/home/me/.local/share/kestrane|KESTRANE"},
      // no home, or home at the root: only the program folder
      {"", pf, "", "K=/home/me/.local/share/kestrane|KESTRANE"},
      {"", pf, "/", "K=/home/me/.local/share/kestrane|KESTRANE"},
      // a path the setting cannot carry gets no drive
      {"", "/home/a;b/kestrane", home, "H=/home/me|HOME"},
      {"", "/home/a|b/kestrane", "rel", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given + std::string(" ") + c.folder + " " + c.home);
    EXPECT_EQ(WithFolderDrives(c.given, c.folder, c.home), c.want);
  }
  // Every letter taken from K on: the search goes on from D.
  std::string all;
  // The string ends in a semicolon, so the new drive starts exactly at all.size() and can be
  // compared alone.
  for (char l = 'K'; l <= 'Z'; ++l) all += std::string(1, l) + "=/m/" + l + ";";
  EXPECT_EQ(WithFolderDrives(all, pf, "").substr(all.size()),
            "D=/home/me/.local/share/kestrane|KESTRANE");
}

// The drives reach the DOS paths the launcher writes.
TEST(FolderDrives, TheFolderAndItsDemoGetShortDosPaths) {
  plat::TempDir t;
  t.Write("home/.local/share/kestrane/DEMO/EICAR.COM", "x");
  std::string setting = WithFolderDrives("", t / "home/.local/share/kestrane", t / "home");
  plat::DosFs fs;
  fs.MountFromSetting(setting);
  // The folder lies under home as well, so both drives could reach it. The deeper mount has to
  // win, otherwise the path would start with H: and run through all the folders between.
  EXPECT_EQ(fs.HostToDos(t / "home/.local/share/kestrane"), "K:\\");
  EXPECT_EQ(fs.HostToDos(t / "home/.local/share/kestrane/DEMO"), "K:\\DEMO");
  EXPECT_EQ(fs.HostToDos(t / "home"), "H:\\");
  EXPECT_EQ(fs.VolumeLabel('K'), "KESTRANE");
  EXPECT_EQ(fs.VolumeLabel('H'), "HOME");
}

// The first zelk.cfg is read by ZELK20 as meant.
TEST(FirstConfig, Zelk20ReadsItsFolderHomeAndSwitches) {
  testing_rig::Rig r;
  r.tmp.Write("PF/zelk.cfg", FirstConfig("C:\\PF", "C:\\HOME\\ME\\"));
  Changes c;
  std::string err;
  ASSERT_TRUE(WritePickListIfMissing(r.tmp / "PF", {"C:\\PF\\DEMO\\"}, c, err));
  // StartupLoad is given no path, so the folder holding the two files must be the current
  // directory before it runs.
  r.m->fs().ChangeDir("C:\\PF");
  zelk::Program& p = *r.p;
  zelk::StartupLoad(p);
  // The folder was passed without a final backslash and is read back with one, while the home path
  // already had its own.
  EXPECT_EQ(p.defaults[zelk::kProgramDir].str(), "C:\\PF\\");
  EXPECT_EQ(p.defaults[zelk::kFilesPath].str(), "C:\\HOME\\ME\\");
  EXPECT_EQ(p.defaults[zelk::kDriveSpec].str(), "C:");
  EXPECT_EQ(p.defaults[zelk::kShellCommand].str(), "C:\\PF\\COMMAND.COM");
  EXPECT_EQ(p.defaults[zelk::kOverlayExt].str(), "NONE");
  // Both ends of the range are included, so every switch from the first to the last must start as
  // OFF.
  for (int i = zelk::kExpVirusDataSwitch; i <= zelk::kAllSwitch; ++i)
    EXPECT_EQ(p.defaults[i].str(), "OFF") << i;
  EXPECT_EQ(p.defaults[zelk::kExtraCleanParams].str(), "NONE");
  // The pick list: one entry, padded for display as ZELK20 does.
  EXPECT_EQ(p.pickList.size, 1);
  // The first entry is in slot 1, not slot 0. Its 11 characters are followed by 25 blanks, which
  // makes 36.
  EXPECT_EQ(p.pickList.slots[1].str(), "C:\\PF\\DEMO\\" + std::string(25, ' '));
}

}  // namespace
}  // namespace launch
