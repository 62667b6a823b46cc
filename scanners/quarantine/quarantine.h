// The quarantine: infected files moved out of the user's tree into a folder
// under the program directory, each with a record of where it came from, and
// put back on request.
//
// An entry is two files: Qnnnnnnn.DAT (the contents, owner-only, never
// executable) and Qnnnnnnn.REC (a small text record). Both are written
// without a name (or under a temporary one where the file system cannot),
// flushed and only then linked into place, the record after the verified
// copy: a record always names a complete copy. Entries never share a name
// and nothing in the folder is ever overwritten. Each run holds a shared
// lock on the folder; the first to find it unheld takes away what killed
// runs left (temporary files, a copy whose record was never written).
//
// The folder must be a real folder owned by the user (or root) that no one
// else may write; records are read from regular files only, with a size
// cap, and refused when a key repeats or the origin is not a plain path.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scanners/checksum/checksum.h"

namespace quarantine {

struct QuarantineEntry {
  std::string id;       // "Q0000001"
  std::string origin;   // host path it came from
  std::string dosName;  // the name the user saw, when known
  int64_t size = 0;
  int64_t mtimeNs = 0;
  uint32_t mode = 0;  // st_mode: type and permission bits
  uint32_t uid = 0, gid = 0;
  std::string finding;  // the signature name
  checksum::Sha256Digest sha256{};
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
  ~Quarantine();
  Quarantine(const Quarantine&) = delete;
  Quarantine& operator=(const Quarantine&) = delete;
  const std::string& folder() const { return folder_; }

  // The file to move: `name` in the folder held open as `dirFd`, which must
  // still be the file `dev`/`ino` that was scanned.
  struct Source {
    int dirFd = -1;
    std::string name;
    std::string origin;  // its host path, for the record
    dev_t dev = 0;
    ino_t ino = 0;
  };
  // Moves the scanned regular file into the quarantine: copy, flush,
  // verify, record, and only then remove the original, relative to its
  // held folder and only while its name still leads to the scanned file.
  // On any failure the original stays where it was, the partial entry is
  // taken away and `message` says which step failed and why.
  Result Move(const Source& source, const std::string& dosName, const std::string& finding,
              QuarantineEntry& entry, std::string& message);
  // The same for the file a path names now.
  Result Move(const std::string& hostPath, const std::string& dosName, const std::string& finding,
              QuarantineEntry& entry, std::string& message);
  // Every entry, in the order they were made. False when the folder cannot be read.
  bool List(std::vector<QuarantineEntry>& entries, std::string& message) const;
  // Puts an entry back where it came from with its date and permission
  // bits (never setuid, setgid or sticky), refusing to overwrite a file that
  // is there now or to pass through a link on the way. The owner is given
  // back only by root from a quarantine of root's that no one else may write.
  Result Restore(const std::string& id, std::string& message);

  // Test seam: called before each step; a non-zero errno makes that step fail.
  std::function<int(Step)> failAt;
  // Test seam: called once the folder of a restore is open, before the file
  // is written into it.
  std::function<void()> beforePlace;

 private:
  int Injected(Step s) const { return failAt ? failAt(s) : 0; }
  bool ReadEntry(const std::string& id, QuarantineEntry& e) const;
  // The folder held open and locked (created when `create`); -1 and `why`.
  int Open(bool create, std::string& why) const;
  bool SettlePending(const std::string& id, const char* ext) const;
  void Sweep() const;
  std::string folder_;
  mutable int fd_ = -1;
};

// The record's text of an entry.
std::string RecordText(const QuarantineEntry& e);
// A record's text read into `e`; false when it is not a whole, sound record.
bool ParseQuarantineRecord(std::string_view text, QuarantineEntry& e);
// The largest record read.
inline constexpr std::size_t kMaxQuarantineRecord = 64 * 1024;

// The quarantine folder in a program directory.
std::string QuarantinePath(const std::string& progDirHost);

// True when the file lies directly in that quarantine folder (by device and
// inode, whatever path led there): a drive run passes the quarantine too.
bool InQuarantine(const std::string& hostPath, const std::string& quarantineFolder);
// The same for a file in the folder held open as `dirFd`.
bool InQuarantineFolder(int dirFd, const std::string& quarantineFolder);

}  // namespace quarantine
