/*
 * Exercises a DOS view of a host folder: 8.3 aliases, searches, drives and current folders,
 * attributes, text and block files, and the printer. Each fixture test gets its own scratch
 * folder, mounted as D:. Files are usually made straight on the host, the DOS calls then act on
 * them by DOS path, and the outcome is checked on the host again. Order matters in many tests,
 * because an alias once given stays with its entry and later steps rely on it. Tests that change
 * process-wide state, such as environment variables or resource limits, put it back themselves.
 */
#include "platform/dos/dosfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dos/dosnames.h"
#include "platform/dos/namecache.h"

namespace {

namespace fs = std::filesystem;
using plat::DosFile;
using plat::SearchRec;

// Base of the folder tests. fs_ works on the DOS side while the helpers touch the host directly,
// so a test can change a folder behind the back of fs_ and see whether it notices.
class DosFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix into this buffer, so it has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/dosfs_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The label is 12 characters long, one more than a DOS label holds; VolumeLabelOnlyAtTheRoot
    // counts on the last one being cut.
    ASSERT_TRUE(fs_.Mount('D', root_, "WORKDISK1234"));
  }
  void TearDown() override {
    std::error_code ec;
    // Some tests take write permission from files or folders, and entries cannot be deleted from a
    // folder without it. The owner's rights are added back first; errors go to ec so that cleaning
    // up does not throw.
    for (auto& e : fs::recursive_directory_iterator(root_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file when Put
  // returns. The parent folder must exist already, and a failed write goes unreported.
  void Put(const std::string& rel, const std::string& bytes = "") const {
    std::ofstream(Host(rel), std::ios::binary) << bytes;
  }
  void MkDir(const std::string& rel) const { fs::create_directories(Host(rel)); }
  // A file that cannot be opened reads as an empty string, just like an empty file; where the
  // difference matters, the tests ask fs::exists as well.
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Every name a search returns, in order.
  std::vector<std::string> List(const std::string& pattern, uint8_t mask,
                                plat::DosFs::SearchMode mode = plat::DosFs::kSnapshot) {
    std::vector<std::string> names;
    SearchRec rec;
    // Any code other than 0 ends the loop, so a bad path and a pattern without matches both give
    // an empty list. Tests that need to tell them apart call FindFirst themselves.
    for (int rc = fs_.FindFirst(pattern, mask, rec, mode); rc == 0; rc = fs_.FindNext(rec))
      names.push_back(rec.name);
    return names;
  }
  // Takes the order out of a comparison, but merges duplicates too; a test looking for repeated
  // names has to compare sizes as well.
  static std::set<std::string> Sorted(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
  }

  plat::DosFs fs_;
  std::string root_;
};

// ---------------------------------------------------------------------------

TEST(DosTime, PacksTheDosLayoutAndRoundTrips) {
  // The years 1980 and 2107 are the ends of the range: the year is stored as an offset in seven
  // bits, and 2107 - 1980 = 127. All seconds here are even, since only such times come back
  // unchanged.
  const plat::DosDateTime cases[] = {
      {1980, 1, 1, 0, 0, 0}, {2024, 5, 17, 13, 45, 30}, {2107, 12, 31, 23, 59, 58}};
  for (const auto& t : cases) {
    // For 2024-05-17 13:45:30 the date half is 44 * 512 + 5 * 32 + 17 = 22705 and the time half is
    // 13 * 2048 + 45 * 32 + 15 = 28079. With the date in the upper 16 bits, packed values compare
    // in order of time.
    uint32_t date = static_cast<uint32_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    uint32_t time = static_cast<uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    uint32_t packed = plat::PackDosTime(t);
    EXPECT_EQ(packed, (date << 16) | time) << t.year;
    plat::DosDateTime u = plat::UnpackDosTime(packed);
    EXPECT_EQ(std::tie(u.year, u.month, u.day, u.hour, u.minute, u.second),
              std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second));
  }
  // Seconds are kept in steps of two: 11 is stored as 5 and comes back as 10.
  EXPECT_EQ(plat::UnpackDosTime(plat::PackDosTime({2000, 6, 7, 8, 9, 11})).second, 10);
  // A year before the range comes back as 1980 instead of wrapping to a late one.
  EXPECT_EQ(plat::UnpackDosTime(plat::PackDosTime({1975, 6, 7, 8, 9, 10})).year, 1980);
}

// The name and the extension are compared as two separate parts, without regard to case. Within a
// part, whatever follows a star is ignored, and a question mark also matches the blank past the
// end of a short part.
TEST(DosWildcard, MatchesNameAndExtensionApart) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Some pairs show the rules at work. "A*B.TXT" takes AXYZ.TXT because the B after the star is
  // not looked at. "AB?" takes AB but not the longer ABCD. "RPT*" without a dot takes any
  // extension, while "README" without a dot or wildcard takes none and "*." asks for an empty one.
  // An overlong pattern is cut to eight characters, so LONGFILENAME.TXT finds LONGFILE.TXT.
  const Case cases[] = {
      {"*.*", "README.TXT", true},
      {"*.*", "MAKEFILE", true},
      {"*", "MAKEFILE", true},
      {"*", "README.TXT", true},
      {"*.TXT", "README.TXT", true},
      {"*.TXT", "README.DOC", false},
      {"*.TXT", "TXT", false},
      {"RPT*.TXT", "RPT2024.TXT", true},
      {"RPT*.TXT", "REPORT.TXT", false},
      {"rpt*.txt", "RPT1.TXT", true},
      {"RPT*", "RPT1.DAT", true},
      {"A?C", "ABC", true},
      {"A?C", "AC", false},
      {"AB?", "AB", true},
      {"AB?", "ABCD", false},
      {"A*B.TXT", "AXYZ.TXT", true},
      {"README", "README.TXT", false},
      {"README", "README", true},
      {"README.", "README", true},
      {"*.", "README", true},
      {"*.", "README.TXT", false},
      {"*.T?T", "A.TXT", true},
      {"*.T??", "A.T", true},
      {"????????.???", "ABCDEFGH.XYZ", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.TXT", ".", false},
      {"LONGFILENAME.TXT", "LONGFILE.TXT", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// ---------------------------------------------------------------------------

TEST_F(DosFsTest, HostNamesGetStableDosNames) {
  using Names = std::vector<std::pair<std::string, std::string>>;  // host, DOS
  // An entry already spelled as a DOS name keeps it; the others contesting it are numbered in byte
  // order, so "Readme.txt" gets ~1 before "readme.txt" gets ~2. Characters such as a space, a plus
  // or a leading dot are dropped, and the last dot starts the extension, cut to three. The base
  // stays within eight: the tenth long name needs "~10", so its prefix shrinks from VERYLO to
  // VERYL.
  const Names cases[] = {
      {{"readme.txt", "README.TXT"}, {"Makefile", "MAKEFILE"}, {"x.y", "X.Y"}, {"a-b_c", "A-B_C"}},
      {{"README.TXT", "README.TXT"},
       {"Readme.txt", "README~1.TXT"},
       {"readme.txt", "README~2.TXT"}},
      {{"longfilename.txt", "LONGFI~1.TXT"}, {"longfileother.doc", "LONGFI~2.DOC"}},
      {{"longfi~1.txt", "LONGFI~1.TXT"}, {"longfilename.txt", "LONGFI~2.TXT"}},
      {{".bashrc", "BASHRC~1"},
       {".config.json", "CONFIG~1.JSO"},
       {"my file.txt", "MYFILE~1.TXT"},
       {"archive.tar.gz", "ARCHIV~1.GZ"},
       {"a+b.txt", "AB~1.TXT"},
       {"abcdefghi", "ABCDEF~1"}},
      {{"verylongname0", "VERYLO~1"},
       {"verylongname1", "VERYLO~2"},
       {"verylongname2", "VERYLO~3"},
       {"verylongname3", "VERYLO~4"},
       {"verylongname4", "VERYLO~5"},
       {"verylongname5", "VERYLO~6"},
       {"verylongname6", "VERYLO~7"},
       {"verylongname7", "VERYLO~8"},
       {"verylongname8", "VERYLO~9"},
       {"verylongname9", "VERYL~10"}},
  };
  int n = 0;
  for (const Names& names : cases) {
    // Created once in listed order and once reversed: the names must not care.
    for (bool reversed : {false, true}) {
      // Each pass needs a folder of its own, since aliases given in the first order would
      // otherwise still hold in the second. The third case, for example, uses T4 as listed and T5
      // reversed.
      std::string dir = "T" + std::to_string(n++);
      MkDir(dir);
      Names order = names;
      if (reversed) std::reverse(order.begin(), order.end());
      for (const auto& [host, dos] : order) Put(dir + "/" + host, host);
      std::set<std::string> expected;
      for (const auto& [host, dos] : names) {
        SCOPED_TRACE(dir + "/" + host);
        expected.insert(dos);
        EXPECT_EQ(fs_.HostToDos(Host(dir + "/" + host)), "D:\\" + dir + "\\" + dos);
        std::string lower = dos, resolved;
        // The lower-case spelling shows that Resolve finds an alias whatever the case typed.
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_TRUE(fs_.Resolve("D:\\" + dir + "\\" + lower, resolved));
        EXPECT_EQ(resolved, Host(dir + "/" + host));
        // An alias used as the pattern has to find its one entry and nothing else, so the names
        // handed out by HostToDos and by a search must agree.
        EXPECT_EQ(List("D:\\" + dir + "\\" + dos, plat::kAttrAnyFile),
                  std::vector<std::string>{dos});
      }
      // Host names with a leading dot count as hidden, so the mask must ask for hidden entries or
      // .bashrc and .config.json would be missing from the result.
      EXPECT_EQ(Sorted(List("D:\\" + dir + "\\*.*", plat::kAttrHidden)), expected) << dir;
      EXPECT_EQ(Sorted(List("D:\\" + dir + "\\*.*", plat::kAttrHidden, plat::DosFs::kStream)),
                expected)
          << dir;
    }
  }
}

TEST_F(DosFsTest, ThousandsOfLongNamesStayUniqueAndResolve) {
  const int count = 1100;  // reaches four-digit numbers
  MkDir("big");
  std::vector<std::string> hosts;
  // The twelve-character bases are all too long for 8.3 and share their first eight characters, so
  // every file needs a numbered alias. A tilde and four digits leave room for just three letters
  // of the prefix.
  for (int i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "longname%04d.txt", i);
    hosts.push_back(Host(std::string("big/") + name));
    std::ofstream(hosts.back()).put('x');
  }
  // Listing the folder first gives out the names in one go; the loop below then asks for them one
  // by one and has to get the same ones.
  std::vector<std::string> listed = List("D:\\BIG\\*.TXT", 0);
  EXPECT_EQ(listed.size(), static_cast<size_t>(count));
  std::set<std::string> mapped;
  for (const std::string& h : hosts) {
    std::string dos = fs_.HostToDos(h), back;
    ASSERT_EQ(dos.rfind("D:\\BIG\\", 0), 0u) << h;
    // Skips the seven characters of "D:\BIG\", leaving the bare name.
    std::string name = dos.substr(7);
    std::size_t dot = name.find('.');
    EXPECT_LE(dot, 8u) << name;
    EXPECT_EQ(name.substr(dot), ".TXT");
    mapped.insert(name);
    EXPECT_TRUE(fs_.Resolve(dos, back));
    // This is what proves the aliases unique: an alias shared by two files could lead back to only
    // one of them, and the other would fail here.
    EXPECT_EQ(back, h);
  }
  EXPECT_EQ(mapped, Sorted(listed));
}

// A folder of many files that are their own DOS names: the names table keeps
// only the few others, and a streaming search hands out what a snapshot does,
// in the folder's own order.
TEST_F(DosFsTest, FilesThatAreTheirOwnDosNamesAreNotKept) {
  MkDir("many");
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "F%04d.TXT", i);
    Put(std::string("many/") + name);
  }
  for (const char* other : {"a long name.txt", "lower.txt", "TILDE~1.TXT"})
    Put(std::string("many/") + other);
  int err = 0;
  // A cache of the test's own gives access to the table itself, which DosFs does not show through
  // its path calls.
  plat::NameCache cache;
  auto lean = cache.Table(Host("many"), err);
  ASSERT_TRUE(lean);
  // Of 2003 entries just two are kept. The long name needs a numbered alias, and TILDE~1.TXT
  // contains a tilde, so it could collide with a generated one. lower.txt is left out because its
  // DOS name is simply its capitals and no other entry wants it.
  EXPECT_EQ(lean->Count(), 2u);
  EXPECT_TRUE(lean->Keeps("a long name.txt"));
  EXPECT_TRUE(lean->Keeps("TILDE~1.TXT"));
  // The third argument asks for every entry, so the count becomes 2000 + 3 and even names that
  // could be worked out from their spelling can be looked up.
  auto complete = cache.Table(Host("many"), err, true);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->Count(), 2003u);
  EXPECT_EQ(complete->DosOf("lower.txt"), "LOWER.TXT");

  std::vector<std::string> snapshot = List("D:\\MANY\\*.*", 0);
  std::vector<std::string> stream = List("D:\\MANY\\*.*", 0, plat::DosFs::kStream);
  EXPECT_EQ(stream, snapshot);  // same folder order: the snapshot keeps readdir's
  EXPECT_EQ(stream.size(), 2003u);
  std::set<std::string> named = Sorted(stream);
  for (const char* dos : {"F0000.TXT", "F1999.TXT", "ALONGN~1.TXT", "LOWER.TXT", "TILDE~1.TXT"})
    EXPECT_EQ(named.count(dos), 1u) << dos;

  // A spelling in lower case beside the one in capitals: every entry is kept,
  // and the one in lower case yields.
  MkDir("mixed");
  // These files have no rivals; the next two both claim A.TXT, and that one contest makes the
  // whole folder be kept.
  for (int i = 0; i < 70; ++i) Put("mixed/low" + std::to_string(i) + ".txt");
  Put("mixed/A.TXT");
  Put("mixed/a.txt");
  auto mixed = cache.Table(Host("mixed"), err);
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->complete);
  EXPECT_EQ(fs_.HostToDos(Host("mixed/A.TXT")), "D:\\MIXED\\A.TXT");
  EXPECT_EQ(fs_.HostToDos(Host("mixed/a.txt")), "D:\\MIXED\\A~1.TXT");
  std::set<std::string> mixedNames = Sorted(List("D:\\MIXED\\*.*", 0, plat::DosFs::kStream));
  // 70 low files and the two spellings of A.TXT.
  EXPECT_EQ(mixedNames.size(), 72u);
  EXPECT_EQ(mixedNames.count("A~1.TXT"), 1u);
  EXPECT_EQ(mixedNames.count("LOW69.TXT"), 1u);
}

// Which host names the table may leave out, against the rule spelled out:
// an 8.3 name as it stands, or once its letters are capitals (no '~' in it).
TEST(NameSpelling, OwnAndLowerCaseSpellingsOfDosNames) {
  using plat::dosfs_internal::LowerDosName;
  using plat::dosfs_internal::OwnDosName;
  // The samples sit around the edges of the rule: bases of eight and nine characters, extensions
  // of three and four, an empty base or extension, two dots, a tilde, mixed case, a space, a byte
  // outside ASCII and the empty name.
  const char* names[] = {"README.TXT", "readme.txt", "Readme.txt",   "readme.TXT",   "A",
                         "a",          "1234.567",   "12345678.123", "123456789",    "abc.defg",
                         "abc.",       ".abc",       "a.b.c",        "a~1.txt",      "A~1.TXT",
                         "my file",    "a+b",        "x.{}",         "\xc3\xa4.txt", "",
                         ".",          "..",         "abcdefgh.t",   "f0000001.txt"};
  for (const char* n : names) {
    std::string_view h(n);
    bool noTilde = h.find('~') == std::string_view::npos;
    bool capitals = h.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
    bool lower = h.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos;
    EXPECT_EQ(OwnDosName(h), plat::IsValid83(h) && noTilde) << n;
    // Lower case has to be pure: "readme.TXT" contains capitals and so is refused although its
    // capitals make a good DOS name. "1234.567" is refused too, having no lower-case letter at
    // all.
    EXPECT_EQ(LowerDosName(h), plat::IsValid83(plat::DosUpper(h)) && noTilde && lower && !capitals)
        << n;
  }
  // These two are checked against literal answers, not against ones computed with IsValid83, and
  // fill all eight characters of the base.
  EXPECT_TRUE(LowerDosName("f0000001.txt"));
  EXPECT_TRUE(OwnDosName("F0000001.TXT"));
}

// Names in lower case are left out of the table like those in capitals, as
// long as no other spelling contests their DOS name; a contested one is named
// as before, from the whole folder.
TEST_F(DosFsTest, LowerCaseNamesAreLeftOutUnlessContested) {
  struct Case {
    const char* dir;
    int lows, caps;  // "low<n>.txt" and "CAP<n>.TXT" beside the others
    std::vector<std::pair<std::string, std::string>> named;  // host, DOS
    bool whole;                                              // every entry kept
  };
  // In each case either no two names want the same DOS name, or a contest or sheer number makes
  // the table whole. "Other.txt" is mixed but uncontested, so the folder stays lean. In "mixfirst"
  // no entry is spelled README.TXT, so "Readme.txt", first in byte order, gets the plain name. In
  // "mixlast" the capital spelling keeps it although it is made last, and "readme.TXT" comes
  // before "readme.txt" because 'T' sorts before 't'.
  const Case cases[] = {
      {"plain", 100, 0, {{"a long name.txt", "ALONGN~1.TXT"}, {"Other.txt", "OTHER.TXT"}}, false},
      {"capsfst", 100, 0, {{"README.TXT", "README.TXT"}, {"readme.txt", "README~1.TXT"}}, true},
      {"manycaps", 0, 100, {{"README.TXT", "README.TXT"}, {"readme.txt", "README~1.TXT"}}, true},
      {"mixfirst", 100, 0, {{"Readme.txt", "README.TXT"}, {"readme.txt", "README~1.TXT"}}, true},
      {"mixlast",
       100,
       0,
       {{"readme.TXT", "README~1.TXT"},
        {"readme.txt", "README~2.TXT"},
        {"README.TXT", "README.TXT"}},
       true},
      {"manyboth", 70, 70, {{"x.txt", "X.TXT"}}, true},  // too many to look at each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // The folder names have at most eight characters and no odd ones, so their capitals are their
    // DOS names and no alias gets in the way.
    const std::string dir = c.dir, dosDir = "D:\\" + plat::DosUpper(dir) + "\\";
    MkDir(dir);
    for (int i = 0; i < c.lows; ++i) Put(dir + "/low" + std::to_string(i) + ".txt");
    for (int i = 0; i < c.caps; ++i) Put(dir + "/CAP" + std::to_string(i) + ".TXT");
    for (const auto& [host, dos] : c.named) Put(dir + "/" + host);
    int err = 0;
    plat::NameCache cache;
    // The table is read before fs_ names anything in this folder, so what it keeps follows from
    // the entries and not from aliases given earlier.
    auto t = cache.Table(Host(dir), err);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->complete, c.whole);
    if (c.lows > 0) {
      // low7.txt is uncontested, so it is in the table only when the whole folder is. The guard is
      // for the case that has no low files.
      EXPECT_EQ(t->Keeps("low7.txt"), c.whole);
    }

    std::set<std::string> expected;
    for (int i = 0; i < c.lows; ++i) expected.insert("LOW" + std::to_string(i) + ".TXT");
    for (int i = 0; i < c.caps; ++i) expected.insert("CAP" + std::to_string(i) + ".TXT");
    for (const auto& [host, dos] : c.named) {
      expected.insert(dos);
      EXPECT_EQ(fs_.HostToDos(Host(dir + "/" + host)), dosDir + dos) << host;
    }
    const std::string& low = dosDir;
    std::string host;
    if (c.lows > 0) {
      EXPECT_EQ(fs_.HostToDos(Host(dir + "/low7.txt")), low + "LOW7.TXT");
      for (const char* typed : {"LOW7.TXT", "low7.txt", "Low7.Txt"}) {
        EXPECT_TRUE(fs_.Resolve(low + typed, host)) << typed;
        EXPECT_EQ(host, Host(dir + "/low7.txt")) << typed;
      }
    }
    // Resolve accepts a last part that does not exist yet, since a program may be about to create
    // it. A missing file therefore shows either as a refusal or as a host path with nothing there.
    EXPECT_FALSE(fs_.Resolve(low + "LOW999.TXT", host) && fs::exists(host));
    EXPECT_EQ(Sorted(List(low + "*.*", 0, plat::DosFs::kStream)), expected);
    EXPECT_EQ(Sorted(List(low + "*.*", 0)), expected);
  }
}

// An entry in lower case keeps the alias it was given while a capital
// spelling was beside it, also when that one is gone.
TEST_F(DosFsTest, LowerCaseEntryKeepsItsAliasWhenItsRivalIsGone) {
  MkDir("held");
  Put("held/README.TXT");
  Put("held/readme.txt");
  for (int i = 0; i < 80; ++i) Put("held/low" + std::to_string(i) + ".txt");
  // Asking for the name while both spellings exist is what gives readme.txt its numbered alias; it
  // has to happen before the rival is removed.
  ASSERT_EQ(fs_.HostToDos(Host("held/readme.txt")), "D:\\HELD\\README~1.TXT");
  fs::remove(Host("held/README.TXT"));

  plat::DosFs next;  // a later run: the alias comes from the kept names
  ASSERT_TRUE(next.Mount('D', root_));
  int err = 0;
  plat::NameCache cache;
  auto t = cache.Table(Host("held"), err);
  ASSERT_TRUE(t);
  // With the contest over, the folder no longer needs a whole table. readme.txt must still be kept
  // in it: left out, it would be named by its capitals and lose README~1.TXT.
  EXPECT_FALSE(t->complete);
  EXPECT_TRUE(t->Keeps("readme.txt"));
  EXPECT_EQ(next.HostToDos(Host("held/readme.txt")), "D:\\HELD\\README~1.TXT");
  std::string host;
  EXPECT_TRUE(next.Resolve("D:\\HELD\\README~1.TXT", host));
  EXPECT_EQ(host, Host("held/readme.txt"));
  // The plain name must not lead to readme.txt now. It may still resolve to a path for a new file,
  // hence the check that nothing is there.
  EXPECT_FALSE(next.Resolve("D:\\HELD\\README.TXT", host) && fs::exists(host));
  SearchRec rec;
  std::set<std::string> streamed;
  for (int rc = next.FindFirst("D:\\HELD\\*.*", 0, rec, plat::DosFs::kStream); rc == 0;
       rc = next.FindNext(rec))
    streamed.insert(rec.name);
  // The 80 low files and readme.txt under its alias.
  EXPECT_EQ(streamed.size(), 81u);
  EXPECT_EQ(streamed.count("README~1.TXT"), 1u);
  EXPECT_EQ(streamed.count("README.TXT"), 0u);
}

// A streaming search reads the folder as it goes: entries that come while
// it runs, some of them rivals of others, get the names the folder gives
// them then. Every name listed leads back to its own entry.
TEST_F(DosFsTest, AStreamedListingNamesEntriesThatComeWhileItRuns) {
  MkDir("grow");
  for (int i = 0; i < 300; ++i) Put("grow/low" + std::to_string(i) + ".txt");
  SearchRec rec;
  std::vector<std::string> listed;
  // The search has to be under way before the new files come, so the first entry is fetched here
  // and the rest only after the loop below.
  int rc = fs_.FindFirst("D:\\GROW\\*.*", 0, rec, plat::DosFs::kStream);
  ASSERT_EQ(rc, 0);
  listed.push_back(rec.name);
  for (int i = 0; i < 50; ++i) {
    // Each pair claims one DOS name, for example XNAME0.TXT, so names that needed no table when
    // the search began are now contested.
    Put("grow/XNAME" + std::to_string(i) + ".TXT");
    Put("grow/xname" + std::to_string(i) + ".txt");
  }
  for (rc = fs_.FindNext(rec); rc == 0; rc = fs_.FindNext(rec)) listed.push_back(rec.name);
  std::string all;
  for (const std::string& name : listed) all += name + " ";
  SCOPED_TRACE("listed: " + all);
  // Whether an open folder reports entries added after it was opened is left to the system, so
  // anything from the 300 old files up to all 400 is allowed.
  EXPECT_GE(listed.size(), 300u);
  EXPECT_EQ(Sorted(listed).size(), listed.size());  // no name twice
  std::set<std::string> hosts;
  for (const std::string& name : listed) {
    std::string host;
    ASSERT_TRUE(fs_.Resolve("D:\\GROW\\" + name, host)) << name;
    // The round trip from listed name to host and back catches a name that was right when the
    // search began but now belongs to a rival.
    EXPECT_EQ(fs_.HostToDos(host), "D:\\GROW\\" + name);
    hosts.insert(host);
  }
  // Different names must lead to different files; two names for one file would make this set
  // smaller.
  EXPECT_EQ(hosts.size(), listed.size());
}

// The changes follow one another without a pause, so a kept listing that relied on a coarse folder
// time could still show the old state.
TEST_F(DosFsTest, ListingSeesChangesRightAway) {
  Put("one.txt");
  EXPECT_EQ(List("D:\\*.*", 0), std::vector<std::string>{"ONE.TXT"});
  Put("two.txt");
  EXPECT_EQ(Sorted(List("D:\\*.*", 0)), (std::set<std::string>{"ONE.TXT", "TWO.TXT"}));
  fs::rename(Host("two.txt"), Host("a long name.txt"));
  EXPECT_EQ(Sorted(List("D:\\*.*", 0)), (std::set<std::string>{"ONE.TXT", "ALONGN~1.TXT"}));
}

// The program holds DOS paths for the whole run: a sibling that sorts first
// must not take the alias of the folder it is working in.
TEST_F(DosFsTest, GivenAliasKeepsItsEntryWhenTheFolderChanges) {
  MkDir("tmp/kestrane-zz1");
  // Entering the folder gives it the alias KESTRA~1, and from here on the program may hold that
  // text as its current path.
  ASSERT_TRUE(fs_.ChangeDirHost(Host("tmp/kestrane-zz1")));
  ASSERT_EQ(fs_.CurrentDir(), "D:\\TMP\\KESTRA~1");
  // This name sorts before the first one, so numbering the folder afresh would hand it KESTRA~1.
  MkDir("tmp/kestrane-aa0");

  DosFile f;
  // Opens through the held path as a program would; if the alias had moved, the file would land in
  // the new sibling.
  ASSERT_EQ(f.Open(fs_, fs_.CurrentDir() + "\\PICK.LST", DosFile::kWriteText), 0);
  ASSERT_TRUE(f.WriteLine("x"));
  ASSERT_TRUE(f.Close());
  EXPECT_TRUE(fs::exists(Host("tmp/kestrane-zz1/PICK.LST")));
  EXPECT_FALSE(fs::exists(Host("tmp/kestrane-aa0/PICK.LST")));

  EXPECT_EQ(fs_.HostToDos(Host("tmp/kestrane-zz1")), "D:\\TMP\\KESTRA~1");
  EXPECT_EQ(fs_.HostToDos(Host("tmp/kestrane-aa0")), "D:\\TMP\\KESTRA~2");
  ASSERT_TRUE(fs_.ChangeDirHost(Host("tmp/kestrane-aa0")));
  EXPECT_EQ(fs_.CurrentDir(), "D:\\TMP\\KESTRA~2");
  EXPECT_EQ(Sorted(List("D:\\TMP\\*.*", plat::kAttrDirectory)),
            (std::set<std::string>{".", "..", "KESTRA~1", "KESTRA~2"}));

  // Another host path to the same folder, first read after the change.
  fs::create_directory_symlink(Host("tmp"), Host("link"));
  // E: reaches the same folder through a symlink, by a host path not used so far. The given
  // aliases have to hold here too, so they cannot depend on the path by which the folder was
  // reached.
  ASSERT_TRUE(fs_.Mount('E', Host("link")));
  std::string host;
  ASSERT_TRUE(fs_.Resolve("E:\\KESTRA~1\\PICK.LST", host));
  // The result keeps the path through the link; it is not turned into the real folder behind it.
  EXPECT_EQ(host, Host("link/kestrane-zz1/PICK.LST"));
}

TEST_F(DosFsTest, AliasOfARemovedEntryIsNotHandedOn) {
  MkDir("kestrane-bb1");
  MkDir("kestrane-cc2");
  // Naming one entry numbers its siblings as well: kestrane-cc2 becomes KESTRA~2 here, which shows
  // further down.
  ASSERT_EQ(fs_.HostToDos(Host("kestrane-bb1")), "D:\\KESTRA~1");
  fs::remove(Host("kestrane-bb1"));
  MkDir("kestrane-aa0");
  // The path must fail and not lead to kestrane-aa0, which sorts first and would get the number if
  // gone aliases were free again.
  EXPECT_EQ(fs_.ChangeDir("D:\\KESTRA~1"), plat::kDosPathNotFound);
  EXPECT_EQ(fs_.HostToDos(Host("kestrane-cc2")), "D:\\KESTRA~2");
  EXPECT_EQ(fs_.HostToDos(Host("kestrane-aa0")), "D:\\KESTRA~3");
  EXPECT_EQ(Sorted(List("D:\\*.*", plat::kAttrDirectory)),
            (std::set<std::string>{"KESTRA~2", "KESTRA~3"}));
  // The same host name again is the same entry to a program holding its path.
  MkDir("kestrane-bb1");
  // An alias is held by host name, so a folder made again under the old name gets the old alias
  // back.
  EXPECT_EQ(fs_.HostToDos(Host("kestrane-bb1")), "D:\\KESTRA~1");
}

// Two prefixes cut short for a two-digit number give the same "LONGN~10".
TEST_F(DosFsTest, CutPrefixesDoNotReuseAGoneAlias) {
  // The first nine longna files get LONGNA~1 to LONGNA~9, and the tenth is cut to LONGN~10. The
  // nine longnb files stay at LONGNB~1 to LONGNB~9, just short of needing the cut.
  for (int i = 0; i < 10; ++i) Put("longna_item" + std::to_string(i));
  for (int i = 0; i < 9; ++i) Put("longnb_item" + std::to_string(i));
  ASSERT_EQ(fs_.HostToDos(Host("longna_item9")), "D:\\LONGN~10");
  ASSERT_EQ(fs_.HostToDos(Host("longnb_item8")), "D:\\LONGNB~9");
  fs::remove(Host("longna_item9"));
  Put("longnb_item9");
  // The tenth longnb file is cut to the prefix LONGN as well, and its first choice would be
  // LONGN~10. That still belongs to the removed longna_item9, so the number moves on to 11.
  EXPECT_EQ(fs_.HostToDos(Host("longnb_item9")), "D:\\LONGN~11");
  EXPECT_EQ(List("D:\\LONGN~1?", 0), std::vector<std::string>{"LONGN~11"});
}

TEST_F(DosFsTest, HostNameSpellingAHeldAliasGetsAnother) {
  MkDir("kestrane-zz1");
  // The alias is given before any host file spells it, so the folder holds it first.
  ASSERT_EQ(fs_.HostToDos(Host("kestrane-zz1")), "D:\\KESTRA~1");
  Put("KESTRA~1");
  Put("kestra~1");
  std::string host;
  // The added X makes the difference visible: KESTRA~1 has to be the folder, since a path through
  // the plain file of that name would be refused.
  ASSERT_TRUE(fs_.Resolve("D:\\KESTRA~1\\X", host));
  EXPECT_EQ(host, Host("kestrane-zz1/X"));
  // A host name that looks like an alias has no claim on it once another entry holds it. The two
  // files are numbered in byte order, capitals first.
  EXPECT_EQ(fs_.HostToDos(Host("KESTRA~1")), "D:\\KESTRA~2");
  EXPECT_EQ(fs_.HostToDos(Host("kestra~1")), "D:\\KESTRA~3");
  // The directory bit adds folders to the plain files and does not exclude the files, so all three
  // appear.
  EXPECT_EQ(Sorted(List("D:\\*.*", plat::kAttrDirectory)),
            (std::set<std::string>{"KESTRA~1", "KESTRA~2", "KESTRA~3"}));
}

// Once its entry is gone, an alias names nothing, not a host entry spelling
// it; a file made under it would not be found by it again.
TEST_F(DosFsTest, AGoneAliasNamesNoEntrySpellingIt) {
  MkDir("kestrane-zz1");
  ASSERT_EQ(fs_.HostToDos(Host("kestrane-zz1")), "D:\\KESTRA~1");
  fs::remove(Host("kestrane-zz1"));
  Put("KESTRA~1", "user");
  std::string host;
  // The alias is still reserved for the removed folder, so the path fails although a host entry
  // carries exactly that spelling.
  EXPECT_FALSE(fs_.Resolve("D:\\KESTRA~1\\X", host));
  DosFile f;
  // Writing is refused instead of replacing the user's file, whose contents are checked next; the
  // file can be reached as KESTRA~2.
  EXPECT_EQ(f.Open(fs_, "D:\\KESTRA~1", DosFile::kWriteText), plat::kDosAccessDenied);
  EXPECT_EQ(Get("KESTRA~1"), "user");
  EXPECT_EQ(fs_.HostToDos(Host("KESTRA~1")), "D:\\KESTRA~2");
}

// When the user's table of names cannot be kept, a run shares its own: a
// program started by this one builds its drive namespace from the
// environment it was handed, as every program of the run does.
class SharedAliasTest : public DosFsTest {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_STATE_HOME");
    savedState_ = old ? old : "";
    // /dev/null is not a folder, so nothing can be created beneath it, not even by root. It is set
    // before the base fixture mounts the drive, so no alias is given while the real state folder
    // is in use.
    setenv("XDG_STATE_HOME", "/dev/null/nowhere", 1);
    DosFsTest::SetUp();
  }
  void TearDown() override {
    DosFsTest::TearDown();
    // An unset variable was saved as an empty string and is unset again here. An empty one ends up
    // unset too, which the XDG rules treat alike.
    if (savedState_.empty())
      unsetenv("XDG_STATE_HOME");
    else
      setenv("XDG_STATE_HOME", savedState_.c_str(), 1);
  }
  std::string savedState_;

  // Stands in for a started program within this process: the new DosFs shares no object with fs_
  // and can learn the aliases only through the environment entry.
  std::unique_ptr<plat::DosFs> Child() {
    std::string entry = fs_.ShareAliases();
    EXPECT_FALSE(entry.empty());
    // ShareAliases returns the entry as NAME=value, ready for an environment; setenv wants the
    // bare value.
    std::string value = entry.substr(entry.find('=') + 1);
    setenv("KESTRANE_ALIASES", value.c_str(), 1);
    // The variable is set only while the constructor runs, so that is when the shared table has to
    // be picked up. Removing it at once keeps it from reaching other objects the test makes.
    auto child = std::make_unique<plat::DosFs>();
    unsetenv("KESTRANE_ALIASES");
    child->Mount('D', root_);
    return child;
  }
};

// The names the user tagged are the names the child acts on, even after the
// folder changed under them (a scanner with /d deleted one of them).
TEST_F(SharedAliasTest, ChildResolvesTheEntryAnAliasWasGivenFor) {
  for (int i = 1; i <= 3; ++i) Put("longname" + std::to_string(i) + ".exe", std::to_string(i));
  // Listing gives LONGNA~1 to LONGNA~3 to the three files. It must come before the removal, or
  // there would be no earlier naming for the child to keep to.
  ASSERT_EQ(List("D:\\*.*", 0).size(), 3u);
  auto child = Child();
  fs::remove(Host("longname1.exe"));

  struct Case {
    const char* dos;
    int error;         // of Remove
    // If the child numbered the two files left, LONGNA~1 would be longname2.exe and Remove would
    // delete a file the user did not mean. The first must therefore not be found, and the second
    // still be the file it was.
    const char* gone;  // host file removed, "" none
  } cases[] = {
      {"D:\\LONGNA~1.EXE", plat::kDosFileNotFound, ""},
      {"D:\\LONGNA~2.EXE", plat::kDosOk, "longname2.exe"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.dos);
    EXPECT_EQ(child->Remove(k.dos), k.error);
    if (*k.gone) {
      EXPECT_FALSE(fs::exists(Host(k.gone)));
    }
  }
  EXPECT_EQ(Get("longname3.exe"), "3");
  // A child of the child (the command interpreter starting a scanner) too.
  auto grandchild = std::make_unique<plat::DosFs>();
  {
    // The child passes on the table it was handed; the grandchild has to see the number 3 although
    // the first two files are gone by now.
    std::string entry = child->ShareAliases();
    setenv("KESTRANE_ALIASES", entry.substr(entry.find('=') + 1).c_str(), 1);
    grandchild = std::make_unique<plat::DosFs>();
    unsetenv("KESTRANE_ALIASES");
    grandchild->Mount('D', root_);
  }
  EXPECT_EQ(grandchild->HostToDos(Host("longname3.exe")), "D:\\LONGNA~3.EXE");
}

// A sibling folder made during the run must not take the folder of the
// program directory: the list builder writes where the shell meant.
TEST_F(SharedAliasTest, SiblingFolderDoesNotTakeTheAliasInAChild) {
  MkDir("kestrane-zz1");
  // The parent gives the alias while the folder has no sibling. The child starts after the sibling
  // is there and would otherwise number that one first.
  ASSERT_EQ(fs_.HostToDos(Host("kestrane-zz1")), "D:\\KESTRA~1");
  MkDir("kestrane-aa0");
  auto child = Child();
  DosFile f;
  ASSERT_EQ(f.Open(*child, "D:\\KESTRA~1\\VCLEAN.LST", DosFile::kWriteText), 0);
  ASSERT_TRUE(f.WriteLine("x"));
  ASSERT_TRUE(f.Close());
  EXPECT_TRUE(fs::exists(Host("kestrane-zz1/VCLEAN.LST")));
  EXPECT_FALSE(fs::exists(Host("kestrane-aa0/VCLEAN.LST")));
}

// Aliases a child hands out are the parent's too after it ended.
TEST_F(SharedAliasTest, AliasesAChildGaveOutComeBack) {
  MkDir("sub");
  Put("sub/kestrane-mm5");
  auto child = Child();
  // The child gives this alias after it was started, so the parent cannot have known it when it
  // shared its table.
  ASSERT_EQ(child->HostToDos(Host("sub/kestrane-mm5")), "D:\\SUB\\KESTRA~1");
  Put("sub/kestrane-aa0");
  // The parent asks about the new file first, and that one sorts first. It gets ~2 only if the
  // parent reads back what the child added before choosing a number.
  EXPECT_EQ(fs_.HostToDos(Host("sub/kestrane-aa0")), "D:\\SUB\\KESTRA~2");
  EXPECT_EQ(fs_.HostToDos(Host("sub/kestrane-mm5")), "D:\\SUB\\KESTRA~1");
}

TEST_F(SharedAliasTest, TableIsPrivateAndGoesWithItsMaker) {
  std::string path;
  {
    plat::DosFs maker;
    std::string entry = maker.ShareAliases();
    ASSERT_EQ(entry.rfind("KESTRANE_ALIASES=", 0), 0u);
    path = entry.substr(entry.find('=') + 1);
    struct stat st;
    // Looks at the folder around the table: with mode 0700 no other user can enter it, whatever
    // the mode of the file inside.
    ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Another maker in the same process leaves this table alone.
    std::string other;
    {
      plat::DosFs second;
      other = second.ShareAliases();
      EXPECT_NE(other, entry);
      EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_TRUE(fs::exists(path));
    // The second maker went out of scope at the brace above and took its own table along, while
    // the first one's is still there.
    EXPECT_FALSE(fs::exists(other.substr(other.find('=') + 1)));
  }
  // Not just the table but the private folder around it is gone with the maker.
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
}

// ---------------------------------------------------------------------------

class DosSearchTest : public DosFsTest {
 protected:
  void SetUp() override {
    DosFsTest::SetUp();
    Put("FILE.TXT", "hello");
    Put(".hidden");
    MkDir("SUB");
    MkDir(".hdir");
    Put("SUB/A.TXT");
  }
};

TEST_F(DosSearchTest, AttributeMaskSelectsEntries) {
  using plat::kAttrDirectory;
  using plat::kAttrHidden;
  struct Case {
    const char* pattern;
    uint8_t mask;
    std::set<std::string> names;
  };
  // Bits in the mask add entries and never take plain files away: 0 already gives FILE.TXT, and
  // the read-only and archive bits add nothing. A hidden folder needs both bits, so .hdir shows up
  // only in the fifth case.
  const Case cases[] = {
      {"D:\\*.*", 0, {"FILE.TXT"}},
      {"D:\\*.*", plat::kAttrReadOnly | plat::kAttrArchive, {"FILE.TXT"}},
      {"D:\\*.*", kAttrHidden, {"FILE.TXT", "HIDDEN~1"}},
      {"D:\\*.*", kAttrDirectory, {"FILE.TXT", "SUB"}},
      {"D:\\*.*", kAttrHidden | kAttrDirectory, {"FILE.TXT", "HIDDEN~1", "SUB", "HDIR~1"}},
      {"D:\\SUB\\*.*", kAttrDirectory, {".", "..", "A.TXT"}},
      {"D:\\SUB\\*.*", 0, {"A.TXT"}},
      {"d:/sub/a.*", 0, {"A.TXT"}},
      {"D:\\F*", 0, {"FILE.TXT"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sorted(List(c.pattern, c.mask)), c.names) << c.pattern << " mask " << int(c.mask);
}

TEST_F(DosSearchTest, SubfolderListsDotEntriesFirstWithAttributes) {
  SearchRec rec;
  ASSERT_EQ(fs_.FindFirst("D:\\SUB\\*.*", plat::kAttrAnyFile, rec), 0);
  EXPECT_STREQ(rec.name, ".");
  EXPECT_EQ(rec.attr, plat::kAttrDirectory);
  ASSERT_EQ(fs_.FindNext(rec), 0);
  EXPECT_STREQ(rec.name, "..");
  ASSERT_EQ(fs_.FindNext(rec), 0);
  EXPECT_STREQ(rec.name, "A.TXT");
  EXPECT_EQ(rec.attr, plat::kAttrArchive);
  EXPECT_EQ(fs_.FindNext(rec), plat::kDosNoMoreFiles);
  // Asking again past the end gives the same answer, so a program may call once too often.
  EXPECT_EQ(fs_.FindNext(rec), plat::kDosNoMoreFiles);

  // A record can go straight into a new search; nothing has to be closed first.
  ASSERT_EQ(fs_.FindFirst("D:\\*.*", plat::kAttrAnyFile, rec), 0);
  EXPECT_STRNE(rec.name, ".");  // a drive's root has no dot entries
  ASSERT_EQ(fs_.FindFirst("D:\\FILE.TXT", 0, rec), 0);
  // The five bytes of "hello" put there by SetUp.
  EXPECT_EQ(rec.size, 5);
  EXPECT_EQ(rec.attr, plat::kAttrArchive);
  ASSERT_EQ(fs_.FindFirst("D:\\HDIR~1", plat::kAttrHidden | plat::kAttrDirectory, rec), 0);
  EXPECT_EQ(rec.attr, plat::kAttrHidden | plat::kAttrDirectory);
}

TEST_F(DosSearchTest, ReportsSizeAndTimeOfTheHostFile) {
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0, so 101 and 1 mean February 2001. The
  // second is even, as DOS times keep only every other one.
  tm.tm_year = 101, tm.tm_mon = 1, tm.tm_mday = 3, tm.tm_hour = 4, tm.tm_min = 5, tm.tm_sec = 6;
  tm.tm_isdst = -1;
  // UTIME_OMIT leaves the access time alone. mktime reads the fields as local time, so the search
  // has to report local time for the numbers to match.
  struct timespec times[2] = {{0, UTIME_OMIT}, {mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("FILE.TXT").c_str(), times, 0), 0);
  const int64_t big = 5000000000LL;  // past 32 bits; sparse on the host
  Put("big.dat");
  // Makes the file longer without writing data, so the test costs next to no disk space. The size
  // is above 4294967295 and would come back wrong from a 32-bit field.
  ASSERT_EQ(truncate(Host("big.dat").c_str(), big), 0);

  SearchRec rec;
  ASSERT_EQ(fs_.FindFirst("D:\\FILE.TXT", 0, rec), 0);
  plat::DosDateTime t = plat::UnpackDosTime(rec.time);
  EXPECT_EQ(std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second),
            std::make_tuple(2001, 2, 3, 4, 5, 6));
  ASSERT_EQ(fs_.FindFirst("D:\\BIG.DAT", 0, rec), 0);
  EXPECT_EQ(rec.size, big);
}

TEST_F(DosSearchTest, ErrorCodes) {
  struct Case {
    std::string pattern;
    uint8_t mask;
    int rc;
  };
  // A folder that exists but yields no match gives "no more files"; a folder that cannot be
  // reached gives "path not found". An unmounted drive counts as the latter here, whereas
  // ChangeDir, Resolve and Open report an invalid drive. The string with a zero byte is built with
  // its length, 10, or it would end at the zero.
  const Case cases[] = {
      {"D:\\*.ZZZ", 0, plat::kDosNoMoreFiles},
      {"D:\\SUB\\", plat::kAttrAnyFile, plat::kDosNoMoreFiles},
      {"D:", 0, plat::kDosNoMoreFiles},
      {"D:\\NOPE\\*.*", 0, plat::kDosPathNotFound},
      {"D:\\FILE.TXT\\*.*", 0, plat::kDosPathNotFound},
      {"Q:\\*.*", 0, plat::kDosPathNotFound},
      {"::::", 0, plat::kDosPathNotFound},
      {"D:\\*\\?", 0, plat::kDosPathNotFound},
      {std::string("D:\\S\0B\\*.*", 10), 0, plat::kDosPathNotFound},
      {"D:\\" + std::string(5000, 'A') + "\\*.*", 0, plat::kDosPathNotFound},
      {"D:\\...\\*.*", 0, plat::kDosPathNotFound},
      {"D:\\SUB\\*.*", plat::kAttrVolumeId, plat::kDosNoMoreFiles},
  };
  for (const auto& c : cases) {
    SearchRec rec;
    EXPECT_EQ(fs_.FindFirst(c.pattern, c.mask, rec), c.rc) << c.pattern.substr(0, 40);
  }
  // A record that never went through FindFirst has to behave like a finished search.
  SearchRec fresh;
  EXPECT_EQ(fs_.FindNext(fresh), plat::kDosNoMoreFiles);
}

TEST_F(DosSearchTest, MissingHostFolderIsDriveNotReady) {
  std::string gone = Host("gone");
  MkDir("gone");
  // Mount needs the folder to be there; it is removed only afterwards, as when a disk is taken out
  // while its drive stays known.
  ASSERT_TRUE(fs_.Mount('E', gone));
  fs::remove(gone);
  SearchRec rec;
  EXPECT_EQ(fs_.FindFirst("E:\\*.*", plat::kAttrAnyFile, rec), plat::kDosDriveNotReady);
  EXPECT_EQ(fs_.ChangeDir("E:\\"), plat::kDosDriveNotReady);
  // The failed ChangeDir leaves the current drive alone: it is still C, the one a new DosFs starts
  // with.
  EXPECT_EQ(fs_.CurrentDrive(), 'C');
}

TEST_F(DosSearchTest, VolumeLabelOnlyAtTheRoot) {
  EXPECT_EQ(fs_.VolumeLabel('D'), "WORKDISK123");  // DOS labels hold 11 characters
  // VolumeLabel gives the label in one piece, but a search returns it in the form of a file name,
  // with a dot after the eighth character.
  EXPECT_EQ(List("D:\\*.*", plat::kAttrVolumeId), std::vector<std::string>{"WORKDISK.123"});
  SearchRec rec;
  ASSERT_EQ(fs_.FindFirst("D:\\*.*", plat::kAttrVolumeId, rec), 0);
  EXPECT_EQ(rec.attr, plat::kAttrVolumeId);
  ASSERT_TRUE(fs_.Mount('E', Host("SUB")));
  EXPECT_EQ(fs_.VolumeLabel('E'), "");
  EXPECT_EQ(fs_.FindFirst("E:\\*.*", plat::kAttrVolumeId, rec), plat::kDosNoMoreFiles);
}

// ---------------------------------------------------------------------------

class DosDirTest : public DosFsTest {
 protected:
  void SetUp() override {
    DosFsTest::SetUp();
    MkDir("sub/inner");
    MkDir("Long Directory");
    Put("file.txt");
  }
};

TEST_F(DosDirTest, DefaultDriveIsHostRoot) {
  plat::DosFs fresh;
  EXPECT_EQ(fresh.CurrentDrive(), 'C');
  EXPECT_EQ(fresh.CurrentDir(), "C:\\");
  EXPECT_FALSE(fresh.DriveExists('D'));
  std::string host;
  EXPECT_TRUE(fresh.Resolve("c:\\", host));
  EXPECT_EQ(host, "/");
  // This drops the built-in C: as well, which leaves no current drive: the letter becomes a zero
  // character and the path an empty string.
  fresh.UnmountAll();
  EXPECT_EQ(fresh.CurrentDrive(), '\0');
  EXPECT_EQ(fresh.CurrentDir(), "");
  EXPECT_FALSE(fresh.SetCurrentDrive('C'));
}

TEST_F(DosDirTest, ChangeDirLikeDos) {
  struct Step {
    const char* path;
    int rc;
    const char* dir;  // current directory afterwards
  };
  // The steps build on one another, each starting in the folder the last one left. Going up stops
  // at the root, so three times ".." from D:\SUB ends at D:\. After each failure the folder must
  // be the one from before, D:\LONGDI~1.
  const Step steps[] = {
      {"D:\\SUB", 0, "D:\\SUB"},
      {"INNER", 0, "D:\\SUB\\INNER"},
      {"..", 0, "D:\\SUB"},
      {"..\\..\\..", 0, "D:\\"},
      {"sub/inner/", 0, "D:\\SUB\\INNER"},
      {".", 0, "D:\\SUB\\INNER"},
      {"\\", 0, "D:\\"},
      {"d:\\longdi~1", 0, "D:\\LONGDI~1"},
      {"\\NOPE", plat::kDosPathNotFound, "D:\\LONGDI~1"},
      {"\\FILE.TXT", plat::kDosPathNotFound, "D:\\LONGDI~1"},
      {"Q:\\", plat::kDosInvalidDrive, "D:\\LONGDI~1"},
      {"", plat::kDosPathNotFound, "D:\\LONGDI~1"},
      {"\\sub\\inner\\..\\..", 0, "D:\\"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(fs_.ChangeDir(s.path), s.rc) << s.path;
    EXPECT_EQ(fs_.CurrentDir(), s.dir) << s.path;
  }
}

TEST_F(DosDirTest, EachDriveKeepsItsFolder) {
  ASSERT_TRUE(fs_.Mount('E', Host("sub")));
  // A path with a drive letter changes that drive's folder and makes the drive current too, which
  // is why E is current after the next call.
  ASSERT_EQ(fs_.ChangeDir("D:\\LONGDI~1"), 0);
  ASSERT_EQ(fs_.ChangeDir("E:\\INNER"), 0);
  EXPECT_EQ(fs_.CurrentDrive(), 'E');
  EXPECT_EQ(fs_.CurrentDir('D'), "D:\\LONGDI~1");
  // The other drive's folder is unchanged by the move on D:, and the drive letter may be in lower
  // case.
  EXPECT_EQ(fs_.CurrentDir('e'), "E:\\INNER");
  EXPECT_FALSE(fs_.SetCurrentDrive('Q'));
  EXPECT_EQ(fs_.CurrentDrive(), 'E');
  EXPECT_TRUE(fs_.SetCurrentDrive('d'));
  EXPECT_EQ(fs_.CurrentDir(), "D:\\LONGDI~1");
  std::string host;
  ASSERT_TRUE(fs_.Resolve("E:x.txt", host));  // relative to E's own folder
  EXPECT_EQ(host, Host("sub/inner/x.txt"));
  EXPECT_EQ(fs_.CurrentDir('Q'), "");
}

TEST_F(DosDirTest, ChangeDirHostPicksTheLongestMount) {
  ASSERT_TRUE(fs_.ChangeDirHost(Host("Long Directory")));
  EXPECT_EQ(fs_.CurrentDir(), "D:\\LONGDI~1");
  // From here sub lies within two mounts. E: covers more of the path than D:, so sub/inner becomes
  // E:\INNER and not D:\SUB\INNER.
  ASSERT_TRUE(fs_.Mount('E', Host("sub")));
  ASSERT_TRUE(fs_.ChangeDirHost(Host("sub/./inner/")));
  EXPECT_EQ(fs_.CurrentDir(), "E:\\INNER");
  EXPECT_FALSE(fs_.ChangeDirHost(Host("nope")));
  EXPECT_FALSE(fs_.ChangeDirHost(Host("file.txt")));
  EXPECT_EQ(fs_.CurrentDir(), "E:\\INNER");
  EXPECT_EQ(fs_.HostToDos(Host("sub/inner")), "E:\\INNER");
  EXPECT_EQ(fs_.HostToDos(root_), "D:\\");
  // The built-in C: shows the whole host tree and would give /etc a name. With D: as the only
  // drive the path lies outside every mount, and the answer is empty.
  fs_.UnmountAll();
  ASSERT_TRUE(fs_.Mount('D', root_));
  EXPECT_EQ(fs_.HostToDos("/etc"), "");
}

TEST_F(DosDirTest, ResolveMapsDosPathsToHostPaths) {
  // Makes D: the current drive, which the case "SUB" without a letter relies on.
  ASSERT_EQ(fs_.ChangeDir("D:\\"), 0);
  struct Case {
    std::string dos;
    int rc;
    const char* host;  // relative to the mount
  };
  // Only the last part may be missing: NEW.TXT resolves, in the spelling typed, so that a program
  // can create it. A missing folder, or a file used as one, gives "path not found", as do
  // wildcards and zero bytes. Long host names are accepted beside their aliases.
  const Case cases[] = {
      {"D:\\sub\\INNER", 0, "sub/inner"},
      {"D:/SUB/inner/", 0, "sub/inner"},
      {"D:\\..\\..\\FILE.TXT", 0, "file.txt"},
      {"D:\\SUB\\.\\..\\File.Txt", 0, "file.txt"},
      {"SUB", 0, "sub"},
      {"D:\\LONGDI~1", 0, "Long Directory"},
      {"D:\\Long Directory\\New.Txt", 0, "Long Directory/New.Txt"},
      {"D:\\NEW.TXT", 0, "NEW.TXT"},
      {"D:\\new.TXT", 0, "new.TXT"},
      {"D:\\NOPE\\X", plat::kDosPathNotFound, nullptr},
      {"D:\\FILE.TXT\\X", plat::kDosPathNotFound, nullptr},
      {"D:\\A*B", plat::kDosPathNotFound, nullptr},
      {std::string("D:\\A\0B", 6), plat::kDosPathNotFound, nullptr},
      {"Q:\\X", plat::kDosInvalidDrive, nullptr},
      {"1:\\X", plat::kDosInvalidDrive, nullptr},
  };
  for (const auto& c : cases) {
    std::string host;
    // Starts at a value that is not an expected code, so the comparison also shows that Resolve
    // stores 0 on success.
    int rc = -1;
    EXPECT_EQ(fs_.Resolve(c.dos, host, &rc), c.rc == 0) << c.dos;
    EXPECT_EQ(rc, c.rc) << c.dos;
    if (c.host) {
      EXPECT_EQ(host, Host(c.host)) << c.dos;
    }
  }
}

TEST_F(DosDirTest, MountFromSettingReadsLettersAndLabels) {
  // The entry for C: replaces the built-in drive, the space before E is skipped, and the label is
  // put in capitals. The last two entries lack an equals sign or a letter; they are passed over
  // without spoiling the others.
  std::string setting =
      "D=" + root_ + "|mylabel; E=" + Host("sub") + ";C=" + Host("sub/inner") + ";garbage;=x";
  fs_.MountFromSetting(setting);
  EXPECT_EQ(fs_.VolumeLabel('D'), "MYLABEL");
  EXPECT_EQ(fs_.VolumeLabel('E'), "");
  std::string host;
  ASSERT_TRUE(fs_.Resolve("E:\\INNER", host));
  EXPECT_EQ(host, Host("sub/inner"));
  ASSERT_TRUE(fs_.Resolve("C:\\", host));
  EXPECT_EQ(host, Host("sub/inner"));
  EXPECT_FALSE(fs_.DriveExists('G'));
}

// ---------------------------------------------------------------------------

TEST_F(DosFsTest, AttributesAndTimes) {
  Put("doc.txt", "x");
  Put(".profile");
  uint8_t attr = 0;
  ASSERT_EQ(fs_.GetAttr("D:\\DOC.TXT", attr), 0);
  EXPECT_EQ(attr, plat::kAttrArchive);
  ASSERT_EQ(fs_.GetAttr("D:\\PROFIL~1", attr), 0);
  EXPECT_EQ(attr, plat::kAttrArchive | plat::kAttrHidden);

  // The read-only bit has to hold against deleting, replacing and appending, all tried below.
  ASSERT_EQ(fs_.SetAttr("D:\\DOC.TXT", plat::kAttrReadOnly | plat::kAttrArchive), 0);
  ASSERT_EQ(fs_.GetAttr("D:\\DOC.TXT", attr), 0);
  EXPECT_EQ(attr, plat::kAttrArchive | plat::kAttrReadOnly);
  EXPECT_EQ(fs_.Remove("D:\\DOC.TXT"), plat::kDosAccessDenied);
  DosFile f;
  EXPECT_EQ(f.Open(fs_, "D:\\DOC.TXT", DosFile::kWriteText), plat::kDosAccessDenied);
  EXPECT_EQ(f.Open(fs_, "D:\\DOC.TXT", DosFile::kAppendText), plat::kDosAccessDenied);
  // Since the new mask has no read-only bit, this call also makes the file writable again.
  ASSERT_EQ(fs_.SetAttr("D:\\DOC.TXT", plat::kAttrHidden), 0);  // hidden cannot be kept
  ASSERT_EQ(fs_.GetAttr("D:\\DOC.TXT", attr), 0);
  EXPECT_EQ(attr, plat::kAttrArchive);

  // The second is even, so the value survives the two-second steps unchanged.
  const uint32_t when = plat::PackDosTime({1999, 12, 31, 23, 58, 44});
  ASSERT_EQ(fs_.SetFileTime("D:\\DOC.TXT", when), 0);
  uint32_t got = 0;
  ASSERT_EQ(fs_.GetFileTime("d:\\doc.txt", got), 0);
  EXPECT_EQ(got, when);

  EXPECT_EQ(fs_.GetAttr("D:\\NOPE.TXT", attr), plat::kDosFileNotFound);
  EXPECT_EQ(fs_.GetAttr("D:\\NOPE\\X.TXT", attr), plat::kDosPathNotFound);
  EXPECT_EQ(fs_.SetFileTime("D:\\NOPE.TXT", when), plat::kDosFileNotFound);
}

TEST_F(DosFsTest, RemoveAndRenameErrors) {
  Put("a.txt", "a");
  Put("b.txt", "b");
  MkDir("dir");
  struct Case {
    const char* from;
    const char* to;  // nullptr: Remove
    int rc;
  };
  // The cases run in order on the same files. A rename never replaces an existing target, neither
  // in the same folder nor from another one. A.TXT then becomes DIR\MOVED.TXT, and B.TXT can be
  // removed once but not twice.
  const Case cases[] = {
      {"D:\\NOPE.TXT", nullptr, plat::kDosFileNotFound},
      {"D:\\NOPE\\X", nullptr, plat::kDosPathNotFound},
      {"D:\\DIR", nullptr, plat::kDosAccessDenied},
      {"D:\\NOPE.TXT", "D:\\C.TXT", plat::kDosFileNotFound},
      {"D:\\A.TXT", "D:\\B.TXT", plat::kDosAccessDenied},
      {"D:\\A.TXT", "D:\\NOPE\\A.TXT", plat::kDosPathNotFound},
      {"D:\\A.TXT", "D:\\DIR\\MOVED.TXT", 0},
      {"D:\\DIR\\MOVED.TXT", "D:\\B.TXT", plat::kDosAccessDenied},
      {"D:\\B.TXT", nullptr, 0},
      {"D:\\B.TXT", nullptr, plat::kDosFileNotFound},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.to ? fs_.Rename(c.from, c.to) : fs_.Remove(c.from), c.rc) << c.from;
  // A new name gets the spelling from the DOS path, here in capitals, although the file was a.txt
  // before.
  EXPECT_EQ(Get("dir/MOVED.TXT"), "a");
  EXPECT_FALSE(fs::exists(Host("a.txt")));
  EXPECT_FALSE(fs::exists(Host("b.txt")));
}

TEST_F(DosFsTest, DiskSpace) {
  EXPECT_GT(fs_.DiskSize('D'), 0);
  EXPECT_GE(fs_.DiskFree('D'), 0);
  EXPECT_LE(fs_.DiskFree('D'), fs_.DiskSize('D'));
  // An unmounted drive gives -1, which cannot be confused with a full disk's 0.
  EXPECT_EQ(fs_.DiskFree('Q'), -1);
  EXPECT_EQ(fs_.DiskSize('Q'), -1);
}

// ---------------------------------------------------------------------------

class DosTextTest : public DosFsTest {
 protected:
  // Reads a whole text file through a buffer of cap bytes. Lines are taken by their length, not up
  // to a zero byte, so zeros within a line survive. The end of the file must be reported once the
  // loop stops.
  std::vector<std::string> ReadLines(const std::string& dos, std::size_t cap = 8192) {
    DosFile f;
    std::vector<std::string> lines;
    EXPECT_EQ(f.Open(fs_, dos, DosFile::kReadText), 0);
    std::vector<char> buf(cap);
    std::size_t len = 0;
    while (f.ReadLine(buf.data(), cap, len)) lines.emplace_back(buf.data(), len);
    EXPECT_TRUE(f.Eof());
    EXPECT_TRUE(f.Close());
    return lines;
  }
};

TEST_F(DosTextTest, ReadsAnyLineEnd) {
  using Lines = std::vector<std::string>;
  // 4095 letters and the CR fill 4096 bytes, so the LF comes only with the next chunk. The reader
  // has to remember the CR: an LF right after it is swallowed, while a lone CR there must not cost
  // the "b" that follows.
  const std::string edge(4095, 'a');  // CR as the last byte of a read chunk
  struct Case {
    std::string bytes;
    Lines lines;
  };
  // CR, LF and the pair each end a line. In "a\r\r\nb" the first CR ends "a" and the pair after it
  // ends an empty line. A line end at the very end of the file starts no further line, so "\r\n"
  // gives one empty line and an empty file none.
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\r\nb\n\n", {"a", "", "b", ""}},
      {"", {}},
      {"\r\n", {""}},
      {std::string("x\0y\n\0", 5), {std::string("x\0y", 3), std::string(1, '\0')}},
      {edge + "\r\nb", {edge, "b"}},
      {edge + "\rb", {edge, "b"}},
  };
  for (const auto& c : cases) {
    Put("t.txt", c.bytes);
    EXPECT_EQ(ReadLines("D:\\T.TXT"), c.lines) << c.bytes.substr(0, 20);
  }
}

TEST_F(DosTextTest, LongLinesAreCutAndSkipped) {
  const std::string longLine(3 * 1024 * 1024, 'L');
  Put("big.txt", longLine + "\r\nnext\nlast " + std::string(300, 'z'));
  // With a buffer of 100 bytes the first 100 of each line are returned and the rest is skipped up
  // to the line end, so "next" comes second instead of another piece of the long line. No room is
  // set aside for a closing zero.
  std::vector<std::string> lines = ReadLines("D:\\BIG.TXT", 100);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], longLine.substr(0, 100));
  EXPECT_EQ(lines[1], "next");
  // The last line has 5 + 300 bytes and no line end, so here the skipping has to stop at the end
  // of the file.
  EXPECT_EQ(lines[2].size(), 100u);
}

TEST_F(DosTextTest, WritesCrLfAndReplacesOnlyOnClose) {
  Put("keep.txt", "old");
  ASSERT_EQ(chmod(Host("keep.txt").c_str(), 0640), 0);
  DosFile f;
  ASSERT_EQ(f.Open(fs_, "D:\\KEEP.TXT", DosFile::kWriteText), 0);
  EXPECT_TRUE(f.WriteLine("one"));
  EXPECT_TRUE(f.WriteLine(std::string(5000, 'w')));
  // Until Close the old file stays in place under its name, so a program that stops halfway does
  // not destroy it.
  EXPECT_EQ(Get("keep.txt"), "old");
  // Size counts what was written so far, CR and LF included: 3 + 2 and 5000 + 2 bytes.
  EXPECT_EQ(f.Size(), 5 + 5002);
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(Get("keep.txt"), "one\r\n" + std::string(5000, 'w') + "\r\n");
  struct stat st;
  ASSERT_EQ(stat(Host("keep.txt").c_str(), &st), 0);
  // The replacement takes over the mode of the file it replaces; a new file's default would
  // usually differ from 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_EQ(f.Open(fs_, "D:\\New.Txt", DosFile::kWriteText), 0);
  EXPECT_FALSE(fs::exists(Host("New.Txt")));
  EXPECT_TRUE(f.Write("no end"));
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(Get("New.Txt"), "no end");
  // Also shows that no temporary file is left in the folder, as the mask would bring up hidden
  // ones too.
  EXPECT_EQ(Sorted(List("D:\\*.*", plat::kAttrAnyFile)),
            (std::set<std::string>{"KEEP.TXT", "NEW.TXT"}));
}

TEST_F(DosTextTest, FailedWriteKeepsTheOldFile) {
  Put("keep.txt", "old");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // The limit is 16384 bytes, while the loop below tries to write 1000 lines of 101 bytes, so the
  // writes must fail partway.
  small.rlim_cur = 16 * 1024;
  // Going past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  DosFile f;
  bool opened = f.Open(fs_, "D:\\KEEP.TXT", DosFile::kWriteText) == 0;
  bool allWritten = true;
  // WriteLine stands first in the condition, so it is still called after a failure, and allWritten
  // remembers any failure.
  for (int i = 0; opened && i < 1000; ++i)
    allWritten = f.WriteLine(std::string(99, 'n')) && allWritten;
  bool closed = opened && f.Close();
  // The limit and the handler are put back before the first check, since a failed ASSERT leaves
  // the function at once and the limit would then apply to the remaining tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(allWritten);
  // Close reports the failure as well, and does not put the incomplete copy in place of the old
  // file.
  EXPECT_FALSE(closed);
  EXPECT_EQ(Get("keep.txt"), "old");
  EXPECT_EQ(List("D:\\*.*", plat::kAttrAnyFile), std::vector<std::string>{"KEEP.TXT"});
}

// Every name in a host folder, hidden ones too.
std::set<std::string> HostNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(DosTextTest, AWriterKilledBeforeItClosesLeavesNoName) {
  Put("keep.txt", "old");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child runs no test macros; it passes its result to the parent through the exit code alone.
  if (child == 0) {
    DosFile a, b;
    bool opened = a.Open(fs_, "D:\\KEEP.TXT", DosFile::kWriteText) == 0 &&
                  b.Open(fs_, "D:\\NEW.TXT", DosFile::kWriteBlock) == 0;
    bool written = opened && a.WriteLine(std::string(9000, 'n')) && b.Write("half");
    // _exit skips destructors and exit handlers, so neither file gets a chance to tidy up after
    // itself.
    _exit(written ? 0 : 1);  // as a kill would: no Close
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Neither NEW.TXT nor any temporary name may show up: an unfinished write must not have a name
  // in the folder that would need sweeping.
  EXPECT_EQ(HostNames(root_), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(Get("keep.txt"), "old");
}

TEST_F(DosTextTest, AReplacingWriteSweepsWhatDeadRunsLeftInItsFolder) {
  MkDir("sub");
  Put("sub/keep.txt", "old");
  // A child that has ended and been waited for leaves a process number that belongs to no running
  // process.
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  pid_t live = fork();
  ASSERT_GE(live, 0);
  // This child does nothing but stay alive, so that its number belongs to a running process while
  // the sweep looks at it.
  if (live == 0) {
    pause();
    _exit(0);
  }
  // The number between "kcopy-" and the last dash names the process that made the file, and the
  // sweep decides by it. Of the three leftovers only this one, with a dead owner, may go.
  const std::string deadTemp = ".keep.txt.kcopy-" + std::to_string(dead) + "-1";
  const std::string liveTemp = ".keep.txt.kcopy-" + std::to_string(live) + "-1";
  Put("sub/" + deadTemp, "left by a killed run");
  Put("sub/" + liveTemp, "a running copy's");
  Put("sub/.keep.txt.kcopy-notapid-1", "not ours");
  // Another folder first, so this one is not taken for the last one swept.
  DosFile f;
  ASSERT_EQ(f.Open(fs_, "D:\\OTHER.TXT", DosFile::kWriteText), 0);
  ASSERT_TRUE(f.Close());
  ASSERT_EQ(f.Open(fs_, "D:\\SUB\\KEEP.TXT", DosFile::kWriteText), 0);
  ASSERT_TRUE(f.WriteLine("new"));
  ASSERT_TRUE(f.Close());
  // Ended only after the sweep; earlier, its file would have counted as a leftover too.
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  EXPECT_EQ(HostNames(Host("sub")),
            (std::set<std::string>{"keep.txt", liveTemp, ".keep.txt.kcopy-notapid-1"}));
  EXPECT_EQ(Get("sub/keep.txt"), "new\r\n");
}

TEST_F(DosTextTest, OpenErrors) {
  MkDir("dir");
  DosFile f;
  // Reading, appending and updating need an existing file. Writing creates one, so it fails only
  // when the folder is missing or the name is that of a folder.
  EXPECT_EQ(f.Open(fs_, "D:\\NOPE.TXT", DosFile::kReadText), plat::kDosFileNotFound);
  EXPECT_EQ(f.Open(fs_, "D:\\NOPE.TXT", DosFile::kAppendText), plat::kDosFileNotFound);
  EXPECT_EQ(f.Open(fs_, "D:\\NOPE.TXT", DosFile::kUpdateBlock), plat::kDosFileNotFound);
  EXPECT_EQ(f.Open(fs_, "D:\\NOPE\\X.TXT", DosFile::kWriteText), plat::kDosPathNotFound);
  EXPECT_EQ(f.Open(fs_, "D:\\DIR", DosFile::kReadText), plat::kDosAccessDenied);
  EXPECT_EQ(f.Open(fs_, "D:\\DIR", DosFile::kWriteText), plat::kDosAccessDenied);
  EXPECT_EQ(f.Open(fs_, "Q:\\X.TXT", DosFile::kReadText), plat::kDosInvalidDrive);
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(DosTextTest, UnwritableFolderRefusesNewFiles) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  MkDir("dir");
  Put("dir/old.txt", "old");
  // The file itself is writable, so a refusal to replace it can come only from its folder.
  ASSERT_EQ(chmod(Host("dir/old.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod(Host("dir").c_str(), 0555), 0);
  DosFile f;
  EXPECT_EQ(f.Open(fs_, "D:\\DIR\\X.TXT", DosFile::kWriteText), plat::kDosAccessDenied);
  // Replacing brings a new file into the folder under the old name, which needs write permission
  // on the folder.
  EXPECT_EQ(f.Open(fs_, "D:\\DIR\\OLD.TXT", DosFile::kWriteText), plat::kDosAccessDenied);
  ASSERT_EQ(f.Open(fs_, "D:\\DIR\\OLD.TXT", DosFile::kAppendText), 0);  // in place needs no folder
  EXPECT_TRUE(f.Close());
}

TEST_F(DosTextTest, AppendAddsToTheEnd) {
  Put("log.txt", "first\r\n");
  DosFile f;
  ASSERT_EQ(f.Open(fs_, "D:\\LOG.TXT", DosFile::kAppendText), 0);
  EXPECT_TRUE(f.WriteLine("second"));
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(ReadLines("D:\\LOG.TXT"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(DosTextTest, BlockFilesKeepEveryByte) {
  std::string bytes;
  // 5120 bytes hold each byte value 20 times. That includes CR, LF, zero and 0x1A, which a text
  // mode might change or stop at.
  for (int i = 0; i < 20 * 256; ++i) bytes += static_cast<char>(i & 0xFF);
  DosFile f;
  ASSERT_EQ(f.Open(fs_, "D:\\DATA.BIN", DosFile::kWriteBlock), 0);
  EXPECT_TRUE(f.WriteBlock(bytes.data(), 100));
  EXPECT_TRUE(f.WriteBlock(bytes.data() + 100, bytes.size() - 100));
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(Get("DATA.BIN"), bytes);

  ASSERT_EQ(f.Open(fs_, "D:\\data.bin", DosFile::kReadBlock), 0);
  EXPECT_EQ(f.Size(), static_cast<int64_t>(bytes.size()));
  std::string back(bytes.size() + 10, '\0');
  EXPECT_EQ(f.ReadBlock(back.data(), 7), 7);
  // Asks for ten bytes more than are left and gets the true count, 5120 - 7 = 5113. A short read
  // is no error; only the next one returns 0.
  EXPECT_EQ(f.ReadBlock(back.data() + 7, back.size() - 7), static_cast<int64_t>(bytes.size() - 7));
  back.resize(bytes.size());
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(f.ReadBlock(back.data(), 1), 0);
  EXPECT_TRUE(f.Eof());
  EXPECT_TRUE(f.Close());

  ASSERT_EQ(f.Open(fs_, "D:\\DATA.BIN", DosFile::kUpdateBlock), 0);
  char head[10];
  EXPECT_EQ(f.ReadBlock(head, sizeof head), 10);
  EXPECT_FALSE(f.Eof());
  // Reading and writing share one position, so after ten bytes read the three new ones replace
  // bytes 10 to 12. The rest of the file and its length stay as they were.
  EXPECT_TRUE(f.WriteBlock("XYZ", 3));
  EXPECT_TRUE(f.Close());
  std::string expected = bytes;
  expected.replace(10, 3, "XYZ");
  EXPECT_EQ(Get("DATA.BIN"), expected);
}

TEST_F(DosTextTest, PrinterGoesToItsTarget) {
  MkDir("sub");
  fs_.printer().SetTarget(Host("printer.out"));
  DosFile f;
  ASSERT_EQ(f.Open(fs_, "lpt1:", DosFile::kWriteText), 0);
  EXPECT_TRUE(f.WriteLine("page one"));
  EXPECT_TRUE(f.Close());
  // As in DOS, the device name counts in any folder and in any case, so this prints and creates no
  // file in SUB.
  ASSERT_EQ(f.Open(fs_, "D:\\SUB\\Lpt1", DosFile::kWriteText), 0);
  EXPECT_TRUE(f.WriteLine("page two"));
  EXPECT_TRUE(f.Close());
  // The second job is added after the first; opening the printer again does not empty the target.
  EXPECT_EQ(Get("printer.out"), "page one\r\npage two\r\n");
  EXPECT_FALSE(fs::exists(Host("sub/Lpt1")));
  EXPECT_EQ(f.Open(fs_, "LPT1", DosFile::kReadText), plat::kDosAccessDenied);
}

TEST_F(DosTextTest, PrinterPipesIntoTheSpooler) {
  // A stand-in "lpr" first on PATH; one copies the job, one quits unread.
  MkDir("bin");
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  struct Case {
    std::string script;
    bool ok;
  };
  // The spooler that quits unread has to make the job fail. 2000 lines of 101 bytes are 202000
  // bytes, more than a Linux pipe holds by default, so the loss must show in a write or in Close.
  // Writing to a pipe without a reader raises SIGPIPE, so the test would die here if that signal
  // took its default course.
  const Case cases[] = {{"cat > '" + Host("job.out") + "'", true}, {"exit 0", false}};
  for (const auto& c : cases) {
    Put("bin/lpr", "#!/bin/sh\n" + c.script + "\n");
    ASSERT_EQ(chmod(Host("bin/lpr").c_str(), 0755), 0);
    setenv("PATH", (Host("bin") + ":" + path).c_str(), 1);
    DosFile f;
    int rc = f.Open(fs_, "LPT1", DosFile::kWriteText);
    bool written = true;
    for (int i = 0; rc == 0 && i < 2000; ++i)
      written = f.WriteLine(std::string(99, 'p')) && written;
    bool closed = rc == 0 && f.Close();
    // Put back before the first ASSERT, which may leave the function early.
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(rc, 0) << c.script;
    EXPECT_EQ(written && closed, c.ok) << c.script;
  }
  EXPECT_EQ(Get("job.out").size(), 2000u * 101);
}

TEST_F(DosTextTest, EachDosFsHasItsOwnPrinter) {
  // A stand-in spooler shows where a job goes without a target.
  MkDir("bin");
  // The script appends, so a job sent here by mistake would show up beside the expected one
  // instead of being overwritten.
  Put("bin/lpr", "#!/bin/sh\ncat >> '" + Host("spooled.out") + "'\n");
  ASSERT_EQ(chmod(Host("bin/lpr").c_str(), 0755), 0);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (Host("bin") + ":" + path).c_str(), 1);
  auto print = [](plat::DosFs& fs, const char* line) {
    DosFile f;
    return f.Open(fs, "LPT1", DosFile::kWriteText) == 0 && f.WriteLine(line) && f.Close();
  };
  plat::DosFs other;
  fs_.printer().SetTarget(Host("first.out"));
  // Without a target its job goes to the spooler. If the target were shared between objects,
  // "three" would end up in one of the two files.
  plat::DosFs fresh;  // made after another got a target
  other.printer().SetTarget(Host("second.out"));
  bool printed[] = {print(fs_, "one"), print(other, "two"), print(fresh, "three")};
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(printed[0] && printed[1] && printed[2]);
  EXPECT_EQ(Get("first.out"), "one\r\n");
  EXPECT_EQ(Get("second.out"), "two\r\n");
  EXPECT_EQ(Get("spooled.out"), "three\r\n");
}

}  // namespace
