#include "shell/core/config.h"
#include "shell/files/reports.h"

namespace zelk {

namespace {
constexpr std::string_view kStarLine = "* * * * * * * * * * * * * * * * * * * *";
}  // namespace

void MergeReports(Program& p) {
  if (!PickReports(p)) return;
  plat::DosFs& fs = p.m.fs();
  Text255 master = p.defaults[kProgramDir].view();
  master.append(kMasterReport);
  bool exists = OpenListFile(p, master.view(), 'L');
  if (exists) p.listFile.Close();
  int opened = plat::kDosAccessDenied;
  if (master.size() <= Text80::kCapacity)
    opened = p.listFile.Open(fs, master.view(),
                             exists ? plat::DosFile::kAppendText : plat::DosFile::kWriteText);
  if (opened != plat::kDosOk) {
    con::ShowFileDiskError(p.con);
    return;
  }

  plat::DosFile report;
  char line[Text255::kCapacity + 1];
  std::size_t len = 0;
  bool ok = true;
  for (int i = 1; i <= p.selection.count && ok; ++i) {
    Text255 path = p.defaults[kProgramDir].view();
    path.append(p.selection.names[i].view());
    // The master matches the report mask too; read into itself it would never end.
    if (fs.SameFile(path.view(), master.view())) continue;
    ok = p.listFile.WriteLine("") && p.listFile.WriteLine(kStarLine) && p.listFile.WriteLine("");
    if (!ok || report.Open(fs, path.view(), plat::DosFile::kReadText) != plat::kDosOk) break;
    while (ok && report.ReadLine(line, Text255::kCapacity, len))
      ok = p.listFile.WriteLine(std::string_view(line, len));
    ok = report.Close() && ok;
  }
  p.listFile.Close();
}

}  // namespace zelk
