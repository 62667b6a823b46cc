// CLEAN.EXE through a real ClamAV daemon: the same files go into the
// quarantine as with the embedded engine, by local socket and by TCP; /nlz
// names the daemon's own settings; a daemon that is not there or dies during
// the run ends it with exit 2 and never moves a file it did not find.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/db/eicar.h"
#include "tests/support/clamd_daemon.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// What a run did, sorted: the lines about infected and unreadable files
// (without the quarantine entry, which depends on the order files finish
// in), then the totals.
std::vector<std::string> Findings(const std::string& text) {
  static const std::regex entry(" as Q[0-9]+$");
  std::vector<std::string> found, totals;
  std::string line;
  auto take = [&] {
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.find("  found ") != std::string::npos ||
        line.find("  moved into") != std::string::npos ||
        line.find("  not cleaned") != std::string::npos ||
        line.find("  NOT quarantined") != std::string::npos ||
        line.find(" cannot be read") != std::string::npos)
      found.push_back(std::regex_replace(line, entry, " as Q"));
    else
      for (const char* total : {"Files scanned", "Infected files", "Not checked", "Quarantined",
                                "Other viruses", "NOT quarantined"})
        if (line.rfind(total, 0) == 0) totals.push_back(line);
    line.clear();
  };
  for (char c : text) {
    if (c == '\n')
      take();
    else
      line += c;
  }
  take();
  std::sort(found.begin(), found.end());
  found.insert(found.end(), totals.begin(), totals.end());
  return found;
}

const char kOwnSettings[] =
    "/nlz, /ext and /max... do not apply: the ClamAV daemon's own settings apply.";

// CLEAN in a program folder of its own (its quarantine goes there) over a
// tree of infected, clean, packed and unreadable files as drive D:, and one
// daemon on the project's database for the tests of this process.
class CleanThroughClamd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new plat::TempDir;
    chmod(tmp_->path().c_str(), 0755);
    fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", *tmp_ / "db");
    daemon_ = new testing_support::ClamdDaemon;
    start_error_ = daemon_->Start(CLAMD_PATH, tmp_->path(), *tmp_ / "db");
  }
  static void TearDownTestSuite() {
    chmod((*tmp_ / "TREE/SHUT").c_str(), 0755);
    delete daemon_;
    delete tmp_;
  }
  void SetUp() override {
    ASSERT_EQ(start_error_, "") << "clamd could not be started";
    pd_ = *tmp_ / "PD";
    tree_ = *tmp_ / "TREE";
    if (!fs::exists(pd_ + "/CLEAN.EXE")) {
      fs::create_directories(pd_);
      fs::copy_file(CLEAN_EXE_PATH, pd_ + "/CLEAN.EXE");
      fs::copy_file(std::string(SCANDATA_DIR) + "/VIRLIST.TXT", pd_ + "/VIRLIST.TXT");
    }
  }
  // A fresh tree and an empty quarantine.
  void Fresh() {
    const std::string eicar = kestrane::EicarString();
    chmod((tree_ + "/SHUT").c_str(), 0755);
    fs::remove_all(tree_);
    fs::remove_all(pd_ + "/QUARANTN");
    fs::copy(std::string(SCANDATA_DIR) + "/DEMO", tree_);  // plain, packed, zipped
    Put(tree_ + "/CLEAN.COM", std::string("\xB4\x4C\xCD\x21", 4) + "clean program");
    Put(tree_ + "/EICAR.COM", eicar, 0444);
    Put(tree_ + "/SUB/CLAM.EXE", Slurp(std::string(SCANDATA_DIR) + "/DEMO/CLAM.EXE"));
    Put(tree_ + "/SUB/DATA.DAT", eicar);
    Put(tree_ + "/SUB/EICAR.COM", eicar);
    Put(tree_ + "/SUB/SECRET.EXE", eicar, 0);
    Put(tree_ + "/SHUT/EICAR.COM", eicar);
    progrun::Own(tmp_->path());
    chmod((tree_ + "/SHUT").c_str(), 0);
  }
  // Every file of the tree, relative, with its contents.
  std::set<std::pair<std::string, std::string>> Tree() {
    std::set<std::pair<std::string, std::string>> files;
    for (auto& e :
         fs::recursive_directory_iterator(tree_, fs::directory_options::skip_permission_denied))
      if (e.is_regular_file())
        files.emplace(fs::relative(e.path(), tree_).string(), Slurp(e.path().string()));
    return files;
  }
  std::size_t QuarantineEntries() {
    std::size_t n = 0;
    if (fs::exists(pd_ + "/QUARANTN"))
      for (auto& e : fs::directory_iterator(pd_ + "/QUARANTN")) n += e.is_regular_file();
    return n / 2;  // the file and its record
  }
  std::vector<std::string> Env(const std::string& clamd = "") {
    std::vector<std::string> env = {"KESTRANE_DRIVES=D=" + tree_ + ";E=" + tmp_->path(),
                                    "KESTRANE_DB=" + (*tmp_ / "db")};
    if (!clamd.empty()) env.push_back("KESTRANE_CLAMD=" + clamd);
    return env;
  }
  progrun::Result Clean(const std::vector<std::string>& args, const std::string& clamd = "") {
    return progrun::Run(pd_ + "/CLEAN.EXE", args, Env(clamd), tmp_->path());
  }

  static plat::TempDir* tmp_;
  static testing_support::ClamdDaemon* daemon_;
  static std::string start_error_;
  std::string pd_, tree_;
};
plat::TempDir* CleanThroughClamd::tmp_;
testing_support::ClamdDaemon* CleanThroughClamd::daemon_;
std::string CleanThroughClamd::start_error_;

TEST_F(CleanThroughClamd, SameFilesQuarantinedAsTheEmbeddedEngine) {
  const std::vector<std::vector<std::string>> tails = {
      {"D:\\*.*", "[EICAR]", "/a", "/nomem", "/nopause", "/report", "E:\\RPT.TXT"},
      {"D:\\*.*", "/nomem", "/nopause", "/report", "E:\\RPT.TXT"},  // program files, any virus
      {"D:", "[EICAR]", "/nomem", "/nopause", "/report", "E:\\RPT.TXT"},  // the tree
      {"D:", "/a", "/nomem", "/nopause", "/report", "E:\\RPT.TXT"},
      {"D:", "[CLAMTEST]", "/e", "DAT", "/nomem", "/nopause", "/report", "E:\\RPT.TXT"},
  };
  for (const auto& tail : tails) {
    std::string words;
    for (const auto& w : tail) words += w + " ";
    SCOPED_TRACE(words);
    Fresh();
    progrun::Result embedded = Clean(tail);
    const auto expect = Findings(embedded.out);
    const auto left = Tree();
    const std::size_t moved = QuarantineEntries();
    ASSERT_GE(moved, 1u) << embedded.out;
    EXPECT_EQ(Findings(Slurp(*tmp_ / "RPT.TXT")), expect);
    for (const std::string& where : {daemon_->socket_path(), daemon_->tcp()}) {
      SCOPED_TRACE(where);
      Fresh();
      progrun::Result r = Clean(tail, where);
      EXPECT_EQ(r.code, embedded.code) << r.out;
      EXPECT_EQ(Findings(r.out), expect) << r.out;
      EXPECT_EQ(Tree(), left) << r.out;  // the same files left, untouched
      EXPECT_EQ(QuarantineEntries(), moved);
      const std::string report = Slurp(*tmp_ / "RPT.TXT");
      EXPECT_EQ(Findings(report), expect) << report;
      EXPECT_NE(r.out.find("Database: the ClamAV daemon's at " + where), std::string::npos)
          << r.out;
      EXPECT_NE(report.find("(daemon at " + where + ")"), std::string::npos) << report;
      EXPECT_EQ(Count(r.out, kOwnSettings), 0);
    }
  }
  // What comes back out of the quarantine is what went in.
  const auto before = [&] {
    Fresh();
    return Tree();
  }();
  Clean({"D:", "/a", "/nomem", "/nopause"}, daemon_->socket_path());
  progrun::Result back = progrun::Run(pd_ + "/CLEAN.EXE", {"/restore", "all"}, {}, tmp_->path());
  EXPECT_EQ(back.code, 0) << back.out;
  EXPECT_EQ(Tree(), before);
}

TEST_F(CleanThroughClamd, NlzAndExtSayTheDaemonDecides) {
  Put(*tmp_ / "EXTRA.NDB", "Kestrane.Test.Extra:0:*:636c65616e2070726f6772616d\n");
  Fresh();  // hands it over too
  progrun::Result r = Clean({"D:\\*.*", "[EXTRA]", "/nlz", "/ext", "E:\\EXTRA.NDB", "/nomem",
                             "/nopause", "/report", "E:\\RPT.TXT"},
                            daemon_->tcp());
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(Count(r.out, kOwnSettings), 1) << r.out;
  EXPECT_EQ(Count(Slurp(*tmp_ / "RPT.TXT"), kOwnSettings), 1);
  // The daemon knows nothing of EXTRA.NDB: the clean program stays.
  EXPECT_TRUE(fs::exists(tree_ + "/CLEAN.COM"));
  EXPECT_EQ(QuarantineEntries(), 0u);
}

TEST_F(CleanThroughClamd, NoDaemonThereMovesNothing) {
  for (const std::string& where : {*tmp_ / "nobody.sock", std::string("127.0.0.1:1")}) {
    SCOPED_TRACE(where);
    Fresh();
    const auto before = Tree();
    progrun::Result r = Clean({"D:", "/a", "/nomem", "/nopause", "/report", "E:\\RPT2.TXT"}, where);
    EXPECT_EQ(r.code, 2) << r.out;
    const std::string line = "ClamAV daemon: " + where + ": cannot connect: ";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(Slurp(*tmp_ / "RPT2.TXT").find(line), std::string::npos);
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(QuarantineEntries(), 0u);
  }
}

// The daemon dies while CLEAN waits at its first finding: exit 2, one clear
// line, never "No virus found"; only files reported as moved are gone, each
// of them infected and in the quarantine; clean files all stay.
TEST(CleanThroughClamdKilled, ExitTwoAndOnlyFoundFilesMoved) {
  if (access(CLEAN_EXE_PATH, X_OK) != 0) GTEST_SKIP() << "CLEAN.EXE is not built";
  plat::TempDir tmp;
  chmod(tmp.path().c_str(), 0755);
  fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", tmp / "db");
  const std::string pd = tmp / "PD", many = tmp / "MANY";
  fs::create_directories(pd);
  fs::copy_file(CLEAN_EXE_PATH, pd + "/CLEAN.EXE");
  // More infected files than CLEAN scans ahead of the one it waits at, and
  // clean ones among them.
  for (int i = 0; i < 200; ++i) {
    Put(many + "/E" + std::to_string(i) + ".COM", kestrane::EicarString());
    Put(many + "/C" + std::to_string(i) + ".COM", "clean " + std::to_string(i));
  }
  progrun::Own(tmp.path());
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "local socket");
    testing_support::ClamdDaemon daemon;
    ASSERT_EQ(daemon.Start(CLAMD_PATH, tmp.path(), tmp / "db"), "") << "clamd could not start";
    progrun::Child clean =
        progrun::Start(pd + "/CLEAN.EXE", {"MANY\\*.*", "/a", "/nomem", "/report", "RPT.TXT"},
                       {"KESTRANE_SCAN_WORKERS=2",
                        "KESTRANE_CLAMD=" + (tcp ? daemon.tcp() : daemon.socket_path())},
                       tmp.path());
    ASSERT_GT(clean.pid, 0);
    std::string text;
    ASSERT_TRUE(progrun::ReadUntil(clean, text, "any key")) << text;
    daemon.Kill();
    close(clean.in);  // every further pause goes on by itself
    clean.in = -1;
    ASSERT_EQ(progrun::Finish(clean, text), 2) << text;
    EXPECT_EQ(Count(text, "Engine failure: "), 1) << text;
    const std::string report = tmp.Read("RPT.TXT");
    EXPECT_EQ(Count(report, "Engine failure: "), 1) << report;
    EXPECT_EQ(report.find("No virus found"), std::string::npos) << report;

    const int movedLines = Count(report, "  moved into the quarantine as ");
    EXPECT_GE(movedLines, 1) << report;
    EXPECT_LT(movedLines, 200) << report;
    int gone = 0;
    for (int i = 0; i < 200; ++i) {
      const std::string e = "E" + std::to_string(i) + ".COM";
      const std::string c = "C" + std::to_string(i) + ".COM";
      EXPECT_TRUE(fs::exists(many + "/" + c)) << c;
      if (fs::exists(many + "/" + e)) continue;
      ++gone;
      EXPECT_EQ(Count(report, "MANY\\" + e + "  moved into the quarantine as "), 1) << e;
    }
    EXPECT_EQ(gone, movedLines);
    std::size_t entries = 0;
    for (auto& q : fs::directory_iterator(pd + "/QUARANTN")) entries += q.is_regular_file();
    EXPECT_EQ(entries, 2u * static_cast<std::size_t>(gone));
    // Put back for the second round.
    progrun::Result back = progrun::Run(pd + "/CLEAN.EXE", {"/restore", "all"}, {}, tmp.path());
    EXPECT_EQ(back.code, 0) << back.out;
    fs::remove_all(pd + "/QUARANTN");
  }
}

}  // namespace
