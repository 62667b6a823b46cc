/*
 * Reads one line of text into a defaults entry and brings it into the form that entry needs.
 * EnterTextField draws the box, lets ReadFieldLine collect the line, and then strips, completes
 * and checks it in a fixed order. The entry is padded before the format checks, whose NONE
 * replaces it unpadded, so the caller has to pad again.
 */
#include "shell/defaults/textfield.h"

#include <string>

#include "console/console.h"
#include "console/keys.h"

namespace zelk {

namespace {

constexpr std::size_t kMaxTyped = 35;  // a 37-byte buffer keeps two for the line end

template <std::size_t N>
void RemoveSpaces(Text<N>& t) {
  // Works in place: `out` never gets ahead of `i`, so no unread character is overwritten.
  std::size_t out = 0;
  for (std::size_t i = 0; i < t.len; ++i)
    if (t.s[i] != ' ') t.s[out++] = t.s[i];
  t.cut(out);
}

}  // namespace

Text80 ReadFieldLine(Program& p) {
  plat::Machine& m = p.m;
  // The buffer keeps what was typed beyond the current end, so CTRL-D and
  // CTRL-F can bring back characters removed in this line.
  char buf[kMaxTyped];
  // `len` is the visible length and `known` the remembered one. Type ABC and rub out two: len is
  // 1, known 3. CTRL-F then restores ABC, whereas typing X gives AX and CTRL-D adds the C.
  std::size_t len = 0, known = 0;
  auto echo = [&](char ch) {
    buf[len++] = ch;
    if (len > known) known = len;
    m.Write(std::string_view(&ch, 1));
  };
  auto rubout = [&] {
    --len;
    m.GotoXY(m.WhereX() - 1, m.WhereY());
    m.Write(" ");
    m.GotoXY(m.WhereX() - 1, m.WhereY());
  };
  for (;;) {
    uint8_t key = m.ReadKey();
    if (key == con::kEnter) break;
    if (key == con::kBackspace || key == con::kCtrlS) {
      if (len > 0) rubout();
    } else if (key == con::kEsc || key == con::kCtrlA) {
      while (len > 0) rubout();
    } else if (key == con::kCtrlD) {
      if (len < known) echo(buf[len]);
    } else if (key == con::kCtrlF) {
      while (len < known) echo(buf[len]);
    } else if (key >= con::kSpace && len < kMaxTyped) {
      echo(static_cast<char>(key));  // replaces the remembered character at its place only
    }
  }
  return Text80(std::string_view(buf, len));
}

void EnterTextField(Program& p, int e) {
  plat::Machine& m = p.m;
  con::Console& c = p.con;
  Text80& entry = p.defaults[e];
  con::FramedBox(c, 20, 1, 60, 3, c.colors.boxBackground, 11);
  m.TextColor(14);
  con::WriteAt(c, 33, 1, " ENTER   TEXT ");
  con::WriteAt(c, 21, 2, ">" + std::string(36, ' ') + "<");
  m.TextColor(15);
  con::WriteAt(c, 22, 2, std::string(36, ' '));
  m.GotoXY(22, 2);
  con::SetCursorVisible(c, true);

  const Text80 old = entry;
  entry = ReadFieldLine(p);
  if (entry.empty()) {
    entry = old;
  } else {
    if (e == kProgramDir || e == kShellCommand || e == kExpVirusDataFile) RemoveSpaces(entry);
    if (e == kProgramDir && !entry.empty() && entry.back() != '\\') entry.append('\\');
  }
  // A line of blanks alone passes the first test but is empty once its spaces are removed, so the
  // old value returns here.
  if ((e == kProgramDir || e == kShellCommand || e == kExpVirusDataFile) && entry.empty())
    entry = old;
  if (e == kShellCommand && entry.back() == '\\') entry.cut(entry.size() - 1);

  con::SetCursorVisible(c, false);
  while (entry.size() < 36) entry.append(' ');
  // The box is cleared before the checks, so that their message does not appear over it.
  con::ClearWindow(c, 5, 1, 70, 3, 0);
  con::FullWindow(c);

  if (e == kOverlayExt && !entry.contains(".")) {
    entry = "NONE";
    con::ShowMessageBox(c, con::Message::kExtensionFormat);
  }
  if ((e == kExtraScanParams || e == kExtraCleanParams) && !entry.contains("[") &&
      !entry.contains("/")) {
    entry = "NONE";
    con::ShowMessageBox(c, con::Message::kParameterFormat);
  }
}

}  // namespace zelk
