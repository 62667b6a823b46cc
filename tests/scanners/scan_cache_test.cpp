// The clean cache: SCAN.EXE run for real twice over a small tree, with
// something changed in between; and the store and its place on their own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/cache/cache.h"
#include "scanners/db/eicar.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// Missing parent folders are made and an existing file is overwritten. The temporary stream closes
// at the end of its statement, so the bytes are written before chmod, which then sets exactly this
// mode whatever the umask is.
void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

// Two lower-case digits per byte, high half first: "a " gives "6120". The loop reads unsigned char
// because a negative char would index before the digit table.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The count on the summary's cache line, or -1 without one.
long Cached(const std::string& out) {
  const std::string label = "Clean, from cache   : ";
  auto at = out.find(label);
  if (at == std::string::npos) return -1;
  // stol skips leading blanks and stops at the first character that is no digit, so text after the
  // count does no harm.
  return std::stol(out.substr(at + label.size()));
}

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// These bytes are also the pattern of the extra signature below, so they must not occur in the
// other clean file.
const char kClean1[] = "a clean program file\n";
const char kClean2[] = "notes, nothing more\n";

class ScanCache : public ::testing::Test {
 public:
  // Each test gets a fresh tree of two clean files and one infected one. Skipping here also keeps
  // the test body from running.
  void SetUp() override {
    if (access(SCAN_EXE_PATH, X_OK) != 0) GTEST_SKIP() << "SCAN.EXE is not built";
    chmod(dir_.path().c_str(), 0755);
    fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", dir_ / "db");
    Put(dir_ / "TREE/CLEAN1.COM", kClean1);
    Put(dir_ / "TREE/CLEAN2.TXT", kClean2);
    Put(dir_ / "TREE/EICAR.COM", kestrane::EicarString());
    progrun::Own(dir_.path());
  }

  std::string Store() const { return dir_ / "cache/SCANCACH.DB"; }

  // The words in more go after the standard ones. An empty cacheEnv means the test's own store, so
  // an empty KESTRANE_SCAN_CACHE cannot be passed this way.
  progrun::Result Scan(std::vector<std::string> more = {}, const std::string& cacheEnv = "") const {
    std::vector<std::string> args = {"D:", "/a", "/nomem", "/nopause", "/report", "E:\\RPT.TXT"};
    args.insert(args.end(), more.begin(), more.end());
    // E: is the temporary folder itself, so the report E:\RPT.TXT is the RPT.TXT that tests read
    // through dir_.
    return progrun::Run(SCAN_EXE_PATH, args,
                        {"KESTRANE_DRIVES=D=" + (dir_ / "TREE") + ";E=" + dir_.path(),
                         "KESTRANE_DB=" + (dir_ / "db"),
                         "KESTRANE_SCAN_CACHE=" + (cacheEnv.empty() ? Store() : cacheEnv)},
                        dir_.path());
  }

  // Public because the lambdas in kSecondRuns are no members of the fixture and still have to
  // reach the tree, the databases and the store.
  plat::TempDir dir_;
};

// One row is one change between two scans and what the second scan must then say.
struct SecondRun {
  const char* name;
  std::function<void(ScanCache&)> between;  // after the first run
  long cached;                              // in the second run
  std::vector<std::string> found;           // in the second run, beside EICAR.COM
  // Null means that no such line may appear at all. The text may be just the start of the line.
  const char* madeAgain;                    // the second run's line, if any
};

const SecondRun kSecondRuns[] = {
    // both clean files from the cache, the infected one scanned again
    {"NothingChanged", nullptr, 2, {}, nullptr},
    {"CleanFileBecameInfected",
     [](ScanCache& t) { Put(t.dir_ / "TREE/CLEAN2.TXT", kestrane::EicarString()); },
     1,
     {"D:\\CLEAN2.TXT  found Kestrane.Test.Eicar"},
     nullptr},
    {"SignatureAddedToTheDatabase",
     [](ScanCache& t) {
       // An NDB line is name, target type, offset and hex pattern; 0 and * mean any file type at
       // any offset. Only CLEAN1.COM matches, but the expected cached count is 0, since the
       // verdict on CLEAN2.TXT came from the older databases too.
       Put(t.dir_ / "db/EXTRA.NDB", "Kestrane.Test.Extra:0:*:" + Hex(kClean1) + "\n");
     },
     0,
     {"D:\\CLEAN1.COM  found Kestrane.Test.Extra"},
     nullptr},
    {"DatabaseFolderTouched",
     [](ScanCache& t) { Put(t.dir_ / "db/README", "a file beside the databases\n"); },
     0,
     {},
     nullptr},
    {"StoreOverwrittenWithText",
     [](ScanCache& t) { Put(t.Store(), "not a database at all\n", 0600); },
     0,
     {},
     "Clean cache made again (damaged): every file is scanned."},
    {"StoreCutShort",
     [](ScanCache& t) { fs::resize_file(t.Store(), 1000); },
     0,
     {},
     "Clean cache made again"},
    {"StorePagesZeroedAfterTheHeader",
     [](ScanCache& t) {
       auto size = fs::file_size(t.Store());
       // Opening for both in and out keeps the contents; out alone would empty the file. The first
       // 100 bytes, the SQLite header, survive, so the file still begins like a database and the
       // damage lies in what follows.
       std::fstream f(t.Store(), std::ios::in | std::ios::out | std::ios::binary);
       f.seekp(100);
       f << std::string(size - 100, '\0');
     },
     0,
     {},
     "Clean cache made again (damaged)"},
    {"StoreOpenToEveryone",
     [](ScanCache& t) { chmod(t.Store().c_str(), 0666); },
     0,
     {},
     "Clean cache made again (not a private file)"},
    {"StoreReplacedByALinkToACopy",
     [](ScanCache& t) {
       // One copy becomes the link's target, the other stays as a reference to compare it with
       // after the scans. Both must be taken before the store is removed.
       fs::copy_file(t.Store(), t.dir_ / "elsewhere.db");
       fs::copy_file(t.Store(), t.dir_ / "elsewhere.orig");
       fs::remove(t.Store());
       fs::create_symlink(t.dir_ / "elsewhere.db", t.Store());
     },
     0,
     {},
     "Clean cache made again (not a private file)"},
    {"StoreOfAnotherProgram",
     [](ScanCache& t) {
       // With the old file gone, sqlite3_open makes a new one: a sound SQLite database that simply
       // is not a store of this cache.
       fs::remove(t.Store());
       sqlite3* db = nullptr;
       ASSERT_EQ(sqlite3_open(t.Store().c_str(), &db), SQLITE_OK);
       ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE clean(key BLOB)", nullptr, nullptr, nullptr),
                 SQLITE_OK);
       sqlite3_close(db);
     },
     0,
     {},
     "Clean cache made again (not a cache store)"},
};

// GoogleTest finds this by argument type and prints the row's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const SecondRun& c, std::ostream* os) {
  *os << c.name;
}

// The parameter comes in through WithParamInterface, so the plain TEST_F cases can share the same
// fixture without having one.
class ScanCacheSecondRun : public ScanCache, public ::testing::WithParamInterface<SecondRun> {};

// The first scan fills the store, the row's change is made, and the second scan shows which
// verdicts were still taken from it.
TEST_P(ScanCacheSecondRun, TakesOnlyWhatStillHolds) {
  const SecondRun& c = GetParam();
  const std::string eicar = "D:\\EICAR.COM  found Kestrane.Test.Eicar";
  progrun::Result first = Scan();
  ASSERT_EQ(first.code, 1) << first.out;
  // 0 and not -1: the cache is in use but has nothing to offer yet.
  EXPECT_EQ(Cached(first.out), 0) << first.out;
  EXPECT_TRUE(Has(first.out, eicar)) << first.out;

  // A row with nullptr holds an empty function, which tests false here; calling it would throw.
  if (c.between) c.between(*this);
  // Not the databases: a change of owner is a change to them.
  progrun::Own(dir_ / "TREE");
  // A store the row replaced was made by the test's own user. Handing it over leaves the row's
  // change as the reason to reject it, not a foreign owner.
  progrun::Own(dir_ / "cache");
  progrun::Result second = Scan();
  EXPECT_EQ(second.code, 1) << second.out;
  EXPECT_EQ(Cached(second.out), c.cached) << second.out;
  // Files answered from the cache still count as scanned, so the total stays 3 in every row.
  EXPECT_TRUE(Has(second.out, "Files scanned       : 3")) << second.out;
  EXPECT_TRUE(Has(second.out, eicar)) << second.out;
  for (const std::string& f : c.found) EXPECT_TRUE(Has(second.out, f)) << second.out;
  // The 1 is EICAR.COM: a row with one more finding expects 2.
  EXPECT_TRUE(Has(second.out, "Infected files      : " + std::to_string(c.found.size() + 1)))
      << second.out;
  std::string report = dir_.Read("RPT.TXT");
  // The blank after the number keeps an expected 2 from matching 20.
  EXPECT_TRUE(Has(report, "Cached verdicts     : " + std::to_string(c.cached) + " ")) << report;
  EXPECT_EQ(Has(second.out, "Clean cache made again"), c.madeAgain != nullptr) << second.out;
  if (c.madeAgain) {
    EXPECT_TRUE(Has(second.out, c.madeAgain)) << second.out;
    EXPECT_TRUE(Has(report, c.madeAgain)) << report;
    // A store made again works: the next run takes the clean files from it.
    progrun::Result third = Scan();
    // Rows that lose the store leave both clean files clean, so both must come from the new one.
    // The report was read before this run because Scan writes to the same name again.
    EXPECT_EQ(Cached(third.out), 2) << third.out;
    EXPECT_FALSE(Has(third.out, "made again")) << third.out;
  }
  // What a link led to is never touched; the link itself was replaced.
  if (fs::exists(dir_ / "elsewhere.db")) {
    struct stat st {};
    // lstat looks at the store's name itself; stat would follow a link left in place and report
    // its target as a regular file.
    ASSERT_EQ(lstat(Store().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir_.Read("elsewhere.db"), dir_.Read("elsewhere.orig"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanCacheSecondRun, ::testing::ValuesIn(kSecondRuns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanCache, SwitchedOff) {
  // Settings file beside a program folder of its own.
  const std::string prog = dir_ / "prog";
  fs::create_directory(prog);
  fs::copy_file(SCAN_EXE_PATH, prog + "/SCAN.EXE");
  Put(prog + "/clamd.cfg", "cache = off\n");
  // SetUp handed the folder over before prog existed, so the new files need it again.
  progrun::Own(dir_.path());
  // With verdicts already stored, a switch that did not work would show up as a cache line in the
  // runs below.
  ASSERT_EQ(Scan().code, 1);  // fills the store
  struct Case {
    const char* what;
    std::vector<std::string> more;
    std::string env;
    bool settingsFile;
    const char* why;
  } cases[] = {
      {"/nocache", {"/nocache"}, "", false, "switched off (/nocache)"},
      {"KESTRANE_SCAN_CACHE=off", {}, "off", false, "switched off (KESTRANE_SCAN_CACHE)"},
      {"cache = off in clamd.cfg", {}, "", true, "switched off (settings file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    progrun::Result r;
    // Scan always sets KESTRANE_SCAN_CACHE, and a path there outranks the settings file, so this
    // case builds its own environment. HOME points into the temporary folder, where a store made
    // by default would be seen.
    if (c.settingsFile) {
      std::vector<std::string> args = {"D:", "/a", "/nomem", "/nopause", "/report", "E:\\RPT.TXT"};
      r = progrun::Run(prog + "/SCAN.EXE", args,
                       {"KESTRANE_DRIVES=D=" + (dir_ / "TREE") + ";E=" + dir_.path(),
                        "KESTRANE_DB=" + (dir_ / "db"), "HOME=" + dir_.path()},
                       dir_.path());
    } else {
      r = Scan(c.more, c.env);
    }
    EXPECT_EQ(r.code, 1) << r.out;
    // The cache line must be missing altogether, not show 0.
    EXPECT_EQ(Cached(r.out), -1) << r.out;
    EXPECT_TRUE(Has(dir_.Read("RPT.TXT"), std::string("Cached verdicts     : none, ") + c.why))
        << dir_.Read("RPT.TXT");
  }
  EXPECT_FALSE(fs::exists(dir_ / ".cache")) << "the settings file's off still made a store";
}

// Two runs at once over the same new store: both right, neither breaks the
// store, and what each kept serves the next run.
TEST_F(ScanCache, TwoRunsAtOnce) {
  for (int i = 0; i < 300; ++i)
    Put(dir_ / ("TREE/MANY/F" + std::to_string(i) + ".TXT"), "clean file " + std::to_string(i));
  progrun::Own(dir_.path());
  progrun::Result a, b;
  // Both threads only read dir_ and write separate results. The store does not exist yet, so the
  // two programs may both try to make it.
  std::thread one([&] { a = Scan({"/report", "E:\\RPT1.TXT"}); });
  std::thread two([&] { b = Scan({"/report", "E:\\RPT2.TXT"}); });
  one.join();
  two.join();
  for (const auto* r : {&a, &b}) {
    EXPECT_EQ(r->code, 1) << r->out;
    EXPECT_TRUE(Has(r->out, "Files scanned       : 303")) << r->out;
    EXPECT_TRUE(Has(r->out, "Infected files      : 1")) << r->out;
    // This catches any notice about the store; the usual count line reads "Clean, from cache" and
    // does not match.
    EXPECT_FALSE(Has(r->out, "Clean cache")) << r->out;
  }
  progrun::Result c = Scan();
  EXPECT_EQ(c.code, 1) << c.out;
  // 300 files made here plus CLEAN1.COM and CLEAN2.TXT; EICAR.COM is the 303rd file and is scanned
  // again.
  EXPECT_EQ(Cached(c.out), 302) << c.out;
  EXPECT_FALSE(Has(c.out, "made again")) << c.out;
}

TEST(CleanCachePlace, FromTheEnvironmentAndSettings) {
  // The variable outranks the settings file: "on" and a full path win over off. Unset or empty, it
  // leaves the choice to the settings, then to xdg if that is a full path, then to .cache under
  // home. Blanks around a path are dropped, and such a path needs no home.
  struct Case {
    const char* env;
    bool settingOff;
    const char* xdg;
    const char* home;
    bool use;
    const char* expect;  // the path, or why not
  } cases[] = {
      {nullptr, false, "/x/cache", "/home/u", true, "/x/cache/kestrane/SCANCACH.DB"},
      {nullptr, false, nullptr, "/home/u/", true, "/home/u/.cache/kestrane/SCANCACH.DB"},
      {nullptr, false, "relative", "/home/u", true, "/home/u/.cache/kestrane/SCANCACH.DB"},
      {nullptr, false, nullptr, nullptr, false, "no home folder to keep it in"},
      {nullptr, true, "/x/cache", "/home/u", false, "switched off (settings file)"},
      {"OFF", false, "/x/cache", "/home/u", false, "switched off (KESTRANE_SCAN_CACHE)"},
      {"0", false, "/x/cache", "/home/u", false, "switched off (KESTRANE_SCAN_CACHE)"},
      {"on", true, "/x/cache", "/home/u", true, "/x/cache/kestrane/SCANCACH.DB"},
      {"", false, nullptr, "/home/u", true, "/home/u/.cache/kestrane/SCANCACH.DB"},
      {" /srv/c.db ", true, nullptr, nullptr, true, "/srv/c.db"},
      {"c.db", false, nullptr, "/home/u", false,
       "KESTRANE_SCAN_CACHE is not off, on or a full path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    scancache::Place p = scancache::FindPlace(c.env, c.settingOff, c.xdg, c.home);
    EXPECT_EQ(p.use, c.use);
    EXPECT_EQ(c.use ? p.path : p.whyNot, c.expect);
  }
}

TEST(CleanCacheStore, RowsHoldOnlyForTheirTerms) {
  plat::TempDir dir;
  const std::string path = dir / "sub/SCANCACH.DB";
  auto digest = [](char c) { return scancache::DigestBytes(&c, 1); };
  std::string message;
  {
    // The inner blocks matter: each closes its cache before the next one opens the same file.
    scancache::CleanCache cache;
    ASSERT_EQ(cache.Open(path, "engine 1", message), scancache::CleanCache::OpenStatus::kOpened)
        << message;
    EXPECT_FALSE(cache.Knows(digest('a')));
    cache.Remember(digest('a'));
    cache.Flush();
    EXPECT_TRUE(cache.Knows(digest('a')));
    EXPECT_FALSE(cache.Knows(digest('b')));
  }
  struct stat st {};
  ASSERT_EQ(stat((dir / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the bits for group and others are checked; the owner's may be anything.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // Other terms see nothing; the first terms still see their row while
  // few enough other terms came after them.
  for (int t = 2; t <= scancache::CleanCache::kKeepTerms; ++t) {
    scancache::CleanCache other;
    ASSERT_EQ(other.Open(path, "engine " + std::to_string(t), message),
              scancache::CleanCache::OpenStatus::kOpened);
    EXPECT_FALSE(other.Knows(digest('a')));
  }
  {
    scancache::CleanCache again;
    ASSERT_EQ(again.Open(path, "engine 1", message), scancache::CleanCache::OpenStatus::kOpened);
    EXPECT_TRUE(again.Knows(digest('a')));
  }
  // Remembered rows are written on closing too.
  {
    scancache::CleanCache cache;
    ASSERT_EQ(cache.Open(path, "engine 1", message), scancache::CleanCache::OpenStatus::kOpened);
    // No Flush here: the row can reach the next cache only if closing this one writes it.
    cache.Remember(digest('c'));
  }
  scancache::CleanCache last;
  ASSERT_EQ(last.Open(path, "engine 1", message), scancache::CleanCache::OpenStatus::kOpened);
  EXPECT_TRUE(last.Knows(digest('c')));
  // A folder others may write to is not used at all.
  chmod((dir / "sub").c_str(), 0777);
  scancache::CleanCache open;
  // The store itself is as it was when last opened it; only the folder's mode has changed, so the
  // refusal must come from that. The message names the folder, not the file.
  EXPECT_EQ(open.Open(path, "engine 1", message), scancache::CleanCache::OpenStatus::kFailed);
  EXPECT_EQ(message, dir / "sub" + ": others may write there");
}

}  // namespace
