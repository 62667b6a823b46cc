// VCLEAN.LST, the clean codes: the format reader and the shell's pick list of
// codes built from it; what is written back reads the same.
#include "formats/vclean.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/core/config.h"
#include "tests/fuzz/shell_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Scratch().Write("vclean.lst", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Shell& s = fuzz::TheShell();
  zelk::Program& p = s.Fresh();
  plat::DosFs& fs = s.m.fs();

  formats::VirusIdLines lines;
  // Starts at -1, outside the allowed range, so a reader that returns true without setting the
  // count fails the next check.
  int count = -1;
  FUZZ_CHECK(formats::ReadVirusIdFile(fs, "C:\\VCLEAN.LST", lines, count));
  FUZZ_CHECK(count >= 0 && count <= formats::kVirusIdFileLines);
  for (int i = 1; i <= formats::kVirusIdFileLines; ++i) {
    FUZZ_CHECK(fuzz::WithinCapacity(lines[i]));
    FUZZ_CHECK(!lines[i].contains(" "));
    if (i > count) FUZZ_CHECK(lines[i].empty());
  }

  p.defaults[zelk::kProgramDir] = "C:\\";
  zelk::LoadVirusIdList(p);
  // An empty list and a list whose first line is blank look the same in the shell: slot 1 and the
  // choice both hold kListEmpty. With two lines, the first of them blank, slot 2 still holds the
  // second line.
  if (count > 0 && !lines[1].empty()) {
    FUZZ_CHECK(p.virusIds[1] == lines[1].view());
    FUZZ_CHECK(p.chosenVirusId == zelk::kNoneChosen);
  } else {
    FUZZ_CHECK(p.virusIds[1] == zelk::kListEmpty);
    FUZZ_CHECK(p.chosenVirusId == zelk::kListEmpty);
  }
  for (int i = 2; i <= count; ++i) FUZZ_CHECK(p.virusIds[i] == lines[i].view());
  // Slot 1 is exempt because with a count of 0 it holds kListEmpty, as checked above.
  for (int i = count + 1; i <= zelk::kVirusIdCapacity; ++i)
    FUZZ_CHECK(i == 1 || p.virusIds[i].empty());

  FUZZ_CHECK(formats::WriteVirusIdFile(fs, "C:\\AGAIN.LST", count,
                                       [&](int i) { return lines[i].view(); }));
  formats::VirusIdLines again;
  int againCount = -1;
  FUZZ_CHECK(formats::ReadVirusIdFile(fs, "C:\\AGAIN.LST", again, againCount));
  // A blank line within the count must be written too, or the codes after it would move up a slot.
  FUZZ_CHECK(againCount == count);
  for (int i = 1; i <= count; ++i) FUZZ_CHECK(again[i] == lines[i].view());
  return 0;
}
