// The command tail of the scanner programs, as the front end builds it and
// the platform splits it at blanks: one target, then switches in any case.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "scanners/engine/engine.h"

namespace scankit {

// Every switch word the scanner programs take (lower case). A word that is
// not here is named once and ignored, so a new switch starts with its row;
// the documents are checked against this table.
enum SwitchUse { kScanSwitch = 1, kCleanSwitch = 2, kBothSwitch = 3 };
// CLEAN's first word for putting the quarantine back, never part of a tail.
inline constexpr char kRestoreSwitch[] = "/restore";
struct SwitchWord {
  const char* word;
  int use;  // SwitchUse bits: the programs that act on it
};
inline constexpr SwitchWord kSwitchWords[] = {
    {"/a", kBothSwitch},        {"/d", kScanSwitch},       {"/e", kBothSwitch},
    {"/ext", kBothSwitch},      {"/fr", kBothSwitch},      {"/many", kBothSwitch},
    {"/nlz", kBothSwitch},      {"/nobreak", kBothSwitch}, {"/nomem", kBothSwitch},
    {"/nopause", kBothSwitch},  {"/report", kBothSwitch},  {"/av", kScanSwitch},
    {"/cv", kScanSwitch},       {"/rv", kScanSwitch},      {kRestoreSwitch, kCleanSwitch},
    {"/maxfile", kBothSwitch},  {"/maxscan", kBothSwitch}, {"/maxdepth", kBothSwitch},
    {"/maxfiles", kBothSwitch}, {"/maxtime", kBothSwitch}, {"/nocache", kBothSwitch},
};
// True when `word`, in any case, is a switch of the table.
bool IsSwitchWord(std::string_view word);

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
  bool noCache = false;                   // /nocache: the clean cache is not used
  std::vector<std::string> extensions;    // /e: upper case, without the dot
  std::string report;                     // /report: DOS path, empty for none
  std::vector<std::string> extDatabases;  // /ext: DOS paths
  char validation = 0;                    // 'a', 'c' or 'r' for /av /cv /rv
  std::string virusCode;                  // [CODE], for CLEAN
  std::vector<std::string> unknown;       // named once and ignored
  engine::EngineLimits limits;            // /maxfile /maxscan /maxdepth /maxfiles /maxtime
  bool limitsGiven = false;               // one of them was given

  enum Error { kNoError, kNeedsValue, kSecondTarget, kBadValue } error = kNoError;
  std::string errorWord;   // the switch or the extra target
  std::string errorValue;  // kBadValue: the value given
};

// words: the arguments after the program name.
ScanRequest ParseTail(const std::vector<std::string>& words);

// The switches as given, joined by blanks (for the report).
std::string JoinWords(const std::vector<std::string>& words, std::size_t from = 0);

}  // namespace scankit
