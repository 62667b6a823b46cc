/*
 * Decides colours, UTF-8 and mouse from the TermEnv values alone. DetectCaps settles the colour
 * mode first, because the mouse choice depends on it, and asks LocaleIsUtf8 about the text
 * encoding.
 */
#include "platform/terminal/termcaps.h"

#include <cctype>

namespace plat {

bool LocaleIsUtf8(const std::string& lcAll, const std::string& lcCtype, const std::string& lang) {
  for (const std::string* name : {&lcAll, &lcCtype, &lang}) {
    std::string v = *name;
    // An empty variable passes the decision on; the first non-empty one settles it. With
    // LC_CTYPE=de_DE.ISO-8859-1 and LANG=en_US.UTF-8 the answer is false, as LANG is never
    // reached.
    if (v.empty()) continue;
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos) return true;
    return v == "c" || v == "posix";  // unset in practice; today's terminals are UTF-8
  }
  return true;
}

TermCaps DetectCaps(const TermEnv& env) {
  TermCaps caps;
  const std::string& forced = env.forcedColors;
  if (forced == "mono" || forced == "8" || forced == "16" || forced == "256") {
    caps.mode = forced == "mono" ? ColorMode::kMono
                : forced == "8"  ? ColorMode::k8
                : forced == "16" ? ColorMode::k16
                                 : ColorMode::k256;
  } else if (!env.noColor.empty() || env.colors < 8) {
    // Tested before COLORTERM, so a count of -1 gives mono even with COLORTERM=truecolor, while 8
    // with truecolor gives 256.
    caps.mode = ColorMode::kMono;
  } else if (env.colors >= 256 || env.colorterm == "truecolor" || env.colorterm == "24bit") {
    caps.mode = ColorMode::k256;
  } else {
    caps.mode = env.colors >= 16 ? ColorMode::k16 : ColorMode::k8;
  }
  caps.utf8 = LocaleIsUtf8(env.lcAll, env.lcCtype, env.lang);

  if (env.forcedMouse == "0" || env.forcedMouse == "1") {
    caps.mouse = env.forcedMouse == "1";
  } else {
    bool known = env.kmous;
    for (const char* t : {"xterm", "screen", "tmux", "rxvt", "alacritty", "kitty", "foot",
                          "wezterm", "vte", "st-"}) {
      if (env.term.find(t) != std::string::npos) known = true;
    }
    // Monochrome turns the mouse off unless forcedMouse is "1".
    caps.mouse = known && caps.mode != ColorMode::kMono;
  }
  return caps;
}

}  // namespace plat
