/*
 * Checks the three switch values against their words in both directions, then the same conversion
 * through the defaults table. The word tests call the parser and the formatter directly. The table
 * test goes through a rig's program, because the table holds text and a switch exists only while
 * an entry is read or written.
 */
#include "shell/core/switches.h"

#include <gtest/gtest.h>

#include "../../support/rig.h"
#include "shell/core/config.h"

namespace zelk {
namespace {

TEST(SwitchWords, EveryValueReadsBackFromItsWord) {
  struct Case {
    Switch value;
    const char* word;
    Switch flipped;
  } cases[] = {{Switch::kOff, "OFF", Switch::kOn},
               {Switch::kOn, "ON", Switch::kOff},
               {Switch::kNotApplicable, "N/A", Switch::kNotApplicable}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.word);
    EXPECT_EQ(SwitchWord(k.value), k.word);
    // Starting from the flipped value means a parse that reports success without storing fails for
    // ON and OFF.
    Switch read = k.flipped;
    ASSERT_TRUE(ParseSwitchWord(k.word, read));
    EXPECT_EQ(read, k.value);
    ASSERT_TRUE(ParseSwitchWord(std::string(k.word) + "    ", read));  // as the editor pads it
    EXPECT_EQ(read, k.value);
    EXPECT_EQ(Flipped(k.value), k.flipped);
  }
}

TEST(SwitchWords, OtherTextNamesNoSwitch) {
  for (const char* text : {"", "on", "Off", " ON", "ONE", "NONE", "N/", "OFF!"}) {
    SCOPED_TRACE(text);
    Switch read = Switch::kNotApplicable;
    EXPECT_FALSE(ParseSwitchWord(text, read));
    EXPECT_EQ(read, Switch::kNotApplicable);  // left as it was
  }
}

// zelk.cfg keeps the words; a switch entry reads as on when it holds "ON".
TEST(SwitchWords, DefaultEntriesConvertAtTheTable) {
  testing_rig::Rig rig;
  Program& p = *rig.p;
  struct Case {
    const char* stored;
    Switch read;
  } cases[] = {{"ON", Switch::kOn},
               {"OFF", Switch::kOff},
               {"ON                                  ", Switch::kOn},
               {"OFF                                 ", Switch::kOff}};
  for (const auto& k : cases) {
    // The long forms carry trailing blanks, as an entry does while the editor has it padded, so
    // reading must not depend on the stored length.
    p.defaults[kFrenchSwitch] = k.stored;
    EXPECT_EQ(DefaultSwitch(p, kFrenchSwitch), k.read) << k.stored;
  }
  SetDefaultSwitch(p, kAllSwitch, Switch::kOn);
  EXPECT_EQ(p.defaults[kAllSwitch].view(), "ON");
  SetDefaultSwitch(p, kAllSwitch, Switch::kOff);
  EXPECT_EQ(p.defaults[kAllSwitch].view(), "OFF");
}

}  // namespace
}  // namespace zelk
