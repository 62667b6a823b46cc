// Pieces both benchmarks use.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace bench {

// The real stdout, kept while fds 0 and 1 point at a pty.
inline int g_out = 1;

// printf to the real stdout.
inline void Print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void Print(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) {
    ssize_t w = write(g_out, buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
    (void)w;
  }
}

// A child's environment: ours without the variables named in `drop` (a name
// ending in '_' drops every name it begins), with `add` ("NAME=value") over it.
inline std::vector<std::string> EnvWith(const std::vector<std::string>& add,
                                        const std::vector<std::string>& drop = {}) {
  std::vector<std::string> env;
  for (char** p = environ; *p; ++p) {
    std::string e = *p;
    std::string name = e.substr(0, e.find('='));
    bool skip = false;
    for (const std::string& d : drop)
      skip = skip || (d.back() == '_' ? name.rfind(d, 0) == 0 : name == d);
    for (const std::string& a : add) skip = skip || a.compare(0, name.size() + 1, name + "=") == 0;
    if (!skip) env.push_back(e);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

// A temporary folder below /tmp/<base>, all names 8.3, so DOS paths need no aliases.
class TempDir {
 public:
  explicit TempDir(const char* base) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / base;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string t = (dir / "XXXXXX").string();
    if (mkdtemp(t.data())) path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Random MD5 signatures of files that do not exist: as costly to load as real
// ones, matching nothing.
inline bool MakeDatabase(const std::filesystem::path& file, int count) {
  std::ofstream out(file);
  std::mt19937_64 rng(20261217);
  char line[96];
  for (int i = 0; i < count; ++i) {
    unsigned long long a = rng(), b = rng();
    std::snprintf(line, sizeof line, "%016llx%016llx:%llu:Kestrane.Bench.%d\n", a, b,
                  static_cast<unsigned long long>(1000 + rng() % 1000000), i);
    out << line;
  }
  return static_cast<bool>(out);
}

}  // namespace bench
