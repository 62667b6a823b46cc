// The engine's temporary folder: one per run, private to it, removed when
// the run ends; what a killed run left is removed by the next run of the
// same user once the killed run's process is gone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// Where the run's folder goes: $TMPDIR when it names a folder. Otherwise a
// memory file system (/tmp itself when it is one, the user's runtime folder,
// /dev/shm) when both it and the machine's free memory have `room` bytes,
// and /tmp when none has. The engine makes and removes a folder for every
// file it scans, and writes what it unpacks there: on a disk that is a
// block freed per file, which a disk mounted with discard waits for.
std::string TempBase(std::uint64_t room);
// Every place TempBase may choose, for the sweep of dead runs' folders.
std::vector<std::string> TempPlaces();

// Makes `base`/kestrane-engine-UID-PID-XXXXXX, open to this user only.
// Empty and `error` set when it cannot be made.
std::string MakeRunTempDir(const std::string& base, std::string& error);

// Removes the folders of that form in `base` that belong to this user and
// whose run's process is no longer there; returns how many went. Folders of
// other users, of runs still going, and anything that is not a plain folder
// are left alone.
int SweepDeadRunTempDirs(const std::string& base);

// Removes a folder and what it holds, never through a symbolic link.
bool RemoveTree(const std::string& path);

}  // namespace engine
