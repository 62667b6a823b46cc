// A fresh ZELK20 on the test platform, with drive C: on a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/test/test_backend.h"
#include "screen.h"
#include "shell/core/state.h"

namespace testing_rig {

struct Rig {
  explicit Rig(bool color = true, bool mouse = true) {
    be.color = color;
    be.mouse = mouse;
    m = std::make_unique<plat::Machine>(be);
    m->fs().UnmountAll();
    m->fs().Mount('C', tmp.path());
    m->fs().ChangeDir("C:\\");
    m->envFirst = "COMSPEC=C:\\COMMAND.COM";
    p = std::make_unique<zelk::Program>(*m);
  }
  // Runs `fn` until it returns or waits for input the script does not have.
  template <typename F>
  bool RunUntilIdle(F fn) {
    try {
      fn();
      return false;
    } catch (const plat::ScriptExhausted&) {
      return true;
    }
  }
  // What the screen showed last, one cell.
  uint8_t Ch(int col, int row) const { return be.shown[((row - 1) * 80 + col - 1) * 2]; }
  uint8_t Attr(int col, int row) const { return be.shown[((row - 1) * 80 + col - 1) * 2 + 1]; }
  std::string Text(int row, int from, int len) const {
    return plat::RowText(be.shown, row, from, from + len - 1);
  }
  std::string Screen() const { return plat::PageText(be.shown); }
  // A rectangle of the screen as text and as colours (see screen.h).
  std::string Rect(int row, int col, int rows, int cols) const {
    return PageRect(be.shown, row, col, rows, cols);
  }
  std::string Attrs(int row, int col, int rows, int cols, std::initializer_list<Ink> legend) const {
    return AttrRect(be.shown, row, col, rows, cols, legend);
  }

  plat::TestBackend be;
  plat::TempDir tmp;
  std::unique_ptr<plat::Machine> m;
  std::unique_ptr<zelk::Program> p;
};

inline uint8_t A(int fg, int bg) {
  return static_cast<uint8_t>(bg * 16 + fg);
}
inline uint8_t Blinking(uint8_t attr) {
  return static_cast<uint8_t>(attr | 0x80);
}

}  // namespace testing_rig
