// The block ZELK20 adds to a scanner's report file after a run.
#pragma once
#include <string>
#include <string_view>

#include "shell/core/state.h"

namespace zelk {

// ProgramDir + "rpt_" + number + ".txt".
std::string ReportFileName(const Program& p, std::string_view number);

// Appends utility, parameters, function, date, time and disk volume to the
// report file of `number`. A missing report is left alone (true); false when
// the report is there but the block could not be added (read-only, full disk).
bool AppendReportInfo(Program& p, std::string_view number, std::string_view label,
                      std::string_view switches, std::string_view program, std::string_view target);

// The volume text of the drive `target` starts with: its label without the
// first ".", "NONE FOUND!" without a label, "" when the drive cannot be made
// current. Leaves the drive's root current.
std::string VolumeText(Program& p, std::string_view target);

}  // namespace zelk
