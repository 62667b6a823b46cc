// A ZELK20 with its program directory C:\KEST\ for the file utility tests,
// and the directory picker's answers scripted.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/rig.h"
#include "shell/core/config.h"

namespace files_rig {

using testing_rig::A;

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
