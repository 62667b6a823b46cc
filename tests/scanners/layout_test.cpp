// The scanner folders as a maintainer reads them: each library folder is one
// namespace, and its includes point down only (programs -> kit -> engine ->
// the daemon client), so the engine never reaches up into the kit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "scanners/base/progdir.h"

namespace {

namespace fs = std::filesystem;

// One row of the layout rules that both ScannerLayout tests read. Entries of mayInclude are
// compared whole, so "platform" does not let in "platform/dos", and a folder whose files include
// its own headers by path must list itself.
struct Folder {
  const char* name;
  const char* ns;                       // empty: a program of a main.cpp alone
  std::vector<std::string> mayInclude;  // folders under the source tree
};

// Built on the first call and shared after that. A new folder under scanners needs a row here, or
// EveryFolderIsKnown fails.
const std::vector<Folder>& Folders() {
  static const std::vector<Folder> folders = {
      {"base", "scanbase", {"scanners/base", "platform", "platform/dos"}},
      {"checksum", "checksum", {"scanners/checksum"}},
      {"clamd", "clamd", {"scanners/clamd"}},
      {"engine", "engine", {"scanners/engine", "scanners/base", "scanners/clamd"}},
      {"storefile", "storefile", {"scanners/storefile"}},
      {"valstore",
       "valstore",
       {"scanners/valstore", "scanners/base", "scanners/checksum", "scanners/storefile"}},
      {"quarantine", "quarantine", {"scanners/quarantine", "scanners/base", "scanners/checksum"}},
      {"cache",
       "scancache",
       {"scanners/cache", "scanners/base", "scanners/checksum", "scanners/storefile"}},
      {"kit",
       "scankit",
       {"scanners/kit", "scanners/base", "scanners/checksum", "scanners/engine",
        "scanners/valstore", "scanners/quarantine", "scanners/cache", "platform", "platform/dos"}},
      {"clean",
       "clean",
       {"scanners/clean", "scanners/kit", "scanners/base", "scanners/quarantine", "formats",
        "platform", "platform/dos"}},
      {"validate",
       "validate",
       {"scanners/validate", "scanners/checksum", "platform", "platform/dos"}},
      {"scan", "", {"scanners/kit"}},
      {"db", "", {"scanners/db"}},
  };
  return folders;
}

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const fs::path kScanners = fs::path(SOURCE_DIR) / "scanners";

// Checks one way only: a folder on disk without a row fails, while a row whose folder is absent
// passes.
TEST(ScannerLayout, EveryFolderIsKnown) {
  std::set<std::string> known;
  for (const Folder& f : Folders()) known.insert(f.name);
  for (const auto& e : fs::directory_iterator(kScanners)) {
    if (!e.is_directory()) continue;
    EXPECT_TRUE(known.count(e.path().filename().string())) << e.path();
  }
}

TEST(ScannerLayout, OneNamespaceAFolderAndIncludesPointDown) {
  const std::regex opens(R"(^namespace (\w+) \{$)");
  const std::regex forward(R"(^(class|struct) \w+;$)");
  // The greedy group runs to the last slash, so "scanners/base/progdir.h" yields scanners/base.
  // Includes in angle brackets, or quoted without a slash, do not match and are not checked.
  const std::regex include(R"re(^#include "(.*)/[^/]*"$)re");
  for (const Folder& f : Folders()) {
    if (!fs::is_directory(kScanners / f.name)) continue;
    // Looks at the files directly in the folder; subfolders are not entered.
    for (const auto& e : fs::directory_iterator(kScanners / f.name)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      SCOPED_TRACE(e.path().string());
      const std::vector<std::string> lines = Lines(e.path());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_match(lines[i], m, include)) {
          const std::string dir = m[1];
          EXPECT_NE(std::find(f.mayInclude.begin(), f.mayInclude.end(), dir), f.mayInclude.end())
              << "includes " << lines[i];
        }
        // Rows with an empty ns skip the namespace rule, and an unnamed namespace does not match
        // because the pattern needs a word. Inside a foreign namespace each line up to a lone
        // closing brace must be a forward declaration, so a blank line or a comment there fails
        // too.
        if (*f.ns == '\0' || !std::regex_match(lines[i], m, opens) || m[1] == f.ns) continue;
        // Another library's namespace only to name its types ahead.
        for (std::size_t j = i + 1; j < lines.size() && lines[j] != "}"; ++j)
          EXPECT_TRUE(std::regex_match(lines[j], forward))
              << "namespace " << m[1] << " holds " << lines[j];
      }
    }
  }
}

// Slashes at the end of the folder collapse into one separator, and the root keeps its single
// slash: "/opt/kestrane//" gives the same path as "/opt/kestrane", and "//" gives "/VALIDATN.DB".
TEST(BesideProgram, NamesTheFileInTheProgramFolder) {
  const struct {
    const char* dir;
    const char* path;
  } cases[] = {
      {"/opt/kestrane", "/opt/kestrane/VALIDATN.DB"},
      {"/opt/kestrane/", "/opt/kestrane/VALIDATN.DB"},
      {"/opt/kestrane//", "/opt/kestrane/VALIDATN.DB"},
      {"/", "/VALIDATN.DB"},
      {"//", "/VALIDATN.DB"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanbase::BesideProgram(c.dir, "VALIDATN.DB"), c.path);
}

}  // namespace
