// The command tail of the scanner programs, as the front end builds it and
// the platform splits it at blanks: one target, then switches in any case.
#pragma once
#include <string>
#include <vector>

namespace scankit {

struct ScanRequest {
  std::string target;                     // DOS: PATH\NAME, PATH\*.* or a drive such as C:
  bool many = false;                      // /MANY
  bool french = false;                    // /fr
  bool noUnpack = false;                  // /nlz
  bool noMemory = false;                  // /nomem
  bool all = false;                       // /a
  bool remove = false;                    // /d
  bool noPause = false;                   // /nopause
  bool noBreak = false;                   // /nobreak
  std::vector<std::string> extensions;    // /e: upper case, without the dot
  std::string report;                     // /report: DOS path, empty for none
  std::vector<std::string> extDatabases;  // /ext: DOS paths
  char validation = 0;                    // 'a', 'c' or 'r' for /av /cv /rv
  std::string virusCode;                  // [CODE], for CLEAN
  std::vector<std::string> unknown;       // named once and ignored

  enum Error { kNoError, kNeedsValue, kSecondTarget } error = kNoError;
  std::string errorWord;  // the switch or the extra target
};

// words: the arguments after the program name.
ScanRequest ParseTail(const std::vector<std::string>& words);

// The switches as given, joined by blanks (for the report).
std::string JoinWords(const std::vector<std::string>& words, std::size_t from = 0);

}  // namespace scankit
