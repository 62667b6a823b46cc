// Every text the scanner programs show or write, in English and French.
#pragma once
#include <string>

namespace scankit {

enum class Msg {
  kTitle,
  kLoading,
  kDatabase,
  kNoDatabase,
  kDatabaseBroken,
  kTargetNotFound,
  kNoTarget,
  kSecondTarget,
  kUnknownSwitch,
  kNeedsValue,
  kExtNotFound,
  kReportFailed,
  kMemory,
  kFound,
  kDeleted,
  kNotDeleted,
  kNotDeletedMemory,
  kUnreadable,
  kFolderUnreadable,
  kPause,
  kPauseNoEsc,
  kNextDisk,
  kInterrupted,
  kEngineFailure,
  kProgress,
  kSumScanned,
  kSumInfected,
  kSumDeleted,
  kSumUnreadable,
  kSumMemory,
  kSumTime,
  kSumClean,
  kSumFoundSome,
  kReportTitle,
  kReportDate,
  kReportEngine,
  kReportDatabase,
  kReportTarget,
  kReportSwitches,
  kCount
};

// The text in the chosen language (UTF-8; printf-style fields where the
// message takes values).
const char* Text(Msg id, bool french);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same text in plain ASCII (accents dropped), for the report files.
std::string Ascii(const std::string& utf8);

}  // namespace scankit
