/*
 * Lets the user choose a directory and a batch file in it, then runs the file through the command
 * interpreter. The screen is saved at the start and restored on every path, chosen or not.
 */
#include "shell/core/launch.h"
#include "shell/defaults/pickdir.h"
#include "shell/files/browser.h"
#include "shell/files/extramenu.h"
#include "shell/files/fileops.h"

namespace zelk {

Text255 CommandInterpreter(const Program& p) {
  std::string_view env = p.m.envFirst;
  constexpr std::string_view kKey = "COMSPEC=";
  // Only the first environment string is examined, and it must have text after the "=". A bare
  // "COMSPEC=" falls back to the kShellCommand entry.
  bool comspec = env.size() > kKey.size();
  for (std::size_t i = 0; comspec && i < kKey.size(); ++i) {
    char ch = env[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    comspec = ch == kKey[i];
  }
  if (comspec) return Text255(env.substr(kKey.size()));
  return Text255(p.defaults[kShellCommand].view());
}

void RunBatchFile(Program& p) {
  con::Console& c = p.con;
  con::SaveScreen(c, c.screenSaveLevel);
  con::ClearWindow(c, 1, 1, 80, 21, 0);
  con::FullWindow(c);
  Text255 answer;
  RunDirectoryPicker(p, answer);
  con::ClearWindow(c, 1, 1, 80, 22, 0);
  con::FullWindow(c);
  const Text255 dir = PickedDirectory(answer);
  Text255 chosen;
  if (!dir.empty()) {
    uint8_t esc = 1;
    BrowseFiles(p, kBrowseChooseBatch, esc, dir.view(), chosen);
  }
  // Leaving the browser with ESC, or a failed listing, gives kNoChoice, and nothing is run.
  if (!dir.empty() && !chosen.empty() && chosen != kNoChoice) {
    con::BlankScreen(c);
    Text255 tail;
    tail = "/c ";
    tail.append(dir.view());
    tail.append(chosen.view());  // with its blank padding
    tail.append(" exit");
    ChangeDirectory(p, p.defaults[kProgramDir].view());
    plat::ChildResult r =
        RunChildOnly(p, CommandInterpreter(p).view(), tail.view(), plat::Machine::kHandOverChild);
    if (r.startError != 0) ShowRunError(p);
    con::PressAnyKey(c, 0);
  }
  con::RestoreScreen(c, c.screenSaveLevel);
}

}  // namespace zelk
