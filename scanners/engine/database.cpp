/*
 * Gathers the places a signature database can come from into one struct, then decides from that
 * struct which paths to load. Gathering reads the environment and freshclam's configuration, while
 * choosing looks at the disk only to see whether a fallback folder holds a file with a known
 * extension. A path named by the user is passed on unchecked, so a bad one shows up when the
 * engine loads it.
 */
#include "scanners/engine/database.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "scanners/base/progdir.h"

namespace engine {

namespace {

const char* const kDatabaseExtensions[] = {
    ".cvd", ".cld", ".cud", ".hdb", ".hsb", ".hdu",  ".hsu", ".mdb", ".msb", ".mdu",
    ".msu", ".ndb", ".ndu", ".ldb", ".ldu", ".idb",  ".cdb", ".cbc", ".pdb", ".gdb",
    ".wdb", ".ftm", ".fp",  ".sfp", ".ign", ".ign2", ".yar", ".yara"};

bool IsDatabaseName(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  // Only the last extension counts, in any case: "MAIN.CVD" gives ".cvd" and passes,
  // "main.cvd.tmp" gives ".tmp" and does not.
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : kDatabaseExtensions)
    if (ext == e) return true;
  return false;
}

std::string FreshclamFolder() {
  for (const char* conf : {"/etc/clamav/freshclam.conf", "/etc/freshclam.conf"}) {
    std::ifstream in(conf);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string key, value;
      // A commented-out "#DatabaseDirectory" reads as a different key. The first match ends the
      // search, and a missing file simply yields no lines.
      if (words >> key >> value && key == "DatabaseDirectory") return value;
    }
  }
  return "/var/lib/clamav";
}

}  // namespace

bool HoldsDatabases(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be opened counts as empty, so the choice moves on.
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (IsDatabaseName(e->d_name)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

DatabasePlaces MachinePlaces(const std::vector<std::string>& extFiles,
                             const std::string& programFolder) {
  DatabasePlaces p;
  p.extFiles = extFiles;
  if (const char* env = std::getenv("KESTRANE_DB")) p.kestraneDb = env;
  p.systemDir = FreshclamFolder();
  p.ownDir = scanbase::BesideProgram(programFolder, kOwnDatabaseFolder);
  return p;
}

std::vector<std::string> ChooseDatabases(const DatabasePlaces& places) {
  std::vector<std::string> out = places.extFiles;
  if (!places.kestraneDb.empty()) {
    // Named on purpose: loaded as given, so a wrong name is reported, not passed over.
    std::string part;
    std::istringstream in(places.kestraneDb);
    // Empty parts are dropped: "a::b" gives "a" and "b".
    while (std::getline(in, part, ':'))
      if (!part.empty()) out.push_back(part);
  } else if (!places.systemDir.empty() && HoldsDatabases(places.systemDir)) {
    out.push_back(places.systemDir);
  } else if (!places.ownDir.empty() && HoldsDatabases(places.ownDir)) {
    out.push_back(places.ownDir);
  }
  return out;
}

}  // namespace engine
