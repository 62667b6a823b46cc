// VALIDATE.COM: the check values of one file, named as the shell names it.
#pragma once
#include <string>
#include <vector>

#include "platform/dos/dosfs.h"

namespace validate {

// `args` are the words after the program name. Writes the lines for the
// screen (LF-ended) into `out` and returns the exit code: 0, or 2 when no
// single file name was given or the file cannot be read.
int RunValidate(plat::DosFs& fs, const std::vector<std::string>& args, std::string& out);

}  // namespace validate
