// ZELKDPF: the directory picker, started by ZELK20.
#include <memory>
#include <string>
#include <vector>

#include "picker/picker.h"
#include "platform/companion.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  plat::RunCompanion([&args](plat::Machine& m) {
    auto pk = std::make_unique<picker::Picker>(m, args);
    picker::RunPicker(*pk);
  });
  return 0;
}
