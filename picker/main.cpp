// ZELKDPF: the directory picker, started by ZELK20.
#include "picker/picker.h"
#include "platform/terminal/companion.h"

int main(int argc, char** argv) {
  return plat::RunCompanionProgram<picker::Picker>(argc, argv, picker::RunPicker);
}
