// On/off switch values. zelk.cfg and the screens hold them as the words "ON",
// "OFF" and "N/A"; the program holds them as Switch and converts only there.
#pragma once
#include <cstdint>
#include <string_view>

namespace zelk {

enum class Switch : uint8_t { kOff, kOn, kNotApplicable };

// "OFF", "ON" or "N/A".
std::string_view SwitchWord(Switch s);
// The value a word names, its trailing blanks aside; false for any other text.
bool ParseSwitchWord(std::string_view word, Switch& out);
// On becomes off and off on; not applicable stays.
Switch Flipped(Switch s);
inline bool IsOn(Switch s) {
  return s == Switch::kOn;
}

}  // namespace zelk
