/*
 * Finds the folder where a scanner's data lives from the path it was started by, falling back to
 * the folder of the running executable. ProgramFolder gathers both paths from /proc,
 * ProgramFolderOf chooses between them, and BesideProgram joins a file name to the result.
 */
#include "scanners/base/progdir.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/dos/dosfs.h"
#include "platform/hostsession.h"

namespace scanbase {

std::string ProgramFolderOf(const std::string& argv0, const std::string& exe) {
  const std::string::size_type slash = argv0.rfind('/');
  if (slash != std::string::npos) {
    const std::string dir = slash == 0 ? "/" : argv0.substr(0, slash);
    // Only the folder is resolved, not the program's own link: /a/scan linking to /b/scan gives
    // /a. A name without a slash, or a folder that does not resolve, leaves the choice to exe.
    if (char* real = realpath(dir.c_str(), nullptr)) {
      std::string folder = real;
      std::free(real);
      return folder;
    }
  }
  const std::string::size_type exeSlash = exe.rfind('/');
  if (exeSlash == std::string::npos) return ".";
  return exeSlash == 0 ? "/" : exe.substr(0, exeSlash);
}

std::string BesideProgram(const std::string& dir, const std::string& name) {
  std::string folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return (folder == "/" ? "" : folder) + "/" + name;
}

std::string ProgramFolder() {
  // Worked out once: relative start paths are relative to the first folder.
  static const std::string folder = [] {
    std::string argv0;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::getline(cmdline, argv0, '\0');
    // ZELK20 starts its children by their DOS path, as DOS did.
    if (argv0.size() > 2 && argv0[1] == ':' && argv0.find('/') == std::string::npos) {
      plat::DosFs fs;
      plat::ReadHostSession().MountDrives(fs);
      std::string host;
      int err = 0;
      if (fs.Resolve(argv0, host, &err) && err == 0) argv0 = host;
    }
    char self[PATH_MAX];
    // readlink adds no terminator, so the length it returns bounds the string.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    return ProgramFolderOf(argv0, exe);
  }();
  return folder;
}

}  // namespace scanbase
