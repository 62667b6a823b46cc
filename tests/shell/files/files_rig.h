// A ZELK20 with its program directory C:\KEST\ for the file utility tests,
// and the directory picker's answers scripted.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/rig.h"
#include "scanners/checksum/checksum.h"
#include "shell/core/config.h"

namespace files_rig {

using testing_rig::A;

// What a file is: "0644 0:0 " and the first 16 hex digits of its SHA-256,
// "link -> TARGET" for a link, "dir 0755" for a folder.
inline std::string FileState(const std::filesystem::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char head[40];
  if (S_ISLNK(st.st_mode)) return "link -> " + std::filesystem::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) {
    std::snprintf(head, sizeof head, "dir %04o", st.st_mode & 07777);
    return head;
  }
  std::snprintf(head, sizeof head, "%04o %u:%u ", st.st_mode & 07777, st.st_uid, st.st_gid);
  checksum::Sha256 sha;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::string(head) + "unreadable";
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) sha.Update(buf, n);
  std::fclose(f);
  return std::string(head) + checksum::Hex(sha.Final()).substr(0, 16);
}

// Every file and link below `root` (hidden names too, links not followed),
// by its path from there.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> all;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!std::filesystem::is_directory(it->symlink_status(ec)))
      all[it->path().lexically_relative(root).string()] = FileState(it->path());
  return all;
}

// The state a file of these bytes and this mode would have (owner root, or
// the uid and gid given).
inline std::string StateOf(std::string_view bytes, unsigned mode, unsigned uid = 0,
                           unsigned gid = 0) {
  char head[40];
  std::snprintf(head, sizeof head, "%04o %u:%u ", mode, uid, gid);
  checksum::Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return std::string(head) + checksum::Hex(sha.Final()).substr(0, 16);
}

struct FilesTest : ::testing::Test {
  testing_rig::Rig r;
  zelk::Program& p() { return *r.p; }
  explicit FilesTest(bool mouse = false) : r(true, mouse) {
    r.tmp.Write("KEST/zelkdpf.exe", "");
    r.tmp.Write("KEST/zelkhelp.exe", "");
    r.m->fs().ChangeDir("C:\\KEST");
    zelk::StartupLoad(p());
    p().defaults[zelk::kProgramDir] = "C:\\KEST\\";
    p().con.screenSaveLevel = 1;
    p().con.mouseEnabled = mouse;
  }
  // The directory picker run next leaves `answer` on row 21 ("" = no choice).
  void Picker(std::string answer) {
    answer.resize(36, ' ');
    plat::TestBackend::ChildScript cs;
    cs.effect = [answer](const plat::ChildRequest&, uint8_t* page) {
      for (int i = 0; i < 36; ++i)
        page[plat::Machine::Offset(23 + i, 21)] = static_cast<uint8_t>(answer[i]);
    };
    r.be.childScripts.push_back(cs);
  }
  // Scripts the browser keys that tag exactly `names` (in listing order) in
  // a listing of `pattern`, then GO.
  void Tag(std::string_view pattern, std::initializer_list<std::string_view> names,
           uint8_t attrs = plat::kAttrAnyFile) {
    plat::SearchRec rec;
    std::vector<std::string> listed;
    for (int e = r.m->fs().FindFirst(pattern, attrs, rec); e == plat::kDosOk;
         e = r.m->fs().FindNext(rec))
      listed.emplace_back(rec.name);
    for (const std::string& n : listed) {
      bool want = false;
      for (std::string_view w : names) want = want || w == n;
      if (want)
        r.be.Keys("\r");  // tags and steps on
      else
        r.be.Ext(77);  // right
    }
    r.be.Keys("\x1b");
  }
  template <typename F>
  bool Run(F fn) {
    return r.RunUntilIdle([&] { fn(p()); });
  }
  std::string Row(int row, int col, int len) { return r.Text(row, col, len); }
  // The page as the program left it (not only as last shown).
  std::string PageRow(int row, int col, int len) {
    return plat::RowText(r.m->Page(), row, col, col + len - 1);
  }
};

}  // namespace files_rig
