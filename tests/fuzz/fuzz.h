// Shared by the fuzz targets: an invariant check that stops the run, and a
// scratch drive C: on a temporary folder that lives as long as the process.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// Unlike assert, stays on in every build: a broken invariant is a finding.
#define FUZZ_CHECK(cond)                                \
  do {                                                  \
    if (!(cond)) fuzz::Fail(#cond, __FILE__, __LINE__); \
  } while (0)

namespace fuzz {

// The folder the targets' files live in, removed with everything in it at
// exit. In memory when the machine has /dev/shm: the loaders replace files by
// renaming, which on a disk file system costs a write-back each run.
class ScratchDir {
 public:
  ScratchDir() {
    struct stat st;
    std::string tmpl = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    tmpl += "/kestrane-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view bytes) const {
    std::string p = *this / name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read(std::string_view name) const {
    std::ifstream f(*this / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  std::string path_;
};

inline const ScratchDir*& ScratchMade() {
  static const ScratchDir* made = nullptr;
  return made;
}

inline const ScratchDir& Scratch() {
  static ScratchDir dir;
  ScratchMade() = &dir;
  return dir;
}

// An abort skips the destructors: the scratch folder goes first.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz invariant failed: %s (%s:%d)\n", what, file, line);
  if (const ScratchDir* dir = ScratchMade()) {
    std::error_code ec;
    std::filesystem::remove_all(dir->path(), ec);
  }
  std::abort();
}

template <typename T>
bool WithinCapacity(const T& text) {
  return text.len <= T::kCapacity;
}

}  // namespace fuzz
