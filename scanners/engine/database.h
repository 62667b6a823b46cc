// Which signature databases a run loads: every /ext file, then the first of
// KESTRANE_DB, the system's ClamAV database folder (when freshclam has filled
// it) and the project's own database installed beside the programs.
#pragma once
#include <string>
#include <vector>

namespace engine {

// The folder of the project's own database, beside the running program.
inline constexpr const char* kOwnDatabaseFolder = "VIRDB";

struct DatabasePlaces {
  std::vector<std::string> extFiles;  // host paths of the /ext files
  std::string kestraneDb;             // KESTRANE_DB: files or folders, separated by ':'
  std::string systemDir;              // the folder freshclam fills
  std::string ownDir;                 // <program folder>/VIRDB
};

// The places of this machine: KESTRANE_DB, freshclam's folder (its
// DatabaseDirectory setting, else /var/lib/clamav) and the own database
// beside the programs in `programFolder`.
DatabasePlaces MachinePlaces(const std::vector<std::string>& extFiles,
                             const std::string& programFolder);

// The databases to load, in order; empty when there is none.
std::vector<std::string> ChooseDatabases(const DatabasePlaces& places);

// True when the folder holds a file the engine loads as a database.
bool HoldsDatabases(const std::string& dir);

}  // namespace engine
