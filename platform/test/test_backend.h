// The in-memory test platform: scripted keys and mouse, a virtual clock,
// recorded tones and child runs. A program that waits for input the script
// does not have ends with ScriptExhausted, carrying the screen as text.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/dos/dosfs.h"

namespace plat {

class Machine;

struct ScriptExhausted : std::runtime_error {
  explicit ScriptExhausted(const std::string& what) : std::runtime_error(what) {}
};

// The page as 25 lines of text (box characters shown as ASCII look-alikes).
std::string PageText(const uint8_t* page);
// Characters of one row, columns from..to (1-based), exactly as stored.
std::string RowText(const uint8_t* page, int row, int from = 1, int to = 80);

class TestBackend : public Backend {
 public:
  struct Item {
    enum Kind { kKeys, kMouse, kAction } kind = kKeys;
    std::string bytes;  // kKeys: one key (two bytes for an extended key)
    int col = 1, row = 1;
    uint8_t buttons = 0;
    bool duringPause = false;      // typed while the program pauses
    std::function<void()> action;  // kAction
  };
  struct ChildScript {
    int exitCode = 0;
    int startError = 0;
    bool signaled = false;
    std::function<void(const ChildRequest&, uint8_t* page)> effect;
  };

  // --- the script, consumed one item each time the program waits
  TestBackend& Keys(std::string_view keys);  // one item per byte
  TestBackend& Ext(uint8_t scan);            // extended key: 0, scan
  TestBackend& Move(int col, int row);
  TestBackend& Press(int col, int row, int button = 0);
  TestBackend& Release(int col, int row);
  TestBackend& Click(int col, int row, int button = 0) {
    return Press(col, row, button).Release(col, row);
  }
  TestBackend& KeysDuringPause(std::string_view keys);
  // The button comes up at the program's next pause, or its next wait: a
  // quick click, even while the program loops on a held button.
  TestBackend& ReleaseDuringPause(int col, int row);
  // Runs `fn` when the program next waits for input, at this point of the
  // script (the world changing under a screen), then goes on with the script.
  TestBackend& Then(std::function<void()> fn);
  bool ScriptEmpty() const { return script_.empty(); }

  // --- settings
  bool mouse = true;
  bool color = true;
  bool speaker = true;
  uint64_t freeBytes = 532 * 1024;
  WallClock wall{1994, 3, 7, 1, 14, 5, 9, 0};
  uint64_t starveLimitMs = 5 * 60 * 1000;

  // --- what happened
  struct ToneRec {
    unsigned hz;
    uint64_t atMs;
  };
  std::vector<ToneRec> tones;
  int bells = 0;
  int presents = 0;
  std::vector<ChildRequest> children;
  std::deque<ChildScript> childScripts;
  // When set, runs every child instead of the scripts (the pictures run the
  // real scanners this way).
  std::function<ChildResult(const ChildRequest&, uint8_t* page)> runChild;
  uint64_t clock = 0;
  uint8_t shown[4000] = {};  // the page as last presented
  // The screens held during pauses of half a second or more, in order.
  struct Pause {
    uint32_t ms;
    uint8_t page[4000];
  };
  std::vector<Pause> pauses;
  std::vector<uint32_t> sleeps;  // every pause, in order
  CursorState shownCursor;

  // --- Backend
  void PollInput(std::vector<InputEvent>& out, bool idle) override;
  void Present(const uint8_t* page, const CursorState& cursor) override;
  uint64_t NowMs() override { return clock; }
  void SleepMs(uint32_t ms) override;
  void Tone(unsigned hz) override { tones.push_back({hz, clock}); }
  bool SpeakerWorks() override { return speaker; }
  void Bell() override { ++bells; }
  WallClock LocalTime() override { return wall; }
  bool HasMouse() override { return mouse; }
  bool ColorDisplay() override { return color; }
  ChildResult RunChild(const ChildRequest& req, uint8_t* page) override;
  uint64_t FreeMemoryBytes() override { return freeBytes; }

 private:
  void Release(std::vector<InputEvent>& out, const Item& it);
  TestBackend& Mouse(int col, int row, int buttons);
  std::deque<Item> script_;
  std::vector<InputEvent> duringPause_;
  uint64_t starvedMs_ = 0;
  uint8_t heldButtons_ = 0;
};

// Makes DOS file calls fail while it lives: the rule gets each step and host
// path and answers an errno (0 lets the call go on).
class IoFaults {
 public:
  using Rule = std::function<int(IoStep step, const std::string& hostPath)>;
  explicit IoFaults(Rule rule);
  ~IoFaults();
  IoFaults(const IoFaults&) = delete;
  IoFaults& operator=(const IoFaults&) = delete;

 private:
  static int Ask(IoStep step, const std::string& hostPath, void* self);
  Rule rule_;
};

// A temporary host folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace plat
