// Every text the scanner programs show or write, in English and French.
#pragma once
#include <cstddef>
#include <string>

#include "scanners/engine/engine.h"

namespace scankit {

enum class Msg {
  kTitle,
  kLoading,
  kDatabase,
  kNoDatabase,
  kDatabaseBroken,
  kTargetNotFound,
  kTargetNotAFile,
  kNoTarget,
  kSecondTarget,
  kUnknownSwitch,
  kNeedsValue,
  kBadValue,
  kTempFailed,
  kExtNotFound,
  kReportFailed,
  kMemory,
  kFound,
  kDeleted,
  kNotDeleted,
  kNotDeletedMemory,
  kNotChecked,
  kFolderUnreadable,
  kSystemFolderSkipped,
  kLoopSkipped,
  kPause,
  kPauseNoEsc,
  kNextDisk,
  kInterrupted,
  kEngineFailure,
  kProgress,
  kSumScanned,
  kSumInfected,
  kSumDeleted,
  kSumNotChecked,
  kSumMemory,
  kSumTime,
  kSumClean,
  kSumFoundSome,
  kSumNotAllChecked,
  kReportTitle,
  kReportDate,
  kReportEngine,
  kReportDatabase,
  kReportTarget,
  kReportSwitches,
  kReportLimits,
  kCount
};

// The text in the chosen language (UTF-8; printf-style fields where the
// message takes values). A text about one file is the tail of its line,
// after the file's name.
const char* Text(Msg id, bool french);

// A text in both languages, and the one chosen.
struct TextPair {
  const char* en;
  const char* fr;
};
inline const char* Pick(bool french, const char* en, const char* fr) {
  return french ? fr : en;
}
// One text of a table kept in the order of its message enum, which ends in kCount.
template <typename Id, std::size_t N>
const char* TextOf(const TextPair (&table)[N], Id id, bool french) {
  static_assert(N == static_cast<std::size_t>(Id::kCount), "one text for each message");
  const TextPair& t = table[static_cast<std::size_t>(id)];
  return Pick(french, t.en, t.fr);
}

// Why a file was not checked, in a few words ("over the file size limit").
const char* ReasonText(NotChecked why, bool french);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same text in plain ASCII (accents dropped), for the report files.
std::string Ascii(const std::string& utf8);

}  // namespace scankit
