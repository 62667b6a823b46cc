// The validation store: one SQLite file in the program directory with a row
// per program file (host path, size, modification time, CRC-32, SHA-256).
// Adding, checking and removing go over the files a caller hands in, one
// call per file, and each call says what it found, so the caller can print
// and report one line per file. Writes are grouped into transactions; every
// row is whole after a crash or a full disk. A store of another layout or a
// damaged one is refused with a message, never rebuilt or emptied.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

#include "scanners/checksum.h"

namespace scanners {

class ValidationStore {
 public:
  static constexpr int kLayout = 1;
  static constexpr const char* kFileName = "VALIDATN.DB";

  enum class OpenMode {
    kCreate,    // a missing store is made (adding)
    kExisting,  // a missing store is reported as kAbsent (checking, removing)
  };
  enum class OpenStatus { kOpened, kAbsent, kDamaged, kOtherLayout, kFailed };

  enum class Outcome {
    kAdded,      // add: no row before
    kRefreshed,  // add: the row had other values
    kUnchanged,  // add: the row already held these values
    kMatches,    // check: all values agree
    kChanged,    // check: see the change bits
    kNew,        // check: no row
    kMissing,    // check: a row whose file is gone
    kRemoved,    // remove: the row was deleted
    kNotStored,  // remove: there was no row
  };
  enum Change : unsigned { kSizeChanged = 1, kTimeChanged = 2, kCheckChanged = 4 };

  ValidationStore() = default;
  ~ValidationStore();
  ValidationStore(const ValidationStore&) = delete;
  ValidationStore& operator=(const ValidationStore&) = delete;

  // `message` says briefly what is wrong (empty on kOpened); the caller names the store.
  OpenStatus Open(const std::string& hostPath, OpenMode mode, std::string& message);
  bool IsOpen() const { return db_ != nullptr; }

  // Each returns false on a store failure (then Error() says why; the open
  // batch is rolled back, earlier batches stay).
  bool Add(const std::string& hostPath, const FileDigest& d, Outcome& outcome);
  bool Check(const std::string& hostPath, const FileDigest& d, Outcome& outcome, unsigned& changes);
  bool Remove(const std::string& hostPath, Outcome& outcome);
  // Rows under `folder` (only its own files, or the whole tree below it when
  // `recursive`) whose files no longer exist: `found` is called with each
  // host path; with `remove` the rows are also deleted. Rows of files that
  // exist are left alone, whether or not the caller looked at them.
  bool ForEachMissing(const std::string& folder, bool recursive, bool remove,
                      const std::function<void(const std::string&)>& found);
  // Ends the open batch; call before closing or when the run ends.
  bool Commit();
  // How many batches have been committed since the store was opened: a
  // caller that sees it move knows its earlier writes are kept.
  unsigned long Commits() const { return commits_; }
  void Close();
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const char* what);
  bool Exec(const char* sql);
  bool BeginWrite();
  bool StepDone(sqlite3_stmt* st);
  bool Prepare();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* del_ = nullptr;
  bool inBatch_ = false;
  int batchWrites_ = 0;
  unsigned long commits_ = 0;
  std::string error_;
};

// The store's host path in a program directory.
std::string ValidationStorePath(const std::string& progDirHost);

}  // namespace scanners
