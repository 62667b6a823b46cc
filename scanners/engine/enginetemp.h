// The engine's temporary folder: one per run, private to it, removed when
// the run ends; what a killed run left is removed by the next run of the
// same user once the killed run's process is gone.
#pragma once
#include <string>

namespace engine {

// $TMPDIR when it names a folder, else /tmp.
std::string TempBase();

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
