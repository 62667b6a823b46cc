// SCAN.EXE: finds viruses in a file, a folder or a drive (see scankit).
#include <string>
#include <vector>

#include "scanners/kit/session.h"

int main(int argc, char** argv) {
  scankit::Session session(std::vector<std::string>(argv + 1, argv + argc));
  return session.Run();
}
