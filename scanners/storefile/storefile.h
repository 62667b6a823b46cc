// Making a store file (an SQLite database of ours) so that its name only
// ever shows a whole store, and taking away what killed runs left while
// making one. The validation store and the clean cache are made this way.
//
// A new store is written under "<store>.new-<pid>-XXXXXX" beside it, closed,
// flushed and only then linked to its name. A run killed meanwhile leaves
// that file (and SQLite's side files); the pid in the name says whether the
// run that owns it is still alive.
#pragma once
#include <string>

namespace storefile {

// Makes the store at `path`: SQLite's header carrying `applicationId` (which
// program's store it is) and `layout` (user_version), the tables of
// `schema`, in write-ahead-log mode. True also when another run made it
// meanwhile (that one stays); false with `message`.
bool Create(const std::string& path, int applicationId, int layout, const char* schema,
            std::string& message);

// What the first bytes of a store file say. A store made by Create is never
// empty: an empty file (which SQLite would take for a new database) was cut
// short, and one without SQLite's header is no store at all.
enum class Head { kDatabase, kEmpty, kOther, kUnopened };
// kUnopened leaves errno set. `followLink`: a symbolic link at `path` is
// followed (otherwise it is kUnopened with ELOOP).
Head ReadHead(const std::string& path, bool followLink);

// Removes what runs of this user that are no longer alive left while making
// the store at `path`: their temporary store and its side files. Files of
// live runs and of other users stay.
void SweepDeadRuns(const std::string& path);

}  // namespace storefile
