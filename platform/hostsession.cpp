/*
 * Collects the process's folders and environment settings into a plain struct, then applies them
 * to a machine's file system. Drives are mounted before the start folder is made current, so that
 * folder is looked up against the configured drives. The shell variant adds the printer target and
 * the COMSPEC string.
 */
#include "platform/hostsession.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/dos/dosfs.h"
#include "platform/machine.h"

namespace plat {

namespace {

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ProgramFileFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // The call returns a length and writes no terminator, so the string is built from n; failure or
  // an empty result gives ".".
  if (n <= 0) return ".";
  std::string s(buf, static_cast<size_t>(n));
  auto slash = s.rfind('/');
  // "/opt/app/prog" gives "/opt/app", while "/prog" keeps its slash and gives "/".
  return slash == std::string::npos ? "." : s.substr(0, slash == 0 ? 1 : slash);
}

std::string CurrentFolder() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

}  // namespace

HostSession ReadHostSession() {
  HostSession s;
  s.drives = EnvValue(kDrivesVar);
  s.startFolder = CurrentFolder();
  s.programFolder = ProgramFileFolder();
  s.printer = EnvValue("KESTRANE_LPT1");
  s.comspec = EnvValue("COMSPEC");
  return s;
}

void HostSession::MountDrives(DosFs& fs) const {
  if (!drives.empty()) fs.MountFromSetting(drives);
}

void HostSession::Enter(DosFs& fs) const {
  MountDrives(fs);
  fs.ChangeDirHost(startFolder);
}

std::string HostSession::CommandInterpreter() const {
  return comspec.empty() ? programFolder + "/COMMAND.COM" : comspec;
}

HostSession StartHostSession(Machine& m) {
  HostSession s = ReadHostSession();
  s.Enter(m.fs());
  return s;
}

HostSession StartShellSession(Machine& m) {
  HostSession s = StartHostSession(m);
  if (!s.printer.empty()) m.fs().printer().SetTarget(s.printer);
  std::string interp = s.CommandInterpreter();
  // A slash marks a host path, which is converted; a DOS path passes unchanged. If the conversion
  // comes back empty, the host path itself is used.
  std::string dos = interp.find('/') != std::string::npos ? m.fs().HostToDos(interp) : interp;
  m.envFirst = "COMSPEC=" + (dos.empty() ? interp : dos);
  return s;
}

}  // namespace plat
