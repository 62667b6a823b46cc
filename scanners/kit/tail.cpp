/*
 * Turns the words after the program name into a ScanRequest, using the switch table of the header.
 * ParseTail makes one pass from left to right and sorts each word by its first character into a
 * virus code, the target or a switch. A switch that takes a value moves the index past it, so the
 * value is not read again as a target. Bad input does not stop the pass: the first error is kept
 * in the request and unknown words are listed beside it, so the caller has to look at both. The
 * helpers for sizes and counts answer 0 for a value they refuse.
 */
#include "scanners/kit/tail.h"

#include <cctype>

#include "platform/dos/dosnames.h"

namespace scankit {

namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The switches that only turn something on.
const struct Flag {
  // Must be lower case, and must have a row in kSwitchWords too: ParseTail lists a word as unknown
  // before it looks here if IsSwitchWord does not take it.
  const char* word;
  bool ScanRequest::*field;
} kFlags[] = {
    {"/many", &ScanRequest::many},       {"/fr", &ScanRequest::french},
    {"/nlz", &ScanRequest::noUnpack},    {"/nomem", &ScanRequest::noMemory},
    {"/a", &ScanRequest::all},           {"/d", &ScanRequest::remove},
    {"/nopause", &ScanRequest::noPause}, {"/nobreak", &ScanRequest::noBreak},
    {"/nocache", &ScanRequest::noCache},
};

// A word that continues the list after /e: plain extensions only (".OVL",
// "OVL", "OVL,BIN", ".ovl;.bin"), each at most three DOS characters after
// one optional dot. A switch, a code, a path or a name such as NAME.EXE
// ends the list (it is the target, or the next switch).
bool ExtensionWord(const std::string& w) {
  if (w.empty()) return false;
  std::size_t start = 0;
  // Goes one step past the last character, so the end of the word closes a part as a comma does.
  // "OVL,BIN" is cut at 3 and at 7; "OVL," fails on its empty last part.
  for (std::size_t end = 0; end <= w.size(); ++end) {
    if (end < w.size() && w[end] != ',' && w[end] != ';') continue;
    std::string_view part(w.data() + start, end - start);
    if (!part.empty() && part[0] == '.') part.remove_prefix(1);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (!plat::IsDosChar(plat::DosUp(c))) return false;
    start = end + 1;
  }
  return true;
}

// ".OVL", "OVL", "OVL,BIN" and ".ovl,.bin" alike.
void AddExtensions(const std::string& word, std::vector<std::string>& out) {
  std::string part;
  // Stores the part read so far, without leading dots and in upper case. An empty part is dropped;
  // duplicates are kept.
  auto flush = [&] {
    std::size_t i = 0;
    while (i < part.size() && part[i] == '.') ++i;
    std::string ext = part.substr(i);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!ext.empty()) out.push_back(ext);
    part.clear();
  };
  for (char c : word) {
    if (c == ',' || c == ';')
      flush();
    else
      part += c;
  }
  // The last part has no separator after it to store it.
  flush();
}

// "500", "64K", "512M", "4G" (bytes, 1024-based); 0 for a bad value.
std::uint64_t SizeValue(const std::string& w) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i < w.size() && std::isdigit(static_cast<unsigned char>(w[i])); ++i) {
    // Tested before each further digit: with n at most 2^40, ten times n still fits in 64 bits.
    if (n > (std::uint64_t{1} << 40)) return 0;
    n = n * 10 + static_cast<std::uint64_t>(w[i] - '0');
  }
  // A unit alone, such as "K", is refused. A plain "0" comes out as 0 as well, so it counts as a
  // bad value.
  if (i == 0) return 0;
  int shift = 0;
  // Just one character may follow the digits: "64K" has i = 2, takes shift 10 and gives 65536,
  // while "64KB" is refused.
  if (i + 1 == w.size()) {
    switch (std::toupper(static_cast<unsigned char>(w[i]))) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        return 0;
    }
  } else if (i != w.size()) {
    return 0;
  }
  n <<= shift;
  return n > (std::uint64_t{1} << 42) ? 0 : n;
}

// A plain count from 1 to `most`; 0 for a bad value.
std::uint32_t CountValue(const std::string& w, std::uint32_t most) {
  // Nine digits at most fit in an unsigned long of 32 bits, so std::stoul below cannot throw.
  if (w.empty() || w.size() > 9) return 0;
  for (char c : w)
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  unsigned long n = std::stoul(w);
  return n > most ? 0 : static_cast<std::uint32_t>(n);
}

}  // namespace

bool IsSwitchWord(std::string_view word) {
  for (const SwitchWord& s : kSwitchWords) {
    std::string_view w = s.word;
    if (w.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < w.size(); ++i)
      same = std::tolower(static_cast<unsigned char>(word[i])) == w[i];
    if (same) return true;
  }
  return false;
}

ScanRequest ParseTail(const std::vector<std::string>& words) {
  ScanRequest r;
  // Keeps the first error only; later ones leave the word already noted alone.
  auto fail = [&](ScanRequest::Error e, const std::string& w) {
    if (r.error == ScanRequest::kNoError) {
      r.error = e;
      r.errorWord = w;
    }
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.empty()) continue;
    // "[ABC]" has its bracket at 4 and gives the 3 characters "ABC"; without a closing bracket the
    // rest of the word is taken.
    if (w[0] == '[') {
      std::size_t close = w.find(']');
      r.virusCode = w.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      continue;
    }
    if (w[0] != '/') {
      if (r.target.empty())
        r.target = w;
      else
        fail(ScanRequest::kSecondTarget, w);
      continue;
    }
    const std::string s = Lower(w);
    // kRestoreSwitch stands in the table, so it has to be turned away here by name.
    if (!IsSwitchWord(s) || s == kRestoreSwitch) {
      r.unknown.push_back(w);
      continue;
    }
    // A value cannot begin with a slash: in "/report /d" the switch /report lacks its value, and
    // /d is still read as a switch.
    const bool hasValue = i + 1 < words.size() && !words[i + 1].empty() && words[i + 1][0] != '/';
    bool ScanRequest::*flag = nullptr;
    for (const Flag& f : kFlags)
      if (s == f.word) flag = f.field;
    if (flag)
      r.*flag = true;
    else if (s == "/av" || s == "/cv" || s == "/rv")
      r.validation = s[1];
    else if (s == "/report" || s == "/ext") {
      if (!hasValue) {
        fail(ScanRequest::kNeedsValue, w);
        continue;
      }
      (s == "/report" ? r.report : r.extDatabases.emplace_back()) = words[++i];
    } else if (s.rfind("/max", 0) == 0) {
      if (!hasValue) {
        fail(ScanRequest::kNeedsValue, w);
        continue;
      }
      const std::string& v = words[++i];
      engine::EngineLimits& l = r.limits;
      bool ok = false;
      if (s == "/maxfile" || s == "/maxscan") {
        std::uint64_t n = SizeValue(v);
        ok = n != 0;
        if (ok) (s == "/maxfile" ? l.maxFileSize : l.maxScanSize) = n;
      } else {
        // The table lets only five /max words through, so what is neither /maxdepth nor /maxfiles
        // below is /maxtime, with at most 86400 seconds, one day.
        std::uint32_t n = CountValue(v, s == "/maxtime" ? 86400 : 1000000);
        ok = n != 0;
        if (ok) (s == "/maxdepth" ? l.maxDepth : s == "/maxfiles" ? l.maxFiles : l.maxSeconds) = n;
      }
      // The same first-error rule as in `fail`, which has no place for the value.
      if (!ok && r.error == ScanRequest::kNoError) {
        r.error = ScanRequest::kBadValue;
        r.errorWord = w;
        r.errorValue = v;
      }
      r.limitsGiven = true;
    } else if (s == "/e") {
      std::size_t before = r.extensions.size();
      while (i + 1 < words.size() && ExtensionWord(words[i + 1]))
        AddExtensions(words[++i], r.extensions);
      if (r.extensions.size() == before) fail(ScanRequest::kNeedsValue, w);
    } else {
      r.unknown.push_back(w);
    }
  }
  return r;
}

std::string JoinWords(const std::vector<std::string>& words, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!s.empty()) s += ' ';
    s += words[i];
  }
  return s;
}

}  // namespace scankit
