/*
 * Turns one DOS file name into a four-line report: the name is resolved to a host path, that file
 * is digested, and the result or an error line is appended to the caller's string.
 */
#include "scanners/validate/validate.h"

#include <time.h>

#include <cstdio>

#include "scanners/checksum/checksum.h"

namespace validate {

namespace {

// Only ASCII letters change, whatever the locale; other bytes pass through.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The digits left, this one included, must be a multiple of three: 1234567 gets commas at i =
    // 1 and 4, giving 1,234,567. Testing i keeps 123456 from starting with one.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

int RunValidate(plat::DosFs& fs, const std::vector<std::string>& args, std::string& out) {
  std::vector<std::string> words;
  for (const std::string& a : args)
    if (!a.empty()) words.push_back(a);
  if (words.size() != 1 || words[0].find_first_of("*?") != std::string::npos) {
    out += "VALIDATE: give one file name, for example VALIDATE C:\\DOS\\FORMAT.COM\n";
    return 2;
  }
  const std::string& name = words[0];
  std::string host;
  int err = 0;
  // A set err counts as failure even when Resolve returns true.
  if (!fs.Resolve(name, host, &err) || err != 0) {
    const char* why = err == plat::kDosInvalidDrive ? "invalid drive" : "path not found";
    out += "VALIDATE: cannot read " + Upper(name) + ": " + why + "\n";
    return 2;
  }
  std::string shown = fs.HostToDos(host);
  // Without a DOS form of the host path, the name as typed stands in.
  if (shown.empty()) shown = Upper(name);

  checksum::FileDigest d;
  std::string why;
  if (!checksum::DigestFile(host, checksum::kDigestCrc16 | checksum::kDigestCrc32, d, why)) {
    out += "VALIDATE: cannot read " + shown + ": " + why + "\n";
    return 2;
  }
  // Whole seconds only; the division drops the fraction.
  time_t secs = static_cast<time_t>(d.mtimeNs / 1000000000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char when[40], crcs[64];
  std::snprintf(when, sizeof when, "%02d-%02d-%04d  %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(crcs, sizeof crcs, "CRC-16 %04X (ARC)    CRC-32 %08X", d.crc16, d.crc32);
  out += "File       " + shown + "\n";
  out += "Size       " + Grouped(d.size) + " bytes\n";
  out += "Date/time  " + std::string(when) + "\n";
  out += "Check      " + std::string(crcs) + "\n";
  return 0;
}

}  // namespace validate
