// A file of the quarantine that has no name until it is whole.
#pragma once
#include <memory>
#include <string>

namespace quarantine {

class HoldSignals;

// O_TMPFILE, linked into place by Place(). Where the file system has no
// unnamed files, a temporary name in the same folder (held while signals
// that end the program are held off), removed on every way out.
class NewFile {
 public:
  NewFile();
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Opens it in the folder `dirFd`; a temporary name starts with
  // `tmpPrefix`. 0 or an errno.
  int Create(int dirFd, const char* tmpPrefix);
  int fd() const { return fd_; }
  // Gives the file `name` in its folder unless that name exists (EEXIST);
  // 0 or an errno. The file stays open.
  int Place(const std::string& name);
  void Close();
  // Closes it; a file never placed is gone with it.
  void Discard();

 private:
  int fd_ = -1, dir_ = -1;
  std::string tmp_;
  std::unique_ptr<HoldSignals> hold_;
};

}  // namespace quarantine
