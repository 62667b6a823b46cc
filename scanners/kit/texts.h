// Every text the scanner programs show or write, in English and French.
#pragma once
#include <cstddef>
#include <string>

#include "scanners/base/text.h"
#include "scanners/engine/engine.h"

namespace scankit {

enum class Msg {
  kTitle,
  kTargetNotFound,
  kTargetNotAFile,
  kNoTarget,
  kSecondTarget,
  kUnknownSwitch,
  kNeedsValue,
  kBadValue,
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
  kSumNotFinished,
  kReportTitle,
  kReportDate,
  kReportEngine,
  kReportTarget,
  kReportSwitches,
  kCount
};

// The text in the chosen language (UTF-8; printf-style fields where the
// message takes values).
const char* Text(Msg id, bool french);

// The text machinery of every area: tables of pairs, printf into a string.
using scanbase::Format;
using scanbase::Pick;
using scanbase::TextOf;
using scanbase::TextPair;

// Why a file was not checked, in a few words ("over the file size limit").
const char* ReasonText(engine::NotChecked why, bool french);

// The same text in plain ASCII (accents dropped), for the report files.
std::string Ascii(const std::string& utf8);

}  // namespace scankit
