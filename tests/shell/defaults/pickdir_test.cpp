#include "shell/defaults/pickdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../support/rig.h"
#include "shell/core/config.h"

namespace zelk {
namespace {

using testing_rig::A;
using testing_rig::Rig;

// Writes `answer` where the picker leaves it: row 21 from column 23.
void Answer(uint8_t* page, std::string_view answer) {
  for (std::size_t i = 0; i < answer.size(); ++i)
    page[plat::Machine::Offset(23 + static_cast<int>(i), 21)] = static_cast<uint8_t>(answer[i]);
}

std::string Padded(std::string s, std::size_t n = 36) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

struct PickTest : ::testing::Test {
  Rig r;
  Program& p() { return *r.p; }
  PickTest() {
    r.tmp.Write("KEST/zelkdpf.exe", "");
    r.tmp.Write("KEST/zelkhelp.exe", "");
    r.m->fs().ChangeDir("C:\\KEST");
  }
  void Start(std::vector<std::string> paths = {}) {
    std::string pck;
    for (auto& s : paths) pck += s + "\r\n";
    if (!paths.empty()) r.tmp.Write("KEST/zelk.pck", pck);
    StartupLoad(p());
    p().con.screenSaveLevel = 1;
  }
  // The picker run next: it leaves `answer` on row 21 (nothing: no answer).
  void Picker(std::string answer, int startError = 0) {
    plat::TestBackend::ChildScript cs;
    cs.startError = startError;
    cs.effect = [answer](const plat::ChildRequest&, uint8_t* page) { Answer(page, answer); };
    r.be.childScripts.push_back(cs);
  }
  std::string Slot(int i) { return p().pickList.slots[i].str(); }
};

TEST_F(PickTest, PickerCommandLineAndAnswer) {
  Start();
  p().defaults[kProgramDir] = "C:\\KEST\\ ";  // spaces do not reach the program name
  Picker("C:\\DOS\\");
  Text255 v(std::string_view("C:\\OLD\\"));
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  ASSERT_EQ(r.be.children.size(), 1u);
  const plat::ChildRequest& req = r.be.children[0];
  EXPECT_EQ(req.argv, (std::vector<std::string>{"C:\\KEST\\zelkdpf.exe", "1", "3", "7", "0", "3",
                                                "2", std::string(kPickerMarker)}));
  EXPECT_TRUE(req.sharesPage);
  EXPECT_EQ(kPickerMarker.size(), 7u);
  // 36 characters, trailing spaces included
  EXPECT_EQ(v.str(), Padded("C:\\DOS\\"));
}

TEST_F(PickTest, PickerTailMonochromeAndForcedMono) {
  Start();
  p().con.videoMode = 7;
  con::ChooseColorScheme(p().con);
  EXPECT_EQ(PickerTail(p()).str(), "0 0 0 15 7 2 " + std::string(kPickerMarker));
  p().firstArgument = "cga255";
  EXPECT_EQ(PickerTail(p()).str(), "0 0 0 15 255 2 " + std::string(kPickerMarker));
}

TEST_F(PickTest, PickerWithoutChoiceOrNotStarted) {
  Start();
  // a space in column 23: the old value comes back, padded to 35
  Picker(" C:\\IGNORED\\");
  Text255 v(std::string_view("C:\\OLD\\"));
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  EXPECT_EQ(v.str(), Padded("C:\\OLD\\", 35));
  // a picker that ends without touching the screen: row 21 was cleared first
  r.m->GotoXY(23, 21);
  r.m->Write("STALE TEXT");
  Picker("");
  v = "C:\\OLD\\";
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  EXPECT_EQ(v.str(), Padded("C:\\OLD\\", 35));
  // not startable: value unchanged, error sound
  r.be.tones.clear();
  Picker("C:\\X\\", 2);
  v = "C:\\OLD\\";
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  EXPECT_EQ(v.str(), "C:\\OLD\\");
  EXPECT_FALSE(r.be.tones.empty());
}

TEST_F(PickTest, RowsBelowTwentyTwoStay) {
  Start();
  r.m->GotoXY(1, 23);
  r.m->Write("PROMPT");
  r.m->GotoXY(1, 5);
  r.m->Write("GONE");
  Picker("C:\\A\\");
  Text255 v(std::string_view("C:\\"));
  ASSERT_FALSE(r.RunUntilIdle([&] { RunDirectoryPicker(p(), v); }));
  EXPECT_EQ(plat::RowText(r.m->Page(), 23, 1, 6), "PROMPT");
  EXPECT_EQ(plat::RowText(r.m->Page(), 5, 1, 4), "    ");
}

TEST_F(PickTest, IsInPickListTable) {
  Start({"C:\\DOS", "C:\\UTIL\\" + std::string(30, 'X') + "A"});
  struct Case {
    std::string path;
    bool in;
  } cases[] = {
      {"C:\\DOS", true},
      {"c:\\dos", true},
      {"c:\\dos                               ", true},
      {"C:\\DOS\\", false},
      {"C:\\DO", false},
      // equal in the first 35 positions, different after
      {"C:\\UTIL\\" + std::string(27, 'X') + "YYYY", true},
      {"C:\\UTIL\\" + std::string(26, 'X') + "Y", false},
      {"C:\\NEW", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInPickList(p(), c.path), c.in) << c.path;
}

}  // namespace
}  // namespace zelk
