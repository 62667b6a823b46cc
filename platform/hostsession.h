// What a program of this system takes from the host when it starts: the
// drive setting, the folder it was started in, the folder its program file
// lives in, the printer setting and the command interpreter. Read in one
// place, so the programs' own start-up makes no host calls and every program
// of a run sees the same drives.
#pragma once
#include <string>

namespace plat {

class DosFs;
class Machine;

// The drive setting's name in a child's environment block.
inline constexpr char kDrivesVar[] = "KESTRANE_DRIVES";

struct HostSession {
  std::string drives;         // KESTRANE_DRIVES: "D=/srv/data|LABEL;E=/mnt/x"
  std::string startFolder;    // the host's current folder at start; "/" when unknown
  std::string programFolder;  // the folder of the running program file; "." when unknown
  std::string printer;        // KESTRANE_LPT1, where LPT1 output goes; empty: the default
  std::string comspec;        // the host's COMSPEC; empty when unset

  // The drives of the setting over the default C: = "/".
  void MountDrives(DosFs& fs) const;
  // The drives, then the start folder made current.
  void Enter(DosFs& fs) const;
  // The command interpreter's host or DOS path: COMSPEC, else our stand-in
  // COMMAND.COM beside the program.
  std::string CommandInterpreter() const;
};

HostSession ReadHostSession();

// A program on a Machine: the session read and entered on its drives.
HostSession StartHostSession(Machine& m);
// ZELK20: the same, and the printer setting and the COMSPEC entry of the
// environment it hands its children.
HostSession StartShellSession(Machine& m);

}  // namespace plat
