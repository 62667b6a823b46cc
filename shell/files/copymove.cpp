#include <cstdio>
#include <string>

#include "shell/defaults/pickdir.h"
#include "shell/files/browser.h"
#include "shell/files/fileops.h"

namespace zelk {

namespace {

// Large blocks keep a copy near the disk's own speed; the memory stays the
// same whatever the file's size.
constexpr std::size_t kCopyBlock = 256 * 1024;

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

// Copies every block; false on a read or write error.
bool CopyBlocks(plat::DosFile& in, plat::DosFile& out) {
  char block[kCopyBlock];
  for (;;) {
    int64_t got = in.ReadBlock(block, sizeof block);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!out.WriteBlock(block, static_cast<std::size_t>(got))) return false;
  }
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
  if (freeBytes < 0 || totalBytes < 0 || size < 0) return false;
  return (totalBytes - freeBytes) + size <= totalBytes;
}

void CopyOrMoveFile(Program& p, std::string_view name, std::string_view source,
                    std::string_view target, uint8_t& error, int index, int kind) {
  plat::DosFs& fs = p.m.fs();
  error = kCopyOk;
  Text255 from = source;
  from.append(name);
  Text255 to = target;
  to.append(name);
  // Replacing the target would destroy the source itself.
  if (fs.SameFile(from.view(), to.view())) {
    error = kCopyOntoItself;
    return;
  }

  uint8_t kept = 0;
  bool failed = fs.GetAttr(from.view(), kept) != plat::kDosOk;
  const bool attrKnown = !failed;
  plat::DosFile in, out;
  uint32_t stamp = 0;
  if (!failed) failed = fs.SetAttr(from.view(), plat::kAttrArchive) != plat::kDosOk;
  if (!failed) failed = in.Open(fs, from.view(), plat::DosFile::kReadBlock) != plat::kDosOk;
  // The copy grows under a temporary name beside the target; an existing
  // target stays as it is until the copy is complete.
  if (!failed) failed = out.Open(fs, to.view(), plat::DosFile::kWriteBlock) != plat::kDosOk;
  if (!failed) failed = fs.GetFileTime(from.view(), stamp) != plat::kDosOk;
  if (failed) {
    error = kCopyIoError;
    out.Discard();
    in.Close();
    if (attrKnown) fs.SetAttr(from.view(), kept);
    return;
  }

  ProgressScreen(p, from.view(), target, index, kind);

  int64_t freeBytes = -1, totalBytes = -1;
  fs.DiskSpaceOf(target, freeBytes, totalBytes);
  bool ok = RoomForCopy(in.Size(), freeBytes, totalBytes) && CopyBlocks(in, out);
  ok = in.Close() && ok;
  // Put in place only complete, on the disk and stamped.
  ok = ok && out.SetTime(stamp) && out.Sync() && out.Close();
  out.Discard();
  fs.SetAttr(from.view(), kept);
  if (!ok) {
    error = kCopyIoError;
    return;
  }
  fs.SetAttr(to.view(), kept);

  if (kind != kMove) return;
  fs.SetAttr(from.view(), plat::kAttrArchive);
  plat::DosFile check;
  bool there = check.Open(fs, from.view(), plat::DosFile::kReadBlock) == plat::kDosOk;
  check.Close();
  if (there && fs.Remove(from.view()) == plat::kDosOk) return;
  fs.SetAttr(from.view(), kept);
  if (there) ReportNotDeleted(p, from.view());
}

void CopyMoveFiles(Program& p, int choice) {
  con::Console& c = p.con;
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
  for (int i = 1; i <= p.selection.count && error == kCopyOk; ++i)
    CopyOrMoveFile(p, p.selection.names[i].view(), source.view(), target.view(), error, i, kind);
  if (error == kCopyIoError)
    StopScreen(p, "DOS I/O ERROR REPORTED....DRIVE,DISK or OUT OF DISK SPACE!");
  else if (error == kCopyOntoItself)
    StopScreen(p, "SOURCE and TARGET are the SAME FILE! -- LEFT AS IT WAS!");
  else
    con::PressAnyKey(c, 1);
}

}  // namespace zelk
