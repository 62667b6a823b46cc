/*
 * Runs other programs and brings the console back in order after them. The launches here pass
 * through RunChildOnly, which refuses overlong input; RunChild adds the console recovery for the
 * help program and the list builder, while RunDosShell does its own because it also shows an error
 * screen and resets the mouse. Companion paths are joined straight to ProgramDir, so StartupLoad
 * must have given that entry its closing backslash first.
 */
#include "shell/core/launch.h"

#include <cstdio>
#include <string>

namespace zelk {

plat::ChildResult RunChildOnly(Program& p, std::string_view program, std::string_view tail,
                               plat::Machine::ChildMode mode) {
  // Cut to fit, a name or a tail would run something else: such a run does
  // not start.
  if (program.size() > Text255::kCapacity || tail.size() > Text255::kCapacity) {
    // Refusal looks like a failed start, so callers have only startError to test.
    plat::ChildResult refused;
    refused.startError = plat::kDosAccessDenied;
    return refused;
  }
  return p.m.RunProgram(program, tail, mode);
}

void RunChild(Program& p, std::string_view program, std::string_view tail,
              plat::Machine::ChildMode mode) {
  plat::ChildResult r = RunChildOnly(p, program, tail, mode);
  if (r.startError != 0) con::ErrorSound(p.con);
  // A button still held or a key typed ahead would otherwise act on the menu that comes back.
  if (p.con.mouseEnabled) con::WaitMouseRelease(p.con);
  con::FlushKeyboard(p.con);
  con::FullWindow(p.con);
  con::SetCursorVisible(p.con, false);
}

void LaunchHelp(Program& p, std::string_view key) {
  // In mode 3 with box colour 1 the main menu sends "3 1 **main** KESTREL". Under cga255 the word
  // 255 takes the place of the mode, because videoMode then holds 7 like a real monochrome
  // display.
  std::string tail = p.firstArgument == "cga255" ? "255" : std::to_string(p.con.videoMode);
  tail += ' ';
  tail += std::to_string(p.con.colors.boxBackground);
  tail += ' ';
  tail += key;
  tail += ' ';
  tail += kHelpMarker;
  RunChild(p, p.defaults[kProgramDir].str() + "zelkhelp.exe", tail, plat::Machine::kCompanionChild);
}

void LaunchListBuilder(Program& p) {
  std::string tail = std::string(kListBuilderMarker) + p.defaults[kProgramDir].str();
  RunChild(p, p.defaults[kProgramDir].str() + "DUNSKELP.exe", tail, plat::Machine::kCompanionChild);
}

void RunDosShell(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  con::BlankScreen(c);
  ShowMemoryAvailable(p);
  m.TextBackground(0);
  m.TextColor(11);
  con::SetCursorVisible(c, true);
  // The shell starts in the root of its own drive: "C:\COMMAND.COM" gives "C:\".
  std::string root(p.defaults[kShellCommand].view().substr(0, 2));
  root += '\\';
  bool ok = ChangeDirectory(p, root);
  if (ok) {
    m.WriteLn();
    m.ClrScr();
    ok = RunChildOnly(p, p.defaults[kShellCommand].view(), "", plat::Machine::kHandOverChild)
             .startError == 0;
  }
  if (!ok) {
    ShowRunError(p);
    con::PressAnyKey(c, 0);
  }
  con::SetCursorVisible(c, false);
  con::WaitMouseRelease(c);
  con::FlushKeyboard(c);
  if (c.mouseEnabled) {
    m.MouseReset();
    m.MouseShow();
    m.MouseHide();
    m.MouseSetPosition(320, 80);
  }
}

void ShowMemoryAvailable(Program& p) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  // A paragraph is 16 bytes, so 40000 paragraphs show as 625 K. Multiplying first matters: 16 /
  // 1024 alone is zero in integers.
  uint64_t kb = m.LargestFreeBlockParagraphs() * 16 / 1024;
  con::FramedBox(c, 16, 20, 66, 22, c.colors.alertBackground, 15);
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
  con::BlankScreen(p.con);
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
