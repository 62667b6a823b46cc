/*
 * Shows files 24 to a page in three columns and lets the user view them, tag several or choose
 * one. BrowseFiles turns the request into a mode and starts a Browser, whose Run fills the list
 * and then repeats drawing, reading a key and changing the page until ESC or a choice. Tagged
 * names collect in p.selection, and Finish settles its count and allFiles at the end; a single
 * choice goes out through `chosen`. For kBrowseChooseCode p.selection is also the input, so its
 * names must be in place before the call.
 */
#include "shell/files/browser.h"

#include <cstdio>
#include <string>

#include "console/keys.h"
#include "shell/core/config.h"

namespace zelk {

namespace {

constexpr int kListCapacity = 512;
constexpr int kPerPage = 24;
// The 512 names fill 21 pages and leave 8 for a 22nd, so 23 starts cover every page that Run can
// reach.
constexpr int kPageStartCount = 23;

using FileList = Array1<Name12, kListCapacity>;

// Page p begins at 1 + 24 * (p - 1).
constexpr Array1<int, kPageStartCount> MakePageStarts() {
  Array1<int, kPageStartCount> t;
  for (int p = 1; p <= kPageStartCount; ++p) t[p] = 1 + kPerPage * (p - 1);
  return t;
}
constexpr Array1<int, kPageStartCount> kPageStart = MakePageStarts();

constexpr int kEsc = con::kEsc;
constexpr int kEnter = con::kEnter;
constexpr int kStar = con::kStar;
constexpr int kUp = con::kScanUp;
constexpr int kLeft = con::kScanLeft;
constexpr int kRight = con::kScanRight;
constexpr int kDown = con::kScanDown;
constexpr int kPgUp = con::kCmdPageUp;
constexpr int kPgDn = con::kCmdPageDown;
// The key a finished choice returns.
constexpr int kChosen = 255;

constexpr con::HotSpot kViewSpots[] = {
    {1, 176, 112, 3, kPgUp},
    {2, 232, 112, 3, kPgDn},
    {3, 416, 112, 9, kEsc},
};
// The number of the star spot in kPickSpots. Run blanks that entry by this number, so the two must
// change together.
constexpr int kStarEntry = 6;
constexpr con::HotSpot kPickSpots[] = {
    {1, 168, 112, 13, kEnter}, {3, 416, 112, 9, kEsc},  {4, 512, 24, 1, kUp},
    {5, 512, 96, 1, kDown},    {6, 416, 104, 9, kStar}, {7, 304, 112, 3, kPgUp},
    {8, 360, 112, 3, kPgDn},   {9, 224, 16, 0, kLeft},  {10, 424, 16, 0, kRight},
};
const con::HotSpotTable kViewHotSpots = con::MakeHotSpots(kViewSpots);
const con::HotSpotTable kPickHotSpots = con::MakeHotSpots(kPickSpots);

enum Mode { kView, kTag, kChoose };

// One browsing session, built anew for each call so that the list and counters start empty.
// `cursor` and `next` are list positions counted from 1; the `k` of the drawing methods is a place
// on the page, 0..23.
struct Browser {
  Program& p;
  plat::Machine& m;
  con::Console& c;
  BrowseRequest request = kBrowseView;
  Mode mode = kView;
  bool go = false;
  FileList list;
  int listed = 0;
  // `found` counts matches and may be one more than `listed`: with 600 matching files listed is
  // 512, found 513 and truncated true. `filtered` stays 0 unless the EXE/COM filter ran.
  int found = 0;
  int filtered = 0;
  bool truncated = false;  // more matches than the list holds
  int tagged = 0;
  int page = 1;
  int pageCount = 0;
  int cursor = 1;
  // The next list position to draw. Run relies on it standing at the start of the following page
  // once a full page is drawn.
  int next = 1;
  int key = 1;
  bool statusDrawn = false;
  // A beep for a page key at either end of the list is held back until the page has been redrawn.
  bool beepOwed = false;
  int thumbRow = 5, thumbCol = 30;
  con::HotSpotTable pick;
  Text255& chosen;

  Browser(Program& prog, Text255& out) : p(prog), m(prog.m), c(prog.con), chosen(out) {}

  int PageFirst() const { return kPageStart[page]; }
  // The last page may be short: with 50 files, page 3 starts at position 49 and holds 2.
  int PageSize() const {
    int n = listed - PageFirst() + 1;
    return n > kPerPage ? kPerPage : n;
  }
  // Entries run across before they run down. Place 4 is in the second column, 20 + 16 = 36, on the
  // second row, 5 + 1 = 6.
  static int ColOf(int k) { return 20 + 16 * (k % 3); }
  static int RowOf(int k) { return 5 + k / 3; }

  void ListColours(int fg) {
    m.TextBackground(c.colors.listBackground);
    m.TextColor(fg);
  }

  // The list window: the trailing blanks of a right-column entry wrap inside
  // it instead of running over the scroll bar.
  void DrawNextEntry() {
    int k = next - PageFirst();
    m.Window(20, 5, 64, 15);
    ListColours(c.colors.listText);
    // Coordinates count from the window's corner at column 20, row 5, hence the 19 and 4 taken
    // off.
    m.GotoXY(ColOf(k) - 19, RowOf(k) - 4);
    m.Write(list[next].view());
    m.Write("   ");
    con::FullWindow(c);
    ++next;
  }

  void DrawEntryAt(int pos, int fg) {
    int k = pos - PageFirst();
    con::FullWindow(c);
    ListColours(fg);
    con::WriteAt(c, ColOf(k), RowOf(k), list[pos].view());
  }

  // The list holds names padded to 12 characters and p.selection holds them without blanks, so a
  // name must pass through here before the two are compared.
  static Name12 Stripped(const Name12& n) {
    Name12 out;
    for (std::size_t i = 0; i < n.size(); ++i)
      if (n[i] != ' ') out.append(n[i]);
    return out;
  }

  bool IsTagged(const Name12& name) const {
    for (int i = 1; i <= kListCapacity; ++i)
      if (!p.selection.names[i].empty() && p.selection.names[i] == name.view()) return true;
    return false;
  }

  void WriteCount(int col, int row, int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%3d", n);
    con::FullWindow(c, 14, c.colors.boxBackground);
    con::WriteAt(c, col, row, buf);
  }

  void WriteTagMark(int pos, bool on) {
    int k = pos - PageFirst();
    con::FullWindow(c);
    ListColours(15);
    con::WriteAt(c, ColOf(k) - 1, RowOf(k), on ? ">" : " ");
  }

  void DrawTagMarks() {
    // With everything tagged, the search through the selection is skipped for each entry.
    bool all = tagged == listed;
    int first = PageFirst();
    for (int pos = first; pos < first + PageSize(); ++pos)
      WriteTagMark(pos, all || IsTagged(Stripped(list[pos])));
    WriteCount(47, 14, tagged);
  }

  void DrawScrollBars() {
    con::FullWindow(c, 11, c.colors.boxBackground);
    con::WriteAt(c, 66, 4, "\x18");
    for (int row = 5; row <= 12; ++row) con::WriteAt(c, 66, row, "\xB1");
    con::WriteAt(c, 66, 13, "\x19");
    con::WriteAt(c, 29, 3, "\x1B" + std::string(24, '\xB1') + "\x1A");
    thumbRow = 5;
    thumbCol = 30;
    con::WriteAt(c, 66, thumbRow, "\xDB");
    con::WriteAt(c, thumbCol, 3, "\xDB");
  }

  void MoveThumbs(int k) {
    con::FullWindow(c, 11, c.colors.boxBackground);
    con::WriteAt(c, 66, thumbRow, "\xB1");
    con::WriteAt(c, thumbCol, 3, "\xB1");
    thumbRow = RowOf(k);
    // The horizontal bar has a cell for each of the 24 places, columns 30..53, and the vertical
    // one a cell for each row, 5..12. Place 23 puts the thumbs at column 53 and row 12.
    thumbCol = 30 + k;
    con::WriteAt(c, 66, thumbRow, "\xDB");
    con::WriteAt(c, thumbCol, 3, "\xDB");
  }

  void DrawStatus() {
    con::FullWindow(c);
    m.TextBackground(c.colors.boxBackground);
    if (mode == kView) {
      m.TextColor(15);
      con::WriteAt(c, 21, 15, " <PGUP> <PGDN>                  <ESC>=Exit ");
      return;
    }
    if (mode == kTag) {
      m.TextColor(15);
      con::WriteAt(c, 21, 14, " TOTAL FILES=");
      WriteCount(34, 14, listed);
      m.TextColor(15);
      con::WriteAt(c, 37, 14, " SELECTED=");
      WriteCount(47, 14, tagged);
      m.TextColor(15);
      con::WriteAt(c, 50, 14, "   <*> =  *.* ");
      if (truncated) {
        // The folder holds more than the list: "512+", never a plain count.
        m.TextColor(14);
        // The count fills columns 34..36, so the plus follows it directly. It replaces the leading
        // blank of " SELECTED=" and must therefore be written after that text.
        con::WriteAt(c, 37, 14, "+");
      }
    }
    m.TextColor(15);
    con::WriteAt(c, 21, 15, " <ENTER>=Select  <PGUP> <PGDN>  <ESC>=");
    m.Write(go ? " GO! " : "Exit ");
    DrawScrollBars();
  }

  void ClearListArea() { con::ClearWindow(c, 19, 5, 64, 13, c.colors.listBackground); }

  void OweBeep() { beepOwed = true; }
  void PayBeep() {
    if (!beepOwed) return;
    beepOwed = false;
    con::ClickSound(c, 0);
  }

  // Extended keys arrive as 0 and their scan code; only the paging keys get
  // codes of their own, so a typed I or Q stays a letter.
  int ReadBrowseKey(const con::HotSpotTable& table) {
    int k = c.mouseEnabled ? con::ReadKeyOrClick(c, table) : m.ReadKey();
    if (k == con::kExtendedKey) {
      k = m.ReadKey();
      if (k == con::kScanPgUp) k = kPgUp;
      if (k == con::kScanPgDn) k = kPgDn;
    }
    return k;
  }

  // --- tagging

  void ToggleSelection(int pos) {
    Name12 name = Stripped(list[pos]);
    FileSelection& s = p.selection;
    int slot = 0;
    for (int i = 1; i <= kListCapacity && !slot; ++i)
      if (!s.names[i].empty() && s.names[i] == name.view()) slot = i;
    bool added = false;
    if (slot) {
      // The names above move down one slot, so the selection stays without gaps and the last slot
      // becomes free.
      for (int i = slot; i < kListCapacity; ++i) s.names[i] = s.names[i + 1];
      s.names[kListCapacity].clear();
      --tagged;
    } else {
      // One slot stays free, as it always has; untagging is never refused.
      bool full = true;
      for (int i = 1; i <= kListCapacity - 1 && full; ++i) full = !s.names[i].empty();
      // The refusal comes before any count or mark changes. Tagging one by one ends at 511 names,
      // while SelectAllToggle can fill all 512.
      if (full) {
        con::ErrorSound(c);
        return;
      }
      for (int i = 1; i <= kListCapacity; ++i) {
        if (s.names[i].empty()) {
          s.names[i] = name;
          break;
        }
      }
      ++tagged;
      added = true;
    }
    m.Sound(880);
    m.Delay(12);
    m.NoSound();
    WriteTagMark(pos, added);
    WriteCount(47, 14, tagged);
  }

  void SelectAllToggle() {
    DrawEntryAt(cursor, c.colors.listText);
    // Anything short of all becomes all, and all becomes none: with 3 of 10 tagged the first star
    // tags 10 and the second clears them. Writing from slot 1 replaces the earlier tags, so no
    // name is entered twice.
    if (tagged < listed) {
      for (int i = 1; i <= listed; ++i) p.selection.names[i] = Stripped(list[i]);
      tagged = listed;
    } else {
      ClearFileSelection(p);
      tagged = 0;
    }
    DrawTagMarks();
  }

  // --- cursor navigation

  // Walks the cursor to `target` one entry at a time.
  void StepTo(int target) {
    int first = PageFirst();
    while (cursor != target) {
      DrawEntryAt(cursor, c.colors.listText);
      cursor += target > cursor ? 1 : -1;
      MoveThumbs(cursor - first);
    }
    DrawEntryAt(cursor, c.colors.highlightText);
  }

  // Where an arrow key takes the cursor (page position k of n entries).
  static int MoveTarget(int k, int n, int key) {
    // The last places of the left and middle columns, used for wrapping. With 8 entries they are 6
    // and 7: down from 6 goes to 1 and from 7 to 2, the tops of the next columns, and up from 1 or
    // 2 goes back. The right column does not wrap downwards, and a page of 3 or fewer does not
    // wrap at all.
    int lowestLeft = (n - 1) / 3 * 3;
    int lowestMiddle = n >= 2 ? (n - 2) / 3 * 3 + 1 : -1;
    switch (key) {
      case kRight:
        return k < n - 1 ? k + 1 : k;
      case kLeft:
        return k > 0 ? k - 1 : k;
      case kDown:
        if (k + 3 < n) return k + 3;
        if (n > 3 && k == lowestLeft && 1 < k) return 1;
        if (n > 3 && k == lowestMiddle && 2 < k) return 2;
        return k;
      case kUp:
        if (k >= 3) return k - 3;
        if (n > 3 && k == 1 && lowestLeft > k) return lowestLeft;
        if (n > 3 && k == 2 && lowestMiddle > k) return lowestMiddle;
        return k;
      default:
        return k;
    }
  }

  int Navigate() {
    cursor = PageFirst();
    DrawEntryAt(cursor, c.colors.highlightText);
    PayBeep();
    for (;;) {
      con::WaitMouseRelease(c);
      int k = ReadBrowseKey(pick);
      switch (k) {
        case kEnter:
          if (mode == kChoose) {
            chosen = list[cursor].view();
            return kChosen;
          }
          ToggleSelection(cursor);
          // Tagging moves on to the next entry so that ENTER can be repeated; on the last entry of
          // the page the cursor stays.
          if (cursor < PageFirst() + PageSize() - 1) StepTo(cursor + 1);
          break;
        case kEsc:
          // With files tagged, the name under the cursor replaces kNoChoice, so the caller can
          // tell this ESC from one that selected nothing.
          if (mode == kTag && tagged > 0) chosen = list[cursor].view();
          return kEsc;
        case kPgUp:
        case kPgDn:
          return k;
        case kStar:
          if (mode == kTag) {
            SelectAllToggle();
            // DrawScrollBars puts both thumbs at their start, so the cursor has to return to the
            // page's first entry as well.
            cursor = PageFirst();
            DrawEntryAt(cursor, c.colors.highlightText);
            DrawScrollBars();
          }
          break;
        case kUp:
        case kLeft:
        case kRight:
        case kDown: {
          int first = PageFirst();
          StepTo(first + MoveTarget(cursor - first, PageSize(), k));
          m.Delay(75);
          break;
        }
        default:
          break;
      }
    }
  }

  // Other keys are ignored while viewing: they would only blank the page.
  int ViewKey() {
    PayBeep();
    for (;;) {
      con::WaitMouseRelease(c);
      int k = ReadBrowseKey(kViewHotSpots);
      if (k == kEsc || k == kPgUp || k == kPgDn) return k;
    }
  }

  // --- listing

  void ExeComFilter() {
    // The kept names are packed towards the front in place; `kept` cannot pass `i`, so no name is
    // lost before it is tested.
    int kept = 0;
    for (int i = 1; i <= listed; ++i)
      if (list[i].contains(".EXE") || list[i].contains(".COM")) list[++kept] = list[i];
    for (int i = kept + 1; i <= listed; ++i) list[i].clear();
    listed = kept;
    filtered = kept;
  }

  void Message(std::string_view text) {
    con::FullWindow(c);
    ListColours(c.colors.listText);
    con::WriteAt(c, 20, 5, text);
    // Run returns right after a failed listing without waiting for a key, so the pause is what
    // keeps the text on screen.
    m.Delay(3500);
  }

  static Name12 Padded(std::string_view name) {
    Name12 n(name);
    while (n.size() < 12) n.append(' ');
    return n;
  }

  bool Search(std::string_view directory, std::string_view mask, uint8_t attrs) {
    Text255 pattern(directory);
    pattern.append(mask);
    plat::SearchRec rec;
    // Read as it goes: a folder of 100,000 files costs the list, not the folder.
    int err = m.fs().FindFirst(pattern.view(), attrs, rec, plat::DosFs::kStream);
    if (err != plat::kDosOk) {
      if (err == plat::kDosPathNotFound || err == plat::kDosNoMoreFiles)
        Message("NO Files Found !!");
      else if (err == plat::kDosAccessDenied)
        Message("ACCESS DENIED !!");
      else if (err == plat::kDosDriveNotReady)
        Message("**** DEVICE ERROR! ****");
      else
        Message("");
      return false;
    }
    // One match past the list's capacity is enough to know it was cut.
    while (err == plat::kDosOk && !truncated) {
      ++found;
      if (listed < kListCapacity)
        list[++listed] = Padded(rec.name);
      else
        truncated = true;
      if (!truncated) err = m.fs().FindNext(rec);
    }
    return true;
  }

  void SetUp(std::string_view directory) {
    con::ClearWindow(c, 1, 1, 80, 17, 0);
    con::FullWindow(c, 14, c.colors.boxBackground);
    con::WriteAt(c, 15, 1,
                 request == kBrowseChooseCode ? " VIRUS CODES IN: " : " DIRECTORY PATH: ");
    // For virus codes the selection holds the names to be listed. Clearing it here would empty the
    // list before List has copied it.
    if (request != kBrowseChooseCode) {
      ClearFileSelection(p);
      p.selection.count = 0;
    }
    // Only what fits on the heading row.
    std::string shown(directory.substr(0, 49));
    // The heading takes columns 15..31, which leaves 49 cells from column 32 to 80. Shorter paths
    // are filled up to 38.
    if (shown.size() < 38) shown.resize(38, ' ');
    m.TextColor(15);
    m.Write(shown);
    con::FramedBox(c, 17, 3, 67, 16, c.colors.listBackground, 11);
    m.TextColor(15);
    if (request == kBrowseView) con::WriteAt(c, 36, 3, "FILE   NAMES");
    if (request == kBrowsePick) con::WriteAt(c, 36, 3, "SELECT  FILE");
    con::ClearWindow(c, 20, 5, 64, 15, c.colors.listBackground);
    m.TextColor(c.colors.listText);
    con::FullWindow(c);
  }

  bool List(std::string_view directory) {
    constexpr uint8_t kFilesOnly =
        plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrSystem | plat::kAttrArchive;
    switch (request) {
      case kBrowseChooseCode: {
        int n = p.selection.count;
        if (n > kListCapacity) n = kListCapacity;
        for (int i = 1; i <= n; ++i) list[i] = Padded(p.selection.names[i].view());
        // A negative count gives an empty list, and one above 512 has already been limited to the
        // capacity.
        listed = found = n < 0 ? 0 : n;
        // The names are copied by now, so the selection can be emptied.
        ClearFileSelection(p);
        p.selection.count = 0;
        return listed > 0;
      }
      case kBrowsePickReports:
        return Search(directory, "RPT*.TXT", plat::kAttrAnyFile);
      case kBrowseChooseBatch:
        return Search(directory, "*.bat", plat::kAttrAnyFile);
      default:
        break;
    }
    if (!Search(directory, "*.*", kFilesOnly)) return false;
    // The three EXE/COM requests are tested as a range and must keep consecutive values.
    if (request >= kBrowsePickExeCom && request <= kBrowsePickExeComRemove) {
      ExeComFilter();
      // A cut-off listing never counts as every file of the folder.
      if (truncated) filtered = 0;
      if (listed == 0) {
        Message("No EXE or COM Files Found !!");
        return false;
      }
    }
    return true;
  }

  void Finish() {
    p.selection.count = tagged;
    // All files count as selected when an uncut listing is wholly tagged or when every EXE/COM
    // file is. With 10 files found, 4 of them programs and all 4 tagged, the second test holds.
    // The test for tagged > 0 matters because `filtered` is 0 without a filter.
    if (tagged > 0 && ((!truncated && tagged == found) || tagged == filtered))
      p.selection.allFiles = true;
    // A single file is handled as a file of its own, even when it is the only one in the
    // directory.
    if (tagged == 1) p.selection.allFiles = false;
    con::FullWindow(c, 3, 0);
  }

  void Run(uint8_t& escFlag, std::string_view directory) {
    // Set before anything can fail, so a failed listing also answers with kNoChoice.
    chosen = kNoChoice;
    SetUp(directory);
    if (!List(directory)) {
      p.selection.count = 0;
      con::FullWindow(c, 3, 0);
      return;
    }
    if (mode == kTag) {
      go = true;
      pick = kPickHotSpots;
      pick.SetField(26, 3, 1);  // short single flash while tagging
    } else if (mode == kChoose) {
      pick = kPickHotSpots;
      // With the spot blanked, a click there no longer gives a star; a typed star is ignored in
      // Navigate by its mode test.
      pick.Set(kStarEntry, 0, 0, 0, 0);
    }
    // Rounds up: 24 files make one page and 25 make two.
    pageCount = (listed + kPerPage - 1) / kPerPage;
    page = 1;
    cursor = next = 1;
    key = 1;
    while (key != kEsc && key != kChosen && key != 0) {
      while (next - PageFirst() < kPerPage && next <= listed) DrawNextEntry();
      if (mode == kTag) DrawTagMarks();
      // The status rows 14 and 15 lie below the area that ClearListArea wipes, rows 5..13, so
      // drawing them once is enough.
      if (!statusDrawn) {
        DrawStatus();
        statusDrawn = true;
      }
      key = mode == kView ? ViewKey() : Navigate();
      if (key != kEsc) ClearListArea();
      if (key == kPgUp) {
        if (page == 1) {
          OweBeep();
          // Page 1 has been cleared, so it is drawn again from its first entry.
          next = 1;
        } else {
          --page;
          next = PageFirst();
        }
      } else if (key == kPgDn) {
        if (page < pageCount) {
          // `next` needs no change: drawing page 1 left it at 25, which is where page 2 starts.
          ++page;
        } else {
          OweBeep();
          // Past the last page `next` stands beyond the end, so it goes back for the same page to
          // be drawn again.
          next = PageFirst();
        }
      }
      if ((key == kPgUp || key == kPgDn) && mode != kView) DrawScrollBars();
    }
    // The flag changes only on ESC. A caller that wants to tell ESC from other endings sets it to
    // a nonzero value first.
    if (key == kEsc) escFlag = 0;
    Finish();
  }
};

}  // namespace

void BrowseFiles(Program& p, BrowseRequest request, uint8_t& escFlag, std::string_view directory,
                 Text255& chosen) {
  Browser b(p, chosen);
  b.request = request;
  switch (request) {
    case kBrowseView:
      b.mode = kView;
      break;
    case kBrowsePick:
    case kBrowsePickExeCom:
    case kBrowsePickExeComCheck:
    case kBrowsePickExeComRemove:
    case kBrowsePickPlain:
    case kBrowsePickReports:
      b.mode = kTag;
      break;
    case kBrowseChooseBatch:
    case kBrowseChooseCode:
      b.mode = kChoose;
      break;
    // An unknown request draws nothing and leaves p.selection and escFlag untouched.
    default:
      chosen = kNoChoice;
      return;
  }
  b.Run(escFlag, directory);
}

}  // namespace zelk
