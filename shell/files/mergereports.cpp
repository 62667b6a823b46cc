#include "shell/core/config.h"
#include "shell/files/reports.h"

namespace zelk {

namespace {
constexpr std::string_view kStarLine = "* * * * * * * * * * * * * * * * * * * *";

// What the master holds so far, byte for byte, as the start of its new text.
bool CopyInto(plat::DosFs& fs, std::string_view path, plat::DosFile& out) {
  plat::DosFile in;
  if (in.Open(fs, path, plat::DosFile::kReadBlock) != plat::kDosOk) return false;
  char block[4096];
  bool ok = true;
  while (ok) {
    int64_t n = in.ReadBlock(block, sizeof block);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = out.WriteBlock(block, static_cast<std::size_t>(n));
  }
  return in.Close() && ok;
}
}  // namespace

void MergeReports(Program& p) {
  if (!PickReports(p)) return;
  plat::DosFs& fs = p.m.fs();
  Text255 master = p.defaults[kProgramDir].view();
  master.append(kMasterReport);
  // A master that is there but cannot be read is never started anew: what
  // it holds would be lost.
  uint8_t attr = 0;
  bool exists = fs.GetAttr(master.view(), attr) == plat::kDosOk;
  if (exists && !OpenListFile(p, master.view(), 'L')) {
    con::ShowFileDiskError(p.con);
    return;
  }
  if (exists) p.listFile.Close();
  // The grown master is written aside and put in place whole, so a failure or
  // a kill on the way leaves the master as it was.
  int opened = plat::kDosAccessDenied;
  if (master.size() <= Text80::kCapacity)
    opened = p.listFile.Open(fs, master.view(), plat::DosFile::kWriteText);
  if (opened != plat::kDosOk) {
    con::ShowFileDiskError(p.con);
    return;
  }

  plat::DosFile report;
  char line[Text255::kCapacity + 1];
  std::size_t len = 0;
  bool ok = !exists || CopyInto(fs, master.view(), p.listFile);
  for (int i = 1; i <= p.selection.count && ok; ++i) {
    Text255 path = p.defaults[kProgramDir].view();
    path.append(p.selection.names[i].view());
    // The master matches the report mask too; it is merged from what it held.
    if (fs.SameFile(path.view(), master.view())) continue;
    ok = p.listFile.WriteLine("") && p.listFile.WriteLine(kStarLine) && p.listFile.WriteLine("");
    // A report that cannot be opened ends the merge with what came before.
    if (!ok || report.Open(fs, path.view(), plat::DosFile::kReadText) != plat::kDosOk) break;
    while (ok && report.ReadLine(line, Text255::kCapacity, len))
      ok = p.listFile.WriteLine(std::string_view(line, len));
    ok = report.Close() && ok;
  }
  // An I/O error on the way keeps the old master; no message either way.
  if (ok)
    p.listFile.Close();
  else
    p.listFile.Discard();
}

}  // namespace zelk
