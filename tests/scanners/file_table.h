// Every entry below a folder with what it holds: a file's SHA-256 and mode,
// a link's target, a folder's mode. Tables of these before and after an
// action show exactly which files it touched.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "scanners/checksum/checksum.h"

namespace filetable {

// "sha256 mode" for a file, "-> target" for a link, "dir mode" for a folder.
inline std::string Describe(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "absent";
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (S_ISLNK(st.st_mode)) return "-> " + std::filesystem::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) return std::string("dir ") + mode;
  checksum::FileDigest d;
  std::string why;
  if (!checksum::DigestFile(path, checksum::kDigestSha256, d, why)) return "unreadable " + why;
  return checksum::Hex(d.sha256).substr(0, 16) + " " + mode;
}

using Table = std::map<std::string, std::string>;

// Relative path -> Describe(), without following links.
inline Table Snapshot(const std::string& root) {
  Table t;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    t[it->path().lexically_relative(root).string()] = Describe(it->path().string());
  return t;
}

inline std::string Print(const Table& t) {
  std::string s;
  for (const auto& [name, what] : t) s += "  " + name + ": " + what + "\n";
  return s;
}

}  // namespace filetable
