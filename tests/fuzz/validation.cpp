// The validation store read back from a file made of the input. Inputs that
// begin like a SQLite file are the whole file; any other input is a list of
// changes to a good store of a few rows (4 bytes each: what, offset low,
// offset high, value), so the fuzzer reaches the pages, not only the header.
// A store that is refused is left exactly as it was (never rebuilt or
// emptied); one that opens answers every question or says why not; what is
// added to it reads back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "scanners/valstore/valstore.h"
#include "tests/fuzz/fuzz.h"

namespace {

using valstore::ValidationStore;

constexpr int kRows = 40;

std::string RowPath(int i) {
  return "/kestrane-fuzz-absent/DIR" + std::to_string(i % 3) + "/FILE" + std::to_string(i) + ".EXE";
}

checksum::FileDigest RowDigest(int i) {
  checksum::FileDigest d;
  d.size = 1000 + i;
  d.mtimeNs = 1700000000000000000LL + i;
  d.crc32 = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
  for (int k = 0; k < 32; ++k) d.sha256[k] = static_cast<uint8_t>(i * 7 + k);
  return d;
}

void RemoveStore(const std::string& path) {
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) ::unlink((path + tail).c_str());
}

// A good store, made once.
const std::string& Template() {
  static const std::string bytes = [] {
    const std::string path = fuzz::Scratch() / "TEMPLATE.DB";
    RemoveStore(path);
    ValidationStore s;
    std::string message;
    FUZZ_CHECK(s.Open(path, ValidationStore::OpenMode::kCreate, message) ==
               ValidationStore::OpenStatus::kOpened);
    for (int i = 0; i < kRows; ++i) {
      ValidationStore::RowResult o;
      FUZZ_CHECK(s.Add(RowPath(i), RowDigest(i), o));
    }
    FUZZ_CHECK(s.Commit());
    s.Close();
    std::string b = fuzz::Scratch().Read("TEMPLATE.DB");
    FUZZ_CHECK(b.size() >= 4096);
    RemoveStore(path);
    return b;
  }();
  return bytes;
}

std::string Build(std::string_view in, bool& unchanged) {
  unchanged = false;
  if (in.size() >= 16 && std::memcmp(in.data(), "SQLite format 3", 16) == 0) return std::string(in);
  std::string b = Template();
  unchanged = true;
  for (std::size_t i = 0; i + 4 <= in.size(); i += 4) {
    auto what = static_cast<uint8_t>(in[i]);
    std::size_t at = (static_cast<uint8_t>(in[i + 1]) | static_cast<uint8_t>(in[i + 2]) << 8);
    auto value = static_cast<char>(in[i + 3]);
    if (b.empty()) break;
    at %= b.size();
    std::string before = b;
    switch (what % 4) {
      case 0:
        b[at] = value;
        break;
      case 1:
        b[at] = static_cast<char>(b[at] ^ value);
        break;
      case 2:  // cut short
        b.resize(at);
        break;
      default:  // a page more of one byte
        b.append(4096, value);
        break;
    }
    if (b != before) unchanged = false;
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool unchanged = false;
  const std::string bytes = Build(in, unchanged);
  const fuzz::ScratchDir& dir = fuzz::Scratch();
  const std::string path = dir / ValidationStore::kFileName;
  RemoveStore(path);
  dir.Write(ValidationStore::kFileName, bytes);

  // Adding creates a missing store; the input's parity picks the mode.
  auto mode = size % 2 ? ValidationStore::OpenMode::kCreate : ValidationStore::OpenMode::kExisting;
  ValidationStore s;
  std::string message;
  ValidationStore::OpenStatus st = s.Open(path, mode, message);
  FUZZ_CHECK(st != ValidationStore::OpenStatus::kAbsent);  // the file is there
  if (unchanged) FUZZ_CHECK(st == ValidationStore::OpenStatus::kOpened);

  if (st != ValidationStore::OpenStatus::kOpened) {
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(!s.IsOpen());
    // Refused means untouched: same bytes under the same name.
    FUZZ_CHECK(dir.Read(ValidationStore::kFileName) == bytes);
    return 0;
  }
  FUZZ_CHECK(message.empty());
  FUZZ_CHECK(bytes.size() >= 16);

  // Every question is answered or fails with a reason.
  int matches = 0;
  for (int i = 0; i < kRows; ++i) {
    ValidationStore::RowResult o;
    unsigned changes = 0;
    if (!s.Check(RowPath(i), RowDigest(i), o, changes)) {
      FUZZ_CHECK(!s.Error().empty());
      continue;
    }
    FUZZ_CHECK(o == ValidationStore::RowResult::kMatches ||
               o == ValidationStore::RowResult::kChanged || o == ValidationStore::RowResult::kNew);
    FUZZ_CHECK((o == ValidationStore::RowResult::kChanged) == (changes != 0));
    matches += o == ValidationStore::RowResult::kMatches;
  }
  if (unchanged) FUZZ_CHECK(matches == kRows);

  int missing = 0;
  if (!s.ForEachGone("/kestrane-fuzz-absent", true, false,
                     [&](const ValidationStore::GoneEntry&) { ++missing; }))
    FUZZ_CHECK(!s.Error().empty());
  else if (unchanged)
    FUZZ_CHECK(missing == kRows);

  // What is written to a store that opened reads back.
  const std::string fresh = "/kestrane-fuzz-absent/NEW.COM";
  const checksum::FileDigest d = RowDigest(kRows + 1);
  ValidationStore::RowResult o;
  if (s.Add(fresh, d, o) && s.Commit()) {
    unsigned changes = 0;
    if (s.Check(fresh, d, o, changes))
      FUZZ_CHECK(o == ValidationStore::RowResult::kMatches);
    else
      FUZZ_CHECK(!s.Error().empty());
  } else {
    FUZZ_CHECK(!s.Error().empty());
  }
  s.Close();
  if (unchanged) {
    ValidationStore again;
    FUZZ_CHECK(again.Open(path, ValidationStore::OpenMode::kExisting, message) ==
               ValidationStore::OpenStatus::kOpened);
    unsigned changes = 0;
    FUZZ_CHECK(again.Check(fresh, d, o, changes) && o == ValidationStore::RowResult::kMatches);
    FUZZ_CHECK(again.Check(RowPath(0), RowDigest(0), o, changes) &&
               o == ValidationStore::RowResult::kMatches);
  }
  return 0;
}
