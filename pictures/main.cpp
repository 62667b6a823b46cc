// zelk_pictures: renders screens of the test platform to PNG pictures with a
// VGA console font, the README's pictures by default.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/font.h"
#include "pictures/png.h"
#include "pictures/screens.h"

// Returns 0 when all the chosen pictures were written, 1 when a font or a picture failed, and 2
// for wrong usage.
int main(int argc, char** argv) {
  std::vector<std::string> fontPaths, only;
  std::string outDir;
  std::string programs = PROGDIR_PATH;
  for (int i = 1; i < argc; ++i) {
    // A --font or --programs without a value after it falls through to the '-' branch, which
    // prints the usage and returns 2.
    if (std::strcmp(argv[i], "--font") == 0 && i + 1 < argc) {
      fontPaths.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--programs") == 0 && i + 1 < argc) {
      programs = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || argv[i][0] == '-') {
      std::printf(
          "Usage: zelk_pictures [--font PSF]... [--programs DIR] OUTDIR [NAME]...\n"
          "Writes OUTDIR/NAME.png for every screen (or the ones named):\n");
      for (const auto& s : pictures::ScreenShots()) std::printf("  %-18s %s\n", s.file, s.caption);
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    } else if (outDir.empty()) {
      outDir = argv[i];
    } else {
      only.push_back(argv[i]);
    }
  }
  if (outDir.empty()) {
    std::fprintf(stderr, "zelk_pictures: no output folder (see --help)\n");
    return 2;
  }
  // A single --font replaces both defaults. The order on the command line matters, as
  // BuildCp437Font takes a glyph from the first font that has it.
  if (fontPaths.empty()) fontPaths = pictures::DefaultFontPaths();
  std::vector<pictures::PsfFont> fonts(fontPaths.size());
  std::string error;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    if (!pictures::LoadPsf(fontPaths[i], fonts[i], error)) {
      std::fprintf(stderr, "zelk_pictures: %s\n", error.c_str());
      return 1;
    }
  }
  pictures::Cp437Font font;
  std::string missing;
  if (!pictures::BuildCp437Font(fonts, font, missing)) {
    std::fprintf(stderr, "zelk_pictures: the fonts lack the characters %s\n", missing.c_str());
    return 1;
  }
  int failed = 0;
  for (const auto& shot : pictures::ScreenShots()) {
    if (!only.empty() && std::find(only.begin(), only.end(), shot.file) == only.end()) continue;
    uint8_t page[4000];
    std::string path = outDir + "/" + shot.file + ".png";
    // Capture has to succeed before its page is rendered; the || sees to that, and error then
    // holds the message of whichever step failed. The output folder must already exist, since
    // WritePng only creates the file.
    if (!pictures::Capture(shot, page, error, programs) ||
        !pictures::WritePng(pictures::RenderPage(page, font), path, error)) {
      std::fprintf(stderr, "zelk_pictures: %s\n", error.c_str());
      // One bad screen does not stop the rest; the count only decides the exit code.
      ++failed;
      continue;
    }
    std::printf("%s\n", path.c_str());
  }
  return failed ? 1 : 0;
}
