// zelk.pck, the pick list of scan paths: loaded, saved and loaded again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/core/config.h"
#include "tests/fuzz/shell_rig.h"

namespace {

void CheckPickList(const zelk::PickList& pl) {
  FUZZ_CHECK(pl.size >= 0 && pl.size <= 15);
  for (int i = 1; i <= 15; ++i) FUZZ_CHECK(pl.slots[i].size() == 36);
  for (int i = 1; i <= pl.size; ++i) FUZZ_CHECK(!(pl.slots[i] == zelk::kNewEntryLine));
  // Every slot after the paths offers NEW ENTRY: none hides a path the count
  // leaves out (a delete there would drop a path nobody deleted).
  for (int i = pl.size + 1; i <= 16; ++i) FUZZ_CHECK(pl.slots[i] == zelk::kNewEntryLine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Scratch().Write("zelk.pck", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Shell& s = fuzz::TheShell();
  zelk::Program& p = s.Fresh();
  p.defaults[zelk::kProgramDir] = "C:\\";
  bool ok = false;
  zelk::LoadPickList(p, ok, "zelk.pck");
  FUZZ_CHECK(ok);
  CheckPickList(p.pickList);
  const int entries = p.pickList.size;

  // Saving drops the blanks; after that a save and a load change nothing.
  zelk::SavePickList(p, ok, "zelk.pck");
  FUZZ_CHECK(ok);
  std::string saved = fuzz::Scratch().Read("zelk.pck");
  zelk::LoadPickList(p, ok, "zelk.pck");
  FUZZ_CHECK(ok);
  CheckPickList(p.pickList);
  FUZZ_CHECK(p.pickList.size == entries);
  zelk::SavePickList(p, ok, "zelk.pck");
  FUZZ_CHECK(ok);
  FUZZ_CHECK(fuzz::Scratch().Read("zelk.pck") == saved);
  return 0;
}
