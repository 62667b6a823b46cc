/*
 * Copies or moves a batch of tagged files into one target directory. CopyMoveFiles lets PickFiles
 * set the source directory and fill p.selection, asks for the target, then passes the names one by
 * one to CopyOrMoveFile. That opens the copy, checks the room, transfers the data and, for a move,
 * deletes the source last. The error code it hands back ends the loop at the first failure and
 * picks the closing message.
 */
#include <cstdio>
#include <string>

#include "shell/defaults/pickdir.h"
#include "shell/files/browser.h"
#include "shell/files/fileops.h"

namespace zelk {

namespace {

void ProgressScreen(Program& p, std::string_view from, std::string_view target, int index,
                    int kind) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::BlankScreen(c);
  m.TextBackground(c.colors.panelBackground);
  m.TextColor(c.colors.listText);
  con::WriteAt(c, 26, 4, " FILE COPY/MOVE PROCEDURE!! ");
  m.TextBackground(0);
  m.TextColor(11);
  char counts[40];
  std::snprintf(counts, sizeof counts, "%3d OF %d", index, p.selection.count);
  con::WriteAt(c, 1, 7, kind == kMove ? "FILE MOVE : " : "FILE COPY : ");
  m.Write(counts);
  con::WriteAt(c, 1, 8, "SOURCE FILE : ");
  m.Write(from);
  con::WriteAt(c, 1, 9, "DESTINATION : ");
  m.Write(target);
}

void StopScreen(Program& p, std::string_view text) {
  plat::Machine& m = p.m;
  con::BlankScreen(p.con);
  m.GotoXY(1, 3);
  m.Write(std::string(11, ' '));
  m.Write(text);
  m.WriteLn();
  m.WriteLn();
  con::PressAnyKey(p.con, 0);
}

}  // namespace

bool RoomForCopy(int64_t size, int64_t freeBytes, int64_t totalBytes) {
  // A negative figure means the drive could not be read, so nothing fits.
  if (freeBytes < 0 || totalBytes < 0 || size < 0) return false;
  // With 1000 bytes in all and 300 free, a size of 300 gives 700 + 300 = 1000 and fits; 301 does
  // not.
  return (totalBytes - freeBytes) + size <= totalBytes;
}

void CopyOrMoveFile(Program& p, std::string_view name, std::string_view source,
                    std::string_view target, uint8_t& error, int index, int kind) {
  plat::DosFs& fs = p.m.fs();
  error = kCopyOk;
  Text255 from = source;
  from.append(name);
  // The copy lands under the source's host name and replaces only a file of
  // that name; the source is read as it is and never changed.
  plat::DosCopy copy;
  // Opening comes before the progress screen, so a file refused here is never shown as under way.
  if (copy.Open(fs, from.view(), target) != plat::kDosOk) {
    error = copy.OntoItself() ? kCopyOntoItself : kCopyIoError;
    return;
  }

  ProgressScreen(p, from.view(), target, index, kind);

  // The room a replaced file holds counts as free, but the old file stays
  // until the copy is whole, so both need room for a moment.
  int64_t freeBytes = -1, totalBytes = -1;
  fs.DiskSpaceOf(target, freeBytes, totalBytes);
  if (!RoomForCopy(copy.Size(), freeBytes, totalBytes)) {
    // The test of freeBytes matters: an unread -1 plus 500 replaced bytes would otherwise count as
    // 499 free.
    bool oldFileRoom = freeBytes >= 0 && copy.Replaced() > 0 &&
                       RoomForCopy(copy.Size(), freeBytes + copy.Replaced(), totalBytes);
    error = oldFileRoom ? kCopyNoRoomBeside : kCopyIoError;
    return;
  }
  if (!copy.Run() || !copy.Finish()) {
    error = kCopyIoError;
    return;
  }

  if (kind != kMove) return;
  // Reached only after Finish succeeded. A source that stays is reported but leaves error at
  // kCopyOk, so the batch goes on.
  if (copy.RemoveSource() != plat::kDosOk) ReportNotDeleted(p, from.view());
}

void CopyMoveFiles(Program& p, int choice) {
  con::Console& c = p.con;
  // Everything but 'M' copies, so the caller must sort out 'A' and ESC first.
  const int kind = choice == 'M' ? kMove : kCopy;
  Text255 source;
  if (!PickFiles(p, "SELECT SOURCE DRIVE,PATH and FILENAME!", source)) return;
  con::FullWindow(c, 15, c.colors.boxBackground);
  con::WriteAt(c, 22, 24, "  SELECT the TARGET DRIVE and PATH!!  ");
  Text255 answer;
  RunDirectoryPicker(p, answer);
  const Text255 target = PickedDirectory(answer);
  if (target.empty()) return;
  uint8_t error = kCopyOk;
  // Tagged names count from 1. Files done before a failure stay copied or moved.
  for (int i = 1; i <= p.selection.count && error == kCopyOk; ++i)
    CopyOrMoveFile(p, p.selection.names[i].view(), source.view(), target.view(), error, i, kind);
  if (error == kCopyIoError)
    StopScreen(p, "DOS I/O ERROR REPORTED....DRIVE,DISK or OUT OF DISK SPACE!");
  else if (error == kCopyNoRoomBeside)
    StopScreen(p, "NO ROOM for the COPY BESIDE the OLD FILE! -- OLD FILE KEPT!");
  else if (error == kCopyOntoItself)
    StopScreen(p, "SOURCE and TARGET are the SAME FILE! -- LEFT AS IT WAS!");
  else
    con::PressAnyKey(c, 1);
}

}  // namespace zelk
