#include "platform/terminal/pageshare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/terminal/terminal.h"

namespace plat {
namespace {

void FillPage(uint8_t* page, uint8_t seed) {
  for (int i = 0; i < kPageBytes; ++i) page[i] = static_cast<uint8_t>(seed + i * 7);
}

// The parent shares its page, the companion finds it through the entry the
// parent put in its environment, draws over it and publishes; the parent gets
// the companion's page back. The entry is never handed on to a grandchild.
TEST(PageShare, ThePageGoesToTheCompanionAndComesBack) {
  const char* old = std::getenv("KESTRANE_PAGE_FD");
  ASSERT_EQ(old, nullptr) << "the test runs outside a companion";
  uint8_t parent[kPageBytes], child[kPageBytes], back[kPageBytes];
  FillPage(parent, 1);
  std::vector<std::string> env{"OTHER=1"};
  int fd = SharePage(parent, env);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(env.size(), 2u);
  EXPECT_TRUE(IsPageEntry(env[1].c_str()));

  std::string value = env[1].substr(env[1].find('=') + 1);
  setenv("KESTRANE_PAGE_FD", value.c_str(), 1);
  ASSERT_TRUE(InheritedPage(child));
  EXPECT_EQ(std::memcmp(child, parent, kPageBytes), 0);
  FillPage(child, 9);
  PublishPage(child);
  for (const std::string& e : ChildEnvironment({"OTHER=2"})) {
    EXPECT_FALSE(IsPageEntry(e.c_str())) << e;
    EXPECT_NE(e, "OTHER=1");
  }
  unsetenv("KESTRANE_PAGE_FD");

  ASSERT_TRUE(TakePageBack(fd, back));
  EXPECT_EQ(std::memcmp(back, child, kPageBytes), 0);
  EXPECT_FALSE(InheritedPage(child));  // no entry: not a companion
}

TEST(PageShare, OnlyTheExactNameIsThePageEntry) {
  struct Case {
    const char* entry;
    bool page;
  } cases[] = {
      {"KESTRANE_PAGE_FD=5", true}, {"KESTRANE_PAGE_FD=", true},    {"KESTRANE_PAGE_FDX=5", false},
      {"KESTRANE_PAGE_F=5", false}, {"XKESTRANE_PAGE_FD=5", false}, {"KESTRANE_PAGE_FD", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPageEntry(c.entry), c.page) << c.entry;
}

// A setting given for the child replaces ours of the same name, once.
TEST(PageShare, ChildSettingsReplaceOurs) {
  setenv("KESTRANE_TEST_SETTING", "ours", 1);
  std::vector<std::string> env = ChildEnvironment({"KESTRANE_TEST_SETTING=child"});
  int count = 0;
  for (const std::string& e : env)
    if (e.rfind("KESTRANE_TEST_SETTING=", 0) == 0) {
      ++count;
      EXPECT_EQ(e, "KESTRANE_TEST_SETTING=child");
    }
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(std::getenv("KESTRANE_TEST_SETTING"), "ours");
  unsetenv("KESTRANE_TEST_SETTING");
}

}  // namespace
}  // namespace plat
