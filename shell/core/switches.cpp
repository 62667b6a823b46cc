/*
 * Turns switch values into their words and back, and flips ON and OFF.
 */
#include "shell/core/switches.h"

namespace zelk {

std::string_view SwitchWord(Switch s) {
  // Indexed by the enum value, so the words must keep the order of Switch.
  static constexpr std::string_view kWords[] = {"OFF", "ON", "N/A"};
  return kWords[static_cast<int>(s)];
}

bool ParseSwitchWord(std::string_view word, Switch& out) {
  // The defaults editor shows its entries padded with blanks.
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  for (Switch s : {Switch::kOff, Switch::kOn, Switch::kNotApplicable}) {
    if (word == SwitchWord(s)) {
      out = s;
      return true;
    }
  }
  return false;
}

Switch Flipped(Switch s) {
  if (s == Switch::kOn) return Switch::kOff;
  if (s == Switch::kOff) return Switch::kOn;
  // N/A has no opposite and stays as it is.
  return s;
}

}  // namespace zelk
