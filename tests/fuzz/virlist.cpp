// VIRLIST.TXT through the whole list builder run (read, sort, crunch, write);
// the VCLEAN.LST it writes must read back as the codes it kept, and those are
// the sorted, distinct codes of the shared reader that CLEAN uses as well.
#include "formats/virlist.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/vclean.h"
#include "listbuilder/builder.h"
#include "platform/machine.h"
#include "platform/test/test_backend.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const fuzz::ScratchDir& dir = fuzz::Scratch();
  dir.Write("VIRLIST.TXT", std::string_view(reinterpret_cast<const char*>(data), size));
  plat::TestBackend backend;
  plat::Machine m(backend);
  m.fs().UnmountAll();
  m.fs().Mount('C', dir.path());
  m.fs().ChangeDir("C:\\");
  // Both keys are queued before the run starts. The script must be empty afterwards, so a run that
  // skips a prompt fails.
  backend.Keys("Y").Keys(" ");  // continue, then the closing key
  auto b = std::make_unique<listbuilder::Builder>(
      m, std::vector<std::string>{"KEST", "VLST", "MAKE", "C:\\"});
  FUZZ_CHECK(listbuilder::RunListBuilder(*b) == 0);
  FUZZ_CHECK(backend.ScriptEmpty());

  const listbuilder::CodeList& codes = b->codes;
  FUZZ_CHECK(codes.count >= 0 && codes.count <= listbuilder::kCodeCapacity);
  for (int i = 1; i <= codes.count; ++i) {
    FUZZ_CHECK(fuzz::WithinCapacity(codes.slots[i]));
    FUZZ_CHECK(!codes.slots[i].empty());
    FUZZ_CHECK(!codes.slots[i].contains("]"));
    if (i > 1) FUZZ_CHECK(codes.slots[i - 1].view() < codes.slots[i].view());  // sorted, no repeats
  }

  // The same file is read a second time, with the same capacity, to get the expected codes without
  // the builder's own sort and crunch.
  std::vector<std::string> read;
  FUZZ_CHECK(formats::ReadVirusList(
      m.fs(), "C:\\VIRLIST.TXT", listbuilder::kCodeCapacity, [&](const formats::VirusListEntry& e) {
        FUZZ_CHECK(!e.code.empty() && e.code.size() <= formats::kVirusListCodeChars);
        FUZZ_CHECK(e.code.find(']') == std::string_view::npos);
        FUZZ_CHECK(e.name.find_first_of(" \t[") == std::string_view::npos);
        const std::string offered = formats::VirusIdAsOffered(e.code);
        FUZZ_CHECK(offered.size() <= 12 && offered.find(' ') == std::string::npos);
        read.emplace_back(e.code);
      }));
  // std::unique drops only equal neighbours, so the sort has to come first.
  std::sort(read.begin(), read.end());
  read.erase(std::unique(read.begin(), read.end()), read.end());
  // The sizes are compared before the loop, which indexes the vector by the builder's count: slot
  // i is read[i - 1].
  FUZZ_CHECK(static_cast<int>(read.size()) == codes.count);
  for (int i = 1; i <= codes.count; ++i) FUZZ_CHECK(codes.slots[i].view() == read[i - 1]);

  formats::VirusIdLines lines;
  int count = -1;
  FUZZ_CHECK(formats::ReadVirusIdFile(m.fs(), "C:\\VCLEAN.LST", lines, count));
  // Codes that become equal once shortened still take a line each: "A B" and "AB" are both written
  // as "AB" and count as two.
  FUZZ_CHECK(count == codes.count);
  for (int i = 1; i <= count; ++i) {
    // The code is cut at 12 characters first and loses its blanks after that. "AB CDEFGHIJKLMN" is
    // cut to "AB CDEFGHIJK" and gives the 11 characters "ABCDEFGHIJK"; the other order would give
    // 12.
    std::string want;
    for (char c : codes.slots[i].view().substr(0, 12))
      if (c != ' ') want += c;
    FUZZ_CHECK(lines[i] == want);
  }
  return 0;
}
