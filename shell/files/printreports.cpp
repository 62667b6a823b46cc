#include "platform/dos/printer.h"
#include "shell/core/config.h"
#include "shell/files/reports.h"

namespace zelk {

namespace {

constexpr std::string_view kPrinter = "lpt1";

// The console bell: the printer failed.
void PrinterBell(Program& p) {
  p.m.Write("\a");
  p.m.WriteLn();
}

}  // namespace

void PrintReports(Program& p) {
  bool tagged = PickReports(p);
  plat::DosFs& fs = p.m.fs();
  plat::DosFile printer;
  // The printer test runs even with nothing tagged. A printer device gets its
  // blank line; the spooler would print it as a job of its own, a blank sheet
  // every time, so there the test is only that a spooler is there.
  bool error;
  if (fs.printer().Spooled()) {
    error = !plat::Printer::SpoolerFound();
  } else {
    error = printer.Open(fs, kPrinter, plat::DosFile::kWriteText) != plat::kDosOk;
    if (!error) {
      error = !printer.WriteLine(" ");
      error = !printer.Close() || error;
    }
  }
  if (error || !tagged) {
    if (tagged) PrinterBell(p);
    return;
  }
  char line[Text255::kCapacity + 1];
  std::size_t len = 0;
  bool stop = false;
  for (int i = 1; i <= p.selection.count && !error && !stop; ++i) {
    if (printer.Open(fs, kPrinter, plat::DosFile::kWriteText) != plat::kDosOk) {
      error = true;
      break;
    }
    Text255 path = p.defaults[kProgramDir].view();
    path.append(p.selection.names[i].view());
    if (!OpenListFile(p, path.view(), 'L')) {
      printer.Close();
      break;
    }
    while (!error && p.listFile.ReadLine(line, Text255::kCapacity, len))
      error = !printer.WriteLine(std::string_view(line, len));
    stop = !p.listFile.Close();
    error = !printer.Close() || error;
  }
  // A job the spooler refused is the printer's failure, as at the test.
  if (error) PrinterBell(p);
}

}  // namespace zelk
