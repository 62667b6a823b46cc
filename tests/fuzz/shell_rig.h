// A fresh ZELK20 program state per run, with C: on the process's scratch folder.
#pragma once
#include <optional>

#include "platform/machine.h"
#include "platform/test/test_backend.h"
#include "shell/core/state.h"
#include "tests/fuzz/fuzz.h"

namespace fuzz {

// One machine for the process; each run gets C:\ as the current directory and
// a freshly built program state (in the same memory, which keeps runs fast).
struct Shell {
  Shell() : m(backend) { m.envFirst = "COMSPEC=C:\\COMMAND.COM"; }
  zelk::Program& Fresh() {
    m.fs().UnmountAll();
    m.fs().Mount('C', Scratch().path());
    m.fs().ChangeDir("C:\\");
    return program.emplace(m);
  }
  plat::TestBackend backend;
  plat::Machine m;
  std::optional<zelk::Program> program;
};

inline Shell& TheShell() {
  static Shell shell;
  return shell;
}

// A file the shell would have written, line by line, the way it writes them.
template <typename Line>
void WriteLines(plat::DosFs& fs, std::string_view dosPath, int count, Line line) {
  plat::DosFile f;
  FUZZ_CHECK(f.Open(fs, dosPath, plat::DosFile::kWriteText) == plat::kDosOk);
  for (int i = 1; i <= count; ++i) FUZZ_CHECK(f.WriteLine(line(i)));
  FUZZ_CHECK(f.Close());
}

}  // namespace fuzz
