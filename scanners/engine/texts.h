// The texts of the embedded engine's opening and of its header lines, in
// English and French (the daemon engine keeps a table of its own).
#pragma once
#include "scanners/base/text.h"

namespace engine {

enum class EngineMsg {
  kLoading,
  kDatabase,        // %s: the databases, %lu: signatures
  kReportDatabase,  // the same for the report
  kReportLimits,    // %s: the limits
  kNoDatabase,
  kDatabaseBroken,  // %s: why
  kTempFailed,      // %s: why
  kExtNotFound,     // %s: the /ext file as named
  kCount
};
const char* EngineText(EngineMsg id, bool french);

}  // namespace engine
