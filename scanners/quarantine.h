// The quarantine: infected files moved out of the user's tree into a folder
// under the program directory, each with a record of where it came from, and
// put back on request.
//
// An entry is two files: Qnnnnnnn.DAT (the contents, owner-only, never
// executable) and Qnnnnnnn.REC (a small text record). The record is written
// to a temporary name, flushed and linked into place, so it appears whole or
// not at all, and only after the copy is flushed and verified: a record
// always names a complete copy. Entries never share a name and nothing in
// the folder is ever overwritten.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scanners/checksum.h"

namespace scanners {

struct QuarantineEntry {
  std::string id;       // "Q0000001"
  std::string origin;   // host path it came from
  std::string dosName;  // the name the user saw, when known
  int64_t size = 0;
  int64_t mtimeNs = 0;
  uint32_t mode = 0;  // st_mode: type and permission bits
  uint32_t uid = 0, gid = 0;
  std::string finding;  // the signature name
  Sha256Digest sha256{};
  int64_t quarantinedAt = 0;  // seconds since 1970
  std::string problem;        // non-empty: the record cannot be read (the reason)
};

class Quarantine {
 public:
  // The steps a move or a restore goes through, in order; tests make one fail.
  enum class Step {
    kCreateCopy,
    kWriteCopy,  // once per block written
    kSyncCopy,
    kVerifyCopy,
    kWriteRecord,
    kRemoveOriginal,
    kCreateRestore,
    kWriteRestore,  // once per block written
    kSyncRestore,
    kPlaceRestore,
    kRemoveEntry,
  };
  enum class Result {
    kOk,
    kFailed,    // nothing changed at the file's place; see the message
    kExists,    // restore: a file is there now; it was not touched
    kNotFound,  // restore: no such entry
  };

  explicit Quarantine(std::string folderHost) : folder_(std::move(folderHost)) {}
  const std::string& folder() const { return folder_; }

  // Moves the regular file at `hostPath` into the quarantine: copy, flush,
  // verify, record, and only then remove the original. On any failure the
  // original stays where it was, the partial entry is taken away and
  // `message` says which step failed and why.
  Result Move(const std::string& hostPath, const std::string& dosName, const std::string& finding,
              QuarantineEntry& entry, std::string& message);
  // Every entry, in the order they were made. False when the folder cannot be read.
  bool List(std::vector<QuarantineEntry>& entries, std::string& message) const;
  // Puts an entry back where it came from with its date and mode, refusing
  // to overwrite a file that is there now.
  Result Restore(const std::string& id, std::string& message);

  // Test seam: called before each step; a non-zero errno makes that step fail.
  std::function<int(Step)> failAt;

 private:
  int Injected(Step s) const { return failAt ? failAt(s) : 0; }
  bool ReadEntry(const std::string& id, QuarantineEntry& e) const;
  std::string folder_;
};

// The quarantine folder in a program directory.
std::string QuarantinePath(const std::string& progDirHost);

// True when the file lies directly in that quarantine folder (by device and
// inode, whatever path led there): a drive run passes the quarantine too.
bool InQuarantine(const std::string& hostPath, const std::string& quarantineFolder);

}  // namespace scanners
