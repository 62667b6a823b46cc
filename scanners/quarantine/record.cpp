// A quarantine record's text: written after the verified copy, read back
// for the list and the restore, and refused unless whole and sound.
#include <stdio.h>
#include <sys/stat.h>

#include <charconv>

#include "scanners/quarantine/quarantine.h"

namespace quarantine {

namespace {

// The parser compares a record's first line with this whole text, so changing it makes records
// already written unreadable.
const char kRecordHead[] = "KESTRANE QUARANTINE 1";

// Keeps a value on one line by encoding only '%', CR and LF: "50%" becomes "50%25" and a newline
// becomes "%0A". An '=' can stay as it is, because the parser splits a line at its first '=', the
// one that ends the key.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '\n' || c == '\r') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    uint8_t b = 0;
    // Both hex digits must lie inside the text: "%4" gives i + 2 == 2, its size, and is refused;
    // "%41" passes.
    if (i + 2 >= s.size()) return false;
    if (!checksum::ParseHex(s.substr(i + 1, 2), &b, 1)) return false;
    out += static_cast<char>(b);
    i += 2;
  }
  return true;
}

// The whole value must be the number: "12x" stops before the end, an overflow sets an error, and a
// minus sign is taken only for signed types.
template <typename T>
bool Number(std::string_view s, T& v, int base = 10) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// An absolute path of plain names: no "." or "..", no empty part.
bool PlainPath(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  std::size_t at = 1;
  // For "/a/b" the parts are bytes 1 to 2 and 3 to 4, end excluded; `at` then becomes 5, past the
  // size of 4, and the loop ends.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + at, end - at);
    // A "%00" in a record decodes to a NUL, where a system call would end the path early.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
      return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

std::string RecordText(const QuarantineEntry& e) {
  char mode[16];
  // Octal, to match base 8 in the parser: a regular file with permissions 0644 is written as
  // "100644".
  std::snprintf(mode, sizeof mode, "%o", e.mode);
  std::string r = std::string(kRecordHead) + "\n";
  r += "origin=" + Escape(e.origin) + "\n";
  r += "dos=" + Escape(e.dosName) + "\n";
  r += "size=" + std::to_string(e.size) + "\n";
  r += "mtime_ns=" + std::to_string(e.mtimeNs) + "\n";
  r += std::string("mode=") + mode + "\n";
  r += "uid=" + std::to_string(e.uid) + "\n";
  r += "gid=" + std::to_string(e.gid) + "\n";
  r += "finding=" + Escape(e.finding) + "\n";
  r += "sha256=" + checksum::Hex(e.sha256) + "\n";
  r += "quarantined=" + std::to_string(e.quarantinedAt) + "\n";
  return r;
}

// Fills `e` as it reads, so after false it may hold part of a record.
bool ParseQuarantineRecord(std::string_view text, QuarantineEntry& e) {
  e = QuarantineEntry{};
  std::size_t pos = 0;
  auto line = [&](std::string_view& out) {
    if (pos >= text.size()) return false;
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return false;  // cut short
    out = text.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string_view l;
  if (!line(l) || l != kRecordHead) return false;
  unsigned seen = 0;
  while (line(l)) {
    std::size_t eq = l.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view k = l.substr(0, eq), v = l.substr(eq + 1);
    bool ok = false;
    unsigned bit = 0;
    if (k == "origin")
      ok = Unescape(v, e.origin), bit = 1;
    else if (k == "dos")
      ok = Unescape(v, e.dosName), bit = 2;
    else if (k == "size")
      ok = Number(v, e.size), bit = 4;
    else if (k == "mtime_ns")
      ok = Number(v, e.mtimeNs), bit = 8;
    else if (k == "mode")
      ok = Number(v, e.mode, 8), bit = 16;
    else if (k == "uid")
      ok = Number(v, e.uid), bit = 32;
    else if (k == "gid")
      ok = Number(v, e.gid), bit = 64;
    else if (k == "finding")
      ok = Unescape(v, e.finding), bit = 128;
    else if (k == "sha256")
      ok = checksum::ParseHex(v, e.sha256.data(), e.sha256.size()), bit = 256;
    else if (k == "quarantined")
      ok = Number(v, e.quarantinedAt), bit = 512;
    else
      ok = true;  // a later field this version does not know
    // A key given twice would let the list and the restore read different values.
    if (!ok || (seen & bit)) return false;
    seen |= bit;
  }
  // 1023 is 1 + 2 + 4 up to 512, so all ten known keys were seen. `pos` falls short of the end
  // when the last line lacks its newline, which refuses a truncated record.
  return seen == 1023 && pos == text.size() && PlainPath(e.origin) && S_ISREG(e.mode) &&
         e.size >= 0;
}

}  // namespace quarantine
