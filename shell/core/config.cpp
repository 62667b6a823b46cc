#include "shell/core/config.h"

#include "formats/vclean.h"

namespace zelk {

namespace {

template <std::size_t N>
void RemoveSpaces(Text<N>& t) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < t.len; ++i) {
    if (t.s[i] != ' ') t.s[out++] = t.s[i];
  }
  t.cut(out);
}

template <std::size_t N>
void TrimTrailingSpaces(Text<N>& t) {
  while (t.len > 0 && t.s[t.len - 1] == ' ') --t.len;
}

template <std::size_t N>
void PadTo(Text<N>& t, std::size_t width) {
  while (t.len < width && t.len < N) t.append(' ');
}

template <std::size_t N>
void EnsureTrailingBackslash(Text<N>& t) {
  if (t.back() != '\\') t.append('\\');
}

// One line into t; the part beyond t's capacity is skipped by the reader.
template <std::size_t N>
void ReadListLine(Program& p, Text<N>& t) {
  char buf[N];
  std::size_t len = 0;
  if (!p.listFile.ReadLine(buf, N, len)) len = 0;
  t.set(std::string_view(buf, len < N ? len : N));
}

Text255 WithoutSpaces(std::string_view dir, std::string_view name) {
  Text255 path;
  for (char c : dir) {
    if (c != ' ') path.append(c);
  }
  path.append(name);
  return path;
}

}  // namespace

bool OpenListFile(Program& p, std::string_view name, char mode) {
  if (p.listFile.IsOpen()) p.listFile.Close();
  // A name cut to the handle's 80 characters would name another file.
  if (name.size() > Text80::kCapacity) return false;
  Text80 bound = name;
  auto how = mode == 'L' ? plat::DosFile::kReadText : plat::DosFile::kWriteText;
  return p.listFile.Open(p.m.fs(), bound.view(), how) == plat::kDosOk;
}

void NormalizeDefaults(Program& p) {
  for (int i = 1; i <= kDefaultCount; ++i) {
    if (i == kOverlayExt || i == kExtraScanParams || i == kExtraCleanParams) {
      TrimTrailingSpaces(p.defaults[i]);
    } else {
      RemoveSpaces(p.defaults[i]);
    }
  }
}

void PadDefaults(Program& p) {
  for (int i = 1; i <= kDefaultCount; ++i) PadTo(p.defaults[i], 36);
}

// The value entry i takes when zelk.cfg gives it none.
void SetDefaultEntry(Program& p, int i) {
  DefaultTable& d = p.defaults;
  switch (i) {
    case kProgramDir:
    case kFilesPath:
      d[i] = p.m.fs().CurrentDir();
      break;
    case kDriveSpec:
      d[i] = "A:";
      break;
    case kShellCommand: {
      // "COMSPEC=C:\COMMAND.COM" -> "C:\COMMAND.COM"; no "=" keeps it whole.
      std::string_view env = p.m.envFirst;
      std::size_t eq = env.find('=');
      d[i] = eq == std::string_view::npos ? env : env.substr(eq + 1);
      break;
    }
    case kOverlayExt:
    case kExpVirusDataFile:
    case kExtraScanParams:
    case kExtraCleanParams:
      d[i] = "NONE";
      break;
    default:
      SetDefaultSwitch(p, i, Switch::kOff);
      break;
  }
}

Switch DefaultSwitch(const Program& p, int entry) {
  return p.defaults[entry].contains("ON") ? Switch::kOn : Switch::kOff;
}

void SetDefaultSwitch(Program& p, int entry, Switch s) {
  p.defaults[entry] = SwitchWord(s);
}

void LoadDefaults(Program& p, bool& success, std::string_view name) {
  success = false;
  DefaultTable& d = p.defaults;
  // Read from where we were started, not from ProgramDir.
  Text255 path = WithoutSpaces(p.startDir.view(), name);
  if (OpenListFile(p, path.view(), 'L')) {
    for (int i = 1; i <= kDefaultCount && !p.listFile.Eof(); ++i) ReadListLine(p, d[i]);
    NormalizeDefaults(p);
    p.listFile.Close();
    success = true;
    // Folders saved with names numbered per run: one that may now name
    // another folder than the one chosen is dropped, never followed.
    if (p.m.fs().WrittenBeforeKeptNames(path.view()))
      for (int i : {kProgramDir, kFilesPath})
        if (!p.m.fs().OldAliasesCertain(d[i].view())) d[i].clear();
    // An entry the file leaves empty takes its default, as without a file:
    // an empty ProgramDir would put our files into the root of the drive.
    for (int i = 1; i <= kDefaultCount; ++i)
      if (d[i].empty()) SetDefaultEntry(p, i);
  } else {
    for (int i : {kProgramDir, kFilesPath, kOverlayExt, kExpVirusDataFile, kExtraScanParams,
                  kExtraCleanParams, kShellCommand, kDriveSpec})
      SetDefaultEntry(p, i);
  }
  d[kDriveSpec].cut(2);
  // A switch entry reads ON or OFF; anything else is taken as OFF.
  for (int i = kExpVirusDataSwitch; i <= kAllSwitch; ++i) {
    Switch s = Switch::kOff;
    if (!ParseSwitchWord(d[i].view(), s) || s == Switch::kNotApplicable)
      SetDefaultSwitch(p, i, Switch::kOff);
  }
  if (d[kExtraScanParams].size() < 2) d[kExtraScanParams] = "NONE";
  if (d[kExtraCleanParams].size() < 2) d[kExtraCleanParams] = "NONE";
}

void SaveDefaults(Program& p, bool& success, std::string_view name) {
  success = false;
  Text255 path = p.defaults[kProgramDir].view();
  path.append(name);
  if (!OpenListFile(p, path.view(), 'S')) {
    con::ShowFileDiskError(p.con);
    return;
  }
  bool written = true;
  for (int i = 1; i <= kDefaultCount; ++i) written &= p.listFile.WriteLine(p.defaults[i].view());
  // A write that failed leaves the old zelk.cfg in place: say so.
  if (!p.listFile.Close() || !written) {
    con::ShowFileDiskError(p.con);
    return;
  }
  success = true;
}

void LoadPickList(Program& p, bool& success, std::string_view name) {
  success = false;
  PickList& pl = p.pickList;
  for (int i = 1; i <= 16; ++i) pl.slots[i].clear();
  Text255 path = WithoutSpaces(p.defaults[kProgramDir].view(), name);
  if (OpenListFile(p, path.view(), 'L')) {
    int i = 1;
    while (!p.listFile.Eof() && i <= 15) {
      ReadListLine(p, pl.slots[i]);
      // The picker answers up to 36 characters; a path cut short would
      // lose its closing backslash.
      pl.slots[i].cut(36);
      // The list's own NEW ENTRY line is no path: one left in the middle of
      // a hand-edited file would hide the paths after it from the count,
      // and a delete there would then drop a path nobody deleted.
      Text80 padded = pl.slots[i];
      PadTo(padded, 36);
      if (padded == kNewEntryLine) continue;
      ++i;
    }
    p.listFile.Close();
    // Paths saved with names numbered per run that may now name another
    // folder are left out, the rest close up.
    if (p.m.fs().WrittenBeforeKeptNames(path.view())) {
      int kept = 1;
      for (int k = 1; k < i; ++k) {
        Text80 slot = pl.slots[k];
        TrimTrailingSpaces(slot);
        if (p.m.fs().OldAliasesCertain(slot.view())) pl.slots[kept++] = pl.slots[k];
      }
      i = kept;
    }
    for (; i <= 16; ++i) pl.slots[i] = kNewEntryLine;
    success = true;
  } else {
    for (int i = 1; i <= 16; ++i) pl.slots[i] = kNewEntryLine;
  }
  for (int i = 1; i <= 15; ++i) {
    if (pl.slots[i] == kNewEntryLine) continue;
    pl.slots[i].cut(36);
    PadTo(pl.slots[i], 36);
  }
  pl.size = 0;
  while (pl.size < 15 && !(pl.slots[pl.size + 1] == kNewEntryLine)) ++pl.size;
}

void SavePickList(Program& p, bool& success, std::string_view name) {
  success = false;
  PickList& pl = p.pickList;
  for (int i = 1; i <= pl.size; ++i) RemoveSpaces(pl.slots[i]);
  Text255 path = WithoutSpaces(p.defaults[kProgramDir].view(), name);
  if (!OpenListFile(p, path.view(), 'S')) return;
  success = true;
  for (int i = 1; i <= pl.size; ++i) p.listFile.WriteLine(pl.slots[i].view());
  p.listFile.Close();
}

void CheckScannerFiles(Program& p) {
  bool* flags[] = {&p.scanFound, &p.cleanFound, &p.validateFound};
  const std::string_view names[] = {"scan.exe", "clean.exe", "validate.com"};
  for (bool* f : flags) *f = false;
  for (int k = 0; k < 3; ++k) {
    Text255 path = p.defaults[kProgramDir].view();
    path.append(names[k]);
    if (OpenListFile(p, path.view(), 'L')) {
      p.listFile.Close();
      *flags[k] = true;
    }
  }
}

void ListDrives(Program& p) {
  plat::DosFs& fs = p.m.fs();
  for (int i = 1; i <= 9; ++i) p.drives[i].clear();
  char remembered = fs.CurrentDrive();
  int next = 1;
  for (char d = 'A'; d <= 'I'; ++d) {
    fs.SetCurrentDrive(d);
    if (fs.CurrentDrive() == d) {
      const char name[2] = {d, ':'};
      p.drives[next++] = std::string_view(name, 2);
    }
  }
  fs.SetCurrentDrive(remembered);
}

void CopyDefaults(Program& p, int mode) {
  switch (mode) {
    case kTakeSaved:
      p.savedDefaults = p.defaults;
      break;
    case kRestoreSaved:
      p.defaults = p.savedDefaults;
      break;
    case kBeginEdit:
      p.defaultsStash = p.defaults;
      p.defaults = p.savedDefaults;
      break;
    case kEndEdit:
      // The submenu keeps the path and drive it chose for itself.
      p.savedDefaults = p.defaults;
      p.defaults[kFilesPath] = p.defaultsStash[kFilesPath];
      p.defaults[kDriveSpec] = p.defaultsStash[kDriveSpec];
      break;
    default:
      break;
  }
}

void ClearFileSelection(Program& p) {
  for (int i = 1; i <= 512; ++i) p.selection.names[i].clear();
}

void LoadVirusIdList(Program& p) {
  // From ProgramDir: a scan leaves the current directory at the root of the
  // scanned drive, so a bare name would find another list or none.
  Text255 path = WithoutSpaces(p.defaults[kProgramDir].view(), "vclean.lst");
  formats::VirusIdLines lines;
  int count = 0;
  if (formats::ReadVirusIdFile(p.m.fs(), path.view(), lines, count)) {
    for (int i = 1; i <= kVirusIdCapacity; ++i) p.virusIds[i].clear();
    for (int i = 1; i <= count; ++i) p.virusIds[i] = lines[i];
    p.chosenVirusId = kNoneChosen;
  }
  if (p.virusIds[1].empty()) {
    p.virusIds[1] = kListEmpty;
    p.chosenVirusId = kListEmpty;
  }
}

void StartupLoad(Program& p) {
  p.horizontalRule = std::string(73, '\xC4');
  p.menuBarRule = std::string(29, '\xCD');

  p.startDir = p.m.fs().CurrentDir();
  EnsureTrailingBackslash(p.startDir);
  ListDrives(p);
  p.reportCounter = 0;
  p.con.menuDrawn = false;

  for (int i = 1; i <= kDefaultCount; ++i) p.defaults[i].clear();
  p.cfgFileName = "zelk.cfg";
  p.pckFileName = "zelk.pck";
  bool ok = false;
  LoadDefaults(p, ok, p.cfgFileName.view());
  EnsureTrailingBackslash(p.defaults[kProgramDir]);
  EnsureTrailingBackslash(p.defaults[kFilesPath]);
  if (p.defaults[kShellCommand].back() == '\\') {
    p.defaults[kShellCommand].cut(p.defaults[kShellCommand].size() - 1);
    // A lone "\\" would leave no command, and a saved empty line would come
    // back as the default: take the default now, as for an empty line.
    if (p.defaults[kShellCommand].empty()) SetDefaultEntry(p, kShellCommand);
  }
  LoadPickList(p, ok, p.pckFileName.view());
  CheckScannerFiles(p);

  con::InitVideo(p.con);
  // Decided before the argument can force mode 7: cga255 keeps the mouse.
  p.con.mouseEnabled = p.m.MouseReset() && p.con.videoMode == 3;
  p.firstArgument.clear();
  if (!p.m.args.empty()) p.firstArgument = p.m.args[0];
  if (p.firstArgument == "cga255") {
    p.con.videoMode = 7;
    // Monochrome by the argument, even on a monochrome display: the cursor
    // calls leave the text attribute alone.
    p.con.realMono = false;
  }
  con::ChooseColorScheme(p.con);

  for (int i = 1; i <= kVirusIdCapacity; ++i) p.virusIds[i].clear();
  p.virusIds[1] = kListEmpty;
  p.chosenVirusId = kListEmpty;
  LoadVirusIdList(p);
}

}  // namespace zelk
