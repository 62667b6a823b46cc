// SCAN /d and CLEAN act on the file they scanned, never on what its name
// leads to by the time they act: a folder swapped for a link, a file
// replaced or turned into a link between the scan and the action. The swap
// is made from the hook the session calls just before it acts, so each row
// is the same every run. Every entry's SHA-256, mode and place is compared
// before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/clean/clean.h"
#include "scanners/db/eicar.h"
#include "scanners/kit/session.h"
#include "tests/scanners/file_table.h"

namespace {

namespace fs = std::filesystem;
using filetable::Snapshot;
using filetable::Table;

void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

std::string Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return std::to_string(n);
}

// What happens between the scan of a file and the action on it.
enum class Change {
  kNone,
  kFolderToLink,  // its folder renamed away and a link to VICTIM put in its place
  kReplaced,      // another file renamed over its name
  kNameToLink,    // a link to VICTIM's file of that name renamed over its name
};

class ScannedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = dir_ / "TREE";
    victim_ = dir_ / "VICTIM";
    pd_ = dir_ / "PD";
    const std::string eicar = kestrane::EicarString();
    Put(tree_ + "/B/AAA.COM", eicar, 0755);
    Put(tree_ + "/B/PASSWD", eicar + " second", 0600);
    Put(victim_ + "/AAA.COM", "clean program of someone else", 0755);
    Put(victim_ + "/PASSWD", "root:x:0:0:root:/root:/bin/sh\n", 0644);
    fs::create_directories(pd_);
    setenv("KESTRANE_DRIVES", ("D=" + tree_).c_str(), 1);
    setenv("KESTRANE_DB", (std::string(SCANDATA_DIR) + "/VIRDB").c_str(), 1);
    // The user's clean cache is no part of this test.
    setenv("KESTRANE_SCAN_CACHE", "off", 1);
  }

  // Makes `change` once for each file, when the session is about to act on it.
  std::function<void(const scankit::Outcome&)> Hook(Change change) {
    return [this, change](const scankit::Outcome& o) {
      const std::string name = fs::path(o.job.hostPath).filename();
      const std::string at = tree_ + "/B/" + name;
      switch (change) {
        case Change::kNone:
          break;
        case Change::kFolderToLink:
          if (!fs::is_symlink(tree_ + "/B")) {
            fs::rename(tree_ + "/B", tree_ + "/B.OLD");
            fs::create_directory_symlink(victim_, tree_ + "/B");
          }
          break;
        case Change::kReplaced:
          Put(tree_ + "/NEW", "a file put in its place", 0644);
          fs::rename(tree_ + "/NEW", at);
          break;
        case Change::kNameToLink:
          fs::create_symlink(victim_ + "/" + name, tree_ + "/LINK");
          fs::rename(tree_ + "/LINK", at);
          break;
      }
    };
  }

  template <typename S>
  std::string Run(S& session) {
    std::FILE* out = session.out;
    session.s.Run();
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    return text;
  }

  // The table expected after `change` when the action took nothing but the
  // scanned files (listed by the name they had when scanned).
  Table Expected(const Table& before, Change change, bool removed) {
    Table t = before;
    const std::vector<std::string> files = {"TREE/B/AAA.COM", "TREE/B/PASSWD"};
    switch (change) {
      case Change::kNone:
        if (removed)
          for (const std::string& f : files) t.erase(f);
        break;
      case Change::kFolderToLink:
        t.erase("TREE/B");
        t["TREE/B"] = "-> " + victim_;
        t["TREE/B.OLD"] = before.at("TREE/B");
        for (const std::string& f : files) {
          t.erase(f);
          if (!removed) t["TREE/B.OLD/" + f.substr(7)] = before.at(f);
        }
        break;
      case Change::kReplaced:
        for (const std::string& f : files) t[f] = filetable::Describe(dir_ / "REPLACEMENT");
        break;
      case Change::kNameToLink:
        for (const std::string& f : files) t[f] = "-> " + victim_ + "/" + f.substr(7);
        break;
    }
    return t;
  }

  plat::TempDir dir_;
  std::string tree_, victim_, pd_;
};

struct ScanRun {
  explicit ScanRun(const std::string& target = "D:")
      : s({target, "/d", "/a", "/nomem", "/nopause"}, out) {}
  std::FILE* out = std::tmpfile();
  scankit::Session s;
};

struct CleanRun {
  explicit CleanRun(const std::string& pd)
      : s({"D:", "/a", "/nomem", "/nopause", "[EICAR]"}, pd, out) {}
  std::FILE* out = std::tmpfile();
  clean::CleanSession s;
};

const struct Row {
  const char* name;
  Change change;
  bool acted;  // the scanned files were removed (deleted or moved)
  const char* says;
} kRows[] = {
    {"nothing changes", Change::kNone, true, ""},
    {"the folder becomes a link", Change::kFolderToLink, true, ""},
    {"a file is put in its place", Change::kReplaced, false,
     "changed since it was scanned, left alone"},
    {"a link is put in its place", Change::kNameToLink, false,
     "changed since it was scanned, left alone"},
};

TEST_F(ScannedFileTest, DeleteTakesOnlyTheScannedFile) {
  Put(dir_ / "REPLACEMENT", "a file put in its place", 0644);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(tree_ + "/B.OLD");
    fs::remove_all(tree_ + "/B");  // a link is removed, not followed
    Put(tree_ + "/B/AAA.COM", kestrane::EicarString(), 0755);
    Put(tree_ + "/B/PASSWD", kestrane::EicarString() + " second", 0600);
    const Table before = Snapshot(dir_.path());
    ScanRun scan;
    scan.s.beforeAction = Hook(row.change);
    const std::string out = Run(scan);
    const Table after = Snapshot(dir_.path());
    EXPECT_EQ(after, Expected(before, row.change, row.acted))
        << "before:\n"
        << filetable::Print(before) << "after:\n"
        << filetable::Print(after) << out;
    EXPECT_EQ(Count(out, "  found Kestrane.Test.Eicar"), "2") << out;
    EXPECT_EQ(Count(out, "  deleted"), row.acted ? "2" : "0") << out;
    if (*row.says) {
      EXPECT_EQ(Count(out, row.says), "2") << out;
    }
    EXPECT_NE(out.find(std::string("Files deleted       : ") + (row.acted ? "2" : "0")),
              std::string::npos)
        << out;
  }
}

TEST_F(ScannedFileTest, CleanMovesOnlyTheScannedFile) {
  Put(dir_ / "REPLACEMENT", "a file put in its place", 0644);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(tree_ + "/B.OLD");
    fs::remove_all(tree_ + "/B");  // a link is removed, not followed
    fs::remove_all(pd_ + "/QUARANTN");
    Put(tree_ + "/B/AAA.COM", kestrane::EicarString(), 0755);
    Put(tree_ + "/B/PASSWD", kestrane::EicarString() + " second", 0600);
    const Table before = Snapshot(dir_.path());
    CleanRun clean(pd_);
    clean.s.beforeAction = Hook(row.change);
    const std::string out = Run(clean);
    Table after = Snapshot(dir_.path());
    // The quarantine holds exactly the scanned contents, or nothing.
    std::multiset<std::string> copies;
    for (auto it = after.begin(); it != after.end();) {
      if (it->first.rfind("PD/QUARANTN", 0) != 0) {
        ++it;
        continue;
      }
      if (it->first.ends_with(".DAT")) copies.insert(it->second.substr(0, 16));
      it = after.erase(it);
    }
    EXPECT_EQ(after, Expected(before, row.change, row.acted))
        << "before:\n"
        << filetable::Print(before) << "after:\n"
        << filetable::Print(after) << out;
    std::multiset<std::string> expected;
    if (row.acted)
      for (const char* f : {"TREE/B/AAA.COM", "TREE/B/PASSWD"})
        expected.insert(before.at(f).substr(0, 16));
    EXPECT_EQ(copies, expected) << out;
    EXPECT_EQ(Count(out, "moved into the quarantine as Q"), row.acted ? "2" : "0") << out;
    if (*row.says) {
      EXPECT_EQ(Count(out, row.says), "2") << out;
    }
  }
}

// A link is not the infected file: /d on a named link, or on one name of a
// file with several, says what really went and what stays.
TEST_F(ScannedFileTest, DeleteSaysWhatReallyWent) {
  const std::string eicar = kestrane::EicarString();
  const struct {
    const char* name;
    std::string target;
    std::vector<std::string> gone, kept;
    std::vector<std::string> says;
    const char* deleted;
  } rows[] = {
      {"a named link",
       "D:\\B\\LINK.COM",
       {},
       {"TREE/B/LINK.COM", "VICTIM/INFECTED.COM"},
       {"D:\\B\\LINK.COM  could NOT be deleted: a link; the file it leads to stays"},
       "0"},
      {"one name of two",
       "D:\\B\\H1.COM",
       {"TREE/B/H1.COM"},
       {"TREE/B/H2.COM"},
       {"D:\\B\\H1.COM  deleted this name; its contents stay under 1 other name(s)"},
       "0"},
      {"both names in one run",
       "D:\\B\\H?.COM",
       {"TREE/B/H1.COM", "TREE/B/H2.COM"},
       {},
       {"deleted this name; its contents stay under 1 other name(s)", "COM  deleted"},
       "1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(tree_ + "/B");
    Put(victim_ + "/INFECTED.COM", eicar);
    Put(tree_ + "/B/H1.COM", eicar + " linked");
    ASSERT_EQ(link((tree_ + "/B/H1.COM").c_str(), (tree_ + "/B/H2.COM").c_str()), 0);
    fs::create_symlink(victim_ + "/INFECTED.COM", tree_ + "/B/LINK.COM");
    ScanRun scan(row.target);
    const std::string out = Run(scan);
    for (const std::string& f : row.gone) EXPECT_FALSE(fs::exists(dir_ / f)) << f << "\n" << out;
    for (const std::string& f : row.kept) EXPECT_TRUE(fs::exists(dir_ / f)) << f << "\n" << out;
    for (const std::string& line : row.says) EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Files deleted       : ") + row.deleted), std::string::npos)
        << out;
  }
}

}  // namespace
