// DUNSKELP: the virus ID list builder, started by ZELK20.
#include <memory>
#include <string>
#include <vector>

#include "listbuilder/builder.h"
#include "platform/companion.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  plat::RunCompanion([&args](plat::Machine& m) {
    auto b = std::make_unique<listbuilder::Builder>(m, args);
    listbuilder::RunListBuilder(*b);
  });
  return 0;
}
