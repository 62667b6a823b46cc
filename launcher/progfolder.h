// The user's program folder: what the launcher `kestrane` prepares before it
// starts ZELK20 there. Installed programs and data are linked in (and the
// links follow an upgrade); sample files are copied once; the user's own
// files are never touched.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace launch {

// One line of the installed list progdir.list: "link|copy <TAB> base <TAB> name",
// base being "libexec" or "data" and name the file's path below that base and
// inside the program folder.
struct Entry {
  enum Kind { kLink, kCopy } kind = kLink;
  std::string source;  // host path of the installed file
  std::string name;    // path inside the program folder
};

// Reads the list; libexecDir and dataDir are the installed folders its bases
// stand for. False with a message when the file cannot be read or a line is
// malformed or names a path that would leave the folder.
bool ReadManifest(const std::string& path, const std::string& libexecDir,
                  const std::string& dataDir, std::vector<Entry>& entries, std::string& error);

// $XDG_DATA_HOME/kestrane, or $HOME/.local/share/kestrane; "" when neither
// gives an absolute path.
std::string ProgramFolder(const char* xdgDataHome, const char* home);

// What PrepareFolder did, one line per change, for --prepare to show.
struct Changes {
  std::vector<std::string> lines;
};

// Creates the folder when missing, then for every entry: a link that is
// missing is made, a link of ours (one naming the entry's file in an
// installed kestrane folder) that points elsewhere is re-pointed, anything
// else in its place is left alone, the user's own links included. A
// subfolder that is a link or no folder is neither followed nor replaced.
// A copy is made when its name is missing, but into a subfolder only while
// that subfolder is new (the demo folder comes once). False with a message
// on a failure that leaves the folder unusable.
bool PrepareFolder(const std::string& folder, const std::vector<Entry>& entries, Changes& changes,
                   std::string& error);

// The fifteen lines of a first zelk.cfg (CR LF ended): the program folder as
// ProgramDir, home as FilesPath (both DOS paths ending in a backslash), the
// command interpreter in the folder, every switch off.
std::string FirstConfig(std::string_view programDirDos, std::string_view homeDos);

// Writes zelk.cfg into the folder unless a file of that name (any case) is
// there already. True when the folder now has one.
bool WriteConfigIfMissing(const std::string& folder, const std::string& text, Changes& changes,
                          std::string& error);

// Writes zelk.pck, the directory pick list, with these DOS paths unless a file
// of that name (any case) is there already.
bool WritePickListIfMissing(const std::string& folder, const std::vector<std::string>& paths,
                            Changes& changes, std::string& error);

// The drive setting (KESTRANE_DRIVES) with a drive of its own for the
// program folder (K:, label KESTRANE) and one for home (H:, label HOME), so
// their DOS paths stay short. A folder the setting already mounts gets
// none; a letter the setting uses is never taken (the next free one is);
// a folder whose path the setting cannot hold gets none.
std::string WithFolderDrives(std::string_view setting, const std::string& folder,
                             const std::string& home);

// The directory picker answers 36 characters: a longer pick list entry would
// be cut short.
constexpr std::size_t kMaxPickEntry = 36;

// ProgramDir and FilesPath hold 80 characters, and report names are added to
// ProgramDir: longer folders cannot be used.
constexpr std::size_t kMaxProgramDir = 66;

}  // namespace launch
