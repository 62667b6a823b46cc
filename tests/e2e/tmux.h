// A private tmux server with one pane, for driving the real programs in a real
// terminal. Every wait has a deadline; the server dies with the object.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

#ifdef ZELK20_PATH
// The program folder the build filled.
inline const std::filesystem::path kProgDir = std::filesystem::path(ZELK20_PATH).parent_path();
#endif

// A host folder as ZELK20 names it on drive C: (the host's root), with its backslash.
inline std::string DosPath(const std::filesystem::path& host) {
  std::string s = "C:";
  for (char ch : host.string()) s += ch == '/' ? '\\' : static_cast<char>(std::toupper(ch));
  if (s.back() != '\\') s += '\\';
  return s;
}

// Runs argv without a shell and returns what it wrote on stdout.
inline std::string RunCapture(const std::vector<std::string>& argv, int* status = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 2);
    }
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  if (pid > 0) waitpid(pid, &st, 0);
  if (status) *status = st;
  return out;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What a user's runs leave in build/progdir (./run.sh writes the first
// settings there): never part of a test's fresh program directory.
inline bool UsersOwnFile(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* n : {"zelk.cfg", "zelk.pck", "vclean.lst", "rptmastr.txt"})
    if (name == n) return true;
  return name.rfind("rpt_", 0) == 0 || name.rfind("validatn.db", 0) == 0;
}

// A fresh folder holding copies of the ready program directory, as the build
// made it.
class ProgramDir {
 public:
  explicit ProgramDir(const std::filesystem::path& source) {
    // Valid 8.3 names, so the program sees no ~n aliases: those are numbered
    // among sibling folders and shift as parallel tests come and go.
    std::filesystem::path base = std::filesystem::temp_directory_path() / "KSTE2E";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    std::string tmpl = (base / "XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
    for (const auto& e : std::filesystem::directory_iterator(source))
      if (e.is_regular_file() && !UsersOwnFile(e.path().filename().string()))
        std::filesystem::copy_file(e.path(), path_ / e.path().filename());
  }
  ~ProgramDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ProgramDir(const ProgramDir&) = delete;
  ProgramDir& operator=(const ProgramDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Splits a captured line into its screen cells (one UTF-8 sequence each).
inline std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  for (unsigned char ch : line) {
    if ((ch & 0xC0) == 0x80 && !cells.empty())
      cells.back() += static_cast<char>(ch);
    else
      cells.emplace_back(1, static_cast<char>(ch));
  }
  return cells;
}

// A colour capture as it looks: every cell as its glyph with the colours and
// attributes that show on it (a blank shows only its background), so that two
// drawings of the same screen compare equal whatever order drew them.
inline std::string Visible(const std::string& captured) {
  std::string out, fg = "39", bg = "49", flags;
  auto reset = [&] {
    fg = "39";
    bg = "49";
    flags.clear();
  };
  // tmux leaves out blanks at the end of a line: they show the colours in force.
  int col = 0;
  auto pad = [&] {
    for (; col < 80; ++col) out += "{" + bg + "} ";
    col = 0;
  };
  size_t i = 0;
  while (i < captured.size()) {
    unsigned char ch = static_cast<unsigned char>(captured[i]);
    if (ch == 0x1b && i + 1 < captured.size() && captured[i + 1] == '[') {
      size_t j = i + 2;
      while (j < captured.size() && !(captured[j] >= 0x40 && captured[j] <= 0x7e)) ++j;
      if (j < captured.size() && captured[j] == 'm') {
        std::vector<std::string> ps;
        std::stringstream ss(captured.substr(i + 2, j - i - 2));
        for (std::string p; std::getline(ss, p, ';');) ps.push_back(p.empty() ? "0" : p);
        if (ps.empty()) ps.push_back("0");
        for (size_t k = 0; k < ps.size(); ++k) {
          int n = std::atoi(ps[k].c_str());
          if (n == 0) {
            reset();
          } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97) || n == 39) {
            fg = ps[k];
          } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107) || n == 49) {
            bg = ps[k];
          } else if ((n == 38 || n == 48) && k + 2 < ps.size() && ps[k + 1] == "5") {
            (n == 38 ? fg : bg) = "5:" + ps[k + 2];
            k += 2;
          } else if ((n == 38 || n == 48) && k + 4 < ps.size() && ps[k + 1] == "2") {
            (n == 38 ? fg : bg) = "2:" + ps[k + 2] + ":" + ps[k + 3] + ":" + ps[k + 4];
            k += 4;
          } else {
            flags += ps[k] + ",";
          }
        }
      }
      i = j + 1;
      continue;
    }
    size_t len = ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
    std::string glyph = captured.substr(i, len);
    i += len;
    if (glyph == "\n") {
      pad();
      out += '\n';
      continue;
    }
    ++col;
    if (glyph == " ") {
      out += "{" + bg + "} ";
    } else {
      out += "{" + fg + "/" + bg + "/" + flags + "}" + glyph;
    }
  }
  if (col > 0) pad();
  return out;
}

// Where two screens first differ, for failure messages.
inline std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "(same)";
  size_t from = i > 40 ? i - 40 : 0;
  return "\nfirst difference at " + std::to_string(i) + ":\n  " + a.substr(from, 80) + "\n  " +
         b.substr(from, 80);
}

class Tmux {
 public:
  // Starts `command` (run by sh) in a pane of exactly width x height, in `dir`.
  Tmux(int width, int height, const std::string& dir, const std::string& command,
       const std::string& term = "xterm-256color")
      : socket_(UniqueSocket()) {
    Run({"set-option",
         "-g",
         "status",
         "off",
         ";",
         "set-option",
         "-g",
         "default-terminal",
         term,
         ";",
         "set-option",
         "-g",
         "remain-on-exit",
         "on",
         ";",
         "new-session",
         "-d",
         "-s",
         "e2e",
         "-x",
         std::to_string(width),
         "-y",
         std::to_string(height),
         "-c",
         dir,
         command});
  }
  ~Tmux() { Run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  std::string Run(std::vector<std::string> args) {
    std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCapture(argv);
  }
  // The pane as text, one line per row (trailing blanks trimmed); `escapes`
  // keeps the colour and attribute sequences.
  std::string Capture(bool escapes = false) {
    std::vector<std::string> a = {"capture-pane", "-p", "-t", "e2e"};
    if (escapes) a.push_back("-e");
    return Run(a);
  }
  // The pane as it looks, colours included (see Visible).
  std::string Looks() { return Visible(Capture(true)); }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::stringstream ss(Capture());
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    return lines;
  }
  // `len` cells from (col, row), 1-based; blanks where the line is shorter.
  std::string TextAt(int col, int row, int len) {
    std::vector<std::string> lines = Lines();
    std::vector<std::string> cells = row >= 1 && row <= static_cast<int>(lines.size())
                                         ? Cells(lines[row - 1])
                                         : std::vector<std::string>{};
    std::string out;
    for (int c = col; c < col + len; ++c)
      out += c >= 1 && c <= static_cast<int>(cells.size()) ? cells[c - 1] : " ";
    return out;
  }
  // One of the pane's format variables, such as "#{alternate_on}".
  std::string Format(const std::string& fmt) {
    std::string s = Run({"display-message", "-p", "-t", "e2e", fmt});
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> a = {"send-keys", "-t", "e2e"};
    a.insert(a.end(), keys.begin(), keys.end());
    Run(a);
  }
  // Bytes typed as they are, escape sequences included.
  void Literal(const std::string& bytes) { Run({"send-keys", "-t", "e2e", "-l", bytes}); }
  void Resize(int width, int height) {
    Run({"resize-window", "-t", "e2e", "-x", std::to_string(width), "-y", std::to_string(height)});
  }

  // Polls until `ok` holds or the deadline passes.
  bool WaitUntil(const std::function<bool()>& ok, int deadlineMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
      if (ok()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  bool WaitForText(const std::string& text, int deadlineMs = 10000) {
    return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, deadlineMs);
  }
  bool WaitForTextGone(const std::string& text, int deadlineMs = 10000) {
    return WaitUntil([&] { return Capture().find(text) == std::string::npos; }, deadlineMs);
  }
  bool WaitForTextAt(int col, int row, const std::string& text, int deadlineMs = 10000) {
    return WaitUntil([&] { return TextAt(col, row, static_cast<int>(Cells(text).size())) == text; },
                     deadlineMs);
  }

 private:
  static std::string UniqueSocket() {
    static std::atomic<int> counter{0};
    return "kestrane-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  }
  std::string socket_;
};

}  // namespace e2e
