// Pieces both benchmarks use.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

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

}  // namespace bench
