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
  // A file's name is not deleted
  kInQuarantine,
  kLinkStays,
  kChangedSinceScan,
  kDeletedOneName,
  // The kinds of file system entries (FileKind)
  kKindFile,
  kKindFolder,
  kKindLink,
  kKindFifo,
  kKindSocket,
  kKindCharDevice,
  kKindBlockDevice,
  kKindUnknown,
  // The clean cache
  kCacheReportUsed,
  kCacheReportNotUsed,
  kCacheRebuilt,
  kCacheSumCached,
  kCacheTrouble,
  kCacheNoSwitch,
  kCacheDaemon,
  kCacheNoTerms,
  // The validation store of a /av, /cv or /rv run
  kValNoData,
  kValUnusable,
  kValLeftAsIs,
  kValCannotOpen,
  kValHeader,
  kValOpAdd,
  kValOpCheck,
  kValOpRemove,
  kValStoreFailure,
  // One file of a validation run
  kValAdded,
  kValRefreshed,
  kValUnchanged,
  kValMatches,
  kValChanged,
  kValSize,
  kValTime,
  kValCheckValue,
  kValBehindLink,
  kValNowKind,
  kValMode,
  kValOwner,
  kValGroup,
  kValNew,
  kValMissing,
  kValRemoved,
  kValNotStored,
  kValUnreadable,
  kValNotAFile,
  // A validation run's summary
  kValSumAdd,
  kValSumCheck,
  kValSumMissing,
  kValSumUnrecorded,
  kValSumRemove,
  kValSumUnreadable,
  kValSumNotSaved,
  // Why a file was not checked (ReasonText), one for each engine::NotChecked
  kReasonNone,
  kReasonSizeLimit,
  kReasonScanSizeLimit,
  kReasonDepthLimit,
  kReasonFilesLimit,
  kReasonTimeLimit,
  kReasonOtherLimit,
  kReasonUnreadable,
  kReasonChanged,
  kReasonEngineError,
  kCount
};

// The text in the chosen language (UTF-8; printf-style fields where the
// message takes values). A text about one file is the tail of its line,
// after the file's name.
const char* Text(Msg id, bool french);

// The text machinery of every area: tables of pairs, printf into a string.
using scanbase::Format;
using scanbase::Pick;
using scanbase::TextEntry;
using scanbase::TextOf;
using scanbase::TextPair;
using scanbase::WellFormed;

// The kind of a file system entry from its st_mode, as the messages name
// it ("a FIFO", "a symbolic link").
const char* FileKind(unsigned mode, bool french);

// Why a file was not checked, in a few words ("over the file size limit").
const char* ReasonText(engine::NotChecked why, bool french);

// The same text in plain ASCII (accents dropped), for the report files.
std::string Ascii(const std::string& utf8);

}  // namespace scankit
