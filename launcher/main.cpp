// kestrane: prepares the user's program folder and starts ZELK20 in it.
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/progfolder.h"
#include "platform/dos/dosfs.h"
#include "platform/hostsession.h"
#include "platform/process/process.h"

#ifndef KESTRANE_VERSION
#define KESTRANE_VERSION "unknown"
#endif
#ifndef LIBEXEC_FROM_BIN
#define LIBEXEC_FROM_BIN "../libexec/kestrane"
#endif
#ifndef DATA_FROM_BIN
#define DATA_FROM_BIN "../share/kestrane"
#endif

namespace {

const char kUsage[] =
    "Usage: kestrane [OPTION]... [cga255]\n"
    "Start ZELK20, the menu shell of THE VIRUS KESTRANE, in your program folder.\n"
    "\n"
    "The program folder is $XDG_DATA_HOME/kestrane (~/.local/share/kestrane when\n"
    "XDG_DATA_HOME is unset). On every start the installed programs, the signature\n"
    "database and VIRLIST.TXT are linked into it (links follow an upgrade) and the\n"
    "demo files are copied once; a first zelk.cfg names the folder as program\n"
    "directory and your home as files path. Your zelk.cfg, zelk.pck, reports,\n"
    "validation data and quarantine are never overwritten.\n"
    "\n"
    "  cga255      use the monochrome colours on a colour terminal\n"
    "  --prepare   prepare the program folder, print its path, do not start\n"
    "  --demo-setup DIR  give DIR, a filled program folder such as build/progdir,\n"
    "              a first zelk.cfg and zelk.pck with DIR/DEMO as files path and\n"
    "              in the pick list (nothing if DIR has a zelk.cfg); do not start\n"
    "  --help      display this help and exit\n"
    "  --version   output version information and exit\n"
    "\n"
    "Settings are environment variables: KESTRANE_DRIVES, KESTRANE_LPT1,\n"
    "KESTRANE_MOUSE, KESTRANE_COLORS, KESTRANE_DB, KESTRANE_CLAMD (see kestrane(1)).\n"
    "\n"
    "The manual is ZELK.DOC in the program folder (README.1ST first; SCAN.DOC and\n"
    "CLEAN.DOC for the scanners); PRINTDOC.BAT prints it.\n";

// The installed folder without "bin/.." in it, when it exists.
std::string Clean(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string Home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "kestrane: %s\n", message.c_str());
  return 1;
}

// The drives ZELK20 will see, so DOS paths written here mean the same there.
void MountDrives(plat::DosFs& fs) {
  plat::ReadHostSession().MountDrives(fs);
}

// A folder the build filled (./run.sh): only the first settings are missing.
// Its demo folder is the files path and the one pick list entry, so a first
// scan finds the test viruses without any set-up.
int DemoSetup(const std::string& dir) {
  std::string folder = Clean(dir);
  std::string demo = folder + "/DEMO";
  plat::DosFs fs;
  MountDrives(fs);
  std::string folderDos = fs.HostToDos(folder);
  std::string demoDos = fs.HostToDos(demo);
  if (folderDos.empty() || demoDos.empty())
    return Fail("the folder " + demo + " is missing or on no DOS drive");
  if (folderDos.size() + 1 > launch::kMaxProgramDir)
    return Fail("the program folder's DOS path " + folderDos + " is too long");
  if (demoDos.back() != '\\') demoDos += '\\';
  launch::Changes changes;
  std::string error;
  if (!launch::WriteConfigIfMissing(folder, launch::FirstConfig(folderDos, demoDos), changes,
                                    error))
    return Fail(error);
  // Only beside the settings just written: a user's folder stays as it is.
  // Longer paths would be cut in the picker's answer; the files path has it.
  if (!changes.lines.empty() && demoDos.size() <= launch::kMaxPickEntry &&
      !launch::WritePickListIfMissing(folder, {demoDos}, changes, error))
    return Fail(error);
  for (const std::string& l : changes.lines) std::printf("%s\n", l.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool prepareOnly = false;
  std::vector<std::string> pass;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("kestrane (THE VIRUS KESTRANE) %s\n", KESTRANE_VERSION);
      return 0;
    }
    if (a == "--demo-setup") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "kestrane: --demo-setup needs a folder\n");
        return 2;
      }
      return DemoSetup(argv[i + 1]);
    }
    if (a == "--prepare") {
      prepareOnly = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "kestrane: unknown option %s\nTry 'kestrane --help'.\n", a.c_str());
      return 2;
    } else {
      pass.push_back(a);
    }
  }

  std::string home = Home();
  std::string folder = launch::ProgramFolder(std::getenv("XDG_DATA_HOME"), home.c_str());
  if (folder.empty()) return Fail("no program folder: set HOME or XDG_DATA_HOME");

  std::string bin = plat::ReadHostSession().programFolder;
  std::string libexec = Clean(bin + "/" LIBEXEC_FROM_BIN);
  std::string data = Clean(bin + "/" DATA_FROM_BIN);
  // Installed with the prefix ~/.local, the data folder would be the program
  // folder: the user's files and the installed ones would mix.
  if (Clean(folder) == data)
    return Fail("the program folder " + folder +
                " is where the data is installed; install with another prefix or set "
                "XDG_DATA_HOME");
  std::vector<launch::Entry> entries;
  launch::Changes changes;
  std::string error;
  if (!launch::ReadManifest(data + "/progdir.list", libexec, data, entries, error) ||
      !launch::PrepareFolder(folder, entries, changes, error))
    return Fail(error);

  // Short DOS paths for the program folder and home: drives of their own,
  // handed to ZELK20 and, through it, to every program it starts.
  const char* given = std::getenv(plat::kDrivesVar);
  std::string drives = launch::WithFolderDrives(given ? given : "", folder, home);
  if (!drives.empty()) setenv(plat::kDrivesVar, drives.c_str(), 1);

  // The folder as ZELK20 will see it, through the same drives.
  plat::DosFs fs;
  MountDrives(fs);
  std::string folderDos = fs.HostToDos(folder);
  std::string homeDos = fs.HostToDos(home);
  if (folderDos.empty()) return Fail("the program folder " + folder + " is on no DOS drive");
  if (folderDos.size() + 1 > launch::kMaxProgramDir)
    return Fail("the program folder's DOS path " + folderDos +
                " is too long; set XDG_DATA_HOME to a shorter folder");
  if (homeDos.empty() || homeDos.size() + 1 > 80) homeDos = folderDos;
  const std::size_t before = changes.lines.size();
  if (!launch::WriteConfigIfMissing(folder, launch::FirstConfig(folderDos, homeDos), changes,
                                    error))
    return Fail(error);
  // Beside a first zelk.cfg only: the demo folder in the pick list, as
  // ./run.sh has it (a user's own pick list stays).
  std::string demoDos = fs.HostToDos(folder + "/DEMO");
  if (changes.lines.size() > before && !demoDos.empty()) {
    if (demoDos.back() != '\\') demoDos += '\\';
    if (demoDos.size() <= launch::kMaxPickEntry &&
        !launch::WritePickListIfMissing(folder, {demoDos}, changes, error))
      return Fail(error);
  }

  if (prepareOnly) {
    for (const std::string& l : changes.lines) std::printf("%s\n", l.c_str());
    std::printf("%s\n", folder.c_str());
    return 0;
  }
  if (chdir(folder.c_str()) != 0)
    return Fail("cannot enter " + folder + ": " + std::strerror(errno));
  std::string zelk = libexec + "/ZELK20";
  std::vector<std::string> args{zelk};
  args.insert(args.end(), pass.begin(), pass.end());
  plat::ChildSpec(zelk, std::move(args)).Exec();
  return Fail("cannot start " + zelk + ": " + std::strerror(errno));
}
