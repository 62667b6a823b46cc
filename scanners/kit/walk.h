// What a run looks at: the target resolved through the drive namespace, the
// walk of a folder tree, the program-file rule and the programs in memory.
#pragma once
#include <dirent.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class DosFs;
}

namespace scankit {

struct Target {
  enum Kind { kFile, kFolder, kTree } kind = kFile;
  std::string host;     // the file, the folder, or the root of the tree
  std::string dos;      // as given
  std::string pattern;  // kFolder: the DOS wildcard of the names
  bool drive = false;   // the target is a whole drive ("C:")
  unsigned mode = 0;    // a named entry's st_mode, also when it is refused
};

// False when the target does not exist or is neither a file nor a folder
// (`error` gets the DOS error; `mode` is set when the name exists).
bool ResolveTarget(plat::DosFs& fs, const std::string& dos, Target& t, int& error);

// The extension of a host name as the drive namespace shows the name (and
// ZELK20 lists it): its own for a valid 8.3 name, else its "~n" alias's,
// the first three DOS characters of its extension ("notes.executable" is
// NOTES~1.EXE). Upper case, no dot; empty when there is none.
std::string ShownExtension(const std::string& hostName);

// Program files: the DOS program extensions and the /e ones (upper case,
// no dot) by the extension the name is shown with, the same for a drive, a
// folder or a named file; otherwise an execute bit or an executable's first
// bytes.
class ProgramRule {
 public:
  explicit ProgramRule(const std::vector<std::string>& extra);
  bool ByName(const std::string& hostName) const;
  // For a file its name did not admit: mode bits and its opened descriptor.
  static bool ByContent(int fd, unsigned mode);

 private:
  std::vector<std::string> exts_;
};

// A folder held open while its files are scanned and acted on: they are
// opened, checked and removed relative to it, so a folder renamed or
// replaced by a link meanwhile cannot turn an action onto another file.
class HeldFolder {
 public:
  HeldFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  HeldFolder(DIR* listing, std::string path);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  DIR* listing_ = nullptr;  // when the walk lists it: owns fd_
  std::string path_;
};
using FolderRef = std::shared_ptr<const HeldFolder>;

// Opens a folder the user named (links on the way to it are followed).
// nullptr and errno set when it cannot be opened.
FolderRef HoldFolder(const std::string& hostDir);

// Splits "dir/name" into the folder and the last name ("/" for the root's files).
void SplitPath(const std::string& hostPath, std::string& folder, std::string& name);

class WalkSink {
 public:
  virtual ~WalkSink() = default;
  virtual void Folder(const std::string& hostDir) = 0;
  virtual void FolderUnreadable(const std::string& hostDir, int err) = 0;
  // A regular file (or one whose type the folder listing did not give):
  // `name` in the held `folder`, `hostPath` for messages.
  virtual void File(const FolderRef& folder, const std::string& name,
                    const std::string& hostPath) = 0;
  virtual bool Stop() = 0;
  // A folder the walk does not enter: a kernel file system mounted there
  // (`detail` its name), or a folder met again on its own way down.
  enum SkipReason { kSystemFileSystem, kLoop };
  virtual void Skipped(const std::string& hostDir, SkipReason why, const std::string& detail) = 0;
};

// Every file below `root`, also on file systems mounted below it; never into
// the kernel's own file systems (each one named to Skipped) or through
// symbolic links; devices, FIFOs and sockets are never handed on.
// Each folder is opened from its held parent without following links.
void WalkTree(const std::string& root, WalkSink& sink);

// The files of one folder whose DOS names match the wildcard, listed as the
// drive namespace shows them.
void WalkFolder(plat::DosFs& fs, const std::string& dosFolder, const std::string& pattern,
                WalkSink& sink);

// Each running program's file once: `found(scanPath, shownPath)`. The scan
// path is the file's own path while it still names that file, else the
// process's /proc/PID/exe link (a program deleted or replaced since it started).
// Returns how many could not be looked at.
unsigned long ListRunningPrograms(
    const std::function<void(const std::string&, const std::string&)>& found);

}  // namespace scankit
