#include <gtest/gtest.h>

#include "../../support/rig.h"
#include "shell/scanner/menus.h"

namespace zelk {
namespace {

// What a submenu makes of a key: control keys and extended keys become the
// menu's command codes, other keys stay as they are.
TEST(SubmenuKeys, KeysBecomeCommands) {
  struct Case {
    const char* what;
    int byte;  // -1: an extended key with `scan`
    int scan;
    int altLimit;
    int command;
  } cases[] = {
      {"Ctrl-A", 1, 0, 127, 210},
      {"Ctrl-B", 2, 0, 127, 211},
      {"Ctrl-C", 3, 0, 127, 212},
      {"Ctrl-D", 4, 0, 127, 213},
      {"Ctrl-P", 16, 0, 127, 203},
      {"Ctrl-F stays", 6, 0, 127, 6},
      {"digit", '3', 0, 127, '3'},
      {"ESC", 27, 0, 127, 27},
      {"F1", -1, 59, 127, 204},
      {"F3", -1, 61, 127, 200},
      {"F4", -1, 62, 127, 201},
      {"F5", -1, 63, 127, 202},
      {"F6", -1, 64, 127, 205},
      {"F7", -1, 65, 127, 206},
      {"F10", -1, 68, 127, 204},
      {"Alt-B", -1, 48, 127, 214},
      {"Alt-P", -1, 25, 127, 215},
      {"Alt-1", -1, 120, 127, 220},
      {"Alt-8", -1, 127, 127, 227},
      {"Alt-4, limit 123", -1, 123, 123, 223},
      {"Alt-5 past the limit", -1, 124, 123, 124},
      {"Alt-1, no ALT keys", -1, 120, 119, 120},
      {"an arrow stays its scan code", -1, 72, 127, 72},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    testing_rig::Rig rig(true, false);
    if (k.byte < 0)
      rig.be.Ext(static_cast<uint8_t>(k.scan));
    else
      rig.be.Keys(std::string(1, static_cast<char>(k.byte)));
    EXPECT_EQ(ReadSubmenuKey(*rig.p, kFileMenuHotSpots, k.altLimit), k.command);
    EXPECT_TRUE(rig.be.ScriptEmpty());
  }
}

}  // namespace
}  // namespace zelk
