// What the terminal can do, decided from environment and terminfo values
// alone, so every decision can be tested with a table.
#pragma once
#include <string>

#include "platform/terminal/screenwriter.h"

namespace plat {

// The values the decision reads; empty strings for unset variables.
struct TermEnv {
  std::string term, colorterm, noColor, lcAll, lcCtype, lang;
  std::string forcedColors;  // KESTRANE_COLORS: mono, 8, 16 or 256
  std::string forcedMouse;   // KESTRANE_MOUSE: 0 or 1
  int colors = 8;            // terminfo's colours (8 without terminfo)
  bool kmous = false;        // terminfo names a mouse key
};

struct TermCaps {
  ColorMode mode = ColorMode::k8;
  bool utf8 = true;
  bool mouse = false;
};

TermCaps DetectCaps(const TermEnv& env);

// The locale variables, first set one wins: does it take UTF-8?
bool LocaleIsUtf8(const std::string& lcAll, const std::string& lcCtype, const std::string& lang);

}  // namespace plat
