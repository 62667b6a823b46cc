/*
 * Turns the files of a validation run into store calls, counts and, for results worth telling,
 * lines for the user. File, NotAFile and Gone feed the same books, and Finish commits the last
 * batch, so it has to come before Summary and ExitCode are read. Rows written through File and
 * Gone wait in pending_ until the store's commit counter moves, and only then enter counts_. The
 * first store failure sets failed_ for good: later feeding calls return false at once, and the
 * exit code becomes 2.
 */
#include "scanners/kit/validation_tally.h"

#include <sys/stat.h>

#include <cstdio>

#include "scanners/kit/texts.h"

namespace scankit {

using valstore::ValidationStore;
using RowResult = ValidationStore::RowResult;

// The store is held by reference and has to outlive the tally. Starting from its present commit
// count keeps earlier commits from being taken for this run's own.
ValidationTally::ValidationTally(Op op, valstore::ValidationStore& store, bool french, LineFn line)
    : op_(op),
      store_(store),
      french_(french),
      line_(std::move(line)),
      seenCommits_(store.Commits()) {}

namespace {

std::string Octal(uint32_t mode) {
  char buf[16];
  // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100644 gives
  // "0644", 0104755 gives "4755".
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

}  // namespace

std::string ValidationTally::Describe(RowResult result, unsigned changes, bool fr) {
  valstore::ValidationStore::Changes c;
  c.bits = changes;
  return Describe(result, c, fr);
}

std::string ValidationTally::Describe(RowResult result, const ValidationStore::Changes& ch,
                                      bool fr) {
  auto text = [fr](Msg id) { return std::string(Text(id, fr)); };
  const unsigned changes = ch.bits;
  switch (result) {
    case RowResult::kAdded:
      return text(Msg::kValAdded);
    case RowResult::kRefreshed:
      return text(Msg::kValRefreshed);
    case RowResult::kUnchanged:
      return text(Msg::kValUnchanged);
    case RowResult::kMatches:
      return text(Msg::kValMatches);
    case RowResult::kChanged: {
      std::string s = text(Msg::kValChanged);
      bool first = true;
      // The first part follows the heading after a space, each later one after a comma.
      auto add = [&](const std::string& part) {
        s += (first ? " " : ", ") + part;
        first = false;
      };
      // The order is tied to the store's three lowest change bits: changes = 5 (binary 101) names
      // the size and the check value. Reordering this array alone would put the wrong words to a
      // change.
      const Msg parts[3] = {Msg::kValSize, Msg::kValTime, Msg::kValCheckValue};
      for (int i = 0; i < 3; ++i)
        if (changes & (1u << i)) add(text(parts[i]));
      // A link on the way takes precedence: the new kind is named only when behindLink is false.
      if (changes & ValidationStore::kTypeChanged)
        add(ch.behindLink ? text(Msg::kValBehindLink)
                          : Format(Text(Msg::kValNowKind, fr), FileKind(ch.newMode, fr)));
      if (changes & ValidationStore::kModeChanged)
        add(Format(Text(Msg::kValMode, fr), Octal(ch.oldMode).c_str(), Octal(ch.newMode).c_str()));
      // The casts settle the type that goes through the printf-style arguments, so the fields of
      // the texts in both languages have to take unsigned long.
      if (changes & ValidationStore::kOwnerChanged)
        add(Format(Text(Msg::kValOwner, fr), static_cast<unsigned long>(ch.oldUid),
                   static_cast<unsigned long>(ch.newUid)));
      if (changes & ValidationStore::kGroupChanged)
        add(Format(Text(Msg::kValGroup, fr), static_cast<unsigned long>(ch.oldGid),
                   static_cast<unsigned long>(ch.newGid)));
      return s;
    }
    case RowResult::kNew:
      return text(Msg::kValNew);
    case RowResult::kMissing:
      return text(Msg::kValMissing);
    case RowResult::kRemoved:
      return text(Msg::kValRemoved);
    case RowResult::kNotStored:
      return text(Msg::kValNotStored);
  }
  return "";
}

bool ValidationTally::File(const std::string& host, const checksum::FileDigest* d,
                           const std::string& why) {
  if (failed_) return false;
  // An unreadable file is counted and told but does not end the run. The store is not asked, so a
  // row it has for the file stays, also when removing.
  if (!d) {
    ++counts_.unreadable;
    line_(host, Format(Text(Msg::kValUnreadable, french_), why.c_str()));
    return true;
  }
  RowResult o{};
  unsigned changes = 0;
  valstore::ValidationStore::Changes detail;
  bool ok = op_ == kAdd     ? store_.Add(host, *d, o)
            : op_ == kCheck ? store_.Check(host, *d, o, changes, &detail)
                            : store_.Remove(host, o);
  // Settled before ok is looked at: a call can commit the earlier batch and then fail, and those
  // earlier rows are saved and have to count.
  Settle();
  if (!ok) {
    failed_ = true;
    error_ = store_.Error();
    return false;
  }
  // Only refreshed, changed and new files get a line; the other results show up in the summary
  // alone.
  switch (o) {
    case RowResult::kAdded:
      Written(&Counts::added);
      break;
    case RowResult::kRefreshed:
      Written(&Counts::refreshed);
      line_(host, Describe(o, 0, french_));
      break;
    case RowResult::kUnchanged:
      ++counts_.unchanged;
      break;
    case RowResult::kMatches:
      ++counts_.matching;
      // Counted on top of matching or changed, so unrecorded is a part of those two and not a
      // further group to add up.
      if (!detail.recorded) ++counts_.unrecorded;
      break;
    case RowResult::kChanged:
      ++counts_.changed;
      if (!detail.recorded) ++counts_.unrecorded;
      line_(host, Describe(o, detail, french_));
      break;
    case RowResult::kNew:
      ++counts_.fresh;
      line_(host, Describe(o, 0, french_));
      break;
    case RowResult::kRemoved:
      Written(&Counts::removed);
      break;
    case RowResult::kNotStored:
      ++counts_.notStored;
      break;
    case RowResult::kMissing:
      break;
  }
  return true;
}

bool ValidationTally::NotAFile(const std::string& host, unsigned mode) {
  if (failed_) return false;
  RowResult o{};
  valstore::ValidationStore::Changes detail;
  bool ok = true;
  // Adding makes no store call; the last branch below then reports the entry by its kind.
  if (op_ == kCheck)
    ok = store_.CheckNotAFile(host, mode, o, &detail);
  else if (op_ == kRemove)
    ok = store_.Remove(host, o);
  if (!ok) {
    failed_ = true;
    error_ = store_.Error();
    return false;
  }
  if (op_ == kRemove) {
    ++(o == RowResult::kRemoved ? counts_.removed : counts_.notStored);
  } else if (op_ == kCheck && o == RowResult::kChanged) {
    ++counts_.changed;
    if (!detail.recorded) ++counts_.unrecorded;
    line_(host, Describe(o, detail, french_));
  } else {
    // Nothing of it to add or check against: said, as for a file not read.
    ++counts_.unreadable;
    line_(host, Format(Text(Msg::kValNotAFile, french_), FileKind(mode, french_)));
  }
  return true;
}

bool ValidationTally::Gone(const std::string& folder, bool recursive) {
  // Adding leaves the rows of vanished files alone and reports success without a pass through the
  // store.
  if (failed_ || op_ == kAdd) return !failed_;
  bool remove = op_ == kRemove;
  bool ok = store_.ForEachGone(folder, recursive, remove,
                               [&](const valstore::ValidationStore::GoneEntry& e) {
                                 if (remove) {
                                   // This runs while the store is still going through its rows. A
                                   // batch may be committed between two of them, which the Settle
                                   // inside Written picks up.
                                   Written(&Counts::removed);
                                 } else if (e.mode == 0 && !e.behindLink) {
                                   // Mode 0 without a link on the way means nothing is left at the
                                   // path. A mode of 040755, a folder now, takes the other branch
                                   // and counts as changed.
                                   ++counts_.missing;
                                   line_(e.path, Describe(RowResult::kMissing, 0, french_));
                                 } else {
                                   // There, but no longer the regular file that was validated.
                                   valstore::ValidationStore::Changes c;
                                   c.bits = valstore::ValidationStore::kTypeChanged;
                                   c.newMode = e.mode;
                                   c.behindLink = e.behindLink;
                                   ++counts_.changed;
                                   line_(e.path, Describe(RowResult::kChanged, c, french_));
                                 }
                               });
  Settle();
  if (!ok) {
    failed_ = true;
    error_ = store_.Error();
  }
  return ok;
}

// Call it after the store has taken the row. Counting the new row before settling would move it to
// counts_ along with the batch before it.
void ValidationTally::Written(unsigned long Counts::*field) {
  // The store commits a full batch when the next write begins: the writes
  // counted before this one are then in.
  Settle();
  ++(pending_.*field);
}

// If a batch held 100 rows, rows 1 to 100 would wait in pending_; the write of row 101 commits
// them, Settle moves the 100 over and empties pending_, and Written then counts row 101 as the
// first one pending.
void ValidationTally::Settle() {
  if (store_.Commits() == seenCommits_) return;
  seenCommits_ = store_.Commits();
  // Only these three counts are ever pending; another kind of written row would need its own line
  // here, or the reset below would lose it.
  counts_.added += pending_.added;
  counts_.refreshed += pending_.refreshed;
  counts_.removed += pending_.removed;
  pending_ = Counts{};
}

bool ValidationTally::Finish() {
  if (failed_) return false;
  // On failure pending_ is left as it is, which is how Summary knows the number of rows that were
  // not saved.
  if (!store_.Commit()) {
    failed_ = true;
    error_ = store_.Error();
    return false;
  }
  Settle();
  return true;
}

std::vector<std::string> ValidationTally::Summary() const {
  std::vector<std::string> out;
  auto say = [&](Msg id, auto... counts) { out.push_back(Format(Text(id, french_), counts...)); };
  const Counts& c = counts_;
  switch (op_) {
    case kAdd:
      say(Msg::kValSumAdd, c.added, c.refreshed, c.unchanged);
      break;
    case kCheck:
      // The first number is the sum of the other three: 7 matching, 2 changed and 1 new give 10.
      // Missing files have their own line.
      say(Msg::kValSumCheck, c.matching + c.changed + c.fresh, c.matching, c.changed, c.fresh);
      say(Msg::kValSumMissing, c.missing);
      if (c.unrecorded) say(Msg::kValSumUnrecorded, c.unrecorded);
      break;
    case kRemove:
      say(Msg::kValSumRemove, c.removed, c.notStored);
      break;
  }
  say(Msg::kValSumUnreadable, c.unreadable);
  const unsigned long lost = pending_.added + pending_.refreshed + pending_.removed;
  if (failed_ && lost) say(Msg::kValSumNotSaved, lost);
  return out;
}

int ValidationTally::ExitCode() const {
  if (failed_) return 2;
  // Adding and removing end in 0 even when some files could not be read; only checking turns
  // results into a 1.
  if (op_ != kCheck) return 0;
  const Counts& c = counts_;
  return c.changed || c.fresh || c.missing || c.unreadable ? 1 : 0;
}

}  // namespace scankit
