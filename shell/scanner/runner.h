// Scanner command lines and runs: SCAN.EXE, CLEAN.EXE and VALIDATE.COM over
// picked files or a whole drive, with the confirmation box and exit codes.
#pragma once
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "shell/core/state.h"

namespace zelk {

// File operations (RunFileOperation).
constexpr int kScanFiles = 1;
constexpr int kCleanFiles = 2;
constexpr int kAddValidationFiles = 11;
constexpr int kCheckValidationFiles = 12;
constexpr int kRemoveValidationFiles = 13;
constexpr int kCrcChecksumFiles = 14;
// Drive operations (RunDriveOperation).
constexpr int kScanDrive = 1;
constexpr int kCleanDrive = 2;
constexpr int kAddValidationDrive = 5;
constexpr int kCheckValidationDrive = 7;
constexpr int kRemoveValidationDrive = 9;

enum SwitchVariant : int { kFileVariant = 1, kDriveVariant = 2 };

// Program file name and screen/report label of an operation ("" when unknown).
std::string_view FileOperationProgram(int operation);
std::string_view FileOperationLabel(int operation);
std::string_view DriveOperationProgram(int operation);
std::string_view DriveOperationLabel(int operation);

// The next report number as text. Counts 1..9999 and wraps, passing over
// numbers whose report file is already in ProgramDir (a report of an earlier
// session is never overwritten while a free number is left).
std::string NextReportNumber(Program& p);

// Switch texts and command tails are built in full and checked against the
// 255 characters a command tail holds, never cut to fit.
using SwitchesText = Text<511>;
using TailText = Text<1023>;

// The switch texts. A report switch draws a report number into `reportNumber`.
SwitchesText BuildScanSwitches(Program& p, const SwitchBar& bar, int variant,
                               std::string& reportNumber);
SwitchesText BuildCleanFileSwitches(Program& p, const SwitchBar& bar, std::string& reportNumber);
// Also carries " /nopause" and " /nobreak" (unless ExtraCleanParams is set).
SwitchesText BuildCleanDriveSwitches(Program& p, const SwitchBar& bar, std::string& reportNumber);
// operation 11, 12 or 13.
SwitchesText BuildValidationFileSwitches(Program& p, int operation, const SwitchBar& bar,
                                         std::string& reportNumber);
// operation 5, 7 or 9.
SwitchesText BuildValidationDriveSwitches(Program& p, int operation, const SwitchBar& bar,
                                          std::string& reportNumber);

// The key CLEAN uses: the bracketed code of ExtraCleanParams, else ChosenVirusId.
std::string CleanKey(const Program& p);
// The warning box before runs that change files. True to go on.
bool ConfirmOperation(Program& p, int operation);

// The exit code 0..255 of a child; a child killed by a signal ended abnormally (2).
int ChildExitCode(const plat::ChildResult& r);

// `path` ends with a backslash; the root of its drive is left current.
void RunFileOperation(Program& p, int operation, std::string_view path, const SwitchBar& bar);
// `drive` such as "C:"; its root is left current.
void RunDriveOperation(Program& p, int operation, std::string_view drive, const SwitchBar& bar);

}  // namespace zelk
