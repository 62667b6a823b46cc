#include "shell/core/switches.h"

namespace zelk {

std::string_view SwitchWord(Switch s) {
  switch (s) {
    case Switch::kOn:
      return "ON";
    case Switch::kNotApplicable:
      return "N/A";
    case Switch::kOff:
      break;
  }
  return "OFF";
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
  return s;
}

}  // namespace zelk
