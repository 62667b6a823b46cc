// The scanners' command tail: the input is split at blanks as the platform
// splits a tail. Beyond not crashing, the request keeps everything the tail
// said: written back as a tail of its own, it parses to the same request,
// and switches mean the same in any case.
#include "scanners/kit/tail.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz.h"

namespace {

std::vector<std::string> Split(std::string_view in) {
  std::vector<std::string> words;
  std::string w;
  for (char c : in) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

bool HasLower(const std::string& s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The same request as a tail: target first, so no switch can take it as a value.
std::vector<std::string> Again(const scankit::ScanRequest& r) {
  std::vector<std::string> w;
  if (!r.target.empty()) w.push_back(r.target);
  if (!r.virusCode.empty()) w.push_back("[" + r.virusCode + "]");
  const std::pair<bool, const char*> flags[] = {
      {r.many, "/MANY"},       {r.french, "/fr"},       {r.noUnpack, "/nlz"},
      {r.noMemory, "/nomem"},  {r.all, "/a"},           {r.remove, "/d"},
      {r.noPause, "/nopause"}, {r.noBreak, "/NOBREAK"}, {r.noCache, "/NoCache"}};
  for (const auto& [on, word] : flags)
    if (on) w.push_back(word);
  if (r.validation) w.push_back(std::string("/") + r.validation + "v");
  if (!r.report.empty()) w.insert(w.end(), {"/report", r.report});
  for (const std::string& e : r.extDatabases) w.insert(w.end(), {"/ext", e});
  if (!r.extensions.empty()) {
    w.push_back("/e");
    // A leading dot keeps an extension that begins with '/' or '[' a value.
    for (const std::string& e : r.extensions) w.push_back("." + e);
  }
  if (r.limitsGiven) {
    const engine::EngineLimits& l = r.limits;
    w.insert(w.end(),
             {"/maxfile", std::to_string(l.maxFileSize), "/maxscan", std::to_string(l.maxScanSize),
              "/maxdepth", std::to_string(l.maxDepth), "/maxfiles", std::to_string(l.maxFiles),
              "/maxtime", std::to_string(l.maxSeconds)});
  }
  w.insert(w.end(), r.unknown.begin(), r.unknown.end());
  return w;
}

void SameRequest(const scankit::ScanRequest& a, const scankit::ScanRequest& b, bool sameCase) {
  FUZZ_CHECK(a.target == b.target);
  FUZZ_CHECK(a.many == b.many && a.french == b.french && a.noUnpack == b.noUnpack);
  FUZZ_CHECK(a.noMemory == b.noMemory && a.all == b.all && a.remove == b.remove);
  FUZZ_CHECK(a.noPause == b.noPause && a.noBreak == b.noBreak && a.noCache == b.noCache);
  FUZZ_CHECK(a.extensions == b.extensions);
  FUZZ_CHECK(a.report == b.report);
  FUZZ_CHECK(a.extDatabases == b.extDatabases);
  FUZZ_CHECK(a.validation == b.validation);
  FUZZ_CHECK(a.virusCode == b.virusCode);
  FUZZ_CHECK(a.limitsGiven == b.limitsGiven);
  FUZZ_CHECK(a.limits.maxFileSize == b.limits.maxFileSize &&
             a.limits.maxScanSize == b.limits.maxScanSize &&
             a.limits.maxDepth == b.limits.maxDepth && a.limits.maxFiles == b.limits.maxFiles &&
             a.limits.maxSeconds == b.limits.maxSeconds);
  FUZZ_CHECK(a.unknown.size() == b.unknown.size());
  for (std::size_t i = 0; i < a.unknown.size(); ++i)
    FUZZ_CHECK(sameCase ? a.unknown[i] == b.unknown[i]
                        : Upper(a.unknown[i]) == Upper(b.unknown[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> words =
      Split(std::string_view(reinterpret_cast<const char*>(data), size));
  scankit::ScanRequest r = scankit::ParseTail(words);

  FUZZ_CHECK((r.error == scankit::ScanRequest::kNoError) == r.errorWord.empty());
  if (!r.target.empty()) FUZZ_CHECK(r.target[0] != '/' && r.target[0] != '[');
  FUZZ_CHECK(r.virusCode.find(']') == std::string::npos);
  FUZZ_CHECK(r.validation == 0 || r.validation == 'a' || r.validation == 'c' ||
             r.validation == 'r');
  for (const std::string& e : r.extensions) {
    FUZZ_CHECK(!e.empty() && e[0] != '.' && !HasLower(e));
    FUZZ_CHECK(e.find_first_of(",;:\\") == std::string::npos);
  }
  if (!r.report.empty()) FUZZ_CHECK(r.report[0] != '/');
  for (const std::string& e : r.extDatabases) FUZZ_CHECK(!e.empty() && e[0] != '/');
  for (const std::string& u : r.unknown) FUZZ_CHECK(u.size() >= 1 && u[0] == '/');
  // Limits are never zero: a zero would switch the engine's limit off.
  FUZZ_CHECK(r.limits.maxFileSize && r.limits.maxScanSize && r.limits.maxDepth &&
             r.limits.maxFiles && r.limits.maxSeconds);
  // The report's copy of the tail is the tail.
  FUZZ_CHECK(Split(scankit::JoinWords(words)) == words);

  if (r.error == scankit::ScanRequest::kNoError) {
    scankit::ScanRequest again = scankit::ParseTail(Again(r));
    FUZZ_CHECK(again.error == scankit::ScanRequest::kNoError);
    SameRequest(r, again, true);
  }

  // Switches are read in any case; their values and the target are not touched.
  std::vector<std::string> shouted = words;
  for (std::string& w : shouted)
    if (w[0] == '/') w = Upper(w);
  scankit::ScanRequest loud = scankit::ParseTail(shouted);
  FUZZ_CHECK(loud.error == r.error);
  SameRequest(r, loud, false);
  return 0;
}
