// What a run shows and writes: lines in 80 columns on the console, one
// progress line rewritten in place, and the report file (ASCII, CR LF).
#pragma once
#include <chrono>
#include <cstdio>
#include <string>

namespace scankit {

inline constexpr std::size_t kLineWidth = 79;  // the 80th column would wrap

// The text with every control character shown as visible characters:
// C0 controls and DEL in caret form ("^[" for ESC), C1 controls and bytes
// that are not UTF-8 as "\xNN". Names, finding names and a daemon's
// answers reach the terminal and the report only this way, so none of them
// can move the cursor, retitle the window or recolour the screen. Applying
// it twice changes nothing.
std::string Visible(const std::string& text);

// Cuts a text to `width` columns (UTF-8 aware); a path keeps its end. Both
// work on the visible form, and Columns counts it.
std::string FitLine(const std::string& text, std::size_t width = kLineWidth);
std::string FitPath(const std::string& path, std::size_t width);
std::size_t Columns(const std::string& utf8);

// A line about one file: its name as the user knows it, then what became of
// it ("  found X"). On screen the name gives way so the tail shows whole;
// the report has both whole. Every file's line is made here.
struct FileLine {
  std::string name;
  std::string tail;
  std::string OnScreen(std::size_t width = kLineWidth) const;
  std::string InReport() const { return name + tail; }
};

class Screen {
 public:
  // progress: show the progress line (stdout is a terminal).
  Screen(std::FILE* out, bool progress);
  void Line(const std::string& text);  // ends the progress line first
  void Line(const FileLine& line) { Line(line.OnScreen()); }
  // Rewrites the progress line, at most a few times a second unless forced.
  void Progress(const std::string& text, bool force = false);
  // Whether Progress would show now (so callers skip building the text).
  bool ProgressDue(bool force) const;
  void EndProgress();
  // A question left on the line until the next output takes its place.
  void Prompt(const std::string& text);

 private:
  std::FILE* out_;
  bool progress_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

class Report {
 public:
  ~Report();
  bool Open(const std::string& hostPath);  // creates or truncates
  bool IsOpen() const { return f_ != nullptr; }
  void Line(const std::string& text);  // made visible and ASCII, ended by CR LF
  void Line(const FileLine& line) { Line(line.InReport()); }
  // Where the next line starts (-1 without a report), and a text written
  // over an earlier line's part from there (same length, known only later).
  long Offset();
  void Patch(long at, const std::string& text);
  bool Close();  // false when something was not written

 private:
  std::FILE* f_ = nullptr;
  bool failed_ = false;
};

}  // namespace scankit
