// ZELKHELP: shows one section of the built-in help in pages of 14 lines.
#pragma once
#include <string>
#include <vector>

#include "console/console.h"

namespace help {

constexpr int kSectionCapacity = 120;
constexpr int kPageLines = 14;
constexpr int kLastPageEnd = 112;

extern const con::HotSpotTable kHelpHotSpots;

// The whole program over a help table (lines 1..tableLines); returns the
// exit code (always 0).
int RunHelpViewer(con::Console& c, const std::vector<std::string>& args, const char* const* table,
                  int tableLines);
int RunHelpViewer(con::Console& c, const std::vector<std::string>& args);

// The 33-character credit line, unscrambled.
std::string CreditLine();

}  // namespace help
