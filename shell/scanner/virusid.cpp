/*
 * Offers the known virus codes in the file browser and stores the pick as the chosen id. The
 * shared file selection is overwritten with the codes first, so whatever it held before is lost.
 */
#include "shell/scanner/virusid.h"

#include "console/console.h"
#include "shell/core/config.h"
#include "shell/files/browser.h"

namespace zelk {

void SelectVirusId(Program& p) {
  Text80 remembered = p.chosenVirusId;
  // The list ends at its first empty entry.
  int n = 0;
  while (n < kVirusIdCapacity && !p.virusIds[n + 1].empty()) ++n;
  ClearFileSelection(p);
  for (int i = 1; i <= n && i <= 512; ++i) p.selection.names[i] = p.virusIds[i];
  p.selection.count = n > 512 ? 512 : n;
  if (n > 0) {
    uint8_t esc = 1;
    Text255 chosen;
    Text255 dir = p.defaults[kProgramDir].view();
    dir.append("VCLEAN.LST");
    BrowseFiles(p, kBrowseChooseCode, esc, dir.view(), chosen);
    // The browser pads the code to 12: a one-character code is no choice.
    std::size_t letters = 0;
    for (char ch : chosen.view()) letters += ch != ' ';
    // With fewer than two letters, the id held on entry stays.
    if (letters >= 2)
      p.chosenVirusId = chosen.view();
    else
      p.chosenVirusId = remembered;
  } else {
    con::ErrorSound(p.con);
  }
  // Blanks also leave a kept id.
  Text80 stripped;
  for (char ch : p.chosenVirusId.view())
    if (ch != ' ') stripped.append(ch);
  p.chosenVirusId = stripped;
}

}  // namespace zelk
