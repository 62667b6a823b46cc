// Scanner command lines and runs: SCAN.EXE, CLEAN.EXE and VALIDATE.COM over
// picked files or a whole drive, with the confirmation box and exit codes.
#pragma once
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "shell/core/state.h"
#include "shell/files/browser.h"

namespace zelk {

// What a runner is asked to do. The file runner takes the ...Files
// operations, the drive runner the ...Drive ones.
enum ScanOperation : int {
  kScanFiles = 1,
  kCleanFiles,
  kAddValidationFiles,
  kCheckValidationFiles,
  kRemoveValidationFiles,
  kCrcChecksumFiles,
  kScanDrive,
  kCleanDrive,
  kAddValidationDrive,
  kCheckValidationDrive,
  kRemoveValidationDrive,
};
constexpr int kScanOperationCount = kRemoveValidationDrive;

enum SwitchVariant : int { kFileVariant = 1, kDriveVariant = 2 };

// The warning the confirmation box gives before an operation.
enum class Warning : uint8_t { kNone, kDeletes, kCleans, kAddsValidation, kRemovesValidation };

// Switch texts and command tails are built in full and checked against the
// 255 characters a command tail holds, never cut to fit.
using SwitchesText = Text<511>;
using TailText = Text<1023>;

using SwitchBuilder = SwitchesText (*)(Program& p, ScanOperation operation, const SwitchBar& bar,
                                       std::string& reportNumber);

// One row an operation: everything the runners and the box know of it.
struct OperationRow {
  ScanOperation operation;
  std::string_view program;  // in ProgramDir
  std::string_view label;    // on the run screen and in the report block
  Warning warning;
  bool alwaysConfirm;           // asked even without DELETE
  BrowseRequest browseRequest;  // the file runner's request to the browser
  SwitchBuilder switches;
  std::string_view validationEnding;
  bool checksums;  // VALIDATE.COM: every file by name, a wait between files, no report block
};
const OperationRow& OperationOf(ScanOperation operation);

// The next report number as text. Counts 1..9999 and wraps, passing over
// numbers whose report file is already in ProgramDir (a report of an earlier
// session is never overwritten while a free number is left).
std::string NextReportNumber(Program& p);

// The switch texts. A report switch draws a report number into `reportNumber`.
SwitchesText BuildScanSwitches(Program& p, const SwitchBar& bar, int variant,
                               std::string& reportNumber);
SwitchesText BuildCleanFileSwitches(Program& p, const SwitchBar& bar, std::string& reportNumber);
// Also carries " /nopause" and " /nobreak" (unless ExtraCleanParams is set).
SwitchesText BuildCleanDriveSwitches(Program& p, const SwitchBar& bar, std::string& reportNumber);
// The report switch when slot 3 is on, then the operation's own ending.
SwitchesText BuildValidationSwitches(Program& p, ScanOperation operation, const SwitchBar& bar,
                                     std::string& reportNumber);

// The key CLEAN uses: the bracketed code of ExtraCleanParams, else ChosenVirusId.
std::string CleanKey(const Program& p);
// The warning box before runs that change files. True to go on.
bool ConfirmOperation(Program& p, ScanOperation operation);

// The exit code 0..255 of a child; a child killed by a signal ended abnormally (2).
int ChildExitCode(const plat::ChildResult& r);

// `path` ends with a backslash; the root of its drive is left current.
void RunFileOperation(Program& p, ScanOperation operation, std::string_view path,
                      const SwitchBar& bar);
// `drive` such as "C:"; its root is left current.
void RunDriveOperation(Program& p, ScanOperation operation, std::string_view drive,
                       const SwitchBar& bar);

}  // namespace zelk
