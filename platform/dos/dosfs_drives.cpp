// Drives and path resolution: host folders mounted under drive letters, the
// current drive and folders, DOS paths to host paths and back. Every DOS call
// starts here; the names inside a folder come from the short-name cache.
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/dos/dosfs_host.h"
#include "platform/dos/dosfs_impl.h"
#include "platform/dos/dosnames.h"

namespace plat {

namespace {

// "X:\NAME\NAME" (the root is "X:\").
std::string DosPathOf(char letter, const std::vector<std::string>& names) {
  std::string r(1, DosUp(letter));
  r += ":\\";
  // A separator goes only between names, so no names leave the bare root "C:\" and two give
  // "C:\A\B".
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) r += '\\';
    r += names[i];
  }
  return r;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A name a new file may get: no wildcards, no control characters.
bool CanCreate(const std::string& name) {
  for (char c : name)
    if (c == '*' || c == '?' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

// Takes either case and gives null both for a character outside A to Z and for a letter with
// nothing mounted, so callers have one test for "no such drive".
Drive* DosFs::Impl::Get(char letter) {
  letter = DosUp(letter);
  if (letter < 'A' || letter > 'Z') return nullptr;
  Drive& d = drives[letter - 'A'];
  return d.mounted ? &d : nullptr;
}

// Looks at the host each time, since a mount is accepted without its folder having to exist.
// ChangeDir and FindFirst turn a false into "drive not ready".
bool DosFs::Impl::RootOk(char letter) const {
  const Drive* d = Get(letter);
  return d && IsDir(d->host) && access(d->host.c_str(), R_OK | X_OK) == 0;
}

// Works on the text alone: comps come out as the full list of names from the drive's root, and
// whether they exist is left to Walk. A kDosOk result also means the drive is mounted, which Walk
// and other callers rely on when they use Get(drive) unchecked.
int DosFs::Impl::Parse(std::string_view path, char& drive, std::vector<std::string>& comps) const {
  // Host calls take C strings, which would end at the NUL and reach a different file.
  if (path.find('\0') != std::string_view::npos) return kDosPathNotFound;
  drive = current;
  if (path.size() >= 2 && path[1] == ':') {
    drive = DosUp(path[0]);
    path.remove_prefix(2);
  }
  const Drive* d = Get(drive);
  if (!d) return kDosInvalidDrive;
  comps.clear();
  // A path without a leading separator continues from that drive's own current folder: with D: in
  // \WORK, "D:A.TXT" becomes WORK, A.TXT whichever drive is current.
  if (path.empty() || (path[0] != '\\' && path[0] != '/')) comps = d->cur;
  while (!path.empty()) {
    std::string_view part = TakePart(path, "\\/");
    // Has to come before the trailing dots are trimmed, which would leave nothing of "." and "..".
    if (StepDots(comps, part)) continue;
    while (!part.empty() && part.back() == '.') part.remove_suffix(1);  // "NAME." is NAME
    if (part.empty()) return kDosPathNotFound;
    comps.emplace_back(part);
  }
  return kDosOk;
}

// Follows the names one folder at a time, swapping each DOS name for the host spelling the cache
// finds. The drive must be mounted. After an error, host holds just the part reached so far, and
// dosNames is appended to, not cleared.
int DosFs::Impl::Walk(char drive, const std::vector<std::string>& comps, bool create,
                      std::string& host, std::vector<std::string>* dosNames) const {
  host = Get(drive)->host;
  std::string h, dn;
  for (std::size_t i = 0; i < comps.size(); ++i) {
    bool last = i + 1 == comps.size();
    if (cache.Lookup(host, comps[i], h, dn)) {
      host = Join(host, h);
      if (dosNames) dosNames->push_back(dn);
      continue;
    }
    // Only the last name may be missing. For \A\B.TXT, a missing A is "path not found", while a
    // missing B.TXT inside an existing A is "file not found".
    if (!last) return kDosPathNotFound;
    if (!create) return IsDir(host) ? kDosFileNotFound : kDosPathNotFound;
    if (!CanCreate(comps[i]) || !IsDir(host)) return kDosPathNotFound;
    // An alias whose entry is gone stays retired: a file made under it would
    // not be found by it again.
    if (cache.Retired(host, comps[i])) return kDosAccessDenied;
    // The new file keeps the caller's spelling on the host; its DOS name is the same in capitals.
    host = Join(host, comps[i]);
    if (dosNames) dosNames->push_back(DosUpper(comps[i]));
  }
  return kDosOk;
}

int DosFs::Impl::ResolveExisting(std::string_view path, std::string& host) const {
  char drive;
  std::vector<std::string> comps;
  int e = Parse(path, drive, comps);
  if (e) return e;
  return Walk(drive, comps, false, host, nullptr);
}

// The longest matching root wins: with C: on "/" and D: on "/data", "/data/x" belongs to D:.
// Between roots of equal length the current drive is preferred, then the lowest letter.
bool DosFs::Impl::MatchMount(const std::string& p, char& letter, std::string& root) const {
  std::size_t best = 0;
  bool found = false;
  for (int i = 0; i < 26; ++i) {
    const Drive& d = drives[i];
    if (!d.mounted) continue;
    // The link-free form of the root is tried too, so a path that came out of RealPath still finds
    // a drive mounted through a link.
    for (const std::string* r : {&d.host, &d.real}) {
      if (r->empty() || !IsHostPrefix(*r, p)) continue;
      char l = static_cast<char>('A' + i);
      if (!found || r->size() > best || (r->size() == best && l == current)) {
        found = true;
        best = r->size();
        letter = l;
        root = *r;
      }
    }
  }
  return found;
}

bool DosFs::Impl::HostToNames(const std::string& hostPath, bool strict, char& letter,
                              std::vector<std::string>& names, std::string& host) const {
  std::string p = NormalizeHost(hostPath);
  if (p.empty()) return false;
  std::string root;
  // The path is tried as given first; links are resolved only when no mount covers it, which needs
  // the path to exist.
  if (!MatchMount(p, letter, root)) {
    p = RealPath(p);
    if (p.empty() || !MatchMount(p, letter, root)) return false;
  }
  names.clear();
  host = root;
  // For a root such as "/data" the rest starts with a slash, giving one empty part that the loop
  // skips.
  std::string_view rest = std::string_view(p).substr(root == "/" ? 1 : root.size());
  while (!rest.empty()) {
    std::string part(TakePart(rest, "/"));
    if (part.empty()) continue;
    std::string dn = cache.DosNameOf(host, part);
    if (dn.empty()) {
      // A strict caller needs names that can be walked again later; otherwise the capitals of the
      // host name stand in, for display.
      if (strict) return false;
      dn = DosUpper(part);
    }
    names.push_back(dn);
    host = Join(host, part);
  }
  return true;
}

// ---------------------------------------------------------------------------

DosFs::DosFs() : impl_(std::make_unique<Impl>()) {
  Mount('C', "/");
  impl_->current = 'C';
  // A program started by another of the run takes its aliases.
  impl_->cache.JoinRun();
}

// Defined here, where Impl is a complete type, as unique_ptr needs in order to delete it.
DosFs::~DosFs() = default;

std::string DosFs::ShareAliases() {
  return impl_->cache.ShareAliases();
}

// False also when the file can't be resolved or read, so true means an earlier time was really
// seen.
bool DosFs::WrittenBeforeKeptNames(std::string_view dosFile) const {
  std::string host;
  struct stat st;
  if (impl_->ResolveExisting(dosFile, host) != kDosOk || stat(host.c_str(), &st) != 0) return false;
  // File times come from a coarser clock than the table's start: a second's
  // margin keeps a file written just after it from counting as older.
  return static_cast<int64_t>(st.st_mtim.tv_sec) + 1 < impl_->cache.NamesKeptSince();
}

// Checks every name along the path, not just the last, because one doubtful folder alias can lead
// the rest of the path elsewhere.
bool DosFs::OldAliasesCertain(std::string_view dosPath) const {
  char drive;
  std::vector<std::string> comps;
  if (impl_->Parse(dosPath, drive, comps) != kDosOk) return true;
  std::string host = impl_->Get(drive)->host, h, dn;
  for (const std::string& c : comps) {
    if (!impl_->cache.Lookup(host, c, h, dn)) return true;  // names nothing anyway
    if (impl_->cache.Uncertain(host, c)) return false;
    host = Join(host, h);
  }
  return true;
}

Printer& DosFs::printer() {
  return impl_->printer;
}

// Mounting over a letter in use replaces its folder and label and puts its current folder back at
// the root. The host folder isn't checked here; RootOk does that on use.
bool DosFs::Mount(char letter, const std::string& hostDir, const std::string& label) {
  letter = DosUp(letter);
  if (letter < 'A' || letter > 'Z') return false;
  std::string host = NormalizeHost(hostDir);
  if (host.empty()) return false;
  Drive& d = impl_->drives[letter - 'A'];
  d.mounted = true;
  d.host = host;
  d.real = RealPath(host);
  // Kept only when it differs from host, so MatchMount doesn't compare the same root twice.
  if (d.real == d.host) d.real.clear();
  d.label.clear();
  for (char c : label) {
    // A volume label holds 11 characters: "backupdisk2024" is kept as "BACKUPDISK2".
    if (d.label.size() == 11) break;
    d.label += DosUp(c);
  }
  d.cur.clear();
  if (!impl_->current) impl_->current = letter;
  return true;
}

void DosFs::UnmountAll() {
  for (Drive& d : impl_->drives) d = Drive();
  // Zero is no drive letter, so paths without one fail with kDosInvalidDrive until the next Mount
  // makes its drive current.
  impl_->current = 0;
  impl_->cache.Clear();
}

// Reads entries like "C=/srv/dos|WORK; D=/data", the label being optional. An entry that doesn't
// fit is skipped and the others still count. As ";" and "|" are separators, a folder with either
// in its name can't be given here.
void DosFs::MountFromSetting(std::string_view setting) {
  while (!setting.empty()) {
    std::string_view entry = TrimBlanks(TakePart(setting, ";"));
    if (entry.size() < 3 || entry[1] != '=') continue;
    std::string_view rest = entry.substr(2);
    std::size_t bar = rest.find('|');
    std::string label = bar == std::string_view::npos ? "" : std::string(rest.substr(bar + 1));
    Mount(entry[0], std::string(rest.substr(0, bar)), label);
  }
}

bool DosFs::DriveExists(char letter) const {
  return impl_->Get(letter) != nullptr;
}

char DosFs::CurrentDrive() const {
  return impl_->current;
}

bool DosFs::SetCurrentDrive(char letter) {
  if (!impl_->Get(letter)) return false;
  impl_->current = DosUp(letter);
  return true;
}

// Zero asks for the current drive; a drive that isn't mounted gives an empty string.
std::string DosFs::CurrentDir(char drive) const {
  if (!drive) drive = impl_->current;
  const Drive* d = impl_->Get(drive);
  return d ? DosPathOf(drive, d->cur) : std::string();
}

int DosFs::ChangeDir(std::string_view dosPath) {
  // Parse would take an empty path as the current folder and report success.
  if (dosPath.empty()) return kDosPathNotFound;
  char drive;
  std::vector<std::string> comps;
  int e = impl_->Parse(dosPath, drive, comps);
  if (e) return e;
  if (!impl_->RootOk(drive)) return kDosDriveNotReady;
  std::string host;
  std::vector<std::string> names;
  if (impl_->Walk(drive, comps, false, host, &names) != kDosOk || !IsDir(host))
    return kDosPathNotFound;
  // Reached only after every check, so a failed call changes neither folder nor drive. The names
  // stored are the cache's DOS names from Walk, not the caller's spelling.
  impl_->Get(drive)->cur = std::move(names);
  impl_->current = drive;
  return kDosOk;
}

bool DosFs::ChangeDirHost(const std::string& hostPath) {
  char letter;
  std::vector<std::string> names;
  std::string host;
  // Strict, since the names become the drive's current folder and Parse puts them in front of
  // later relative paths.
  if (!impl_->HostToNames(hostPath, true, letter, names, host) || !IsDir(host)) return false;
  impl_->Get(letter)->cur = std::move(names);
  impl_->current = letter;
  return true;
}

// Success doesn't mean the file exists: the last name may be new, and hostPath is then where it
// would be created.
bool DosFs::Resolve(std::string_view dosPath, std::string& hostPath, int* error) const {
  char drive;
  std::vector<std::string> comps;
  int e = impl_->Parse(dosPath, drive, comps);
  if (!e) e = impl_->Walk(drive, comps, true, hostPath, nullptr);
  if (error) *error = e;
  return e == kDosOk;
}

// Empty when no mounted drive covers the path.
std::string DosFs::HostToDos(const std::string& hostPath) const {
  char letter;
  std::vector<std::string> names;
  std::string host;
  if (!impl_->HostToNames(hostPath, false, letter, names, host)) return {};
  return DosPathOf(letter, names);
}

std::string DosFs::VolumeLabel(char drive) const {
  const Drive* d = impl_->GetOrCurrent(drive);
  return d ? d->label : std::string();
}

int64_t DosFs::DiskFree(char drive) const {
  const Drive* d = impl_->GetOrCurrent(drive);
  // Stays -1, meaning unknown, when the drive isn't mounted or the host gives no figures.
  int64_t freeBytes = -1, totalBytes = -1;
  if (d) HostDiskSpace(d->host, freeBytes, totalBytes);
  return freeBytes;
}

int64_t DosFs::DiskSize(char drive) const {
  const Drive* d = impl_->GetOrCurrent(drive);
  int64_t freeBytes = -1, totalBytes = -1;
  if (d) HostDiskSpace(d->host, freeBytes, totalBytes);
  return totalBytes;
}

void DosFs::DiskSpaceOf(std::string_view dosFolder, int64_t& freeBytes, int64_t& totalBytes) const {
  freeBytes = totalBytes = -1;
  std::string host;
  if (impl_->ResolveExisting(dosFolder, host) == kDosOk) HostDiskSpace(host, freeBytes, totalBytes);
}

}  // namespace plat
