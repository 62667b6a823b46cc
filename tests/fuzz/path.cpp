// DOS path resolution, directory search and wildcard matching on a scratch
// tree. The input is lines, each an operation letter and its argument:
//   r PATH     resolve (as for creating a file)
//   c PATH     change directory
//   f PATTERN  search, all entries
//   h HOSTREL  host path under C:'s folder to a DOS path
//   w PAT|NAME wildcard match alone
//   n NAME     make an entry in C:\VAR (the folder lasts across inputs)
//   x NAME     remove it
//   s          a new run: a new drive namespace over the kept names
// Whatever the bytes, a path never resolves outside its drive's folder: the
// folder beside C:'s holds files that an escape would find. An alias, once
// given to an entry of C:\VAR, leads to that entry in every later run while
// it exists and to nothing when it is gone, whatever came and went beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/dosfs.h"
#include "tests/fuzz/fuzz.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  std::string c, d;  // host folders of C: and D: (D: is C:\SUB)
  Tree() {
    const fuzz::ScratchDir& t = fuzz::Scratch();
    c = t / "drive";
    d = c + "/SUB";
    for (const char* name : {"OUTSIDE.TXT", "secret.txt", "drive/README.TXT", "drive/Readme.txt",
                             "drive/long file name.txt", "drive/lower.txt", "drive/a.b.c",
                             "drive/.hidden", "drive/SUB/INNER.DAT", "drive/SUB/deep/x.y",
                             "drive/Sub Folder Long/RPT1.TXT", "drive/Sub Folder Long/rpt22.txt"})
      t.Write(name, "x");
    fs::create_directories(c + "/EMPTY");
    fs::create_directories(c + "/VAR");
    // The names are kept in the scratch folder, not the user's.
    setenv("XDG_STATE_HOME", (t / "state").c_str(), 1);
  }
};

// Every alias handed out in C:\VAR, with the host name it was given for.
std::map<std::string, std::string>& Given() {
  static std::map<std::string, std::string> given;
  return given;
}

const Tree& Host() {
  static Tree tree;
  return tree;
}

std::string Normal(const std::string& host);

bool Inside(const std::string& root, const std::string& host) {
  std::string n = Normal(host);
  return n == root || n.compare(0, root.size() + 1, root + "/") == 0;
}

char Up(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The host folder of the drive a DOS path names.
const std::string* DriveRoot(const plat::DosFs& dos, std::string_view path) {
  char drive = path.size() >= 2 && path[1] == ':' ? Up(path[0]) : dos.CurrentDrive();
  if (drive == 'C') return &Host().c;
  if (drive == 'D') return &Host().d;
  return nullptr;
}

std::string Normal(const std::string& host) {
  std::string n = fs::path(host).lexically_normal().string();
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n;
}

bool Exists(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0;
}

// The host path of a DOS path, checked to lie in its drive; empty when it
// does not resolve.
std::string CheckResolvesInside(const plat::DosFs& dos, std::string_view path) {
  std::string host;
  int err = -1;
  bool ok = dos.Resolve(path, host, &err);
  FUZZ_CHECK(ok == (err == plat::kDosOk));
  if (!ok) return {};
  const std::string* root = DriveRoot(dos, path);
  FUZZ_CHECK(root != nullptr);
  FUZZ_CHECK(host.find('\0') == std::string::npos);
  FUZZ_CHECK(Inside(*root, host));
  return host;
}

// A plain 8.3 name without wildcards matches itself, in any case.
bool Plain83(std::string_view n) {
  std::size_t dot = n.find('.');
  std::string_view base = n.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  for (char c : n)
    if (c == '*' || c == '?' || c == ' ') return false;
  return true;
}

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& ch : r) ch = Up(ch);
  return r;
}

void Wildcards(std::string_view arg) {
  std::size_t bar = arg.find('|');
  std::string_view pat = arg.substr(0, bar);
  std::string_view name = bar == std::string_view::npos ? arg : arg.substr(bar + 1);
  bool m = plat::DosWildcardMatch(pat, name);
  FUZZ_CHECK(m == plat::DosWildcardMatch(Upper(pat), name));
  FUZZ_CHECK(m == plat::DosWildcardMatch(pat, Upper(name)));
  FUZZ_CHECK(plat::DosWildcardMatch("*", name));
  FUZZ_CHECK(plat::DosWildcardMatch("*.*", name));
  if (Plain83(name)) FUZZ_CHECK(plat::DosWildcardMatch(name, name));
}

void Search(plat::DosFs& dos, std::string_view pattern) {
  plat::SearchRec rec;
  // Split as the search does: a drive only in front, then the last separator.
  std::size_t from = pattern.size() >= 2 && pattern[1] == ':' ? 2 : 0;
  std::size_t sep = pattern.find_last_of("\\/");
  std::size_t cut = sep == std::string_view::npos || sep < from ? from : sep + 1;
  std::string folder(pattern.substr(0, cut));
  std::string_view name = pattern.substr(cut);
  bool dotsOnly = !name.empty() && name.find_first_not_of('.') == std::string_view::npos;
  int n = 0;
  for (int e = dos.FindFirst(pattern, plat::kAttrAnyFile, rec); e == plat::kDosOk && n < 64;
       e = dos.FindNext(rec), ++n) {
    FUZZ_CHECK(rec.name[sizeof rec.name - 1] == '\0');
    std::string_view found(rec.name);
    FUZZ_CHECK(!found.empty());
    if (!dotsOnly) FUZZ_CHECK(plat::DosWildcardMatch(name, found));
    // Every name a search lists names that entry.
    if (found != "." && found != "..")
      FUZZ_CHECK(Exists(CheckResolvesInside(dos, folder + std::string(found))));
  }
}

// A name for an entry of C:\VAR: a plain host name, short.
bool EntryName(std::string_view arg, std::string& name) {
  name.assign(arg.substr(0, 24));
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Notes the aliases C:\VAR's entries have now and checks every alias given
// so far: it leads to its own entry, or to nothing when that is gone.
void CheckKeptNames(plat::DosFs& dos) {
  const std::string var = Host().c + "/VAR";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(var, ec)) {
    std::string host = e.path().filename().string();
    std::string back = dos.HostToDos(var + "/" + host);
    std::string name = back.substr(back.rfind('\\') + 1);
    if (back.empty() || name == Upper(host)) continue;  // its own name, no alias
    auto [it, fresh] = Given().emplace(name, host);
    FUZZ_CHECK(fresh || it->second == host);
  }
  for (const auto& [alias, host] : Given()) {
    std::string got;
    bool ok = dos.Resolve("C:\\VAR\\" + alias, got);
    if (Exists(var + "/" + host))
      FUZZ_CHECK(ok && Normal(got) == Normal(var + "/" + host));
    else
      FUZZ_CHECK(!ok || !Exists(got));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const Tree& tree = Host();
  auto run = std::make_unique<plat::DosFs>();
  auto start = [&] {
    run = std::make_unique<plat::DosFs>();
    run->UnmountAll();
    FUZZ_CHECK(run->Mount('C', tree.c));
    FUZZ_CHECK(run->Mount('D', tree.d, "DATA"));
    run->SetCurrentDrive('C');
  };
  start();
  int runs = 0;

  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (int ops = 0; !in.empty() && ops < 32; ++ops) {
    std::size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    if (line.empty()) continue;
    std::string_view arg = line.substr(1);
    plat::DosFs& dos = *run;
    std::string name;
    switch (line[0]) {
      case 'r':
        CheckResolvesInside(dos, arg);
        break;
      case 'c':
        dos.ChangeDir(arg);
        FUZZ_CHECK(dos.CurrentDrive() == 'C' || dos.CurrentDrive() == 'D');
        CheckResolvesInside(dos, dos.CurrentDir());
        CheckResolvesInside(dos, ".");
        break;
      case 'f':
        Search(dos, arg);
        break;
      case 'h': {
        std::string host = tree.c + "/" + std::string(arg);
        std::string back = dos.HostToDos(host);
        if (!back.empty()) {
          FUZZ_CHECK(back.size() >= 3 && back[1] == ':' && back[2] == '\\');
          std::string again = CheckResolvesInside(dos, back);
          // An existing entry's DOS name leads back to it, not to a namesake.
          if (host.find('\0') == std::string::npos && Exists(host))
            FUZZ_CHECK(Normal(again) == Normal(host));
        }
        break;
      }
      case 'w':
        Wildcards(arg);
        break;
      case 'n':
        if (EntryName(arg, name)) {
          std::error_code ec;
          fs::create_directory(tree.c + "/VAR/" + name, ec);
          CheckKeptNames(dos);
        }
        break;
      case 'x':
        if (EntryName(arg, name)) {
          std::error_code ec;
          fs::remove_all(tree.c + "/VAR/" + name, ec);
          CheckKeptNames(dos);
        }
        break;
      case 's':
        if (++runs <= 4) {
          start();
          CheckKeptNames(*run);
        }
        break;
      default:
        break;
    }
  }
  return 0;
}
