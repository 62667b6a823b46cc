// DUNSKELP: the virus ID list builder, started by ZELK20.
#include "listbuilder/builder.h"
#include "platform/terminal/companion.h"

int main(int argc, char** argv) {
  return plat::RunCompanionProgram<listbuilder::Builder>(argc, argv, listbuilder::RunListBuilder);
}
