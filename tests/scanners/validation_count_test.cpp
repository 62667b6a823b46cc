// /av on a disk that fills up: the summary counts the rows the store kept,
// never the ones it lost with the batch that failed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/kit/validation_tally.h"
#include "scanners/valstore/valstore.h"

namespace {

using checksum::FileDigest;
using scankit::ValidationTally;
using valstore::ValidationStore;

// Counts the rows through its own read-only connection, independent of the tally under test.
// Returns -1 if the open or the query fails, which the caller's check for more than 0 catches.
long Rows(const std::string& db) {
  sqlite3* h = nullptr;
  long n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT count(*) FROM files", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

TEST(ValidationCounts, AddedIsWhatTheStoreKeptWhenTheDiskFills) {
  plat::TempDir d;
  const std::string db = d / "VALIDATN.DB";
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignored, it lets
  // the write fail with an error the store can report.
  signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
  // without privileges.
  struct rlimit tight = saved;
  tight.rlim_cur = 1024 * 1024;  // a full disk, for this process's files
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  std::vector<std::string> summary;
  unsigned long added = 0, offered = 0;
  int code = -1;
  {
    ValidationStore store;
    std::string msg;
    ASSERT_EQ(store.Open(db, ValidationStore::OpenMode::kCreate, msg),
              ValidationStore::OpenStatus::kOpened)
        << msg;
    ValidationTally run(ValidationTally::kAdd, store, false,
                        [](const std::string&, const std::string&) {});
    FileDigest dg;
    // The break skips ++offered, so the file whose call returned false is not counted as offered.
    for (int i = 0; i < 200000; ++i, ++offered)
      if (!run.File(d / ("f/" + std::to_string(i)), &dg, "")) break;
    run.Finish();
    added = run.counts().added;
    summary = run.Summary();
    code = run.ExitCode();
    store.Close();
  }
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_DFL);
  // Had all 200000 files been accepted, the failure path would not have run and the checks below
  // would prove nothing.
  ASSERT_LT(offered, 200000u) << "the store never failed";
  EXPECT_EQ(code, 2);
  const long kept = Rows(db);
  ASSERT_GT(kept, 0);
  // With 5000 offered and 4000 kept, for example, added must be 4000 and the last summary line
  // must say 1000 not saved.
  EXPECT_EQ(added, static_cast<unsigned long>(kept));
  EXPECT_LT(added, offered);
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(summary[0], "Validation data added: " + std::to_string(kept) +
                            ", refreshed: 0, already up to date: 0");
  EXPECT_EQ(summary.back(), "Not saved (the validation store failed): " +
                                std::to_string(offered - static_cast<unsigned long>(kept)));
}

}  // namespace
