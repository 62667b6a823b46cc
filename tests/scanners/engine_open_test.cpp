// The engine a run scans with is chosen and opened before the run: each way
// it cannot be opened is one line for the user and leaves nothing behind,
// and the embedded engine's private folder lives and goes with the engine.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/engine/open.h"

namespace {

// Sets an environment value for one scope and puts the old one back.
class EnvValue {
 public:
  // The old value is copied before the change, since setenv may invalidate the pointer getenv
  // returned. A null value removes the variable for the scope.
  EnvValue(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that was not set before is removed again rather than left empty; the optional keeps
  // those two states apart. Objects in nested scopes undo their changes in reverse order.
  ~EnvValue() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  // A copy would put the old value back a second time, at the end of its own scope.
  EnvValue(const EnvValue&) = delete;
  EnvValue& operator=(const EnvValue&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// The engine folders of runs in `base`.
int EngineFolders(const std::string& base) {
  // Names are matched by their beginning alone, whatever user or process they carry. A base that
  // cannot be opened counts as 0.
  int n = 0;
  if (DIR* d = opendir(base.c_str())) {
    while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind("kestrane-engine-", 0) == 0;
    closedir(d);
  }
  return n;
}

const std::string kDb = std::string(SCANDATA_DIR) + "/VIRDB";

TEST(EngineOpen, EachWayItCannotOpenIsOneLineAndLeavesNothing) {
  plat::TempDir dir;
  const std::string prog = dir / "PROG";
  mkdir(prog.c_str(), 0755);
  // Engine folders are made under TMPDIR, so pointing it at the test's own folder keeps those of
  // other runs out of the count.
  EnvValue tmp("TMPDIR", dir.path().c_str());
  const struct {
    const char* what;
    std::string clamd;     // KESTRANE_CLAMD; empty: unset
    const char* settings;  // clamd.cfg; null: none
    std::string db;        // KESTRANE_DB
    std::vector<engine::Request::Extra> ext;
    std::string error;  // the line, or with `more` its start
    bool more;          // the daemon's own words follow
  } cases[] = {
      {"settings file wrong",
       "",
       "nonsense\n",
       kDb,
       {},
       "ClamAV daemon settings: clamd.cfg line 1: expected key = value",
       false},
      {"no daemon there", dir / "nobody.ctl", nullptr, kDb, {}, "ClamAV daemon: ", true},
      {"/ext file missing",
       "off",
       nullptr,
       kDb,
       {{"D:\\EXTRA.HDB", ""}},
       "Extra database not found: D:\\EXTRA.HDB",
       false},
      {"database missing",
       "off",
       nullptr,
       dir / "NONE.HDB",
       {},
       "The virus database cannot be loaded: " + (dir / "NONE.HDB") + ": not found",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The settings of the case before must not leak into this one. Most often there is no such
    // file, so the result is not looked at.
    unlink((prog + "/clamd.cfg").c_str());
    if (c.settings) dir.Write("PROG/clamd.cfg", c.settings);
    // An empty string in the table means the variable is unset, not set to nothing.
    EnvValue clamd("KESTRANE_CLAMD", c.clamd.empty() ? nullptr : c.clamd.c_str());
    EnvValue db("KESTRANE_DB", c.db.c_str());
    engine::Request r;
    r.programFolder = prog;
    r.extDatabases = c.ext;
    const engine::Opened opened = engine::Open(r);
    EXPECT_EQ(opened.engine, nullptr);
    // The daemon's own words vary with the system, so only the start of the line is fixed; the
    // line must be longer than that, or the user would not learn the reason.
    if (c.more) {
      EXPECT_EQ(opened.error.substr(0, c.error.size()), c.error) << opened.error;
      EXPECT_GT(opened.error.size(), c.error.size()) << "why is said";
    } else {
      EXPECT_EQ(opened.error, c.error);
    }
    // Counted inside the loop, so a folder left behind is blamed on the case that left it.
    EXPECT_EQ(EngineFolders(dir.path()), 0);
  }
}

TEST(EngineOpen, TheEmbeddedEngineGivesItsHeaderAndTakesItsFolderAlong) {
  plat::TempDir dir;
  const std::string prog = dir / "PROG";
  mkdir(prog.c_str(), 0755);
  // Valid settings this time; cacheOff below shows that they reach the caller.
  dir.Write("PROG/clamd.cfg", "cache = off\n");
  EnvValue tmp("TMPDIR", dir.path().c_str());
  EnvValue clamd("KESTRANE_CLAMD", nullptr);
  EnvValue db("KESTRANE_DB", kDb.c_str());
  engine::Request r;
  r.programFolder = prog;
  std::vector<std::string> busy;
  // The lambda holds a reference to the list, which is declared before the engine and so outlives
  // it.
  r.busy = [&](const std::string& text) { busy.push_back(text); };
  engine::Opened opened = engine::Open(r);
  ASSERT_NE(opened.engine, nullptr) << opened.error;
  EXPECT_TRUE(opened.cacheOff);
  // The empty second text marks the end of loading, so the caller can take the message off the
  // screen.
  EXPECT_EQ(busy, (std::vector<std::string>{"Loading the virus database...", ""}));
  EXPECT_EQ(EngineFolders(dir.path()), 1);

  engine::EngineLimits limits;
  ASSERT_TRUE(opened.engine->Limits(limits));
  const std::string sigs = std::to_string(opened.engine->SignatureCount());
  // The engine knows its database by the host path, and the caller's function turns that into the
  // name to show. Only kDb is translated here, so C:\VIRDB in the text proves that exactly this
  // path was handed over.
  const auto header = opened.engine->Header(
      false, [](const std::string& host) { return host == kDb ? std::string("C:\\VIRDB") : host; });
  // Three lines: the database once for the screen and once in the report's column layout, and the
  // limits for the report alone.
  ASSERT_EQ(header.size(), 3u);
  EXPECT_EQ(header[0].where, engine::HeaderLine::kScreen);
  EXPECT_EQ(header[0].text, "Database: C:\\VIRDB (" + sigs + " signatures)");
  EXPECT_EQ(header[1].where, engine::HeaderLine::kReport);
  EXPECT_EQ(header[1].text, "Database            : C:\\VIRDB (" + sigs + " signatures)");
  EXPECT_EQ(header[2].where, engine::HeaderLine::kReport);
  EXPECT_EQ(header[2].text, "Limits              : " + engine::DescribeLimits(limits, false));

  // Destroying the engine is what removes its folder; it was still there, counted as 1, while the
  // engine lived.
  opened.engine.reset();
  EXPECT_EQ(EngineFolders(dir.path()), 0);
}

}  // namespace
