// The screens the README shows, each produced on the test platform by
// running the real program code with scripted keys.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

// What happens to the programs ZELK20 starts: recorded only, the help viewer
// drawn over ZELK20, or the console programs (the scanners) run for real from
// a copy of the built program folder.
enum class Children { kRecorded, kHelpViewer, kRealConsolePrograms };

struct ScreenShot {
  const char* file;     // picture name, without .png
  const char* caption;  // alt text in the README
  const char* keys;     // keys typed into ZELK20: letters, <F1>, <ESC>, <CTRL-P>, ...
  Children children;    // what becomes of the programs the keys start
  const char* expect;   // a text the screen must show, or the picture is wrong
};

const std::vector<ScreenShot>& ScreenShots();

// Decodes the key notation into the bytes the keyboard delivers (an extended
// key is 0 and its scan code). False on an unknown <NAME>.
bool DecodeKeys(const std::string& keys, std::string& bytes);

// Runs ZELK20 on a fresh test platform (sample program folder and files)
// until it waits for more keys, and gives the page then on screen. For real
// console programs, `programs` is the built program folder to copy them from.
bool Capture(const ScreenShot& shot, uint8_t page[4000], std::string& error,
             const std::string& programs = "");

}  // namespace pictures
