// The host side of the drive namespace: host paths and what DOS makes of a
// host file (attributes, packed times, error codes). Shared by the pieces of
// the drive namespace; nothing here knows about drives or DOS names.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace plat {

std::string Join(const std::string& dir, std::string_view name);
bool Exists(const std::string& p);  // without following a last link
bool IsDir(const std::string& p);
// An errno as a DOS error; ENOENT gives `notFound`.
int MapErrno(int e, int notFound);

// Read-only for DOS: we cannot write it, or nobody may (so root sees it too).
bool IsReadOnly(const std::string& p, const struct stat& st);
uint8_t AttrOf(const std::string& path, std::string_view hostName, const struct stat& st);

// A packed DOS time as local host time, and back (clamped to 1980..2107).
time_t DosTimeToHost(uint32_t packed);
uint32_t HostTimeToDos(time_t t);
// Sets a file's modification time to a packed DOS time, leaving its access
// time; through the path, or through the descriptor when `path` is null.
bool SetModTime(int fd, const char* path, uint32_t packed);

// A hidden temporary name beside `name` that says which run made it
// (".NAME.kcopy-PID-N"), so what a killed run left can be told apart.
std::string PidTempName(std::string_view name);
// Removes what killed runs of ours left in a folder: temporary names of a pid
// that no longer runs, regular files that we own. Once per folder and run.
void SweepDeadTemps(int dirFd);

// Takes the text up to the next of `seps` off the front of `rest`.
std::string_view TakePart(std::string_view& rest, std::string_view seps);
// Applies "", "." and ".." to a list of path components (never above its
// start); false for any other component, which the caller takes.
template <class Parts>
bool StepDots(Parts& parts, std::string_view part) {
  if (part.empty() || part == ".") return true;
  if (part != "..") return false;
  if (!parts.empty()) parts.pop_back();
  return true;
}

// An absolute host path without ".", ".." or doubled slashes (links stay);
// empty for a path that cannot be one.
std::string NormalizeHost(std::string_view p);
std::string RealPath(const std::string& p);  // empty when it cannot be resolved
bool IsHostPrefix(const std::string& root, const std::string& p);

// A folder's entries ("." and ".." left out) through a small buffer of its
// own: opendir's takes 32 KiB of heap, more than the rest of the shell's
// start-up needs.
class FolderReader {
 public:
  explicit FolderReader(const std::string& dir);
  FolderReader(int atFd, const char* dir);  // `dir` relative to an open folder
  // Reads through the caller's buffer (8-byte aligned) instead: a bigger one
  // takes fewer calls over a big folder.
  FolderReader(const std::string& dir, char* buf, std::size_t size);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  bool Ok() const { return fd_ >= 0; }
  int Error() const { return error_; }  // the errno when it could not be opened
  int Fd() const { return fd_; }
  // The next entry's name; null at the end (or on a read error).
  const char* Next();
  // How many times the folder was read so far: an entry from a later read
  // may have come after something looked at the folder in between.
  unsigned Reads() const { return reads_; }

 private:
  int fd_ = -1, error_ = 0;
  std::size_t pos_ = 0, end_ = 0;
  unsigned reads_ = 0;
  alignas(8) char own_[4096];
  char* buf_ = own_;
  std::size_t size_ = sizeof own_;
};

// Byte counts of a file system (-1 when it cannot be read).
void HostDiskSpace(const std::string& host, int64_t& freeBytes, int64_t& totalBytes);

}  // namespace plat
