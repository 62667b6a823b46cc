/*
 * Runs RunValidate on a small temporary folder mounted as drive D: and checks its exit code and
 * the text it appends to a string. SetUp builds the files, mounts the drive and changes to
 * D:\PROG, so tests can pass full or bare names. The cases cover the printed fields, the alias
 * shown for a long host name, and the errors that end with code 2.
 */
#include "scanners/validate/validate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <sstream>

#include "platform/test/test_backend.h"

namespace {

struct Output {
  int code;
  std::string out;
};

class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These nine digits are the usual CRC test input: CRC-16/ARC gives BB3D and CRC-32 gives
    // CBF43926.
    d_.Write("prog/check.com", "123456789");
    d_.Write("prog/a long name.exe", "abc");
    mkdir((d_ / "prog/sub").c_str(), 0755);
    fs_.Mount('D', d_.path());
    fs_.ChangeDir("D:\\PROG");
  }
  Output Validate(std::vector<std::string> args) {
    Output r;
    r.code = validate::RunValidate(fs_, args, r.out);
    return r;
  }
  plat::TempDir d_;
  plat::DosFs fs_;
};

TEST_F(ValidateTest, PrintsNameSizeDateAndBothCheckValues) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (d_ / "prog/check.com").c_str(), times, 0), 0);
  time_t t = 1700000000;
  struct tm tm {};
  // The expected text is made in local time too, so the test passes in any time zone.
  localtime_r(&t, &tm);
  char when[32];
  strftime(when, sizeof when, "%m-%d-%Y  %H:%M:%S", &tm);

  for (const char* name : {"D:\\PROG\\CHECK.COM", "check.com", "d:\\prog\\sub\\..\\Check.Com"}) {
    SCOPED_TRACE(name);
    Output r = Validate({name});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("File       D:\\PROG\\CHECK.COM\n"
                                 "Size       9 bytes\n"
                                 "Date/time  ") +
                         when +
                         "\n"
                         "Check      CRC-16 BB3D (ARC)    CRC-32 CBF43926\n");
  }
}

TEST_F(ValidateTest, NamesALongHostNameByItsAlias) {
  // The alias drops the spaces and keeps six letters: "a long name.exe" becomes ALONGN~1.EXE.
  // 352441C2 is the CRC-32 of its contents, "abc".
  Output r = Validate({"D:\\PROG\\ALONGN~1.EXE"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("File       D:\\PROG\\ALONGN~1.EXE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CRC-32 352441C2"), std::string::npos) << r.out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(ValidateTest, WhatCannotBeReadEndsWithCodeTwoAndAMessage) {
  // The first three cases fail on the arguments themselves: none, two, or a wildcard.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "give one file name"},
      {{"CHECK.COM", "OTHER.COM"}, "give one file name"},
      {{"*.COM"}, "give one file name"},
      {{"D:\\PROG\\NOTHERE.COM"}, "cannot read D:\\PROG\\NOTHERE.COM"},
      {{"D:\\NODIR\\X.COM"}, "path not found"},
      {{"Q:\\X.COM"}, "invalid drive"},
      {{"D:\\PROG\\SUB"}, "cannot read D:\\PROG\\SUB: is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Output r = Validate(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
