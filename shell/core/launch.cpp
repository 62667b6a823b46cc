#include "shell/core/launch.h"

#include <cstdio>

namespace zelk {

void ShowMemoryAvailable(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  uint64_t kb = m.LargestFreeBlockParagraphs() * 16 / 1024;
  con::ClearWindow(c, 16, 20, 66, 22, c.colors.alertBackground);
  m.TextColor(15);
  con::FullWindow(c);
  con::DrawFrame(c, 16, 66, 20, 22);
  char num[24];
  std::snprintf(num, sizeof num, "%3llu", static_cast<unsigned long long>(kb));
  con::WriteAt(c, 18, 21, "MEMORY AVAILABLE FOR DOS SHELL/VIRUSCAN : ");
  m.Write(num);
  m.Write("K");
  m.Delay(2000);
  con::FlushKeyboard(c);
  con::WaitMouseRelease(c);
}

void ShowRunError(Program& p) {
  plat::Machine& m = p.m;
  con::FullWindow(p.con);
  m.TextBackground(0);
  m.ClrScr();
  m.TextColor(12);
  m.WriteLn();
  m.Write(std::string(12, ' '));
  m.Write("! ERROR ! ...Check PATH / DIRECTORY / FILE / MEMORY FREE");
  m.WriteLn();
}

bool ChangeDirectory(Program& p, std::string_view path) {
  Text80 t = path;
  return p.m.fs().ChangeDir(t.view()) == plat::kDosOk;
}

}  // namespace zelk
