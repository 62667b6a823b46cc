// A report file as the viewer shows it and as the merge appends it to
// rptmastr.txt. The input is the report. The viewer shows it in batches of
// 19 lines with a pause between batches and every line cut at 79 columns;
// the merge adds exactly a star block and each line cut at 255 bytes, ended
// by CR LF, after what the master held, and never reads the master into itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"
#include "platform/test/test_backend.h"
#include "shell/core/config.h"
#include "shell/core/state.h"
#include "shell/files/reports.h"
#include "tests/fuzz/fuzz.h"

namespace {

// The lines of a text file: ended by CR LF, LF or CR; the end of the file
// ends a last line that has no end of its own.
std::vector<std::string_view> TextLines(std::string_view in) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < in.size()) {
    std::size_t end = in.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      lines.push_back(in.substr(at));
      break;
    }
    lines.push_back(in.substr(at, end - at));
    at = end + 1;
    if (in[end] == '\r' && at < in.size() && in[at] == '\n') ++at;
  }
  return lines;
}

bool Printable(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// A fresh ZELK20 with its program directory C:\KEST\ per run: the script of
// keys must not carry over.
struct Shell {
  plat::TestBackend be;
  std::unique_ptr<plat::Machine> m;
  std::unique_ptr<zelk::Program> p;
  Shell() {
    be.mouse = false;
    m = std::make_unique<plat::Machine>(be);
    m->fs().UnmountAll();
    m->fs().Mount('C', fuzz::Scratch().path());
    m->envFirst = "COMSPEC=C:\\COMMAND.COM";
    m->fs().ChangeDir("C:\\KEST");
    p = std::make_unique<zelk::Program>(*m);
    zelk::StartupLoad(*p);
    p->defaults[zelk::kProgramDir] = "C:\\KEST\\";
    p->con.screenSaveLevel = 1;
    p->con.mouseEnabled = false;
  }
  // True when it waited for a key the script did not have.
  template <typename F>
  bool Stuck(F fn) {
    try {
      fn();
      return false;
    } catch (const plat::ScriptExhausted&) {
      return true;
    }
  }
};

void Setup() {
  static bool done = [] {
    const fuzz::ScratchDir& d = fuzz::Scratch();
    d.Write("KEST/zelkdpf.exe", "");
    d.Write("KEST/zelkhelp.exe", "");
    return true;
  }();
  (void)done;
}

void View(const std::vector<std::string_view>& lines) {
  Shell s;
  s.be.Keys(" ");  // the prompt after the last line
  bool abort = false;
  FUZZ_CHECK(!s.Stuck([&] { zelk::ShowReportFile(*s.p, abort, "RPT_1.TXT"); }));
  FUZZ_CHECK(!abort);
  FUZZ_CHECK(s.be.ScriptEmpty());
  std::vector<const plat::TestBackend::Pause*> batches;
  for (const auto& pause : s.be.pauses)
    if (pause.ms == 1500) batches.push_back(&pause);
  const std::size_t n = lines.size();
  FUZZ_CHECK(batches.size() == (n == 0 ? 0 : (n - 1) / 19));
  // The first batch as the first pause holds it: line k on row 3 + k.
  if (!batches.empty()) {
    bool printable = true;
    for (std::size_t k = 0; k < 19; ++k) printable = printable && Printable(lines[k]);
    for (std::size_t k = 1; k <= 19 && printable; ++k) {
      std::string want(lines[k - 1].substr(0, 79));
      want.resize(80, ' ');
      FUZZ_CHECK(plat::RowText(batches[0]->page, static_cast<int>(3 + k)) == want);
    }
  }
}

void Merge(const std::vector<std::string_view>& lines, bool masterBefore) {
  const fuzz::ScratchDir& d = fuzz::Scratch();
  const std::string before = masterBefore ? "OLD LINE\r\nLAST\r\n" : "";
  if (masterBefore)
    d.Write("KEST/rptmastr.txt", before);
  else
    std::remove((d / "KEST/rptmastr.txt").c_str());
  Shell s;
  s.be.Keys("*\x1b");  // tag every report, GO
  FUZZ_CHECK(!s.Stuck([&] { zelk::MergeReports(*s.p); }));
  FUZZ_CHECK(s.be.ScriptEmpty());
  std::string want = before + "\r\n* * * * * * * * * * * * * * * * * * * *\r\n\r\n";
  for (std::string_view l : lines) want += std::string(l.substr(0, 255)) + "\r\n";
  FUZZ_CHECK(d.Read("KEST/rptmastr.txt") == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Setup();
  std::string_view report(reinterpret_cast<const char*>(data), size);
  fuzz::Scratch().Write("KEST/RPT_1.TXT", report);
  const std::vector<std::string_view> lines = TextLines(report);
  View(lines);
  Merge(lines, size % 2 == 1);
  return 0;
}
