// zelk.cfg as read at start-up (with the pick list, scanner files and clean
// codes that the entries point at), then saved and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/core/config.h"
#include "tests/fuzz/shell_rig.h"

// Loads the input as the settings file, checks what every entry must satisfy afterwards, then
// writes the entries out and loads them again. The file has to be in place before StartupLoad.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Scratch().Write("zelk.cfg", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Shell& s = fuzz::TheShell();
  zelk::Program& p = s.Fresh();
  zelk::StartupLoad(p);

  for (int i = 1; i <= zelk::kDefaultCount; ++i) {
    const zelk::Text80& e = p.defaults[i];
    FUZZ_CHECK(fuzz::WithinCapacity(e));
    // These entries may hold blanks between words, so only a trailing blank is ruled out; the
    // others may hold none at all.
    bool keepsInnerSpaces =
        i == zelk::kOverlayExt || i == zelk::kExtraScanParams || i == zelk::kExtraCleanParams;
    if (keepsInnerSpaces) {
      FUZZ_CHECK(e.empty() || e.back() != ' ');
    } else {
      FUZZ_CHECK(!e.contains(" "));
    }
    if (i >= zelk::kExpVirusDataSwitch && i <= zelk::kAllSwitch)
      FUZZ_CHECK(e == "ON" || e == "OFF");
  }
  FUZZ_CHECK(p.defaults[zelk::kDriveSpec].size() <= 2);
  FUZZ_CHECK(p.defaults[zelk::kExtraScanParams].size() >= 2);
  FUZZ_CHECK(p.defaults[zelk::kExtraCleanParams].size() >= 2);
  // A folder ends in a backslash unless the text is already at full capacity, where there is no
  // room to add one.
  for (int i : {zelk::kProgramDir, zelk::kFilesPath}) {
    const zelk::Text80& dir = p.defaults[i];
    FUZZ_CHECK(dir.back() == '\\' || dir.size() == zelk::Text80::kCapacity);
  }
  FUZZ_CHECK(p.pickList.size >= 0 && p.pickList.size <= 15);
  // All 15 slots are 36 characters wide, including those beyond pickList.size.
  for (int i = 1; i <= 15; ++i) FUZZ_CHECK(p.pickList.slots[i].size() == 36);
  FUZZ_CHECK(!p.virusIds[1].empty());

  // What the shell saves, it reads back unchanged.
  zelk::DefaultTable loaded = p.defaults;
  fuzz::WriteLines(s.m.fs(), "C:\\AGAIN.CFG", zelk::kDefaultCount,
                   [&](int i) { return loaded[i].view(); });
  // Emptied so that values left from the first load cannot pass for ones read back; loaded keeps
  // the copy to compare with.
  for (int i = 1; i <= zelk::kDefaultCount; ++i) p.defaults[i].clear();
  bool ok = false;
  zelk::LoadDefaults(p, ok, "AGAIN.CFG");
  FUZZ_CHECK(ok);
  for (int i = 1; i <= zelk::kDefaultCount; ++i) FUZZ_CHECK(p.defaults[i] == loaded[i].view());
  return 0;
}
