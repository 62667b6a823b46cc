/*
 * Runs the validation store and the tally built on it against real files in a temporary folder,
 * reopening the store to see what reached the disk. Digests go from the files into Add and Check,
 * and the gone-file walk then compares the stored rows with what is still there. Rows are written
 * in batches of 2000, and Commit or closing the store writes a part batch; the tests on full disks
 * and killed processes rest on that. Other tests hand the store damaged, foreign or older database
 * files and look at the status, the message and the bytes left behind. The last one follows whole
 * runs in call order: File for each file, Gone, Finish, then the summary and exit code.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/kit/validation_tally.h"
#include "scanners/valstore/valstore.h"

namespace {

using checksum::FileDigest;
using valstore::ValidationStore;
using RowResult = ValidationStore::RowResult;
using OpenStatus = ValidationStore::OpenStatus;

// Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failure the
// caller still gets whatever was filled in.
FileDigest Digest(const std::string& path) {
  FileDigest d;
  std::string err;
  EXPECT_TRUE(checksum::DigestFile(path, checksum::kDigestCrc32 | checksum::kDigestSha256, d, err))
      << path << ": " << err;
  return d;
}

// UTIME_OMIT leaves the access time alone, and the zero nanoseconds make the modification time an
// exact value that can be set again later.
void SetTime(const std::string& path, time_t secs) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Stores are locals of the test bodies, so they are closed before the fixture and its folder d_
// are destroyed.
class ValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One fixed time for the four files lets a test change a single property and expect exactly
    // one bit from Check. "progx" shares its first letters with "prog" to catch folder matching by
    // plain string prefix.
    for (const char* f : {"prog/a.exe", "prog/b.com", "prog/sub/c.exe", "progx/d.exe"}) {
      d_.Write(f, std::string("contents of ") + f);
      SetTime(d_ / f, 1600000000);
    }
    store_ = d_ / "VALIDATN.DB";
  }
  // A failed ASSERT here returns from this helper only, so the test body carries on with a store
  // that is not open.
  void Open(ValidationStore& s,
            ValidationStore::OpenMode mode = ValidationStore::OpenMode::kCreate) {
    std::string msg;
    ASSERT_EQ(s.Open(store_, mode, msg), OpenStatus::kOpened) << msg;
  }
  // The returned result says what happened to the row; the bool from the store only says whether
  // the call worked. A call that fails is reported here with the store's own error text.
  RowResult Add(ValidationStore& s, const std::string& rel) {
    RowResult o{};
    EXPECT_TRUE(s.Add(d_ / rel, Digest(d_ / rel), o)) << s.Error();
    return o;
  }
  std::pair<RowResult, unsigned> Check(ValidationStore& s, const std::string& rel) {
    RowResult o{};
    unsigned c = 0;
    EXPECT_TRUE(s.Check(d_ / rel, Digest(d_ / rel), o, c)) << s.Error();
    return {o, c};
  }
  // Collects the paths of rows whose file is gone. Without recursive, rows in subfolders are left
  // out; with remove, the listed rows are deleted as well, so a second call finds none of them. An
  // empty folder name stands for the temporary folder itself.
  std::vector<std::string> Missing(ValidationStore& s, const std::string& folder, bool recursive,
                                   bool remove = false) {
    std::vector<std::string> out;
    EXPECT_TRUE(s.ForEachGone(d_ / folder, recursive, remove,
                              [&](const ValidationStore::GoneEntry& e) { out.push_back(e.path); }))
        << s.Error();
    return out;
  }
  // Raw content of the database file, for checking that a refused or failed open changed nothing.
  std::string Bytes() const { return d_.Read("VALIDATN.DB"); }

  plat::TempDir d_;
  std::string store_;
};

TEST_F(ValidationTest, AddCheckRemoveOverTheFileSet) {
  {
    ValidationStore s;
    Open(s);
    for (const char* f : {"prog/a.exe", "prog/b.com", "prog/sub/c.exe", "progx/d.exe"})
      EXPECT_EQ(Add(s, f), RowResult::kAdded) << f;
    // The rows are not committed yet, so this also shows that a look-up sees the batch still open.
    EXPECT_EQ(Add(s, "prog/a.exe"), RowResult::kUnchanged);
    ASSERT_TRUE(s.Commit());
  }
  // A later run sees what the first one wrote.
  ValidationStore s;
  Open(s, ValidationStore::OpenMode::kExisting);
  EXPECT_EQ(Check(s, "prog/a.exe"), std::make_pair(RowResult::kMatches, 0u));

  // Same size, same time, other bytes: only the check value tells.
  d_.Write("prog/a.exe", "CONTENTS of prog/a.exe");
  // Writing moved the modification time, so it is put back. Both texts are 22 bytes long, which
  // leaves the check value as the one difference.
  SetTime(d_ / "prog/a.exe", 1600000000);
  EXPECT_EQ(Check(s, "prog/a.exe"),
            std::make_pair(RowResult::kChanged, unsigned{ValidationStore::kCheckChanged}));
  // Touched only.
  SetTime(d_ / "prog/b.com", 1600000001);
  EXPECT_EQ(Check(s, "prog/b.com"),
            std::make_pair(RowResult::kChanged, unsigned{ValidationStore::kTimeChanged}));
  // Grown.
  d_.Write("prog/sub/c.exe", "contents of prog/sub/c.exe and a virus");
  // The time is not put back here, so the longer text shows up in three bits: size, time and check
  // value.
  EXPECT_EQ(Check(s, "prog/sub/c.exe"),
            std::make_pair(RowResult::kChanged, ValidationStore::kSizeChanged |
                                                    ValidationStore::kTimeChanged |
                                                    ValidationStore::kCheckChanged));
  d_.Write("prog/new.exe", "new");
  // Check stores nothing, even when it finds a difference: the Add of a.exe below still meets the
  // old row and answers kRefreshed, not kUnchanged.
  EXPECT_EQ(Check(s, "prog/new.exe").first, RowResult::kNew);

  // Refreshing takes the new values.
  EXPECT_EQ(Add(s, "prog/a.exe"), RowResult::kRefreshed);
  EXPECT_EQ(Check(s, "prog/a.exe").first, RowResult::kMatches);

  // Missing: a row under the target whose file is gone; "prog" is not "progx".
  ASSERT_EQ(unlink((d_ / "prog/b.com").c_str()), 0);
  ASSERT_EQ(unlink((d_ / "prog/sub/c.exe").c_str()), 0);
  ASSERT_EQ(unlink((d_ / "progx/d.exe").c_str()), 0);
  EXPECT_EQ(Missing(s, "prog", false), std::vector<std::string>{d_ / "prog/b.com"});
  EXPECT_EQ(Missing(s, "prog", true),
            (std::vector<std::string>{d_ / "prog/b.com", d_ / "prog/sub/c.exe"}));
  // A folder replaced by a file still counts its rows as missing.
  ASSERT_EQ(rmdir((d_ / "progx").c_str()), 0);
  // With "progx" now a plain file, looking up progx/d.exe fails with ENOTDIR instead of ENOENT,
  // and both have to mean gone. The rmdir before it works because d.exe was already unlinked.
  d_.Write("progx", "");

  // Remove: the files of the set, and rows whose files are gone.
  RowResult o{};
  ASSERT_TRUE(s.Remove(d_ / "prog/a.exe", o));
  EXPECT_EQ(o, RowResult::kRemoved);
  // Removing a path with no row is a result, not an error: the call still returns true.
  ASSERT_TRUE(s.Remove(d_ / "prog/a.exe", o));
  EXPECT_EQ(o, RowResult::kNotStored);
  // The two rows are b.com and sub/c.exe. The row of progx/d.exe lies outside "prog" and has to
  // survive, which the walk over the whole folder confirms below.
  EXPECT_EQ(Missing(s, "prog", true, true).size(), 2u);
  EXPECT_TRUE(Missing(s, "prog", true).empty());
  EXPECT_EQ(Missing(s, "", true), std::vector<std::string>{d_ / "progx/d.exe"});
  ASSERT_TRUE(s.Commit());
}

TEST_F(ValidationTest, ManyRowsSpanSeveralTransactions) {
  d_.Write("one.exe", "x");
  FileDigest dg = Digest(d_ / "one.exe");
  {
    ValidationStore s;
    Open(s);
    RowResult o{};
    // 5000 rows make two full batches of 2000 and an open one of 1000. None of the names f0 to
    // f4999 exists on disk, so the walk for gone files later returns every row.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(s.Add(d_ / ("f" + std::to_string(i)), dg, o));
  }  // closing commits the open batch
  ValidationStore s;
  Open(s, ValidationStore::OpenMode::kExisting);
  std::vector<std::string> gone = Missing(s, "", true);
  EXPECT_EQ(gone.size(), 5000u);
  // The set drops duplicates, so an equal count proves that no row was listed twice in place of
  // another.
  EXPECT_EQ(std::set<std::string>(gone.begin(), gone.end()).size(), 5000u);
}

TEST_F(ValidationTest, AnAbsentStoreIsNotMadeByChecking) {
  ValidationStore s;
  std::string msg;
  EXPECT_EQ(s.Open(store_, ValidationStore::OpenMode::kExisting, msg), OpenStatus::kAbsent);
  // The open must fail without creating the file, or a mere check would leave an empty store
  // behind.
  EXPECT_FALSE(d_.Exists("VALIDATN.DB"));
  EXPECT_NE(msg.find("no validation data yet"), std::string::npos);
}

// Stores that cannot be trusted are refused and left byte for byte as they were.
TEST_F(ValidationTest, DamagedOrForeignStoresAreRefusedAndKept) {
  {
    ValidationStore s;
    Open(s);
    for (int i = 0; i < 3000; ++i) {
      RowResult o{};
      FileDigest dg;
      // The digest is filled by hand, as Add takes the one it is given and these files do not
      // exist.
      dg.size = i;
      ASSERT_TRUE(s.Add(d_ / ("file" + std::to_string(i) + ".exe"), dg, o));
    }
  }
  const std::string good = Bytes();
  // The overwritten-page case below changes bytes 4104 to 4695, so the file has to reach well past
  // its first 4096 bytes.
  ASSERT_GT(good.size(), 8192u);

  // Starts again from the good bytes, then changes one header value through SQLite itself, so the
  // file stays a well-formed database and only its identity or layout number is wrong.
  auto withSql = [&](const char* sql) {
    d_.Write("VALIDATN.DB", good);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  struct Case {
    const char* name;
    // Puts the store file into the state under test. It runs once per case, before the bytes are
    // recorded.
    std::function<void()> make;
    OpenStatus status;
    const char* says;
  } cases[] = {
      {"garbage", [&] { d_.Write("VALIDATN.DB", std::string(5000, 'Z')); }, OpenStatus::kDamaged,
       "not a database"},
      {"empty", [&] { d_.Write("VALIDATN.DB", ""); }, OpenStatus::kDamaged, "empty file"},
      {"cut in half", [&] { d_.Write("VALIDATN.DB", good.substr(0, good.size() / 2)); },
       OpenStatus::kDamaged, "damaged: "},
      {"header only", [&] { d_.Write("VALIDATN.DB", good.substr(0, 100)); }, OpenStatus::kDamaged,
       "damaged: "},
      {"a page overwritten",
       [&] {
         std::string bad = good;
         // The first 4096 bytes stay as they were, so the file still carries a valid SQLite header
         // and the damage lies further in.
         for (std::size_t i = 4096 + 8; i < 4096 + 600; ++i) bad[i] = '\x7f';
         d_.Write("VALIDATN.DB", bad);
       },
       OpenStatus::kDamaged, "damaged: "},
      // Found by the fuzzer: pages that read fine but hold their paths out of
      // order, so a look-up misses rows that are there.
      {"paths out of order",
       [&] {
         std::string bad = good;
         std::size_t at = bad.find("file1500.exe");
         ASSERT_NE(at, std::string::npos);
         // The path becomes "fil~1500.exe". As '~' sorts after 'e', it is now greater than the
         // neighbours that should follow it, while lengths and page structure stay intact.
         bad[at + 3] = '~';
         d_.Write("VALIDATN.DB", bad);
       },
       OpenStatus::kDamaged, "damaged: "},
      {"other layout", [&] { withSql("PRAGMA user_version = 3"); }, OpenStatus::kOtherLayout,
       "layout 3; this program reads layout 2"},
      {"another program's database", [&] { withSql("PRAGMA application_id = 7"); },
       OpenStatus::kDamaged, "not a validation store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const std::string before = Bytes();
    // Even kCreate must not replace a bad store with a fresh one.
    for (auto mode : {ValidationStore::OpenMode::kCreate, ValidationStore::OpenMode::kExisting}) {
      ValidationStore s;
      std::string msg;
      EXPECT_EQ(s.Open(store_, mode, msg), c.status);
      EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
      EXPECT_FALSE(s.IsOpen());
      RowResult o{};
      // A store whose open was refused must turn down writes instead of touching the file.
      EXPECT_FALSE(s.Add(d_ / "prog/a.exe", FileDigest{}, o));
    }
    EXPECT_EQ(Bytes(), before);
    // A leftover write-ahead log would be a change on disk that comparing the main file cannot
    // show.
    EXPECT_FALSE(d_.Exists("VALIDATN.DB-wal"));
  }
}

// A full disk (here: the file size limit) fails the batch it hits; the
// batches before it stay, and the store opens cleanly afterwards.
TEST_F(ValidationTest, AFullDiskLosesOnlyTheBatchItHits) {
  {
    ValidationStore s;
    Open(s);
    RowResult o{};
    FileDigest dg;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.Add(d_ / ("old" + std::to_string(i)), dg, o));
  }
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Crossing the limit raises SIGXFSZ, which would end the test process; when it is ignored, the
  // write fails with an error that the store can report.
  signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  struct rlimit tight = saved;
  tight.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  bool failed = false;
  int added = 0;
  {
    ValidationStore s;
    Open(s);
    FileDigest dg;
    RowResult o{};
    // The bound just keeps the loop finite: 200000 paths of over 200 bytes each come to more than
    // 40 MB, far past the limit of 256 KiB.
    for (int i = 0; i < 200000 && !failed; ++i) {
      if (s.Add(d_ / ("new/" + std::string(200, 'n') + std::to_string(i)), dg, o)) {
        ++added;
      } else {
        failed = true;
        EXPECT_FALSE(s.Error().empty());
      }
    }
  }
  // Put back before the next assertion, because a failing ASSERT leaves the function and later
  // tests would inherit the limit.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(failed);

  ValidationStore s;
  Open(s, ValidationStore::OpenMode::kExisting);
  // Not recursive, so the rows under "new" are not counted and this is exactly the old ones.
  std::size_t olds = Missing(s, "", false).size();
  std::size_t news = Missing(s, "new", false).size();
  EXPECT_EQ(olds, 100u);
  // Whole batches only: what survived is a multiple of the batch size.
  EXPECT_LT(news, static_cast<std::size_t>(added));
  // Zero passes too, which is the outcome when the very first new batch does not fit.
  EXPECT_EQ(news % 2000, 0u);
}

// The program killed (SIGKILL) at any moment of a long run: the store opens
// cleanly afterwards, holds every row it held before, and of the new rows
// only whole batches.
TEST_F(ValidationTest, AKillLosesOnlyTheBatchUnderWay) {
  {
    ValidationStore s;
    Open(s);
    RowResult o{};
    FileDigest dg;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.Add(d_ / ("old" + std::to_string(i)), dg, o));
  }
  // Four full batches and a last one of 1000, which is written only when the store closes.
  constexpr int kRows = 9000;
  const struct {
    const char* what;
    int afterAdds;  // the child kills itself after this many rows
    int afterUs;    // else it is killed after this long
  } kills[] = {
      {"after the first row", 1, 0},
      {"after the last row of a batch", 1999, 0},
      {"after a batch went in", 2000, 0},
      {"in the third batch", 4321, 0},
      {"after 1 ms", 0, 1000},
      {"after 10 ms", 0, 10000},
      {"after 40 ms", 0, 40000},
      {"after 150 ms", 0, 150000},
  };
  int n = 0;
  for (const auto& k : kills) {
    SCOPED_TRACE(k.what);
    // Each case writes to its own folder name, so rows that survived earlier kills do not enter
    // its count.
    const std::string folder = "new" + std::to_string(++n);
    // Output still buffered would otherwise be copied into the child and could be printed twice.
    // No store is open in the parent at this point, which matters because an SQLite connection
    // must not be carried across a fork.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      {
        ValidationStore s;
        std::string msg;
        if (s.Open(store_, ValidationStore::OpenMode::kCreate, msg) != OpenStatus::kOpened)
          _exit(3);
        FileDigest dg;
        RowResult o{};
        for (int i = 1; i <= kRows; ++i) {
          if (!s.Add(d_ / (folder + "/f" + std::to_string(i)), dg, o)) _exit(4);
          // SIGKILL cannot be caught, so no destructor runs and the open batch is never committed
          // by closing.
          if (i == k.afterAdds) raise(SIGKILL);
        }
      }
      // The inner block has closed the store by now, committing the last 1000 rows. _exit then
      // skips the child's copy of the fixture and the rest of gtest. Codes 3 and 4 above mark a
      // failed open or add and fail the parent's status check.
      _exit(0);
    }
    if (k.afterUs) {
      usleep(static_cast<useconds_t>(k.afterUs));
      // The child has not been waited for yet, so its process id cannot have been reused, even if
      // it finished early.
      kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A timed kill may come after the child is done, so a clean exit counts as well as death by a
    // signal.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

    ValidationStore s;
    Open(s, ValidationStore::OpenMode::kExisting);
    EXPECT_EQ(Missing(s, "", false).size(), 100u);
    std::size_t news = Missing(s, folder, false).size();
    // A full run leaves 9000 rows, which is no multiple of 2000 and so needs its own test.
    EXPECT_TRUE(news % 2000 == 0 || news == static_cast<std::size_t>(kRows)) << news;
    // Timed cases have no known row count and skip this. For 4321 adds, 4000 rows are expected to
    // survive and 321 are lost, within the allowed 2000.
    if (k.afterAdds) {
      // At most the one batch under way is lost.
      EXPECT_LE(news, static_cast<std::size_t>(k.afterAdds));
      EXPECT_LE(static_cast<std::size_t>(k.afterAdds) - news, 2000u);
    }
  }
}

// Runs as SCAN makes them: the files of the set, then the rows whose files
// are gone; the lines, the summary and the exit code of each.
// Type, permission bits, owner and group are checked with the contents; an
// entry that is no longer a regular file is CHANGED, never matching.
TEST_F(ValidationTest, TypeModeOwnerAndGroupAreChecked) {
  using scankit::ValidationTally;
  const std::string a = d_ / "prog/sub/a.exe";
  // A case sets either bits or gone. With bits, the regular file is still there and Check reports
  // the difference; with gone, the file is not passed to the tally and the walk over the rows has
  // to find the change.
  const struct {
    const char* name;
    std::function<void()> change;
    unsigned bits;     // from Check, when a file is still there
    std::string gone;  // else the line from the walk of rows
  } cases[] = {
      {"setuid", [&] { chmod(a.c_str(), 04755); }, ValidationStore::kModeChanged, ""},
      {"owner", [&] { ASSERT_EQ(chown(a.c_str(), 65534, -1), 0); }, ValidationStore::kOwnerChanged,
       ""},
      {"group", [&] { ASSERT_EQ(chown(a.c_str(), -1, 65534), 0); }, ValidationStore::kGroupChanged,
       ""},
      {"a link to /etc/passwd",
       [&] {
         unlink(a.c_str());
         ASSERT_EQ(symlink("/etc/passwd", a.c_str()), 0);
       },
       0, "CHANGED: now a symbolic link"},
      {"a FIFO",
       [&] {
         unlink(a.c_str());
         ASSERT_EQ(mkfifo(a.c_str(), 0644), 0);
       },
       0, "CHANGED: now a FIFO"},
      {"a folder",
       [&] {
         unlink(a.c_str());
         ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
       },
       0, "CHANGED: now a folder"},
      {"its folder a link to a copy",
       [&] {
         // The path still leads to the same regular file with the same content, so looking at the
         // last component alone would find nothing wrong.
         ASSERT_EQ(rename((d_ / "prog/sub").c_str(), (d_ / "copy").c_str()), 0);
         ASSERT_EQ(symlink((d_ / "copy").c_str(), (d_ / "prog/sub").c_str()), 0);
       },
       0, "CHANGED: a folder on its path is now a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (getuid() != 0 && std::string(c.name) == "owner") continue;  // only root gives files away
    // Every case starts from a new file and a new store. remove_all deletes a symbolic link itself
    // and does not follow it, and the previous store object was closed at the end of its pass.
    std::filesystem::remove_all(d_ / "prog");
    std::filesystem::remove_all(d_ / "copy");
    unlink(store_.c_str());
    d_.Write("prog/sub/a.exe", "contents");
    chmod(a.c_str(), 0644);
    ValidationStore s;
    Open(s);
    EXPECT_EQ(Add(s, "prog/sub/a.exe"), RowResult::kAdded);
    ASSERT_TRUE(s.Commit());
    c.change();
    std::vector<std::string> lines;
    ValidationTally run(
        ValidationTally::kCheck, s, false,
        [&](const std::string&, const std::string& what) { lines.push_back(what); });
    struct stat st {};
    // lstat does not follow a final link, so success shows that something still stands at the path
    // and the row is changed, not missing.
    ASSERT_EQ(lstat(a.c_str(), &st), 0);
    if (c.gone.empty()) {
      EXPECT_EQ(Check(s, "prog/sub/a.exe"), std::make_pair(RowResult::kChanged, c.bits));
      FileDigest dg = Digest(a);
      ASSERT_TRUE(run.File(a, &dg, ""));
    }
    ASSERT_TRUE(run.Gone(d_ / "prog", true));
    // Gone runs in both kinds of case, so a single line also proves that a difference reported by
    // File is not reported a second time by the walk.
    ASSERT_EQ(lines.size(), 1u);
    if (!c.gone.empty()) {
      EXPECT_EQ(lines[0], c.gone);
    }
    // For a replaced entry File was never called, so the walk itself has to count it as both
    // checked and changed.
    EXPECT_EQ(run.Summary().at(0), "Files checked: 1, matching: 0, changed: 1, new: 0");
    EXPECT_EQ(run.ExitCode(), 1);
  }
  // The values that changed are named.
  ValidationStore::Changes ch;
  ch.bits = ValidationStore::kModeChanged | ValidationStore::kOwnerChanged |
            ValidationStore::kGroupChanged | ValidationStore::kCheckChanged;
  // The file type bits are part of the mode but are left out of the text, which shows just the
  // permission digits, 0644 and 4755.
  ch.oldMode = S_IFREG | 0644;
  ch.newMode = S_IFREG | 04755;
  // newUid is not set, and the expected "1000 -> 0" relies on it starting as zero.
  ch.oldUid = 1000;
  ch.oldGid = 100;
  ch.newGid = 5;
  EXPECT_EQ(ValidationTally::Describe(RowResult::kChanged, ch, false),
            "CHANGED: check value, mode 0644 -> 4755, owner 1000 -> 0, group 100 -> 5");
  // The last argument selects French text; the order of the parts stays the same.
  EXPECT_EQ(ValidationTally::Describe(RowResult::kChanged, ch, true),
            "MODIFIÉ : valeur de contrôle, droits 0644 -> 4755, propriétaire 1000 -> 0, "
            "groupe 100 -> 5");
}

// A store of the first layout (no type, mode or owner) is brought up to
// date in one transaction when it is opened: its rows stay and are
// checked for what they hold, and refreshed by adding.
TEST_F(ValidationTest, AStoreOfTheFirstLayoutIsUpgradedInPlace) {
  const std::string a = d_ / "prog/a.exe";
  chmod(a.c_str(), 0644);
  const FileDigest dg = Digest(a);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_.c_str(), &db), SQLITE_OK);
    // Builds the old table by hand, without columns for mode, owner or group. The application_id
    // has to be one the store accepts, since a foreign one is refused before any upgrade, as the
    // case with id 7 shows.
    std::string sql =
        "PRAGMA application_id = 1263752278; PRAGMA user_version = 1;"
        " CREATE TABLE files(path TEXT PRIMARY KEY NOT NULL, size INTEGER NOT NULL,"
        " mtime_ns INTEGER NOT NULL, crc32 INTEGER NOT NULL,"
        " sha256 BLOB NOT NULL CHECK(length(sha256) = 32)) WITHOUT ROWID;"
        " INSERT INTO files VALUES('" +
        a + "', " + std::to_string(dg.size) + ", " + std::to_string(dg.mtimeNs) + ", " +
        std::to_string(dg.crc32) + ", x'" + checksum::Hex(dg.sha256) + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string old = Bytes();

  // Where the upgrade cannot be written, the store is left as it was.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = saved;
  // At zero, no regular file can be written, so the upgrade transaction has to fail. The old bytes
  // are compared after the limit is lifted.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  {
    ValidationStore s;
    std::string msg;
    EXPECT_EQ(s.Open(store_, ValidationStore::OpenMode::kExisting, msg), OpenStatus::kFailed);
    EXPECT_NE(msg.find("cannot upgrade from layout 1"), std::string::npos) << msg;
  }
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(Bytes(), old);

  ValidationStore s;
  Open(s, ValidationStore::OpenMode::kExisting);
  bool ok = false;
  {
    // Reads the layout number through a separate connection, so the answer comes from the file and
    // not from the state of the open store.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ok = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr) == SQLITE_OK &&
         sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int(q, 0) == ValidationStore::kLayout;
    // q stays null if the prepare failed, and sqlite3_finalize accepts null.
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  EXPECT_TRUE(ok) << "the layout number follows the upgrade";
  // The old row: what it holds still matches; its mode is not known, so a
  // setuid bit added since cannot be told, and the summary says so.
  chmod(a.c_str(), 04755);
  std::vector<std::string> lines;
  scankit::ValidationTally run(
      scankit::ValidationTally::kCheck, s, false,
      [&](const std::string&, const std::string& w) { lines.push_back(w); });
  // Taken after the chmod, so this digest carries mode 04755, which is what the Add further down
  // records.
  FileDigest now = Digest(a);
  ASSERT_TRUE(run.File(a, &now, ""));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(run.Summary().at(2), "Mode and owner not recorded: 1 (run /av again)");
  // Adding again records them; from then on the mode is checked.
  RowResult o{};
  // Content and time are the same as in the row; filling in the values it lacked is what makes
  // this a refresh and not kUnchanged.
  ASSERT_TRUE(s.Add(a, now, o));
  EXPECT_EQ(o, RowResult::kRefreshed);
  ASSERT_TRUE(s.Commit());
  chmod(a.c_str(), 0644);
  EXPECT_EQ(Check(s, "prog/a.exe"),
            std::make_pair(RowResult::kChanged, unsigned{ValidationStore::kModeChanged}));
}

TEST_F(ValidationTest, RunsGiveOneLinePerFindingAndTheirExitCodes) {
  using scankit::ValidationTally;
  // The steps share one folder and one store file, so their order matters. Adding leaves the row
  // of the vanished b.com alone, which is why the check after "refresh" still reports it. The
  // remove step then counts two rows, a.exe and b.com, and one file without data, sub/c.exe, which
  // was never added.
  struct Step {
    const char* name;
    std::function<void()> before;
    ValidationTally::Op op;
    std::vector<const char*> files;  // under prog/
    // The expected lines in order: those from File as the files are passed in, then those from
    // Gone.
    std::vector<std::string> lines;
    std::string summary;
    // 0 when there is nothing to report, 1 when a check finds a difference, a missing file or one
    // it cannot read. Adding and removing give 0 even when rows were refreshed or dropped.
    int code;
  } steps[] = {
      {"add",
       [] {},
       ValidationTally::kAdd,
       {"a.exe", "b.com"},
       {},
       "Validation data added: 2, refreshed: 0, already up to date: 0",
       0},
      {"add again",
       [] {},
       ValidationTally::kAdd,
       {"a.exe", "b.com"},
       {},
       "Validation data added: 0, refreshed: 0, already up to date: 2",
       0},
      {"check, all match",
       [] {},
       ValidationTally::kCheck,
       {"a.exe", "b.com"},
       {},
       "Files checked: 2, matching: 2, changed: 0, new: 0",
       0},
      {"check: changed, new, missing",
       [&] {
         // 12 bytes replace the original 22 and the time moves to now, which gives the three
         // reasons in the expected line.
         d_.Write("prog/a.exe", "infected now");
         d_.Write("prog/n.exe", "new");
         unlink((d_ / "prog/b.com").c_str());
       },
       ValidationTally::kCheck,
       {"a.exe", "n.exe"},
       {"A.EXE CHANGED: size, date/time, check value", "N.EXE NEW: no validation data",
        "B.COM MISSING: validation data but no file"},
       "Files checked: 2, matching: 0, changed: 1, new: 1",
       1},
      {"refresh",
       [] {},
       ValidationTally::kAdd,
       {"a.exe", "n.exe"},
       {"A.EXE refreshed"},
       "Validation data added: 1, refreshed: 1, already up to date: 0",
       0},
      {"unreadable while checking",
       [] {},
       ValidationTally::kCheck,
       {"a.exe", "gone.exe"},
       {"GONE.EXE cannot be read: No such file or directory",
        "B.COM MISSING: validation data but no file"},
       "Files checked: 1, matching: 1, changed: 0, new: 0",
       1},
      {"remove, with the rows of gone files",
       [] {},
       ValidationTally::kRemove,
       {"a.exe", "sub/c.exe"},
       {},
       "Validation data removed: 2, files without data: 1",
       0},
      {"check after removing",
       [] {},
       ValidationTally::kCheck,
       {"n.exe"},
       {},
       "Files checked: 1, matching: 1, changed: 0, new: 0",
       0},
  };
  for (Step& st : steps) {
    SCOPED_TRACE(st.name);
    st.before();
    ValidationStore store;
    // Each step opens the store anew, so it sees what the one before it had committed through
    // Finish.
    Open(store);
    std::vector<std::string> lines;
    auto upper = [&](const std::string& host) {
      // Keeps the last path component, so the expected lines do not depend on the temporary
      // folder's name. Without a slash, rfind gives npos, and adding 1 wraps to 0 and keeps the
      // whole string.
      std::string n = host.substr(host.rfind('/') + 1);
      for (char& c : n) c = static_cast<char>(toupper(c));
      return n;
    };
    ValidationTally run(st.op, store, false, [&](const std::string& host, const std::string& what) {
      lines.push_back(upper(host) + " " + what);
    });
    for (const char* f : st.files) {
      std::string host = d_ / (std::string("prog/") + f);
      FileDigest dg;
      std::string why;
      bool ok =
          checksum::DigestFile(host, checksum::kDigestCrc32 | checksum::kDigestSha256, dg, why);
      // A null digest tells the tally that the file could not be read, with why as the reason. It
      // gives a line but is not counted as checked, and the call still succeeds.
      ASSERT_TRUE(run.File(host, ok ? &dg : nullptr, why));
    }
    // Has to follow the File calls and come before Finish, as in the remove step it also deletes
    // rows that still need to be committed.
    ASSERT_TRUE(run.Gone(d_ / "prog", false));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(lines, st.lines);
    EXPECT_EQ(run.Summary().at(0), st.summary);
    EXPECT_EQ(run.ExitCode(), st.code);
  }

  // A store that fails ends the run with code 2.
  ValidationStore closed;
  ValidationTally run(ValidationTally::kAdd, closed, true, [](auto&, auto&) {});
  FileDigest dg;
  // The store was never opened, so the add fails. That is told apart from findings by code 2, and
  // the error text is kept for the caller.
  EXPECT_FALSE(run.File(d_ / "prog/n.exe", &dg, ""));
  EXPECT_EQ(run.ExitCode(), 2);
  EXPECT_FALSE(run.Error().empty());
  EXPECT_EQ(ValidationTally::Describe(RowResult::kChanged, ValidationStore::kTimeChanged, true),
            "MODIFIÉ : date/heure");
}

}  // namespace
