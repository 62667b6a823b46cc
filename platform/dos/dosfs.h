// The drive namespace: host folders mounted under DOS drive letters, with DOS
// paths, 8.3 names, directory search and files as the DOS programs expect them.
// Inside it is in pieces: dosnames.* (pure naming rules), namecache.* (the
// short names of host folders), dosfs_drives.cpp (drives and paths),
// dosfs_files.cpp (the calls on paths), dosfs_file.cpp (DosFile) and
// printer.* (LPT1).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/dosnames.h"
#include "platform/dos/printer.h"

namespace plat {

// DOS error codes the programs look at.
enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosAccessDenied = 5,
  kDosInvalidDrive = 15,
  kDosNoMoreFiles = 18,
  kDosDriveNotReady = 152,
};

// DOS file attributes.
enum : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolumeId = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAnyFile = 0x3F,
};

struct SearchState;  // private to the implementation

struct SearchRec {
  char name[13] = {};  // 8.3 name in capitals, NUL-terminated
  uint8_t attr = 0;
  uint32_t time = 0;  // packed DOS date and time
  int64_t size = 0;
  std::shared_ptr<SearchState> state;  // the running search
};

class DosFs {
 public:
  DosFs();
  ~DosFs();
  DosFs(const DosFs&) = delete;
  DosFs& operator=(const DosFs&) = delete;

  // Mounts host folder `hostDir` as drive `letter` ('A'..'Z', any case), with an
  // optional volume label (empty: none). Remounting a letter replaces it.
  bool Mount(char letter, const std::string& hostDir, const std::string& label = "");
  void UnmountAll();
  // Reads the layer's setting: "D=/srv/data|LABEL;E=/mnt/x" (label optional);
  // a C entry replaces the default C: = "/".
  void MountFromSetting(std::string_view setting);
  bool DriveExists(char letter) const;

  char CurrentDrive() const;          // 'A'..'Z'; '\0' when nothing is mounted
  bool SetCurrentDrive(char letter);  // false when not mounted (current drive unchanged)
  // "C:\HOME\USER" (no trailing backslash except at the root "C:\");
  // drive 0 = the current drive. Empty for an unmounted drive.
  std::string CurrentDir(char drive = 0) const;
  // Changes directory; a leading "X:" also makes X current. Returns a DosError.
  int ChangeDir(std::string_view dosPath);
  // Makes the drive and directory of a host folder current (the start-up folder).
  bool ChangeDirHost(const std::string& hostPath);

  // Host path of a DOS path (relative to the current drive/dir when not absolute).
  // The last component need not exist (for create); `error` gets 3 when a folder
  // on the way is missing, 15 for an unmounted drive.
  bool Resolve(std::string_view dosPath, std::string& hostPath, int* error = nullptr) const;
  // DOS path of a host path (longest mount prefix wins); empty when outside all mounts.
  std::string HostToDos(const std::string& hostPath) const;

  // How a search meets a folder that changes while it runs. A snapshot
  // returns the entries there were at FindFirst, each once, and reads the
  // whole folder for it. A stream reads the folder as it goes and keeps none
  // of the entries it passed: for a caller that may stop early and changes
  // nothing in the folder meanwhile (an entry added or replaced during the
  // search may be met or not, a replaced one perhaps twice).
  enum SearchMode { kSnapshot, kStream };
  int FindFirst(std::string_view pattern, uint8_t attrMask, SearchRec& rec,
                SearchMode mode = kSnapshot);
  int FindNext(SearchRec& rec);
  std::string VolumeLabel(char drive) const;  // "" when none

  int GetAttr(std::string_view path, uint8_t& attr) const;
  int SetAttr(std::string_view path, uint8_t attr);
  int GetFileTime(std::string_view path, uint32_t& packed) const;
  int SetFileTime(std::string_view path, uint32_t packed);
  int Remove(std::string_view path);
  int Rename(std::string_view from, std::string_view to);
  // True when both paths name one existing file on disk (through any drive,
  // alias or link).
  bool SameFile(std::string_view a, std::string_view b) const;
  // Shares the aliases of this run with the programs it starts: returns the
  // environment entry ("NAME=value") a child needs, empty when the child
  // finds them in the user's table by itself.
  std::string ShareAliases();
  // True when a file (zelk.cfg, zelk.pck) was written before the short
  // names began to be kept, so its "~n" names were numbered per run.
  bool WrittenBeforeKeptNames(std::string_view dosFile) const;
  // False when a "~n" name on the path may, as numbered per run, have meant
  // another entry than the one it names now: several entries shared its
  // prefix when its folder was first named.
  bool OldAliasesCertain(std::string_view dosPath) const;

  int64_t DiskFree(char drive) const;  // -1 for an unmounted drive
  int64_t DiskSize(char drive) const;
  // Free and total bytes of the file system that holds a folder (-1 when it
  // cannot be read): a drive's folders may lie on other host file systems.
  void DiskSpaceOf(std::string_view dosFolder, int64_t& freeBytes, int64_t& totalBytes) const;

  // The printer "LPT1" goes to; it has no target until one is set.
  Printer& printer();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One open DOS file: text (lines) or block mode.
class DosFile {
 public:
  enum Mode { kReadText, kWriteText, kAppendText, kReadBlock, kWriteBlock, kUpdateBlock };
  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Returns a DosError. kWriteText/kWriteBlock create or truncate; the new
  // contents replace the old file only on Close (written beside it, renamed into
  // place), so a failed write never leaves a half-written file. A read-only
  // target fails with 5. The name "LPT1" (any case) is the printer.
  int Open(DosFs& fs, std::string_view dosPath, Mode mode);
  bool IsOpen() const { return fd_ >= 0; }
  // Reads one line (ended by CR LF, LF or CR; the end of the file ends the
  // last line); stores at most `cap` bytes into buf and skips the rest.
  // Returns false at end of file (nothing read).
  bool ReadLine(char* buf, std::size_t cap, std::size_t& len);
  bool Eof();
  bool Write(std::string_view bytes);
  bool WriteLine(std::string_view line) { return Write(line) && Write("\r\n"); }
  int64_t ReadBlock(void* buf, std::size_t n);
  bool WriteBlock(const void* buf, std::size_t n);
  int64_t Size() const;
  // For a replacing write: writes out what is buffered and waits until the
  // data is on the disk.
  bool Sync();
  // Sets the file's date and time (packed DOS form) through the open handle;
  // a replacing write keeps it when it is put in place.
  bool SetTime(uint32_t packed);
  bool Close();  // false when writing or renaming failed
  // Closes a replacing write without putting it in place: the old file, if
  // any, stays as it was.
  void Discard();

 private:
  void Reset(Mode mode);
  int OpenPrinter(const Printer& printer);
  bool Fill();
  bool Put(const char* p, std::size_t n);
  bool Flush();
  bool NameTemp();
  bool Commit(bool ok);
  bool Fault(int step);
  void StartWriteback(std::size_t justWritten);
  int fd_ = -1;
  Mode mode_ = kReadText;
  std::string hostPath_;
  int64_t unwritten_ = 0;  // replacing write: bytes not yet sent to the disk
  std::string finalPath_;  // rename target for replacing writes
  std::string tempPath_;
  bool unnamed_ = false;  // tempPath_ not yet linked: the data has no name
  bool failed_ = false;
  char buf_[4096];
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  int printerPipe_ = -1;  // child pid of the print spooler, when printing
  bool printer_ = false;  // fd_ goes to the printer (pipe or device)
};

// One file copied as `cp -p` copies it: into a folder under the source's own
// host name, with its permission bits, times and, where the host allows, its
// owner (setuid and setgid only with the owner). The source is read as it is,
// never changed. The copy has no name until it is whole; an existing file of
// that name is replaced by it in one step, or stays as it was.
class DosCopy {
 public:
  DosCopy() = default;
  ~DosCopy();
  DosCopy(const DosCopy&) = delete;
  DosCopy& operator=(const DosCopy&) = delete;

  // Opens the source (a DOS path) and starts its copy in a DOS folder.
  // Returns a DosError; OntoItself() tells when the copy would replace the
  // source itself.
  int Open(DosFs& fs, std::string_view dosSource, std::string_view dosFolder);
  bool OntoItself() const { return ontoItself_; }
  int64_t Size() const;
  // Bytes the replaced file holds (0 when nothing, or a file with other
  // names, is replaced): room the copy needs beside it until it is in place.
  int64_t Replaced() const { return replaced_; }
  // Copies the data (a reflink or an in-kernel copy where the host offers
  // one); false on a read or write error.
  bool Run();
  // Owner, mode and times, then on the disk and in place; false when any of
  // it failed (the old file, if any, stays).
  bool Finish();
  // Throws the copy away; the target folder is as it was.
  void Discard();
  // For a move, after Finish: deletes the source name, but only while it
  // still names the file that was copied. kDosOk also when it is gone.
  int RemoveSource();

 private:
  void Close();
  bool PutInPlace();
  int src_ = -1, out_ = -1;
  int srcDir_ = -1, dir_ = -1;
  std::string srcHost_, srcName_, name_, dirHost_, temp_;
  uint64_t srcDev_ = 0, srcIno_ = 0;       // the source name's own entry
  uint32_t uid_ = 0, gid_ = 0, mode_ = 0;  // of the data that was copied
  int64_t atime_[2] = {}, mtime_[2] = {}, size_ = 0, replaced_ = 0;
  bool existed_ = false, ontoItself_ = false, done_ = false;
};

// Test seam: when set, asked before every host read and write of a DosFile,
// before a replacing write is put in place and before a delete, with the host
// path of the file; a non-zero answer fails that call with that errno. A copy
// asks too before it makes a file without a name (the folder's path; an
// answer makes it use a temporary name instead).
enum IoStep : int { kIoRead, kIoWrite, kIoCommit, kIoRemove, kIoUnnamed };
using IoFaultHook = int (*)(IoStep step, const std::string& hostPath, void* context);
void SetIoFaultHook(IoFaultHook hook, void* context);

}  // namespace plat
