#include "launcher/progfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace launch {
namespace {

std::string SysError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A name that stays inside the folder: relative, no "." or ".." parts.
bool SafeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The entry of `dir` named `name` without regard to case (DOS names are
// looked up that way), or "" when there is none.
std::string FindCaseless(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      if (found == name) break;  // the exact spelling wins
    }
  }
  closedir(d);
  return found;
}

bool MakeDirs(const std::string& path, std::string& error) {
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = SysError("cannot create", part);
      return false;
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "not a folder: " + path;
    return false;
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to, std::string& error) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = SysError("cannot read", from);
    return false;
  }
  struct stat st;
  fstat(in, &st);
  // O_EXCL: a file that appeared meanwhile is the user's.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (st.st_mode & 0777) | 0600);
  if (out < 0) {
    error = SysError("cannot create", to);
    close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || write(out, buf, static_cast<std::size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) {
    error = SysError("cannot copy to", to);
    unlink(to.c_str());
  }
  return ok;
}

std::string LinkTarget(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Points `path` at `target`, replacing the link that is there in one step.
// The new link is made under a name nobody has: a file of the user's that
// happens to carry the name we would pick is never removed.
bool PlaceLink(const std::string& target, const std::string& path, std::string& error) {
  for (int n = 0; n < 100; ++n) {
    std::string tmp = path + ".kestrane-" + std::to_string(getpid()) + "-" + std::to_string(n);
    if (symlink(target.c_str(), tmp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (rename(tmp.c_str(), path.c_str()) == 0) return true;
    int saved = errno;
    unlink(tmp.c_str());
    errno = saved;
    break;
  }
  error = SysError("cannot link", path);
  return false;
}

// A link the launcher made: it names the entry's file inside an installed
// program or data folder (this installation's, or an earlier one's at
// another prefix, which an upgrade moves on from). Anything else is the
// user's, dangling or not.
bool OurLink(const std::string& target, const Entry& e) {
  const std::string tail = "/" + e.name;
  if (target.size() <= tail.size() ||
      target.compare(target.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::string root = target.substr(0, target.size() - tail.size());
  if (root.empty() || root.front() != '/') return false;
  if (e.source == target) return true;
  for (const std::string installed : {"/libexec/kestrane", "/share/kestrane"})
    if (root.size() > installed.size() &&
        root.compare(root.size() - installed.size(), installed.size(), installed) == 0)
      return true;
  return false;
}

// The real folder `dir` below the program folder, made when missing; false
// (and nothing made) when a part of it is a link or not a folder: the user
// put that there, and entries below it are left alone.
bool RealSubfolder(const std::string& folder, const std::string& sub, bool& made,
                   std::string& error) {
  made = false;
  std::string path = folder;
  std::size_t start = 0;
  while (start < sub.size()) {
    std::size_t end = sub.find('/', start);
    if (end == std::string::npos) end = sub.size();
    path += "/" + sub.substr(start, end - start);
    start = end + 1;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (errno != ENOENT) return false;
    if (mkdir(path.c_str(), 0755) != 0) {
      error = SysError("cannot create", path);
      return false;
    }
    made = true;
  }
  return true;
}

}  // namespace

bool ReadManifest(const std::string& path, const std::string& libexecDir,
                  const std::string& dataDir, std::vector<Entry>& entries, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = SysError("cannot read", path);
    return false;
  }
  entries.clear();
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string kind, base, name;
    std::getline(fields, kind, '\t');
    std::getline(fields, base, '\t');
    std::getline(fields, name);
    Entry e;
    bool ok = SafeName(name) && (base == "libexec" || base == "data");
    if (kind == "link")
      e.kind = Entry::kLink;
    else if (kind == "copy")
      e.kind = Entry::kCopy;
    else
      ok = false;
    if (!ok) {
      error = path + ":" + std::to_string(number) + ": not an entry: " + line;
      return false;
    }
    e.source = (base == "libexec" ? libexecDir : dataDir) + "/" + name;
    e.name = name;
    entries.push_back(e);
  }
  return true;
}

std::string ProgramFolder(const char* xdgDataHome, const char* home) {
  // Relative XDG paths are to be ignored.
  if (xdgDataHome && xdgDataHome[0] == '/') return std::string(xdgDataHome) + "/kestrane";
  if (home && home[0] == '/') return std::string(home) + "/.local/share/kestrane";
  return {};
}

bool PrepareFolder(const std::string& folder, const std::vector<Entry>& entries, Changes& changes,
                   std::string& error) {
  if (!MakeDirs(folder, error)) return false;
  // Sample files go into a folder of their own, once: a file the user has
  // cleaned away must not come back on the next start.
  std::set<std::string> fresh, mine;
  for (const Entry& e : entries) {
    std::string dir = folder;
    std::string leaf = e.name;
    if (auto slash = e.name.rfind('/'); slash != std::string::npos) {
      std::string sub = e.name.substr(0, slash);
      dir += "/" + sub;
      leaf = e.name.substr(slash + 1);
      if (mine.count(dir)) continue;
      bool made = false;
      error.clear();
      if (!RealSubfolder(folder, sub, made, error)) {
        if (!error.empty()) return false;
        // A link or file of the user's where our folder would be: not
        // followed, not replaced.
        mine.insert(dir);
        changes.lines.push_back("left alone " + sub);
        continue;
      }
      if (made) fresh.insert(dir);
    }
    std::string present = FindCaseless(dir, leaf);
    std::string path = dir + "/" + (present.empty() ? leaf : present);
    if (e.kind == Entry::kCopy) {
      if (!present.empty() || (dir != folder && !fresh.count(dir))) continue;
      if (!CopyFile(e.source, path, error)) return false;
      changes.lines.push_back("copied " + e.name);
      continue;
    }
    struct stat st;
    if (!present.empty()) {
      if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;  // the user's own
      std::string target = LinkTarget(path);
      if (target == e.source) continue;
      if (!OurLink(target, e)) continue;  // a link the user made
    }
    if (!PlaceLink(e.source, path, error)) return false;
    changes.lines.push_back((present.empty() ? "linked " : "relinked ") + e.name);
  }
  return true;
}

std::string FirstConfig(std::string_view programDirDos, std::string_view homeDos) {
  auto dir = [](std::string_view d) {
    std::string s(d);
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
  };
  std::string programDir = dir(programDirDos);
  const std::string lines[] = {
      programDir,                  // ProgramDir
      dir(homeDos),                // FilesPath
      programDir.substr(0, 2),     // DriveSpec
      programDir + "COMMAND.COM",  // ShellCommand
      "NONE",                      // OverlayExt
      "NONE",                      // ExpVirusDataFile
      "OFF",
      "OFF",
      "OFF",
      "OFF",
      "OFF",
      "OFF",
      "OFF",
      "NONE",  // ExtraScanParams
      "NONE",  // ExtraCleanParams
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

namespace {

// Creates `name` in the folder with `text` unless a file of that name (any
// case) is there; a file that appears meanwhile stays as it is.
bool WriteIfMissing(const std::string& folder, const std::string& name, const std::string& text,
                    Changes& changes, std::string& error) {
  if (!FindCaseless(folder, name).empty()) return true;
  std::string path = folder + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    error = SysError("cannot create", path);
    return false;
  }
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0) ok = false;
  if (!ok) {
    error = SysError("cannot write", path);
    unlink(path.c_str());
    return false;
  }
  changes.lines.push_back("wrote " + name);
  return true;
}

}  // namespace

std::string WithFolderDrives(std::string_view setting, const std::string& folder,
                             const std::string& home) {
  bool used[26] = {};
  used['A' - 'A'] = used['B' - 'A'] = used['C' - 'A'] = true;  // floppies and the root
  std::vector<std::string> mounted;
  auto trimmed = [](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  std::string_view rest = setting;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view entry = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    if (entry.size() < 3 || entry[1] != '=') continue;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
    if (letter >= 'A' && letter <= 'Z') used[letter - 'A'] = true;
    std::string_view path = entry.substr(2);
    mounted.push_back(trimmed(std::string(path.substr(0, path.find('|')))));
  }
  std::string out(setting);
  auto add = [&](const std::string& dir, char preferred, const char* label) {
    std::string d = trimmed(dir);
    if (d.empty() || d.front() != '/' || d == "/") return;
    if (d.find_first_of(";|") != std::string::npos) return;  // the setting cannot hold it
    for (const std::string& m : mounted)
      if (m == d) return;
    char letter = 0;
    for (char l = preferred; l <= 'Z' && !letter; ++l)
      if (!used[l - 'A']) letter = l;
    for (char l = 'D'; l < preferred && !letter; ++l)
      if (!used[l - 'A']) letter = l;
    if (!letter) return;
    used[letter - 'A'] = true;
    mounted.push_back(d);
    if (!out.empty() && out.back() != ';') out += ';';
    out += std::string(1, letter) + "=" + d + "|" + label;
  };
  add(folder, 'K', "KESTRANE");
  add(home, 'H', "HOME");
  return out;
}

bool WriteConfigIfMissing(const std::string& folder, const std::string& text, Changes& changes,
                          std::string& error) {
  return WriteIfMissing(folder, "zelk.cfg", text, changes, error);
}

bool WritePickListIfMissing(const std::string& folder, const std::vector<std::string>& paths,
                            Changes& changes, std::string& error) {
  std::string text;
  for (const std::string& p : paths) text += p + "\r\n";
  return WriteIfMissing(folder, "zelk.pck", text, changes, error);
}

}  // namespace launch
