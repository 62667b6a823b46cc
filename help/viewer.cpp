/*
 * Shows one section of a help table in a framed box and pages through it until Esc. RunHelpViewer
 * checks the marker argument, finds the line equal to the key argument and copies what follows it
 * into a Viewer, whose Draw puts up the first page before Loop takes keys. Paging rests on
 * pageEnd, the number of the page's last line slot, which moves in steps of 14.
 */
#include "help/viewer.h"

#include <cstdlib>

#include "console/keys.h"
#include "formats/scramble.h"
#include "help/helptext.h"
#include "platform/text.h"

namespace help {

namespace {

// The marker's letters the viewer tests: the 2nd, 3rd and 5th.
constexpr char kMarker2 = 'E';
constexpr char kMarker3 = 'S';
constexpr char kMarker5 = 'R';

constexpr auto kCreditStore = plat::Scramble<0x5A, 1>("ZELKHELP  Help Viewer  V2.0A 1994");

constexpr int kPgUp = con::kScanPgUp;  // also a typed I
constexpr int kPgDn = con::kScanPgDn;  // also a typed Q

// Positions count 8 per character cell from 0 and must match the footer Draw writes at column 17,
// row 20: the P of PGUP falls in column 20, hence 8 * 19.
constexpr con::HotSpot kSpots[] = {
    {1, 8 * 19, 8 * 19, 3, kPgUp},
    {2, 8 * 24, 8 * 19, 3, kPgDn},
    {3, 8 * 34, 8 * 19, 11, '?'},
    {4, 8 * 52, 8 * 19, 9, con::kEsc},
};

// Missing, empty, non-digit or over-range arguments give 0. Testing the limit after each digit
// keeps v from overflowing on a long string.
int Number(const std::vector<std::string>& args, std::size_t i) {
  if (i >= args.size() || args[i].empty()) return 0;
  int v = 0;
  for (char ch : args[i]) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + (ch - '0');
    if (v > 32767) return 0;
  }
  return v;
}

char Letter(const std::vector<std::string>& args, std::size_t i, std::size_t pos) {
  if (i >= args.size() || args[i].size() < pos) return '\0';
  return args[i][pos - 1];
}

struct Viewer {
  explicit Viewer(con::Console& console) : c(console) {}
  con::Console& c;
  bool mono = false;  // arguments 7 and 255: black box
  int footerBg = 0;
  bool mouse = false;
  plat::Array1<plat::Text<50>, kSectionCapacity> lines;
  int count = 0;
  int pageEnd = kPageLines;

  int TextBg() const { return mono ? footerBg : 3; }

  void ClearTextArea() {
    con::ClearWindow(c, 19, 5, 64, 19, TextBg());
    c.m.TextColor(15);
  }

  void ShowPage() {
    ClearTextArea();
    for (int i = 1; i <= kPageLines; ++i) {
      int n = pageEnd - kPageLines + i;
      c.m.GotoXY(1, i);
      if (n <= count) c.m.Write(lines[n].view());
    }
  }

  void Draw() {
    plat::Machine& m = c.m;
    int boxBg = mono ? 0 : 3;
    con::ClearWindow(c, 16, 3, 66, 21, boxBg);
    con::FullWindow(c);
    m.TextColor(15);
    con::DrawFrame(c, 16, 66, 3, 21);
    m.TextColor(14);
    con::WriteAt(c, 39, 3, "HELP");
    m.TextBackground(footerBg);
    m.TextColor(11);
    con::WriteAt(c, 17, 20, "  <PGUP/PGDN>                      <ESC = EXIT>  ");
    pageEnd = kPageLines;
    ShowPage();
  }

  void Beep() {
    con::ClickSound(c, 0);
    con::FlushKeyboard(c);
  }

  int ReadKey() {
    if (!mouse) return c.m.ReadKey();
    con::WaitMouseRelease(c);
    con::ClickRules rules;
    rules.entries = 15;
    rules.styleEntry = 15;
    rules.hideCursor = false;
    rules.exemptOneTwo = false;
    return con::ReadKeyOrClick(c, kHelpHotSpots, rules);
  }

  void Loop() {
    for (;;) {
      int k = ReadKey();
      if (k != con::kExtendedKey && k != con::kEsc && k != kPgUp && k != kPgDn) continue;
      // A 0 byte announces a scan code, which must be fetched now or the next round would take it
      // for a typed key.
      if (k == con::kExtendedKey) k = c.m.ReadKey();
      if (k == con::kEsc) return;
      int before = pageEnd;
      if (k == kPgDn && pageEnd < count && pageEnd < kLastPageEnd) {
        pageEnd += kPageLines;
        ShowPage();
      } else if (k == kPgUp && pageEnd > kPageLines) {
        pageEnd -= kPageLines;
        ShowPage();
      }
      bool beep;
      // The page shown before the key picks the rule. With 20 lines, PgDn on page one moves
      // pageEnd to 28 and beeps because the end is reached, while PgUp back to 14 is silent.
      if (before == kPageLines)
        beep = k == kPgUp || pageEnd >= count;
      else
        beep = k == kPgDn && (pageEnd >= count || before >= kLastPageEnd);
      if (beep) Beep();
    }
  }
};

}  // namespace

const con::HotSpotTable kHelpHotSpots = con::MakeHotSpots(kSpots);

std::string CreditLine() {
  return plat::Unscramble<0x5A, 1>(kCreditStore);
}

int RunHelpViewer(con::Console& c, const std::vector<std::string>& args) {
  return RunHelpViewer(c, args, kHelpText, kHelpTextLines);
}

int RunHelpViewer(con::Console& c, const std::vector<std::string>& args, const char* const* table,
                  int tableLines) {
  plat::Machine& m = c.m;
  if (Letter(args, 3, 5) != kMarker5) {
    con::FullWindow(c);
    m.TextBackground(0);
    m.TextColor(11);
    m.ClrScr();
    m.WriteLn(CreditLine());
    m.Delay(3000);
    return 0;
  }
  Viewer v(c);
  v.footerBg = Number(args, 1) % 8;
  int mode = Number(args, 0);
  if (Letter(args, 3, 2) != kMarker2) m.Delay(65535);
  plat::Text<50> key = args.size() > 2 ? std::string_view(args[2]) : std::string_view();
  v.mono = mode == 7 || mode == 255;
  // MouseReset is called only in modes 3 and 255, so mode 7 runs from the keyboard alone.
  v.mouse = (mode == 3 || mode == 255) && m.MouseReset();
  c.mouseEnabled = v.mouse;
  if (Letter(args, 3, 3) != kMarker3) return 0;
  int keyLine = 0;
  for (int j = 1; j <= kHelpLineCapacity && j <= tableLines && !keyLine; ++j)
    if (key == table[j - 1]) keyLine = j;
  if (!keyLine) return 0;
  // The section ends at "****", at the end of the table or after 120 lines, whichever comes first.
  for (int j = keyLine + 1; j <= tableLines && v.count < kSectionCapacity; ++j) {
    std::string_view line = table[j - 1];
    if (line == "****") break;
    v.lines[++v.count] = line;
  }
  v.Draw();
  if (v.mouse) m.MouseSetPosition(312, 168);
  v.Loop();
  return 0;
}

}  // namespace help
