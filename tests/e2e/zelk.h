// The steps every end-to-end test takes on ZELK20 in a pane: its settings
// file, answering a screen until it takes the key, reaching the main menu,
// quitting.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/e2e/tmux.h"

namespace e2e {

// zelk.cfg in `dir`: program folder, files path, drive, command interpreter;
// every switch off, no extra parameters.
inline void WriteConfig(const std::filesystem::path& dir, const std::string& programDir,
                        const std::string& filesPath, const std::string& drive = "C:",
                        const std::string& comspec = "C:\\COMMAND.COM") {
  const std::string lines[] = {programDir, filesPath, drive, comspec, "NONE", "NONE", "OFF", "OFF",
                               "OFF",      "OFF",     "OFF", "OFF",   "OFF",  "NONE", "NONE"};
  std::ofstream out(dir / "zelk.cfg", std::ios::binary);
  for (const std::string& l : lines) out << l << "\r\n";
}

// Gives `give` again until `taken` holds: screens with sounds and pauses, and
// menus that flush their keyboard, throw away keys typed meanwhile. Only for
// keys that are harmless when repeated.
inline bool Answer(Tmux& t, const std::function<void()>& give, const std::function<bool()>& taken,
                   int perTryMs = 2500) {
  for (int i = 0; i < 6; ++i) {
    give();
    if (t.WaitUntil(taken, perTryMs)) return true;
  }
  return false;
}

// The title screen, a key, the main menu; returns once the memory box is gone.
inline void ReachMenu(Tmux& t) {
  ASSERT_TRUE(t.WaitForTextAt(24, 1, "**** THE VIRUS KESTRANE V2.0A ****", 15000)) << t.Capture();
  ASSERT_TRUE(t.WaitForText("PRESS Any Key To Continue . . .")) << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"a"}); }, [&] { return t.TextAt(30, 15, 7) == "6. QUIT"; }))
      << t.Capture();
  ASSERT_TRUE(t.WaitForTextGone("MEMORY AVAILABLE")) << t.Capture();
}

// From the main menu: 6 and the yes key (any letter case ZELK20 takes) until
// `ended` holds.
inline void Quit(Tmux& t, const std::function<bool()>& ended, const std::string& yes = "Y") {
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({"6"}); }, [&] { return t.TextAt(32, 14, 21) == "QUIT Program  (Y/N) ?"; }))
      << t.Capture();
  ASSERT_TRUE(Answer(
      t, [&] { t.Keys({yes}); }, ended, 1500))
      << t.Capture();
}

}  // namespace e2e
