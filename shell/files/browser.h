// The file browser: lists a directory (or given names) 24 to a page, for
// viewing, choosing one name or tagging a batch.
#pragma once
#include <cstdint>
#include <string_view>

#include "shell/core/state.h"

namespace zelk {

// What the browser is asked for: view, tag (Pick...) or choose one name.
enum BrowseRequest : int {
  kBrowseView = 5,
  kBrowsePick = 6,
  // Only EXE and COM files are offered; the three differ only in who asks
  // (add, check, remove validation data).
  kBrowsePickExeCom = 11,
  kBrowsePickExeComCheck = 12,
  kBrowsePickExeComRemove = 13,
  kBrowsePickPlain = 14,
  kBrowsePickReports = 20,
  kBrowseChooseBatch = 21,
  kBrowseChooseCode = 110,  // the names are p.selection's, not a folder's
};

// escFlag is set to 0 when the browser is left with ESC; chosen gets the
// chosen name as listed (blank-padded to 12) or kNoChoice. Tagged names come
// back in p.selection.
void BrowseFiles(Program& p, BrowseRequest request, uint8_t& escFlag, std::string_view directory,
                 Text255& chosen);

}  // namespace zelk
