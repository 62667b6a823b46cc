// The bookkeeping of one /av, /cv or /rv run of SCAN (the session drives
// the run, validation_session.cpp): the caller hands in each file with its
// digest (or why it could not be read), then asks for the rows whose files
// are gone; the tally puts each to the validation store, gives the line a
// file needs, and keeps the counts, the summary and the exit code.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "scanners/valstore/valstore.h"

namespace scankit {

class ValidationTally {
 public:
  enum Op { kAdd, kCheck, kRemove };
  // A line for a file (named by its host path; the caller names it for the
  // user, only for the files that get a line): the result, in the run's language.
  using LineFn = std::function<void(const std::string& host, const std::string& what)>;

  ValidationTally(Op op, valstore::ValidationStore& store, bool french, LineFn line);

  // One file of the set; `d` null when it could not be read (`why`).
  // False when the store failed (Error() says why); the run should end.
  bool File(const std::string& host, const checksum::FileDigest* d, const std::string& why);
  // A named target that is not a regular file (`mode` from lstat): its row,
  // if any, is CHANGED when checking and removed when removing; it is never
  // added.
  bool NotAFile(const std::string& host, unsigned mode);
  // Rows under the target's folder whose files are gone: reported when
  // checking, deleted when removing.
  bool Gone(const std::string& folder, bool recursive);
  bool Finish();  // commits what was written

  std::vector<std::string> Summary() const;
  // 0: done and, when checking, every file matches; 1: a file changed, is
  // new, is missing or could not be read (checking only); 2: the store failed.
  int ExitCode() const;
  const std::string& Error() const { return error_; }

  struct Counts {
    unsigned long added = 0, refreshed = 0, unchanged = 0;
    unsigned long matching = 0, changed = 0, fresh = 0, missing = 0;
    unsigned long removed = 0, notStored = 0, unreadable = 0;
    unsigned long unrecorded = 0;  // checked rows without mode and owner (older data)
  };
  // Writes are counted once their batch is committed: a store that fails
  // part way never claims rows it lost.
  const Counts& counts() const { return counts_; }

  // The text of one result in the chosen language.
  static std::string Describe(valstore::ValidationStore::RowResult result, unsigned changes,
                              bool french);
  static std::string Describe(valstore::ValidationStore::RowResult result,
                              const valstore::ValidationStore::Changes& changes, bool french);

 private:
  Op op_;
  valstore::ValidationStore& store_;
  bool french_;
  LineFn line_;
  // Keeps what the last store call wrote apart until its batch is in.
  void Written(unsigned long Counts::*field);
  void Settle();
  Counts counts_;
  Counts pending_;  // added, refreshed and removed rows not yet committed
  unsigned long seenCommits_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace scankit
