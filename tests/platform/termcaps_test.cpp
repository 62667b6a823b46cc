/*
 * Runs DetectCaps over a table of environments and checks the colour mode, mouse flag and UTF-8
 * flag it returns. Rows are built by value from a terminal name and a colour count, with single
 * fields then overridden, so no row depends on another or on the real environment. Several rows
 * set two inputs against each other and so fix which one wins.
 */
#include "platform/terminal/termcaps.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(TermCaps, ColoursMouseAndUtf8FromTheEnvironment) {
  struct Case {
    const char* what;
    TermEnv env;
    ColorMode mode;
    bool mouse, utf8;
  };
  auto E = [](const char* term, int colors) {
    TermEnv e;
    e.term = term;
    e.colors = colors;
    return e;
  };
  // Takes and returns the environment by value, so calls nest and the innermost override is
  // applied first. The member pointer accepts std::string fields only, which is why the bool kmous
  // is set by hand below.
  auto With = [](TermEnv e, std::string TermEnv::*field, const char* value) {
    e.*field = value;
    return e;
  };
  TermEnv kmous = E("weird", 256);
  kmous.kmous = true;
  // Forced colours beat NO_COLOR, but an unknown value such as "32" is ignored and the detected 16
  // stay. LC_ALL "en_US" names no UTF-8 and wins over LANG "en_US.UTF-8", giving false.
  const Case cases[] = {
      {"xterm-256color", E("xterm-256color", 256), ColorMode::k256, true, true},
      {"16 colours", E("xterm-16color", 16), ColorMode::k16, true, true},
      {"8 colours", E("xterm", 8), ColorMode::k8, true, true},
      {"linux console", E("linux", 8), ColorMode::k8, false, true},
      {"no terminfo colours", E("xterm", -1), ColorMode::kMono, false, true},
      {"truecolor", With(E("tmux", 8), &TermEnv::colorterm, "truecolor"), ColorMode::k256, true,
       true},
      {"24bit", With(E("foot", 8), &TermEnv::colorterm, "24bit"), ColorMode::k256, true, true},
      {"NO_COLOR", With(E("xterm", 256), &TermEnv::noColor, "1"), ColorMode::kMono, false, true},
      {"forced mono", With(E("xterm", 256), &TermEnv::forcedColors, "mono"), ColorMode::kMono,
       false, true},
      {"forced 16 over NO_COLOR",
       With(With(E("xterm", 8), &TermEnv::noColor, "1"), &TermEnv::forcedColors, "16"),
       ColorMode::k16, true, true},
      {"forced nonsense", With(E("xterm", 16), &TermEnv::forcedColors, "32"), ColorMode::k16, true,
       true},
      {"mouse forced off", With(E("xterm", 256), &TermEnv::forcedMouse, "0"), ColorMode::k256,
       false, true},
      {"mouse forced on in mono",
       With(With(E("dumb", 2), &TermEnv::forcedMouse, "1"), &TermEnv::forcedColors, "mono"),
       ColorMode::kMono, true, true},
      {"terminfo mouse key", kmous, ColorMode::k256, true, true},
      {"C locale", With(E("xterm", 8), &TermEnv::lang, "C"), ColorMode::k8, true, true},
      {"latin-1 locale", With(E("xterm", 8), &TermEnv::lang, "de_DE.ISO-8859-1"), ColorMode::k8,
       true, false},
      {"UTF8 spelled without dash", With(E("xterm", 8), &TermEnv::lcCtype, "en_US.UTF8"),
       ColorMode::k8, true, true},
      {"LC_ALL before LANG",
       With(With(E("xterm", 8), &TermEnv::lang, "en_US.UTF-8"), &TermEnv::lcAll, "en_US"),
       ColorMode::k8, true, false},
  };
  for (const Case& c : cases) {
    TermCaps caps = DetectCaps(c.env);
    EXPECT_EQ(caps.mode, c.mode) << c.what;
    EXPECT_EQ(caps.mouse, c.mouse) << c.what;
    EXPECT_EQ(caps.utf8, c.utf8) << c.what;
  }
}

}  // namespace
}  // namespace plat
