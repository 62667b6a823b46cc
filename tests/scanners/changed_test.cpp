// A file that changes while the engine reads it: a helper thread, started by
// the engine's test hook once it holds the file, cuts, rewrites or grows it
// before a byte is read. The file is "changed while scanned", never clean,
// never a crash, and the run goes on with the next file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/db/eicar.h"
#include "scanners/engine/engine.h"
#include "scanners/kit/pool.h"
#include "scanners/kit/session.h"

namespace {

const std::string kDb = std::string(SCANDATA_DIR) + "/VIRDB";

void Write(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  // An old date: a rewrite within the same clock tick still shows.
  const timespec old[2] = {{946684800, 0}, {946684800, 0}};
  utimensat(AT_FDCWD, path.c_str(), old, 0);
}

// A file of a megabyte (mapped into memory by engines that map small files)
// with the test string at its very end.
std::string Infected() {
  const std::string eicar = kestrane::EicarString();
  return std::string((1 << 20) - eicar.size(), 'x') + eicar;
}

// While the hook is set, the file open as the hooked descriptor is handed to
// `act` on a helper thread when it is `path`; the engine waits for it.
class HookWhile {
 public:
  HookWhile(const std::string& path, std::function<void(const std::string&)> act) {
    struct stat st {};
    stat(path.c_str(), &st);
    engine::SetScanHookForTest([path, act, st](int fd) {
      struct stat now {};
      if (fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return;
      std::thread helper(act, path);
      helper.join();
    });
  }
  ~HookWhile() { engine::SetScanHookForTest(nullptr); }
};

const struct Change {
  const char* what;
  std::function<void(const std::string&)> act;
} kChanges[] = {
    {"cut short", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 100), 0); }},
    {"emptied", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }},
    {"grown", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 4 << 20), 0); }},
    {"rewritten in place",
     [](const std::string& p) {
       int fd = open(p.c_str(), O_WRONLY);
       ASSERT_GE(fd, 0);
       ASSERT_EQ(pwrite(fd, "clean", 5, 0), 5);
       close(fd);
     }},
};

TEST(ChangedWhileScanned, TheEngineSaysSoAndNothingBreaks) {
  plat::TempDir dir;
  engine::EngineOptions options;
  options.databases = {kDb};
  options.tempDir = dir / "";
  std::string error;
  auto engine = engine::LoadClamEngine(options, error);
  ASSERT_TRUE(engine) << error;
  const std::string path = dir / "FILE.COM";
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.what);
    Write(path, Infected());
    HookWhile hook(path, c.act);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    engine::Verdict v = engine->ScanFile(fd, path);
    close(fd);
    EXPECT_FALSE(engine::IsFullyCheckedClean(v));
    // Read before it was cut: found; otherwise it was not seen whole.
    if (v.kind != engine::Verdict::kFound) {
      EXPECT_EQ(v.kind, engine::Verdict::kNotChecked);
      EXPECT_EQ(v.reason, engine::NotChecked::kChanged) << v.detail;
      EXPECT_FALSE(v.fatal);
    }
  }
  // Left alone, the same file is found.
  Write(path, Infected());
  int fd = open(path.c_str(), O_RDONLY);
  engine::Verdict v = engine->ScanFile(fd, path);
  close(fd);
  EXPECT_EQ(v.kind, engine::Verdict::kFound);
  // and a clean file that is cut is not clean
  Write(path, std::string(1 << 20, 'c'));
  HookWhile hook(path, kChanges[0].act);
  fd = open(path.c_str(), O_RDONLY);
  v = engine->ScanFile(fd, path);
  close(fd);
  EXPECT_EQ(v.kind, engine::Verdict::kNotChecked);
  EXPECT_EQ(v.reason, engine::NotChecked::kChanged);
}

std::string RunScan(const std::vector<std::string>& words, int* code) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  {
    scankit::Session session(words, out);
    *code = session.Run();
  }
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

TEST(ChangedWhileScanned, TheRunGoesOnAndSaysNotEverythingWasChecked) {
  const std::size_t kEngineReads = scankit::kReadWholeUpTo + (1 << 20);
  plat::TempDir dir;
  const std::string tree = dir / "TREE";
  mkdir(tree.c_str(), 0755);
  Write(tree + "/CLEAN.COM", std::string(1000, 'c'));
  Write(tree + "/SHRINK.COM", std::string(kEngineReads, 'c'));
  Write(tree + "/ZEICAR.COM", kestrane::EicarString());
  setenv("KESTRANE_DRIVES", ("D=" + tree).c_str(), 1);
  setenv("KESTRANE_DB", kDb.c_str(), 1);
  setenv("KESTRANE_CLAMD", "off", 1);
  // The engine reads a file this large itself, where the hook is (a small
  // one is read whole before it is scanned); and the user's clean cache is
  // no part of this test.
  setenv("KESTRANE_SCAN_CACHE", "off", 1);
  setenv("TMPDIR", dir.path().c_str(), 1);
  HookWhile hook(tree + "/SHRINK.COM", kChanges[0].act);
  const char kLine[] = "D:\\SHRINK.COM  NOT checked: changed while scanned\n";

  int code = -1;
  std::string out = RunScan({"D:\\*.*", "/nomem", "/nopause"}, &code);
  EXPECT_EQ(code, scankit::kExitInfected) << out;
  EXPECT_NE(out.find(kLine), std::string::npos) << out;
  EXPECT_NE(out.find("D:\\ZEICAR.COM  found Kestrane.Test.Eicar\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Files scanned       : 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Not checked         : 1\n"), std::string::npos) << out;

  unlink((tree + "/ZEICAR.COM").c_str());
  Write(tree + "/SHRINK.COM", std::string(kEngineReads, 'c'));
  HookWhile again(tree + "/SHRINK.COM", kChanges[0].act);
  out = RunScan({"D:\\*.*", "/nomem", "/nopause"}, &code);
  EXPECT_EQ(code, scankit::kExitNotAllChecked) << out;
  EXPECT_NE(out.find(kLine), std::string::npos) << out;
  EXPECT_NE(out.find("No virus found in the files checked, but 1 NOT checked.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("No virus found.\n"), std::string::npos) << out;
  unsetenv("TMPDIR");
}

}  // namespace
