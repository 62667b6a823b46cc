/*
 * A text-mode directory picker: it lists the folders of the current directory, lets the user move
 * among them and across drives by key or mouse, and leaves the chosen path in fixed screen cells.
 * RunPicker loops over ReadInput, which turns keys and clicks into one code, and Handle, which
 * acts on it. They share the state in Picker: the entries, the bar (current), the first entry
 * shown (top) and a message that takes over the path row until the next input. The DOS current
 * directory is the folder shown, so changing it and listing again must go together.
 */
#include "picker/picker.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "console/keys.h"
#include "platform/dos/dosfs.h"

namespace picker {

namespace {

constexpr int kInnerLeft = kBoxLeft + 1, kInnerWidth = kBoxRight - kBoxLeft - 1;
constexpr int kPathRow = 2, kDriveRow = 19, kKeysRow1 = 20, kKeysRow2 = 21;
constexpr int kListCol = kAnswerCol, kListWidth = kAnswerCells;
constexpr uint64_t kDoubleClickMs = 500;

// Key codes after decoding: plain bytes, extended keys as 256 + scan code.
constexpr int kExtended = 256;
enum : int {
  kUp = kExtended + con::kScanUp,
  kDown = kExtended + con::kScanDown,
  kPgUp = kExtended + con::kScanPgUp,
  kPgDn = kExtended + con::kScanPgDn,
  kHome = kExtended + con::kScanHome,
  kEnd = kExtended + con::kScanEnd,
  kLeft = kExtended + con::kScanLeft,
  kRight = kExtended + con::kScanRight,
  kF1 = kExtended + con::kScanF1,
  kF10 = kExtended + con::kScanF10,
  kClick = 1000,
  kDoubleClick = 1001,
};

// Takes one to three digits, so atoi cannot overflow. On failure out keeps its value, which is how
// SetUp's defaults survive a bad argument.
bool ParseNumber(const std::string& s, int lo, int hi, int& out) {
  if (s.empty() || s.size() > 3) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  int v = std::atoi(s.c_str());
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// col and row are meant for the whole screen, so the window must be 1, 1, 80, 25 when this is
// called.
void Put(Picker& pk, int col, int row, std::string_view text, int fg, int bg) {
  pk.m.TextColor(fg);
  pk.m.TextBackground(bg);
  pk.m.GotoXY(col, row);
  pk.m.Write(text);
}

// Cuts or pads to exactly width cells, so that a shorter text wipes the longer one it replaces.
std::string Fit(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// A long path shows its end, where the folder names are.
std::string FitTail(std::string_view s, std::size_t width) {
  if (s.size() <= width) return Fit(s, width);
  return "..." + std::string(s.substr(s.size() - (width - 3)));
}

std::string WithBackslash(std::string dir) {
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

// Rows outside the list are skipped. An index past the last entry draws a blank row, which wipes
// what a longer list left there.
void DrawEntry(Picker& pk, int index) {
  const Colours& k = pk.colours;
  int row = kListTop + index - pk.top;
  if (row < kListTop || row >= kListTop + kListRows) return;
  std::string text;
  if (index < static_cast<int>(pk.entries.size())) {
    text = pk.entries[index] == ".." ? ".. (UP ONE LEVEL)" : pk.entries[index];
  }
  bool hi = index == pk.current && !pk.entries.empty();
  Put(pk, kListCol, row, " " + Fit(text, kListWidth - 1), hi ? k.highlightText : k.text,
      hi ? k.highlightBg : k.list);
}

void DrawList(Picker& pk) {
  for (int i = pk.top; i < pk.top + kListRows; ++i) DrawEntry(pk, i);
}

void DrawPathRow(Picker& pk) {
  const Colours& k = pk.colours;
  plat::DosFs& fs = pk.m.fs();
  if (!pk.message.empty()) {
    Put(pk, kInnerLeft, kPathRow, Fit(" " + pk.message, kInnerWidth), k.highlightText,
        k.highlightBg);
  } else {
    Put(pk, kInnerLeft, kPathRow, " " + FitTail(WithBackslash(fs.CurrentDir()), kInnerWidth - 1),
        15, k.box);
  }
}

void DrawFrame(Picker& pk) {
  const Colours& k = pk.colours;
  plat::Machine& m = pk.m;
  // The small window confines ClrScr to the box; the full screen comes back before any Put, whose
  // coordinates are absolute.
  m.Window(kBoxLeft, 1, kBoxRight, 22);
  m.TextBackground(k.box);
  m.ClrScr();
  m.Window(1, 1, 80, 25);
  std::string horiz(kInnerWidth, '\xCD');
  Put(pk, kBoxLeft, 1, "\xC9" + horiz + "\xBB", 15, k.box);
  Put(pk, kBoxLeft, 22, "\xC8" + horiz + "\xBC", 15, k.box);
  std::string thin(kInnerWidth, '\xC4');
  for (int row : {3, 18}) Put(pk, kBoxLeft, row, "\xC7" + thin + "\xB6", 15, k.box);
  for (int row = 2; row <= 21; ++row) {
    if (row == 3 || row == 18) continue;
    Put(pk, kBoxLeft, row, "\xBA", 15, k.box);
    Put(pk, kBoxRight, row, "\xBA", 15, k.box);
  }
  Put(pk, 30, 1, " DIRECTORY   PICKER ", 14, k.box);
  // the list area
  m.Window(kListCol, kListTop, kListCol + kListWidth - 1, kListTop + kListRows - 1);
  m.TextBackground(k.list);
  m.ClrScr();
  m.Window(1, 1, 80, 25);
  Put(pk, kInnerLeft, kDriveRow, DriveRow(pk), 11, k.box);
  Put(pk, kInnerLeft, kKeysRow1, Fit(" ENTER CHOOSE ESC QUIT F10 HELP X: DRIVE", kInnerWidth), 14,
      k.box);
  Put(pk, kInnerLeft, kKeysRow2, Fit(" \x18\x19 PgUp PgDn Home End \x1A OPEN \x1B UP", kInnerWidth),
      14, k.box);
  DrawPathRow(pk);
  DrawList(pk);
}

// Scrolls just far enough to bring the bar into view: with top 0 and current equal to kListRows,
// top becomes 1. The whole list is redrawn, so the old bar disappears as well.
void Show(Picker& pk) {
  if (pk.current < pk.top) pk.top = pk.current;
  if (pk.current >= pk.top + kListRows) pk.top = pk.current - kListRows + 1;
  if (pk.top < 0) pk.top = 0;
  DrawList(pk);
}

// Clamping lets callers pass an index outside the list, such as -1 from Up on the first entry or a
// page past the end.
void MoveTo(Picker& pk, int index) {
  int n = static_cast<int>(pk.entries.size());
  if (n == 0) return;
  pk.current = std::clamp(index, 0, n - 1);
  Show(pk);
}

std::string FolderMessage(int err) {
  if (err == plat::kDosAccessDenied) return "ACCESS DENIED !!";
  if (err == plat::kDosPathNotFound) return "FOLDER NOT FOUND !!";
  return "CANNOT OPEN THIS FOLDER";
}

// Lists the current directory again, the bar on `selectName` when it is
// still there (a copy: it may come from the list being replaced).
void Relist(Picker& pk, std::string selectName) {
  ListFolders(pk);
  pk.current = 0;
  pk.top = 0;
  for (int i = 0; i < static_cast<int>(pk.entries.size()); ++i)
    if (pk.entries[i] == selectName) pk.current = i;
  Show(pk);
}

// dosPath may point into pk.entries, as it does from Open, so it must not be used once ListFolders
// has cleared them. A failure only sets the message; drawing the path row is left to the callers.
void Enter(Picker& pk, std::string_view dosPath, const std::string& selectName) {
  plat::DosFs& fs = pk.m.fs();
  const std::string before = fs.CurrentDir();
  if (int err = fs.ChangeDir(dosPath); err != plat::kDosOk) {
    pk.message = FolderMessage(err);
    // Gone since it was listed: the list shows what is there now.
    if (err == plat::kDosPathNotFound && !pk.entries.empty()) Relist(pk, pk.entries[pk.current]);
    return;
  }
  // A folder we may enter but not read would show as empty: stay out.
  if (int err = ListFolders(pk); err == plat::kDosAccessDenied) {
    // The list is read again because the failed attempt has already replaced it; before is a full
    // path, so it also leads back from another drive.
    fs.ChangeDir(before);
    ListFolders(pk);
    pk.message = FolderMessage(err);
    return;
  }
  Relist(pk, selectName);
}

// The folder to answer must still be there, and be one we may read.
int CheckFolder(Picker& pk, const std::string& dir) {
  plat::SearchRec rec;
  // dir must end in a backslash, as ChosenPath gives it. A folder with nothing in it answers
  // kDosNoMoreFiles, which counts as readable.
  int err = pk.m.fs().FindFirst(dir + "*.*", plat::kAttrDirectory, rec);
  return err == plat::kDosNoMoreFiles ? plat::kDosOk : err;
}

std::string LastName(const std::string& dir) {
  std::size_t slash = dir.rfind('\\');
  return slash == std::string::npos ? std::string() : dir.substr(slash + 1);
}

void GoUp(Picker& pk) {
  std::string here = pk.m.fs().CurrentDir();
  if (here.size() <= 3) return;  // the root
  // Going from C:\A\B to C:\A passes B, so the bar lands on the folder just left.
  Enter(pk, "..", LastName(here));
}

void Open(Picker& pk) {
  if (pk.entries.empty()) return;
  if (pk.entries[pk.current] == "..") {
    GoUp(pk);
    return;
  }
  Enter(pk, pk.entries[pk.current], "");
}

void ChangeDrive(Picker& pk, char letter) {
  plat::DosFs& fs = pk.m.fs();
  if (!fs.DriveExists(letter)) return;
  // Each drive has its own current directory. Enter goes there, and the whole frame is drawn
  // afterwards because the brackets in the drive row move to another letter.
  std::string dir = fs.CurrentDir(letter);
  if (dir.empty()) return;
  Enter(pk, dir, "");
  DrawFrame(pk);
}

void JumpToLetter(Picker& pk, char letter) {
  int n = static_cast<int>(pk.entries.size());
  char want = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Starts after the bar and wraps round: with 5 entries and the bar on 3 it tries 4, 0, 1, 2 and
  // last 3 itself. Pressing the same letter again therefore moves on to the next match.
  for (int step = 1; step <= n; ++step) {
    int i = (pk.current + step) % n;
    const std::string& e = pk.entries[i];
    if (e != ".." && !e.empty() && std::toupper(static_cast<unsigned char>(e[0])) == want) {
      MoveTo(pk, i);
      return;
    }
  }
}

void KeyHelp(Picker& pk);

// One input: a key (extended keys as 256 + scan code) or a mouse click,
// whose cell goes to col and row.
int ReadInput(Picker& pk, int& col, int& row, uint64_t& lastClickMs, int& lastClickRow) {
  plat::Machine& m = pk.m;
  // A button already down on entry is not a new press; only a change from up to down counts as a
  // click.
  uint8_t wasDown = 0;
  if (pk.mouse) {
    int x, y;
    m.MouseState(x, y, wasDown);
  }
  for (;;) {
    if (m.KeyPressed()) {
      int k = m.ReadKey();
      // An extended key comes as two reads, the prefix and then the scan code. Both must be taken
      // here, or the scan code would pass for a typed character.
      if (k == con::kExtendedKey) k = kExtended + m.ReadKey();
      return k;
    }
    if (pk.mouse) {
      int x, y;
      uint8_t b;
      m.MouseState(x, y, b);
      bool pressed = (b & 1) && !(wasDown & 1);
      wasDown = b;
      if (pressed) {
        // Mouse positions come in units of 8 to a cell: x 0 to 7 is column 1, x 80 is column 11.
        col = x / 8 + 1;
        row = y / 8 + 1;
        uint64_t now = m.backend().NowMs();
        bool twice = row == lastClickRow && now - lastClickMs <= kDoubleClickMs;
        // A double click clears the memory, so a third quick click counts as a single one. Row 0
        // matches no click, as rows start at 1.
        lastClickMs = twice ? 0 : now;
        lastClickRow = twice ? 0 : row;
        return twice ? kDoubleClick : kClick;
      }
    }
    m.Idle();
  }
}

void WriteAnswer(Picker& pk, std::string_view path) {
  const Colours& k = pk.colours;
  Put(pk, kAnswerCol, kAnswerRow, Fit(path, kAnswerCells), 15, k.box);
}

void KeyHelp(Picker& pk) {
  const Colours& k = pk.colours;
  static constexpr std::string_view kLines[] = {
      "",
      "  CURSOR UP/DOWN    MOVE THE BAR",
      "  PgUp/PgDn         ONE PAGE UP/DOWN",
      "  HOME/END          FIRST/LAST FOLDER",
      "  A LETTER          NEXT FOLDER WITH IT",
      "  RIGHT             OPEN THE FOLDER",
      "  LEFT, BACKSPACE   UP ONE LEVEL",
      "  LETTER AND :      CHANGE DRIVE",
      "  ENTER             CHOOSE THE FOLDER",
      "                    (.. CHOOSES THE ONE",
      "                     SHOWN ABOVE)",
      "  ESC               QUIT, NOTHING CHOSEN",
      "  MOUSE             CLICK: MOVE THE BAR",
      "                    DOUBLE CLICK: OPEN",
      "                    DRIVE ROW: DRIVE",
      "",
      "     PRESS ANY KEY TO GO BACK",
  };
  int row = 2;
  // The 17 lines fill rows 2 to 18, over the list and both dividers; DrawFrame puts it all back at
  // the end.
  for (std::string_view line : kLines) {
    Put(pk, kInnerLeft, row++, Fit(line, kInnerWidth), line.find("PRESS") != line.npos ? 14 : 15,
        k.panel == k.box ? k.box : k.panel);
  }
  Put(pk, 30, 1, "    PICKER  KEYS    ", 14, k.box);
  plat::Machine& m = pk.m;
  for (;;) {
    if (m.KeyPressed()) {
      if (m.ReadKey() == con::kExtendedKey) m.ReadKey();
      break;
    }
    if (pk.mouse) {
      int x, y;
      uint8_t b;
      m.MouseState(x, y, b);
      if (b) {
        while (b) {
          m.Idle();
          m.MouseState(x, y, b);
        }
        break;
      }
    }
    m.Idle();
  }
  DrawFrame(pk);
}

}  // namespace

// Puts .. first unless this is a root, then the folders in sorted order. Returns the error of the
// first search, with kDosNoMoreFiles as success. It leaves current and top alone, so a caller that
// changes folder must reset them, as Relist does.
int ListFolders(Picker& pk) {
  plat::DosFs& fs = pk.m.fs();
  pk.entries.clear();
  std::string here = fs.CurrentDir();
  if (here.size() > 3) pk.entries.emplace_back("..");
  std::vector<std::string> names;
  plat::SearchRec rec;
  int err = fs.FindFirst(WithBackslash(here) + "*.*", plat::kAttrDirectory, rec);
  const int first = err == plat::kDosNoMoreFiles ? plat::kDosOk : err;
  while (err == plat::kDosOk) {
    std::string name = rec.name;
    // The directory attribute widens a DOS search rather than limiting it, so plain files come
    // back as well and must be dropped here. The search's own .. is dropped because it has been
    // added above.
    if ((rec.attr & plat::kAttrDirectory) && name != "." && name != "..") names.push_back(name);
    err = fs.FindNext(rec);
  }
  std::sort(names.begin(), names.end());
  for (std::string& n : names) pk.entries.push_back(std::move(n));
  return first;
}

// With C:\DOS shown and the bar on BIN this is C:\DOS\BIN\; with the bar on .. or no entries it is
// C:\DOS\.
std::string ChosenPath(const Picker& pk) {
  std::string here = WithBackslash(pk.m.fs().CurrentDir());
  if (pk.entries.empty() || pk.entries[pk.current] == "..") return here;
  return here + pk.entries[pk.current] + "\\";
}

// Each drive takes four cells, as in [C:] for the current one, with spaces for brackets on the
// others. cells, when given, gets each letter's screen column, so that Click follows the layout as
// drawn. Drives that no longer fit are left out.
std::string DriveRow(const Picker& pk, std::vector<std::pair<int, char>>* cells) {
  plat::DosFs& fs = pk.m.fs();
  std::string row = " DRIVES:";
  char cur = fs.CurrentDrive();
  for (char d = 'A'; d <= 'Z'; ++d) {
    if (!fs.DriveExists(d)) continue;
    if (row.size() + 4 > static_cast<std::size_t>(kInnerWidth)) break;
    row += d == cur ? '[' : ' ';
    if (cells) cells->emplace_back(kInnerLeft + static_cast<int>(row.size()), d);
    row += d;
    row += ':';
    row += d == cur ? ']' : ' ';
  }
  return Fit(row, kInnerWidth);
}

namespace {

// The colours from the command tail (mono on a monochrome display) and the
// mouse, which only a colour display gets.
void SetUp(Picker& pk) {
  plat::Machine& m = pk.m;
  // Defaults, kept where an argument is not a number in range. The loop reads args 0 to 4
  // directly, so RunPicker must have tested their count first.
  int n[5] = {1, 3, 7, 0, 3};
  const int lo[5] = {0, 0, 0, 0, 0}, hi[5] = {7, 7, 7, 15, 255};
  for (int i = 0; i < 5; ++i) ParseNumber(pk.args[i], lo[i], hi[i], n[i]);
  bool mono = n[4] != 3 || !m.backend().ColorDisplay();
  if (mono) {
    pk.colours = Colours{0, 0, 0, 15, 0, 15};
  } else {
    pk.colours = Colours{n[0], n[1], n[2], n[3], 0, n[2]};
  }
  pk.mouse = !mono && m.MouseReset();
  m.CursorShape(32, 8);  // hidden
}

// A click on a drive changes to it; on an entry it moves the bar there, and
// a double click opens the entry too.
void Click(Picker& pk, int col, int row, bool twice) {
  if (row == kDriveRow) {
    std::vector<std::pair<int, char>> cells;
    DriveRow(pk, &cells);
    for (auto& [c0, d] : cells)
      if (col >= c0 && col <= c0 + 1) ChangeDrive(pk, d);
    return;
  }
  const bool inList = row >= kListTop && row < kListTop + kListRows && col >= kListCol &&
                      col < kListCol + kListWidth;
  const int index = pk.top + row - kListTop;
  if (!inList || index >= static_cast<int>(pk.entries.size())) return;
  MoveTo(pk, index);
  if (twice) {
    Open(pk);
    DrawPathRow(pk);
  }
}

// ENTER: true with `answer` set when the folder shown may be the answer;
// otherwise the path row says why not.
bool Choose(Picker& pk, std::string& answer) {
  std::string path = ChosenPath(pk);
  if (path.size() > static_cast<std::size_t>(kAnswerCells)) {
    pk.message = "PATH OVER 36 CHARACTERS: CHOOSE ANOTHER";
    DrawPathRow(pk);
    return false;
  }
  if (int err = CheckFolder(pk, path); err != plat::kDosOk) {
    // Removed while shown, or not ours to read: not an answer. The list
    // shows what is there now.
    pk.message = FolderMessage(err);
    Relist(pk, pk.entries.empty() ? "" : pk.entries[pk.current]);
    DrawPathRow(pk);
    return false;
  }
  answer = path;
  return true;
}

// One key or click; true when it ends the picker.
bool Handle(Picker& pk, int key, int col, int row, int& pendingDrive, std::string& answer) {
  int typedLetter = 0;
  bool done = false;
  switch (key) {
    case kUp:
      MoveTo(pk, pk.current - 1);
      break;
    case kDown:
      MoveTo(pk, pk.current + 1);
      break;
    case kPgUp:
      MoveTo(pk, pk.current - kListRows);
      break;
    case kPgDn:
      MoveTo(pk, pk.current + kListRows);
      break;
    case kHome:
      MoveTo(pk, 0);
      break;
    case kEnd:
      MoveTo(pk, static_cast<int>(pk.entries.size()) - 1);
      break;
    case kRight:
      Open(pk);
      DrawPathRow(pk);
      break;
    case kLeft:
    case con::kBackspace:
      GoUp(pk);
      DrawPathRow(pk);
      break;
    case kF1:
    case kF10:
      KeyHelp(pk);
      break;
    case con::kEsc:
      done = true;
      break;
    case con::kEnter:
      done = Choose(pk, answer);
      break;
    case ':':
      if (pendingDrive) ChangeDrive(pk, static_cast<char>(pendingDrive));
      break;
    case kClick:
    case kDoubleClick:
      Click(pk, col, row, key == kDoubleClick);
      break;
    default:
      if (key < 256 && std::isalnum(key)) {
        typedLetter = std::toupper(key);
        JumpToLetter(pk, static_cast<char>(key));
      }
      break;
  }
  // Every input other than a letter or digit resets this to 0, so C then : changes the drive, but
  // C, Down, : does not. The C itself has already moved the bar to a matching folder, if there is
  // one.
  pendingDrive = typedLetter;
  return done;
}

}  // namespace

int RunPicker(Picker& pk) {
  plat::Machine& m = pk.m;
  // Without the marker the caller is not ours: end at once, nothing chosen.
  if (pk.args.size() != 7 || pk.args[6] != kMarker) {
    WriteAnswer(pk, "");
    return 0;
  }
  SetUp(pk);
  if (int err = ListFolders(pk); err != plat::kDosOk) pk.message = FolderMessage(err);
  DrawFrame(pk);
  if (pk.mouse) m.MouseShow();

  uint64_t lastClickMs = 0;
  int lastClickRow = 0;
  int pendingDrive = 0;  // a letter typed just before, for "X:"
  std::string answer;
  for (bool done = false; !done;) {
    int col = 0, row = 0;
    int key = ReadInput(pk, col, row, lastClickMs, lastClickRow);
    // A message lasts until the next input and is cleared before Handle, which may set a new one.
    if (!pk.message.empty()) {
      pk.message.clear();
      DrawPathRow(pk);
    }
    done = Handle(pk, key, col, row, pendingDrive, answer);
    if (pk.message.size()) DrawPathRow(pk);
  }
  if (pk.mouse) m.MouseHide();
  WriteAnswer(pk, answer);
  return 0;
}

}  // namespace picker
