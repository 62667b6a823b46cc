#include "shell/scanner/runner.h"

#include <cstdio>

#include "console/console.h"
#include "console/keys.h"
#include "shell/core/config.h"
#include "shell/core/launch.h"
#include "shell/scanner/report.h"

namespace zelk {

namespace {

constexpr int kMaxReportNumber = 9999;

std::string_view Entry(const Program& p, int entry) {
  return p.defaults[entry].view();
}

bool Holds(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

void AddReportSwitch(Program& p, SwitchesText& t, std::string& reportNumber) {
  reportNumber = NextReportNumber(p);
  t.append(" /report ");
  t.append(ReportFileName(p, reportNumber));
}

bool ReportExists(Program& p, int number) {
  uint8_t attr = 0;
  return p.m.fs().GetAttr(ReportFileName(p, std::to_string(number)), attr) == plat::kDosOk;
}

int Following(int n) {
  return n + 1 > kMaxReportNumber ? 1 : n + 1;
}

// Steps shared by the file and the drive CLEAN: the flags, the free
// parameters, FRENCH and the virus key.
SwitchesText CleanHead(Program& p, const SwitchBar& bar) {
  SwitchesText t;
  if (p.con.noPause) t.append(" /nopause");
  if (p.con.noBreak) t.append(" /nobreak");
  std::string_view extra = Entry(p, kExtraCleanParams);
  if (!Holds(extra, "NONE")) {
    t = extra;
    t.append(" ");
  }
  if (IsOn(bar[2])) t.append(" /fr");
  // A code given in brackets among the free parameters wins.
  if (!(p.chosenVirusId == "USER-DEFINED") && !t.contains("[")) {
    t.append(" [");
    t.append(p.chosenVirusId.view());
    t.append("]");
  }
  return t;
}

void ClearScreen(Program& p, int colour) {
  con::FullWindow(p.con, colour, 0);
  p.m.ClrScr();
}

void WriteRight3(plat::Machine& m, int n) {
  char num[16];
  std::snprintf(num, sizeof num, "%3d", n);
  m.Write(num);
}

// Reads one key, or a click on one of the box's letters.
int ConfirmKey(Program& p) {
  static const con::HotSpot kSpots[] = {{1, 400, 80, 0, 'Y'}, {2, 416, 80, 0, 'N'}};
  static const con::HotSpotTable kTable = con::MakeHotSpots(kSpots);
  con::WaitMouseRelease(p.con);
  if (p.con.mouseEnabled) return con::ReadKeyOrClick(p.con, kTable);
  return p.m.ReadKey();
}

// Waits between two CRC runs: Space or a mouse button goes on, ESC stops.
bool WaitSpaceOrEsc(Program& p) {
  plat::Machine& m = p.m;
  m.TextColor(11);
  con::WriteAt(p.con, 26, 20, "PRESS <SPACE> To Continue...");
  con::FlushKeyboard(p.con);
  con::WaitMouseRelease(p.con);
  for (;;) {
    if (p.con.mouseEnabled && (con::MouseButtonDown(p.con, 0) || con::MouseButtonDown(p.con, 1)))
      return true;
    if (m.KeyPressed()) {
      uint8_t k = m.ReadKey();
      if (k == con::kExtendedKey) {
        m.ReadKey();
        continue;
      }
      if (k == ' ') return true;
      if (k == con::kEsc) return false;
      continue;
    }
    m.Idle();
  }
}

// The scanners' exit code for "nothing found, but not every file checked":
// neither a finding (1) nor an end of the batch (2), so a code and a warning
// of its own.
constexpr int kNotAllCheckedCode = 3;
constexpr const char* kNotAllCheckedWarning = "WARNING!-NOT ALL FILES CHECKED";

// The report is there but our block could not be added (full disk): said on
// the run screen, in the place of the exit-code warnings.
void ShowReportNotAppended(Program& p) {
  plat::Machine& m = p.m;
  m.WriteLn();
  m.TextColor(12);
  m.WriteLn(std::string(23, ' ') + "WARNING!-REPORT BLOCK NOT WRITTEN!");
  m.TextColor(3);
}

// Without /nobreak the user can end a scanner that hangs.
plat::Machine::ChildMode ConsoleMode(const TailText& tail) {
  return Holds(tail.view(), "/nobreak") ? plat::Machine::kConsoleChild
                                        : plat::Machine::kBreakableConsoleChild;
}

// A tail cut to fit would run another command (an option losing its file
// name): one that does not fit is not run at all.
bool TailFits(Program& p, const TailText& tail) {
  if (tail.size() <= Text255::kCapacity) return true;
  con::ShowMessageBox(p.con, con::Message::kCommandTooLong);
  return false;
}

SwitchesText ScanSwitches(Program& p, ScanOperation op, const SwitchBar& bar, std::string& n) {
  return BuildScanSwitches(p, bar, op == kScanDrive ? kDriveVariant : kFileVariant, n);
}
// CLEAN of a drive carries the submenu flags itself; the scan and validation
// texts are built afresh.
SwitchesText CleanSwitches(Program& p, ScanOperation op, const SwitchBar& bar, std::string& n) {
  return op == kCleanDrive ? BuildCleanDriveSwitches(p, bar, n) : BuildCleanFileSwitches(p, bar, n);
}
SwitchesText NoSwitches(Program&, ScanOperation, const SwitchBar&, std::string&) {
  return {};
}

using W = Warning;
constexpr Array1<OperationRow, kScanOperationCount> kOperations{{
    // operation, program, label, warning, always confirm, browser request, switches, ending,
    // checksums
    {kScanFiles, "scan.exe", "SCAN - ", W::kDeletes, false, kBrowsePick, ScanSwitches, "", false},
    {kCleanFiles, "clean.exe", "CLEAN - ", W::kCleans, true, kBrowsePick, CleanSwitches, "", false},
    {kAddValidationFiles, "scan.exe", "ADD VALIDATION DATA - ", W::kAddsValidation, true,
     kBrowsePickExeCom, BuildValidationSwitches, " /av /nomem", false},
    {kCheckValidationFiles, "scan.exe", "CHECK VALIDATION DATA - ", W::kNone, false,
     kBrowsePickExeComCheck, BuildValidationSwitches, " /cv /nomem", false},
    {kRemoveValidationFiles, "scan.exe", "REMOVE VALIDATION DATA - ", W::kRemovesValidation, true,
     kBrowsePickExeComRemove, BuildValidationSwitches, " /rv /nomem", false},
    {kCrcChecksumFiles, "validate.com", "CRC CHECKSUM ANALYSIS- ", W::kNone, false,
     kBrowsePickPlain, NoSwitches, "", true},
    // The drive runner asks no browser, and its validation switches come in
    // the other order.
    {kScanDrive, "scan.exe", "SCAN - ", W::kDeletes, false, kBrowsePick, ScanSwitches, "", false},
    {kCleanDrive, "clean.exe", "CLEAN - ", W::kCleans, true, kBrowsePick, CleanSwitches, "", false},
    {kAddValidationDrive, "scan.exe", "SCAN - ", W::kAddsValidation, true, kBrowsePick,
     BuildValidationSwitches, " /nomem /av", false},
    {kCheckValidationDrive, "scan.exe", "SCAN - ", W::kNone, false, kBrowsePick,
     BuildValidationSwitches, " /nomem /cv", false},
    {kRemoveValidationDrive, "scan.exe", "SCAN - ", W::kRemovesValidation, true, kBrowsePick,
     BuildValidationSwitches, " /nomem /rv", false},
}};

constexpr bool RowsInOrder() {
  for (int i = 1; i <= kScanOperationCount; ++i)
    if (kOperations[i].operation != i) return false;
  return true;
}
static_assert(RowsInOrder(), "one row per operation, in the order of ScanOperation");

// A run that changes files asks first; any run asks when DELETE is on.
bool AsksFirst(ScanOperation operation, const SwitchBar& bar) {
  return IsOn(bar[6]) || OperationOf(operation).alwaysConfirm;
}

}  // namespace

const OperationRow& OperationOf(ScanOperation operation) {
  return kOperations[operation];
}

std::string NextReportNumber(Program& p) {
  // The counter restarts with every session; reports of earlier sessions in
  // ProgramDir must survive, so their numbers are passed over.
  const int start = p.reportCounter;
  int n = start;
  for (int tries = 0; tries < kMaxReportNumber; ++tries) {
    n = Following(n);
    if (!ReportExists(p, n)) {
      p.reportCounter = n;
      return std::to_string(n);
    }
  }
  p.reportCounter = Following(start);
  return std::to_string(p.reportCounter);
}

SwitchesText BuildScanSwitches(Program& p, const SwitchBar& bar, int variant,
                               std::string& reportNumber) {
  const bool drive = variant == kDriveVariant;
  SwitchesText t;
  for (int slot = 1; slot <= 8; ++slot) {
    if (!IsOn(bar[slot])) continue;
    switch (slot) {
      case 1:
        if (drive) t.append(" /MANY");
        break;
      case 2:
        t.append(" /fr");
        break;
      case 3:
        t.append(" /nlz");
        break;
      case 5:
        if (drive && !Holds(Entry(p, kOverlayExt), "NONE")) {
          t.append(" /e ");
          t.append(Entry(p, kOverlayExt));
        }
        break;
      case 6:
        t.append(" /d");
        break;
      case 7:
        t.append(" /a");
        break;
      case 8:
        AddReportSwitch(p, t, reportNumber);
        break;
      default:
        break;
    }
  }
  if (bar[4] == Switch::kOff) t.append(" /nomem");
  if (IsOn(DefaultSwitch(p, kExpVirusDataSwitch))) {
    t.append(" /ext ");
    t.append(Entry(p, kExpVirusDataFile));
  }
  if (!Holds(Entry(p, kExtraScanParams), "NONE")) {
    t.append(" ");
    t.append(Entry(p, kExtraScanParams));
  }
  if (p.con.noPause) t.append(" /nopause");
  if (p.con.noBreak) t.append(" /nobreak");
  return t;
}

SwitchesText BuildCleanFileSwitches(Program& p, const SwitchBar& bar, std::string& reportNumber) {
  SwitchesText t = CleanHead(p, bar);
  if (bar[4] == Switch::kOff) t.append(" /NOMEM");
  if (IsOn(bar[8])) AddReportSwitch(p, t, reportNumber);
  t.append(" /a");
  return t;
}

SwitchesText BuildCleanDriveSwitches(Program& p, const SwitchBar& bar, std::string& reportNumber) {
  SwitchesText t = CleanHead(p, bar);
  if (IsOn(bar[1])) t.append(" /MANY");
  if (IsOn(bar[7])) t.append(" /a");
  if (IsOn(bar[5]) && Entry(p, kOverlayExt) != "NONE" && !IsOn(bar[7])) {
    t.append(" /e ");
    t.append(Entry(p, kOverlayExt));
  }
  if (IsOn(bar[8])) AddReportSwitch(p, t, reportNumber);
  if (bar[4] == Switch::kOff) t.append(" /NOMEM");
  std::string_view extra = Entry(p, kExtraScanParams);
  if (!Holds(extra, "NONE") && !Holds(extra, "[")) {
    t.append(" ");
    t.append(extra);
  }
  return t;
}

SwitchesText BuildValidationSwitches(Program& p, ScanOperation operation, const SwitchBar& bar,
                                     std::string& reportNumber) {
  SwitchesText t;
  if (IsOn(bar[3])) AddReportSwitch(p, t, reportNumber);
  t.append(OperationOf(operation).validationEnding);
  return t;
}

std::string CleanKey(const Program& p) {
  std::string_view extra = Entry(p, kExtraCleanParams);
  std::size_t open = extra.find('['), close = extra.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos)
    return p.chosenVirusId.str();
  if (close < open) return "";
  return std::string(extra.substr(open + 1, close - open - 1));
}

bool ConfirmOperation(Program& p, ScanOperation operation) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  ClearScreen(p, 15);
  con::FramedBox(c, 20, 7, 60, 12, c.colors.alertBackground, 15);
  switch (OperationOf(operation).warning) {
    case Warning::kDeletes:
      con::WriteAt(c, 24, 8, "   SCAN WILL DELETE ALL FILES   ");
      con::WriteAt(c, 23, 9, std::string(6, ' ') + "FOUND TO BE INFECTED !");
      break;
    case Warning::kCleans:
      con::WriteAt(c, 24, 8, "   CLEAN Will DISINFECT- Using:  ");
      con::WriteAt(c, 23, 9, std::string(5, ' ') + "VIRUS KEY  >            <");
      con::WriteAt(c, m.WhereX() - 13, 9, CleanKey(p));
      break;
    case Warning::kAddsValidation:
      con::WriteAt(c, 24, 8, "   SCAN WILL ATTEMPT TO ADD THE  ");
      con::WriteAt(c, 23, 9, std::string(5, ' ') + "    VALIDATION  DATA!    ");
      break;
    case Warning::kRemovesValidation:
      con::WriteAt(c, 24, 8, "   SCAN WILL ATTEMPT TO REMOVE!  ");
      con::WriteAt(c, 23, 9, std::string(5, ' ') + "    VALIDATION  DATA!    ");
      break;
    case Warning::kNone:
      break;
  }
  con::WriteAt(c, 24, 11, "Do You Wish To Continue   (Y/N) ");
  con::WriteBlinking(c, 15, "?");
  if (c.mouseEnabled) m.MouseSetPosition(328, 88);
  int key;
  do {
    key = ConfirmKey(p);
  } while (key != con::kEsc && key != 'N' && key != 'n' && key != 'Y' && key != 'y');
  ClearScreen(p, 3);
  return key == 'Y' || key == 'y';
}

int ChildExitCode(const plat::ChildResult& r) {
  if (r.signaled) return 2;
  return r.exitCode & 0xFF;
}

namespace {

// Under a run's output, pauses on: the warning its exit code calls for, in
// red. A file's run also warns of viruses found, a line lower. True for an
// abnormal end, which stops what follows.
bool WriteExitWarning(plat::Machine& m, int code, bool fileRun) {
  m.WriteLn();
  m.TextColor(12);
  if (fileRun) m.WriteLn();
  if (fileRun && code == 1) m.WriteLn(std::string(23, ' ') + "WARNING!-ONE OR MORE VIRUSES FOUND");
  if (code == 2) m.WriteLn(std::string(23, ' ') + "WARNING!-ABNORMAL PRG. TERMINATION");
  if (code == kNotAllCheckedCode) m.WriteLn(std::string(23, ' ') + kNotAllCheckedWarning);
  m.TextColor(3);
  return code == 2;
}

// What the runs of one batch share.
struct FileBatch {
  ScanOperation operation;
  const OperationRow& op;
  std::string_view path;
  const SwitchBar& bar;
  std::string programPath;
};

// After one file's run: the next file, this was the last (ESC), or the batch
// stops with no closing prompt.
enum class Next { kGoOn, kLast, kStop };

// The browser's choice; every file of a scan or clean stands as "*.*".
void ChooseFiles(Program& p, const OperationRow& op, std::string_view path) {
  FileSelection& sel = p.selection;
  ClearFileSelection(p);
  sel.allFiles = false;
  uint8_t escFlag = 1;
  Text255 chosen;
  BrowseFiles(p, op.browseRequest, escFlag, path, chosen);
  if (sel.allFiles && !op.checksums) {
    sel.names[1] = "*.*";
    sel.count = 1;
  }
}

// The run screen's head for file `j`; returns the label the report block names.
Text255 WriteFileHead(Program& p, const FileBatch& b, int j) {
  plat::Machine& m = p.m;
  const FileSelection& sel = p.selection;
  if (!(sel.names[1] == "*.*") && !p.con.noPause) {
    m.TextColor(14);
    m.WriteLn(std::string(24, ' ') + "Press <ESC> To ABORT Processing!");
    m.WriteLn();
    m.TextColor(11);
  }
  Text255 label = b.op.label;
  label.append(b.path);
  label.append(sel.names[j].view());
  m.WriteLn(label.str() + "     ");
  if (sel.allFiles && !b.op.checksums) {
    m.WriteLn("ALL SELECTED FILES!");
  } else {
    WriteRight3(m, j);
    m.WriteLn(" of " + std::to_string(sel.count));
  }
  m.WriteLn();
  return label;
}

// The scanner's run on file `j` of the selection, with what follows it.
Next RunOneFile(Program& p, const FileBatch& b, int j) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  const FileSelection& sel = p.selection;
  const bool crc = b.op.checksums;
  ClearScreen(p, 11);
  std::string reportNumber;
  const SwitchesText switches = b.op.switches(p, b.operation, b.bar, reportNumber);
  const Text255 label = WriteFileHead(p, b, j);

  TailText tail = b.path;
  tail.append(sel.names[j].view());
  tail.append(" ");
  tail.append(switches.view());
  if (!TailFits(p, tail)) return Next::kStop;
  plat::ChildResult result = RunChildOnly(p, b.programPath, tail.view(), ConsoleMode(tail));

  // ESC typed during the run makes this file the last.
  const bool escaped = m.KeyPressed() && m.ReadKey() == con::kEsc;
  const bool more = !escaped && j < sel.count;
  if (!crc) m.Delay(1000);

  if (result.startError != 0) {
    ShowRunError(p);
    con::PressAnyKey(c, 0);
    return Next::kStop;
  }
  const int code = ChildExitCode(result);
  if (code != 0 && !c.noPause) {
    const bool abnormal = WriteExitWarning(m, code, true);
    // An abnormal end is always seen: on the last file no closing prompt follows.
    if (more || abnormal) con::PressAnyKey(c, 0);
    if (abnormal) return Next::kStop;
  }

  const std::string program(b.op.program);
  if (switches.contains("/report") && !crc &&
      !AppendReportInfo(p, reportNumber, label.view(), switches.view(), program, b.path)) {
    ShowReportNotAppended(p);
    if (more && !c.noPause) con::PressAnyKey(c, 0);
  }
  if (crc && more && !WaitSpaceOrEsc(p)) return Next::kStop;
  return escaped ? Next::kLast : Next::kGoOn;
}

}  // namespace

void RunFileOperation(Program& p, ScanOperation operation, std::string_view path,
                      const SwitchBar& bar) {
  FileSelection& sel = p.selection;
  const OperationRow& op = OperationOf(operation);
  ChooseFiles(p, op, path);
  bool proceed = true, driveReady = false;
  if (sel.count >= 1 && AsksFirst(operation, bar)) proceed = ConfirmOperation(p, operation);
  if (proceed) {
    std::string root(path.substr(0, 2));
    root += '\\';
    driveReady = ChangeDirectory(p, root);
  }

  const FileBatch batch{operation, op, path, bar,
                        p.defaults[kProgramDir].str() + std::string(op.program)};
  Next next = Next::kGoOn;
  for (int j = 1; j <= sel.count && next == Next::kGoOn && proceed && driveReady; ++j)
    if (!sel.names[j].empty()) next = RunOneFile(p, batch, j);

  if (sel.count >= 1 && proceed && next != Next::kStop) con::PressAnyKey(p.con, 1);
  sel.allFiles = false;
}

void RunDriveOperation(Program& p, ScanOperation operation, std::string_view drive,
                       const SwitchBar& bar) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  const OperationRow& op = OperationOf(operation);
  bool proceed = true, going = true, driveReady = false;
  int code = 0;

  if (AsksFirst(operation, bar)) proceed = ConfirmOperation(p, operation);
  if (proceed) {
    std::string root(drive);
    root += '\\';
    driveReady = ChangeDirectory(p, root);
    if (!driveReady) {
      // Nothing runs; a bare key prompt over the menu would not say why.
      con::ShowMessageBox(c, con::Message::kDeviceError);
      con::FullWindow(c);
      return;
    }
  }
  if (proceed && driveReady) {
    ClearScreen(p, 3);
    std::string reportNumber;
    const SwitchesText switches = op.switches(p, operation, bar, reportNumber);
    m.TextColor(11);
    m.WriteLn("PROCESSING - " + std::string(drive));
    m.WriteLn();
    const std::string program(op.program);
    Text255 label = op.label;
    label.append(drive);
    TailText tail(" ");
    tail.append(drive);
    tail.append(" ");
    tail.append(switches.view());
    if (!TailFits(p, tail)) {
      con::FullWindow(c);
      return;
    }
    plat::ChildResult result =
        RunChildOnly(p, p.defaults[kProgramDir].str() + program, tail.view(), ConsoleMode(tail));

    if (result.startError != 0) {
      going = false;
      ShowRunError(p);
      con::PressAnyKey(c, 0);
    } else {
      code = ChildExitCode(result);
      if (code == 2 && !c.noPause) {
        going = !WriteExitWarning(m, code, false);
        con::PressAnyKey(c, 0);
      }
      if (code == kNotAllCheckedCode && !c.noPause) WriteExitWarning(m, code, false);
      if (going && switches.contains("/report") &&
          !AppendReportInfo(p, reportNumber, label.view(), switches.view(), program, drive))
        ShowReportNotAppended(p);
    }
  }
  if (proceed && going && (code != 2 || c.noPause)) con::PressAnyKey(c, 0);
  con::FullWindow(c);
}

}  // namespace zelk
