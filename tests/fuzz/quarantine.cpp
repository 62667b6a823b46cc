// A quarantine record read from bytes. A record that is taken names a
// regular file by an absolute path of plain names (no ".", "..", empty part
// or NUL), so a restore can only go where a quarantined file came from.
#include "scanners/quarantine/quarantine.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quarantine::QuarantineEntry e;
  if (!quarantine::ParseQuarantineRecord(text, e)) return 0;
  FUZZ_CHECK(S_ISREG(e.mode));
  FUZZ_CHECK(e.size >= 0);
  FUZZ_CHECK(!e.origin.empty() && e.origin[0] == '/' && e.origin.back() != '/');
  FUZZ_CHECK(e.origin.find('\0') == std::string::npos);
  FUZZ_CHECK(e.origin.find("//") == std::string::npos);
  const std::string o = e.origin + "/";
  FUZZ_CHECK(o.find("/./") == std::string::npos && o.find("/../") == std::string::npos);
  // The same bytes read twice give the same entry.
  quarantine::QuarantineEntry again;
  FUZZ_CHECK(quarantine::ParseQuarantineRecord(text, again));
  FUZZ_CHECK(again.origin == e.origin && again.mode == e.mode && again.sha256 == e.sha256);
  return 0;
}
