// The scanners' report files in the program directory: shown on the screen,
// merged into the master file rptmastr.txt, sent to the printer.
#pragma once
#include <string_view>

#include "shell/core/state.h"

namespace zelk {

// Tags reports and shows each one in turn.
void ViewReports(Program& p);
// Shows one report; abort is set when it cannot be opened.
void ShowReportFile(Program& p, bool& abort, std::string_view name);
// Tags reports and appends them to rptmastr.txt.
void MergeReports(Program& p);
// Tags reports and prints them on "lpt1".
void PrintReports(Program& p);

// Tags reports in the program directory; false when none was tagged.
bool PickReports(Program& p);

constexpr std::string_view kMasterReport = "rptmastr.txt";

}  // namespace zelk
