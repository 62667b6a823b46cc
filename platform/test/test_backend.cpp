/*
 * Plays a program against a script instead of a real screen and keyboard. The script methods
 * append items to one queue; an idle PollInput takes a single item from its front and moves a
 * virtual clock by 10 ms, while SleepMs hands over front items marked for pauses early through
 * duringPause_, which the next poll delivers first. Present, SleepMs and RunChild record what the
 * program did, for tests to look at. IoFaults and TempDir add failing file steps and a throwaway
 * host folder.
 */
#include "platform/test/test_backend.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/cp437.h"

namespace plat {

std::string PageText(const uint8_t* page) {
  std::ostringstream o;
  o << "+--------------------------------------------------------------------------------+\n";
  for (int r = 0; r < 25; ++r) {
    o << '|';
    for (int c = 0; c < 80; ++c) o << Cp437ToAscii(page[(r * 80 + c) * 2]);
    o << "|\n";
  }
  o << "+--------------------------------------------------------------------------------+\n";
  return o.str();
}

// Row 2, column 3 is cell 80 + 2 = 82, so its character is byte 164; the odd bytes between
// characters are skipped. The bytes keep their code page values, and a from greater than to gives
// an empty text.
std::string RowText(const uint8_t* page, int row, int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(page[((row - 1) * 80 + (c - 1)) * 2]);
  return s;
}

TestBackend& TestBackend::Keys(std::string_view keys) {
  for (char k : keys) {
    Item it;
    it.bytes = std::string(1, k);
    script_.push_back(it);
  }
  return *this;
}

TestBackend& TestBackend::Ext(uint8_t scan) {
  Item it;
  // The length is given because a plain "\0" literal would make an empty string; both bytes stay
  // in one item, so one poll delivers them together.
  it.bytes = std::string("\0", 1) + static_cast<char>(scan);
  script_.push_back(it);
  return *this;
}

TestBackend& TestBackend::Mouse(int col, int row, int buttons) {
  Item it;
  it.kind = Item::kMouse;
  it.col = col;
  it.row = row;
  it.buttons = buttons;
  script_.push_back(it);
  return *this;
}

TestBackend& TestBackend::Move(int col, int row) {
  return Mouse(col, row, 0xFF);  // keep whatever is held
}

TestBackend& TestBackend::Press(int col, int row, int button) {
  return Mouse(col, row, button == 0 ? 1 : 2);
}

TestBackend& TestBackend::Release(int col, int row) {
  return Mouse(col, row, 0);
}

TestBackend& TestBackend::ReleaseDuringPause(int col, int row) {
  Release(col, row);
  script_.back().duringPause = true;
  return *this;
}

TestBackend& TestBackend::Then(std::function<void()> fn) {
  Item it;
  it.kind = Item::kAction;
  it.action = std::move(fn);
  script_.push_back(std::move(it));
  return *this;
}

TestBackend& TestBackend::KeysDuringPause(std::string_view keys) {
  for (char k : keys) {
    Item it;
    it.bytes = std::string(1, k);
    it.duringPause = true;
    script_.push_back(it);
  }
  return *this;
}

void TestBackend::Release(std::vector<InputEvent>& out, const Item& it) {
  if (it.kind == Item::kKeys) {
    for (char b : it.bytes) {
      InputEvent e;
      e.kind = InputEvent::kKey;
      e.byte = static_cast<uint8_t>(b);
      out.push_back(e);
    }
    return;
  }
  // The held buttons are worked out on delivery, not when scripted, so a Move between Press and
  // Release reports the button still down.
  if (it.buttons != 0xFF) heldButtons_ = it.buttons;
  InputEvent e;
  e.kind = InputEvent::kMouse;
  e.col = it.col;
  e.row = it.row;
  e.buttons = heldButtons_;
  out.push_back(e);
}

void TestBackend::PollInput(std::vector<InputEvent>& out, bool idle) {
  if (!duringPause_.empty()) {
    out.insert(out.end(), duringPause_.begin(), duringPause_.end());
    duringPause_.clear();
  }
  if (!idle) return;
  clock += 10;
  if (!script_.empty()) {
    starvedMs_ = 0;
    // Taken off the queue before it runs, so an action may add to the script.
    Item it = std::move(script_.front());
    script_.pop_front();
    if (it.kind == Item::kAction)
      it.action();
    else
      Release(out, it);
    return;
  }
  starvedMs_ += 10;
  // With the default limit of 300000 ms this throws on the 30000th idle poll in a row with an
  // empty script; an item taken starts the count again.
  if (starvedMs_ >= starveLimitMs)
    throw ScriptExhausted("the program waits for input the script does not have\n" +
                          PageText(shown));
}

void TestBackend::Present(const uint8_t* page, const CursorState& cursor) {
  std::memcpy(shown, page, sizeof shown);
  shownCursor = cursor;
  ++presents;
}

void TestBackend::SleepMs(uint32_t ms) {
  clock += ms;
  sleeps.push_back(ms);
  if (ms >= 500) {
    pauses.emplace_back();
    pauses.back().ms = ms;
    std::memcpy(pauses.back().page, shown, sizeof shown);
  }
  // Stops at the first item not marked for pauses, which keeps the script in order: a marked key
  // behind a plain one waits until that one is taken.
  while (!script_.empty() && script_.front().duringPause) {
    Release(duringPause_, script_.front());
    script_.pop_front();
  }
}

ChildResult TestBackend::RunChild(const ChildRequest& req, uint8_t* page) {
  children.push_back(req);
  if (runChild) return runChild(req, page);
  ChildResult r;
  if (childScripts.empty()) {
    if (access(req.program.c_str(), F_OK) != 0) r.startError = 2;
    return r;
  }
  ChildScript cs = childScripts.front();
  childScripts.pop_front();
  r.exitCode = cs.exitCode;
  r.startError = cs.startError;
  r.signaled = cs.signaled;
  // A child that failed to start has no effect; otherwise the effect may draw on the program's
  // page.
  if (cs.effect && cs.startError == 0) cs.effect(req, page);
  return r;
}

IoFaults::IoFaults(Rule rule) : rule_(std::move(rule)) {
  SetIoFaultHook(&IoFaults::Ask, this);
}

IoFaults::~IoFaults() {
  SetIoFaultHook(nullptr, nullptr);
}

int IoFaults::Ask(IoStep step, const std::string& hostPath, void* self) {
  return static_cast<IoFaults*>(self)->rule_(step, hostPath);
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/kestrane-test-XXXXXX";
  char* p = mkdtemp(tmpl);
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files and folders behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before increment steps into a folder, so one left without read or search rights can
    // still be opened and emptied.
    chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::string p = *this / name;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream f(*this / name, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

bool TempDir::Exists(std::string_view name) const {
  struct stat st;
  return stat((*this / name).c_str(), &st) == 0;
}

}  // namespace plat
