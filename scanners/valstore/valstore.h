// The validation store: one SQLite file in the program directory with a row
// per program file (host path, size, modification time, CRC-32, SHA-256,
// and its type, permission bits, owner and group).
// Adding, checking and removing go over the files a caller hands in, one
// call per file, and each call says what it found, so the caller can print
// and report one line per file. Writes are grouped into transactions; every
// row is whole after a crash or a full disk. A store of another layout or a
// damaged one is refused with a message, never rebuilt or emptied; a store
// of the older layout (without type, mode and owner) is brought up to this
// one in a single transaction, its rows keeping "not recorded" for those.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

#include "scanners/checksum/checksum.h"

namespace valstore {

class ValidationStore {
 public:
  static constexpr int kLayout = 2;
  static constexpr const char* kFileName = "VALIDATN.DB";

  enum class OpenMode {
    kCreate,    // a missing store is made (adding)
    kExisting,  // a missing store is reported as kAbsent (checking, removing)
  };
  enum class OpenStatus { kOpened, kAbsent, kDamaged, kOtherLayout, kFailed };

  enum class RowResult {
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
  enum Change : unsigned {
    kSizeChanged = 1,
    kTimeChanged = 2,
    kCheckChanged = 4,
    kTypeChanged = 8,   // no longer a regular file
    kModeChanged = 16,  // permission bits, setuid and setgid among them
    kOwnerChanged = 32,
    kGroupChanged = 64,
  };
  // What a check found, with the values that differ.
  struct Changes {
    unsigned bits = 0;
    bool recorded = true;  // false: a row of the older layout, mode and owner unknown
    uint32_t oldMode = 0, newMode = 0, oldUid = 0, newUid = 0, oldGid = 0, newGid = 0;
    bool behindLink = false;  // a folder on the path is now a symbolic link
  };
  // A row under a folder whose file is no longer there as a regular file.
  struct GoneEntry {
    std::string path;
    unsigned mode = 0;        // 0: nothing there; else what is there (st_mode)
    bool behindLink = false;  // a folder on its path is now a symbolic link
  };

  ValidationStore() = default;
  ~ValidationStore();
  ValidationStore(const ValidationStore&) = delete;
  ValidationStore& operator=(const ValidationStore&) = delete;

  // `message` says briefly what is wrong (empty on kOpened); the caller names the store.
  OpenStatus Open(const std::string& hostPath, OpenMode mode, std::string& message);
  bool IsOpen() const { return db_ != nullptr; }

  // Each returns false on a store failure (then Error() says why; the open
  // batch is rolled back, earlier batches stay).
  bool Add(const std::string& hostPath, const checksum::FileDigest& d, RowResult& result);
  bool Check(const std::string& hostPath, const checksum::FileDigest& d, RowResult& result,
             unsigned& changes, Changes* detail = nullptr);
  // The row of a path that is now `mode` (not a regular file): kChanged
  // with kTypeChanged when there is a row, kNew when there is none.
  bool CheckNotAFile(const std::string& hostPath, unsigned mode, RowResult& result,
                     Changes* detail = nullptr);
  bool Remove(const std::string& hostPath, RowResult& result);
  // Rows under `folder` (only its own files, or the whole tree below it when
  // `recursive`) whose files are no longer there as regular files reached
  // without a symbolic link below `folder`: gone, or now a link, FIFO,
  // folder or device. `found` is called with each; with `remove` the rows
  // are also deleted. Rows of regular files are left alone, whether or not
  // the caller looked at them.
  bool ForEachGone(const std::string& folder, bool recursive, bool remove,
                   const std::function<void(const GoneEntry&)>& found);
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
  bool Upgrade(int from, std::string& message);
  // The steps of Open after the file is found and its header read.
  OpenStatus Connect(const std::string& path, std::string& message);
  OpenStatus CheckIntegrity(std::string& message);
  OpenStatus CheckLayout(std::string& message);
  OpenStatus Settle(std::string& message);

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

}  // namespace valstore
