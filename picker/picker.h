// ZELKDPF: the directory picker. It lists the subfolders of the current
// directory and the drives, and leaves the chosen folder on row 21 of the text
// page from column 23 (36 cells, blank-padded; a blank at column 23: nothing).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace picker {

constexpr std::string_view kMarker = "KESTDIR";
constexpr int kAnswerCol = 23, kAnswerRow = 21, kAnswerCells = 36;
constexpr int kListTop = 4, kListRows = 14;
constexpr int kBoxLeft = 19, kBoxRight = 62;

struct Colours {
  int box = 1, list = 3, panel = 7, text = 0;
  int highlightText = 0, highlightBg = 7;
};

struct Picker {
  Picker(plat::Machine& machine, std::vector<std::string> arguments)
      : m(machine), args(std::move(arguments)) {}
  plat::Machine& m;
  std::vector<std::string> args;
  Colours colours;
  bool mouse = false;
  std::vector<std::string> entries;  // ".." first when not at the root, then folders
  int current = 0;                   // index into entries
  int top = 0;                       // first entry shown
  std::string message;               // shown on the path row until the next input
};

// The whole program; returns the exit code (0).
int RunPicker(Picker& pk);
// Reads the folder list of the current directory; returns the DOS error of
// the search (0 also for a folder without subfolders).
int ListFolders(Picker& pk);
// The folder the highlighted entry names ("C:\DOS\"), ".." naming the one shown.
std::string ChosenPath(const Picker& pk);
// The drive row's cells: column of each drive name on row 19.
std::string DriveRow(const Picker& pk, std::vector<std::pair<int, char>>* cells = nullptr);

}  // namespace picker
