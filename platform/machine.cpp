/*
 * Keeps the text page, cursor, window and attribute in memory; the backend shows them when Present
 * runs. Input flows the other way: Pump takes events from the backend, puts key bytes in a ring
 * buffer and holds mouse reports back until MouseState has read the one before. Children start
 * through RunProgram, which builds the request, and Exec, which passes the page and cursor over
 * and drops mouse reports queued before the child ran.
 */
#include "platform/machine.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>

#include "platform/hostsession.h"

namespace plat {

void MouseDriver::Reset() {
  showCount = -1;
  buttons = 0;
  releases[0] = releases[1] = 0;
  presses[0] = presses[1] = 0;
  mickeyX = mickeyY = 0;
  // The driver centres the pointer on reset.
  x = 320;
  y = 96;
}

void MouseDriver::Apply(int col, int row, uint8_t newButtons) {
  // A release where the button went down leaves a pointer the program moved
  // where the program put it.
  bool releaseInPlace =
      col == lastCol && row == lastRow && (newButtons & ~buttons) == 0 && newButtons != buttons;
  int oldX = x, oldY = y;
  // Motion is counted from the previous report's cell, 8 per column and 16 per row: going from
  // column 10 to 13 adds 24. A pointer moved by MouseSetPosition does not disturb this, as lastCol
  // and lastRow stay untouched there.
  mickeyX = static_cast<int16_t>(mickeyX + (col - lastCol) * 8);
  mickeyY = static_cast<int16_t>(mickeyY + (row - lastRow) * 16);
  lastCol = col;
  lastRow = row;
  x = releaseInPlace ? oldX : (col - 1) * 8;
  y = releaseInPlace ? oldY : (row - 1) * 8;
  for (int b = 0; b < 2; ++b) {
    // Presses and releases are found by comparing with the old button state, so buttons may be
    // overwritten only after this loop.
    bool was = buttons & (1 << b);
    bool now = newButtons & (1 << b);
    if (was && !now) ++releases[b];
    if (!was && now) ++presses[b];
  }
  buttons = newButtons & 3;
}

Machine::Machine(Backend& backend) : backend_(backend) {
  startupMode_ = backend_.ColorDisplay() ? 3 : 7;
  mode_ = startupMode_;
  for (int i = 0; i < kPageBytes; i += 2) {
    page_[i] = ' ';
    page_[i + 1] = 0x07;
  }
}

void Machine::SetTextMode(int mode) {
  mode_ = mode;
  // Window and attribute are reset first because ClrScr clears just the window, in the current
  // attribute.
  winX1_ = winY1_ = 1;
  winX2_ = kCols;
  winY2_ = kRows;
  attr_ = 0x07;
  ClrScr();
}

void Machine::Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > kCols || y2 > kRows || x1 > x2 || y1 > y2) return;
  winX1_ = x1;
  winY1_ = y1;
  winX2_ = x2;
  winY2_ = y2;
  curX_ = x1;
  curY_ = y1;
}

void Machine::ClrScr() {
  for (int r = winY1_; r <= winY2_; ++r)
    for (int c = winX1_; c <= winX2_; ++c) {
      page_[Offset(c, r)] = ' ';
      page_[Offset(c, r) + 1] = attr_;
    }
  curX_ = winX1_;
  curY_ = winY1_;
}

void Machine::ClrEol() {
  for (int c = curX_; c <= winX2_; ++c) {
    page_[Offset(c, curY_)] = ' ';
    page_[Offset(c, curY_) + 1] = attr_;
  }
}

void Machine::GotoXY(int x, int y) {
  // Window-relative to absolute: with the window's left edge at 11, x = 5 becomes column 15.
  int ax = winX1_ + x - 1, ay = winY1_ + y - 1;
  if (x < 1 || y < 1 || ax > winX2_ || ay > winY2_) return;
  curX_ = ax;
  curY_ = ay;
}

void Machine::TextColor(int c) {
  uint8_t fg = static_cast<uint8_t>(c & 0x0F);
  uint8_t blink = c > 15 ? 0x80 : 0;
  // Keeps the background bits and replaces the rest: colour 20 over attribute 0x17 gives 0x10 |
  // 0x04 | 0x80 = 0x94.
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | fg | blink);
}

void Machine::TextBackground(int b) {
  attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((b & 7) << 4));
}

void Machine::Scroll() {
  // Rows are copied from the top down, so each source row is read before it is overwritten. Cells
  // outside the window stay as they are.
  for (int r = winY1_; r < winY2_; ++r)
    std::memmove(page_ + Offset(winX1_, r), page_ + Offset(winX1_, r + 1),
                 static_cast<size_t>(winX2_ - winX1_ + 1) * 2);
  for (int c = winX1_; c <= winX2_; ++c) {
    page_[Offset(c, winY2_)] = ' ';
    page_[Offset(c, winY2_) + 1] = attr_;
  }
}

void Machine::LineFeed() {
  // The column is left alone; WriteLn and the wrap in PutChar set it themselves before calling.
  if (curY_ < winY2_)
    ++curY_;
  else
    Scroll();
}

void Machine::PutChar(uint8_t c) {
  switch (c) {
    case 7:
      Bell();
      return;
    case 8:
      if (curX_ > winX1_) --curX_;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      curX_ = winX1_;
      return;
    default:
      break;
  }
  page_[Offset(curX_, curY_)] = c;
  page_[Offset(curX_, curY_) + 1] = attr_;
  // The run-time wraps as soon as the last column is written.
  if (++curX_ > winX2_) {
    curX_ = winX1_;
    LineFeed();
  }
}

void Machine::Write(std::string_view s) {
  for (char ch : s) PutChar(static_cast<uint8_t>(ch));
}

void Machine::WriteLn(std::string_view s) {
  Write(s);
  curX_ = winX1_;
  LineFeed();
}

void Machine::CursorShape(int startLine, int endLine) {
  cursor_.startLine = startLine;
  cursor_.endLine = endLine;
  // Bit 5 of the start line hides the cursor.
  cursor_.visible = (startLine & 0x20) == 0;
}

void Machine::BiosSetCursor(int col0, int row0) {
  // Clamped to the whole page, not the window, so the cursor can end up outside the window here.
  curX_ = std::clamp(col0 + 1, 1, kCols);
  curY_ = std::clamp(row0 + 1, 1, kRows);
}

void Machine::BiosReadCell(uint8_t& ch, uint8_t& attr) const {
  ch = page_[Offset(curX_, curY_)];
  attr = page_[Offset(curX_, curY_) + 1];
}

void Machine::BiosWriteCell(uint8_t ch, uint8_t attr) {
  page_[Offset(curX_, curY_)] = ch;
  page_[Offset(curX_, curY_) + 1] = attr;
}

void Machine::Present() {
  cursor_.col = curX_;
  cursor_.row = curY_;
  if (mouse_.installed && mouse_.showCount >= 0) {
    // Pixels back to 1-based cells: x = 72 gives column 10. Column and row 0 mean no pointer.
    cursor_.pointerCol = mouse_.x / 8 + 1;
    cursor_.pointerRow = mouse_.y / 8 + 1;
  } else {
    cursor_.pointerCol = cursor_.pointerRow = 0;
  }
  backend_.Present(page_, cursor_);
}

// Keys go into the keyboard buffer as they come. Mouse reports are applied
// one at a time, and only after the program has read the button state since
// the last one: a press and its release that arrive together are both seen.
void Machine::Pump(bool idle) {
  // While reports are still queued, a call that is not idle works through them before asking the
  // backend for more.
  if (pending_.empty() || idle) backend_.PollInput(pending_, idle);
  size_t kept = 0;
  for (const InputEvent& e : pending_) {
    if (e.kind == InputEvent::kMouse) {
      // Compacts in place: kept never passes the element being read, and reports keep their order.
      pending_[kept++] = e;
    } else if (keyCount_ < static_cast<int>(sizeof keys_)) {
      // The buffer wraps: with head 60 and 6 keys held, the next goes to slot 2. Once all 64 slots
      // are taken, further keys are lost.
      keys_[(keyHead_ + keyCount_) % sizeof keys_] = e.byte;
      ++keyCount_;
    }
  }
  pending_.resize(kept);
  // A program that does not look at the mouse must not make reports pile up:
  // pure motion is dropped first.
  while (pending_.size() > kMaxPendingReports) {
    // Picks the oldest report whose buttons equal those of its successor, so no press or release
    // is lost. If there is none, index 0 stands and the oldest report goes.
    size_t drop = 0;
    for (size_t i = 0; i + 1 < pending_.size(); ++i)
      if (pending_[i].buttons == pending_[i + 1].buttons) {
        drop = i;
        break;
      }
    pending_.erase(pending_.begin() + static_cast<long>(drop));
  }
  while (!pending_.empty() && mouseSeen_) {
    const InputEvent e = pending_.front();
    pending_.erase(pending_.begin());
    // Reports off the page, or arriving before the driver is installed, are discarded without
    // using up the turn, so the loop goes on to the next one.
    if (e.col < 1 || e.col > kCols || e.row < 1 || e.row > kRows || !mouse_.installed) continue;
    mouse_.Apply(e.col, e.row, e.buttons);
    mouseSeen_ = false;
  }
}

void Machine::Idle() {
  Present();
  Pump(true);
}

bool Machine::KeyPressed() {
  if (keyCount_ == 0) Pump(false);
  return keyCount_ > 0;
}

uint8_t Machine::ReadKey() {
  while (keyCount_ == 0) {
    Pump(false);
    // The page is shown and the idle poll made only when the quick poll brought no key.
    if (keyCount_ == 0) Idle();
  }
  uint8_t k = keys_[keyHead_];
  keyHead_ = (keyHead_ + 1) % static_cast<int>(sizeof keys_);
  --keyCount_;
  return k;
}

bool Machine::MouseReset() {
  mouse_.installed = backend_.HasMouse();
  mouse_.Reset();
  return mouse_.installed;
}

void Machine::MouseShow() {
  // Hides nest: after two hides from 0 the count is -2 and two shows are needed. Shows stop at 0,
  // so extra ones do not outweigh a later hide.
  if (mouse_.showCount < 0) ++mouse_.showCount;
}

void Machine::MouseHide() {
  --mouse_.showCount;
}

void Machine::MouseState(int& x, int& y, uint8_t& buttons) {
  Pump(false);
  x = mouse_.x;
  y = mouse_.y;
  buttons = mouse_.buttons;
  // Set after the copy, so the next report waits for a later Pump and cannot replace a state the
  // program has not seen.
  mouseSeen_ = true;
}

void Machine::MouseSetPosition(int x, int y) {
  // Rounded down to a cell edge: 100 becomes 96.
  mouse_.x = std::clamp(x, 0, 639) & ~7;
  mouse_.y = std::clamp(y, 0, 199) & ~7;
}

int Machine::MouseReleaseCount(int button) {
  Pump(false);
  int b = button == 0 ? 0 : 1;
  int n = mouse_.releases[b];
  // Reading clears the count, so each call reports the releases since the last one. Any button
  // other than 0 means the right one.
  mouse_.releases[b] = 0;
  return n;
}

void Machine::MouseMotion(int& dx, int& dy) {
  Pump(false);
  dx = mouse_.mickeyX;
  dy = mouse_.mickeyY;
  mouse_.mickeyX = mouse_.mickeyY = 0;
}

void Machine::Delay(uint32_t ms) {
  Present();
  backend_.SleepMs(ms);
}

void Machine::Sound(unsigned hz) {
  backend_.Tone(hz);
}
void Machine::NoSound() {
  backend_.Tone(0);
}
void Machine::Bell() {
  backend_.Bell();
}

// The allocation call reports paragraphs in a 16-bit register.
uint64_t Machine::LargestFreeBlockParagraphs() {
  uint64_t paragraphs = backend_.FreeMemoryBytes() / 16;
  // 1 MiB is 65536 paragraphs, one more than the register holds, and is reported as 65535.
  return paragraphs > 0xFFFF ? 0xFFFF : paragraphs;
}

ChildResult Machine::Exec(const ChildRequest& request) {
  // The page is brought up to date on the display before the child takes over.
  Present();
  ChildRequest req = request;
  req.cursorCol = curX_;
  req.cursorRow = curY_;
  ChildResult r = backend_.RunChild(req, page_);
  pending_.clear();
  // The child read the reports meant for us, the release of the click that
  // started it among them: a button is taken as up until the next report.
  mouse_.buttons = 0;
  mouseSeen_ = true;
  // The child's final cursor is adopted only if it lies on the page, as later writes index page_
  // with it unchecked.
  if (r.cursorCol >= 1 && r.cursorCol <= kCols && r.cursorRow >= 1 && r.cursorRow <= kRows) {
    curX_ = r.cursorCol;
    curY_ = r.cursorRow;
  }
  return r;
}

std::string Machine::MountSetting() const {
  std::string out;
  for (char d = 'A'; d <= 'Z'; ++d) {
    // Builds entries such as "C=/;D=/srv/data|LABEL", in letter order. A drive whose root does not
    // resolve is left out, and the label part appears only when there is a label.
    if (!fs_.DriveExists(d)) continue;
    std::string host;
    const char root[4] = {d, ':', '\\', '\0'};
    if (!fs_.Resolve(root, host)) continue;
    if (!out.empty()) out.push_back(';');
    out.push_back(d);
    out.push_back('=');
    out.append(host);
    std::string label = fs_.VolumeLabel(d);
    if (!label.empty()) {
      out.push_back('|');
      out.append(label);
    }
  }
  return out;
}

ChildResult Machine::RunProgram(std::string_view dosProgram, std::string_view tail,
                                ChildMode mode) {
  ChildRequest req;
  int err = 0;
  // An unresolved program returns here, before Exec, so page, cursor and queued input are
  // untouched.
  if (!fs_.Resolve(dosProgram, req.program, &err) || err != 0) {
    ChildResult r;
    r.startError = kDosFileNotFound;
    return r;
  }
  // The first argument is the DOS name as the caller gave it, not the resolved host path.
  req.argv.emplace_back(dosProgram);
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && tail[i] == ' ') ++i;
    size_t j = i;
    while (j < tail.size() && tail[j] != ' ') ++j;
    // Runs of blanks produce no empty arguments: "/a  x" gives "/a" and "x". Quotes have no
    // special meaning.
    if (j > i) req.argv.emplace_back(tail.substr(i, j - i));
    i = j;
  }
  if (!fs_.Resolve(fs_.CurrentDir(), req.workDir)) req.workDir.assign(1, '/');
  req.sharesPage = mode == kCompanionChild;
  req.console = mode == kConsoleChild || mode == kBreakableConsoleChild;
  req.breakable = mode == kBreakableConsoleChild;
  // The child sees our drives through its own environment block; ours stays as it was.
  req.env.push_back(std::string(kDrivesVar) + "=" + MountSetting());
  // The child must mean by a ~n name the entry we meant.
  std::string aliases = fs_.ShareAliases();
  if (!aliases.empty()) req.env.push_back(std::move(aliases));
  return Exec(req);
}

}  // namespace plat
