// ZELKHELP's built-in help text, one entry per line (line 1 is kHelpText[0]).
#pragma once

namespace help {

constexpr int kHelpLineCapacity = 416;

extern const char* const kHelpText[];
extern const int kHelpTextLines;

}  // namespace help
