// The file browser: lists a directory (or given names) 24 to a page, for
// viewing, choosing one name or tagging a batch.
#pragma once
#include <cstdint>
#include <string_view>

#include "shell/core/state.h"

namespace zelk {

enum BrowseRequest : int {
  kBrowseView = 5,
  kBrowsePick = 6,
  kBrowsePickExeCom = 11,  // also 12 and 13
  kBrowsePickPlain = 14,
  kBrowsePickReports = 20,
  kBrowseChooseBatch = 21,
  kBrowseChooseCode = 110,
};

// escFlag is set to 0 when the browser is left with ESC; chosen gets the
// chosen name as listed (blank-padded to 12) or kNoChoice. Tagged names come
// back in p.selection.
void BrowseFiles(Program& p, int request, uint8_t& escFlag, std::string_view directory,
                 Text255& chosen);

}  // namespace zelk
