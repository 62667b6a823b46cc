// The folder a scanner program was started from, and what lives beside
// the program there: its database, its settings, the validation store and
// the quarantine.
#pragma once
#include <string>

namespace scanbase {

// The folder of the path the program was started by, not of the file that
// path leads to (a DOS path is resolved through the drive namespace): a
// program folder may hold links to installed programs, and
// its data belongs beside the links. Falls back to the program file's folder.
std::string ProgramFolder();

// The same rule on given values, for tests: argv0 as started, exe as
// /proc/self/exe reads.
std::string ProgramFolderOf(const std::string& argv0, const std::string& exe);

// The host path of `name` in the program folder `dir` (trailing slashes
// ignored, the root kept as "/name").
std::string BesideProgram(const std::string& dir, const std::string& name);

}  // namespace scanbase
