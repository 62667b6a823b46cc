/*
 * Adds a block describing a run to the end of that run's report file. AppendReportInfo collects
 * the time, the file name and the disk label before it opens the report, then writes the block in
 * one pass and returns the result of closing.
 */
#include "shell/scanner/report.h"

#include <algorithm>

#include "platform/dos/dosfs.h"
#include "shell/core/launch.h"

namespace zelk {

namespace {

constexpr std::string_view kDashes = "------------------------------------";

std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return v < 10 ? "0" + s : s;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

}  // namespace

std::string ReportFileName(const Program& p, std::string_view number) {
  // The parts are joined without a separator, so the program directory must already end in a
  // backslash.
  std::string name = p.defaults[kProgramDir].str();
  name += "rpt_";
  name += number;
  name += ".txt";
  return name;
}

std::string VolumeText(Program& p, std::string_view target) {
  std::string root(target.substr(0, 2));
  root += '\\';
  if (!ChangeDirectory(p, root)) return "";
  plat::SearchRec rec;
  if (p.m.fs().FindFirst(root + "*.*", plat::kAttrVolumeId, rec) != plat::kDosOk)
    return "NONE FOUND!";
  std::string label = rec.name;
  // An 11-letter label comes back as an 8.3 name; it reads as one word.
  if (std::size_t dot = label.find('.'); dot != std::string::npos) label.erase(dot, 1);
  return label;
}

bool AppendReportInfo(Program& p, std::string_view number, std::string_view label,
                      std::string_view switches, std::string_view program,
                      std::string_view target) {
  plat::WallClock now = p.m.Now();
  std::string date =
      std::to_string(now.month) + "/" + std::to_string(now.day) + "/" + std::to_string(now.year);
  std::string time =
      std::to_string(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
  std::string file = ReportFileName(p, number);
  std::string_view params = TrimBlanks(switches);
  // This changes the current directory, so it comes before the report is opened.
  std::string volume = VolumeText(p, target);

  plat::DosFile f;
  if (f.Open(p.m.fs(), file, plat::DosFile::kAppendText) != plat::kDosOk) {
    // No report to add to is no failure: the scanner may not have made one.
    uint8_t attr = 0;
    // An unreadable attribute means there is no such file, which counts as success. If the
    // attribute can be read, the report exists but would not open, and the result is false.
    return p.m.fs().GetAttr(file, attr) != plat::kDosOk;
  }
  f.WriteLine(" ");
  f.WriteLine("VIRUS KESTRANE APPENDED REPORT INFO.");
  f.WriteLine(kDashes);
  f.WriteLine("UTILITY      : " + std::string(program));
  if (params.size() <= 50) {
    f.WriteLine("PARAMETER(s) : " + std::string(params));
  } else {
    // Long parameters split after 55 characters, and the 15 blanks below align the rest with the
    // first line's text.
    f.WriteLine("PARAMETER(s) : " + std::string(params.substr(0, 55)));
    f.WriteLine(std::string(15, ' ') +
                std::string(params.substr(std::min<std::size_t>(55, params.size()))));
  }
  f.WriteLine("PRGM.FUNCTION: " + std::string(label));
  f.WriteLine("SYSTEM DATE  : " + date);
  f.WriteLine("SYSTEM TIME  : " + time);
  f.WriteLine("DISK VOLUME  : " + volume);
  f.WriteLine(kDashes);
  f.WriteLine(" ");
  // The file keeps its first error, so one check covers every line.
  return f.Close();
}

}  // namespace zelk
