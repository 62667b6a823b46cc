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

// The kind of a file system entry from its st_mode, as the messages name
// it ("a FIFO", "a symbolic link").
const char* FileKind(unsigned mode, bool french);

// Whether two texts take the same printf fields in the same order, so that
// either language can be formatted with the same values.
constexpr bool SameFields(const char* a, const char* b) {
  auto nextField = [](const char*& s) {
    for (; *s; ++s) {
      if (*s != '%') continue;
      if (s[1] != '%') return true;
      ++s;
    }
    return false;
  };
  auto conversion = [](char c) {
    for (const char* k = "diouxXfFeEgGaAcspn"; *k; ++k)
      if (c == *k) return true;
    return false;
  };
  for (;;) {
    const bool inA = nextField(a), inB = nextField(b);
    if (inA != inB) return false;
    if (!inA) return true;
    do {
      ++a;
      ++b;
      if (*a != *b) return false;
      if (!*a) return true;
    } while (!conversion(*a));
    ++a;
    ++b;
  }
}

// A text table's entry beside its id. A table kept in the order of its
// message enum (ending in kCount), with the same fields in both languages,
// is checked at compile time: static_assert(WellFormed(table)).
template <typename Id>
struct TextEntry {
  Id id;
  TextPair text;
};
template <typename Id, std::size_t N>
constexpr bool WellFormed(const TextEntry<Id> (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(table[i].id) != i ||
        !SameFields(table[i].text.en, table[i].text.fr))
      return false;
  return N == static_cast<std::size_t>(Id::kCount);
}
template <typename Id, std::size_t N>
const char* TextOf(const TextEntry<Id> (&table)[N], Id id, bool french) {
  const TextPair& t = table[static_cast<std::size_t>(id)].text;
  return Pick(french, t.en, t.fr);
}

// Why a file was not checked, in a few words ("over the file size limit").
const char* ReasonText(engine::NotChecked why, bool french);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same text in plain ASCII (accents dropped), for the report files.
std::string Ascii(const std::string& utf8);

}  // namespace scankit
