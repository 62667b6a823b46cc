/*
 * Runs the delete dialogue and holds the steps that copy and move share with it. PickFiles chains
 * the directory picker, PickedDirectory and the browser, which leaves the tagged names in
 * p.selection. DeletePrompt then asks once for the whole batch, and DeleteFiles works through the
 * names. ReadAnswerKey also serves the COPY/MOVE box.
 */
#include <string>

#include "console/keys.h"
#include "shell/defaults/pickdir.h"
#include "shell/files/browser.h"
#include "shell/files/fileops.h"

namespace zelk {

namespace {

constexpr con::HotSpot kDeleteSpots[] = {
    {1, con::PixelX(24), con::PixelY(7), 24, 'D'},
    {4, con::PixelX(52), con::PixelY(7), 8, 'A'},
};
const con::HotSpotTable kDeleteHotSpots = con::MakeHotSpots(kDeleteSpots);

}  // namespace

Text255 PickedDirectory(const Text255& answer) {
  Text255 out;
  for (std::size_t i = 0; i < answer.size(); ++i)
    if (answer[i] != ' ') out.append(answer[i]);
  // A bare "C:" has 2 characters and counts as no choice; "C:\" has 3 and stays as it is, while
  // "C:\DOS" becomes "C:\DOS\".
  if (out.size() <= 2) {
    out.clear();
  } else if (out.back() != '\\') {
    out.append('\\');  // names are appended directly
  }
  return out;
}

void ReportNotDeleted(Program& p, std::string_view path) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::FramedBox(c, 13, 8, 68, 12, c.colors.alertBackground, 15);
  con::WriteAt(c, 15, 9, "COULD NOT DELETE:");
  // 52 characters from column 15 end at column 66, inside the frame that runs from 13 to 68.
  con::WriteAt(c, 15, 10, path.substr(0, 52));
  con::WriteAt(c, 15, 11, "PRESS Any Key to Continue....");
  con::ErrorSound(c);
  // A button still held from an earlier click must not dismiss the box at once.
  con::WaitMouseRelease(c);
  con::WaitKeyOrButton(c);
  while (m.KeyPressed()) m.ReadKey();
  con::WaitMouseRelease(c);
}

int ReadAnswerKey(Program& p, const con::HotSpotTable& table, std::string_view letters) {
  for (;;) {
    con::WaitMouseRelease(p.con);
    int key = con::ReadMenuKey(p.con, table);
    // An extended key's second byte is no answer (F10 would read as 'D').
    if (key == con::kExtendedKey) {
      p.m.ReadKey();
      continue;
    }
    // 'd' is 100, and 100 - 32 gives 68, which is 'D'.
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    // ESC is accepted for every box although the letters do not list it, so callers must handle
    // it.
    if (key == con::kEsc || letters.find(static_cast<char>(key)) != std::string_view::npos)
      return key;
  }
}

bool PickFiles(Program& p, std::string_view prompt, Text255& dir) {
  con::Console& c = p.con;
  con::ClearWindow(c, 5, 24, 76, 25, c.colors.boxBackground);
  con::FullWindow(c);
  p.m.TextColor(15);
  con::WriteAt(c, 22, 24, prompt);
  con::WriteAt(c, 24, 25, "PRESS <ESC> at ANY POINT to ABORT!");
  Text255 answer;
  RunDirectoryPicker(p, answer);
  dir = PickedDirectory(answer);
  if (dir.empty()) return false;
  con::ClearWindow(c, 1, 1, 80, 22, 0);
  con::FullWindow(c);
  uint8_t esc = 1;
  Text255 chosen;
  BrowseFiles(p, kBrowsePick, esc, dir.view(), chosen);
  // The number of tags decides, not esc or chosen. A true result therefore promises that names[1]
  // is filled.
  return p.selection.count != 0;
}

int DeletePrompt(Program& p, std::string_view shown) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::ClearWindow(c, 19, 5, 65, 12, c.colors.listBackground);
  con::FramedBox(c, 21, 6, 63, 10, c.colors.alertBackground, 15);
  con::WriteAt(c, 23, 7, " D = DELETE THIS FILE(s) ?   A = ABORT");
  con::WriteAt(c, 24, 9, "        FILE : >            <        ");
  // The text starts at column 24 and its '>' falls on column 39, so the name begins at 40. An 8.3
  // name takes at most 12 columns, and " FILE LIST! " is exactly 12.
  con::WriteAt(c, 40, 9, shown);
  if (c.mouseEnabled) m.MouseSetPosition(328, 88);
  return ReadAnswerKey(p, kDeleteHotSpots, "DA");
}

void DeleteFiles(Program& p) {
  plat::DosFs& fs = p.m.fs();
  Text255 dir;
  if (!PickFiles(p, " SELECT the DRIVE,PATH and FILENAME!! ", dir)) return;
  const int count = p.selection.count;
  if (DeletePrompt(p, count > 1 ? " FILE LIST! " : p.selection.names[1].view()) != 'D') return;
  for (int i = 1; i <= count; ++i) {
    Text255 path = dir;
    path.append(p.selection.names[i].view());
    uint8_t kept = 0;
    // The attributes must be read before SetAttr overwrites them, or a file that cannot be removed
    // could not get them back.
    bool known = fs.GetAttr(path.view(), kept) == plat::kDosOk;
    // Setting archive alone drops the read-only bit, which would make DOS refuse the delete.
    fs.SetAttr(path.view(), plat::kAttrArchive);
    plat::DosFile f;
    if (f.Open(fs, path.view(), plat::DosFile::kReadBlock) != plat::kDosOk) break;
    f.Close();
    if (fs.Remove(path.view()) != plat::kDosOk) {
      // Still there: it keeps what it had, and the user is told.
      if (known) fs.SetAttr(path.view(), kept);
      // A failed removal does not end the loop; the remaining names are still tried.
      ReportNotDeleted(p, path.view());
    }
  }
}

}  // namespace zelk
