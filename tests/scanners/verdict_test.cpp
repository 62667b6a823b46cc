// What SCAN says of files it cannot check whole: hostile inputs built small
// (sparse files, generated nested archives, unreadable files), each with the
// line, the closing line and the exit code it must give, with the embedded
// engine and through a real ClamAV daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/test/test_backend.h"
#include "scanners/db/eicar.h"
#include "scanners/engine/engine.h"
#include "tests/support/clamd_daemon.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed by the end of its statement, before chmod
// runs. The mode is set last, which lets a file be written first and then made unreadable with
// mode 0, and the umask has no say in it.
void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

// A file of `size` bytes that takes no room: `bytes` written at `at`.
void Sparse(const std::string& path, std::uint64_t size, std::uint64_t at,
            const std::string& bytes) {
  // The ASSERT checks below leave only this helper when they fail; the caller goes on, with the
  // failure recorded against the test.
  fs::create_directories(fs::path(path).parent_path());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Setting the length first leaves one hole with no blocks behind it; the write then fills only
  // the few bytes at `at`. Callers keep `at` plus the string within `size`, so the length stays as
  // given.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Appends the low `bytes` bytes of `v`, least significant first, as zip fields are laid out:
// Le(out, 20, 2) adds 14 00, and the signature 0x04034b50 comes out as 50 4B 03 04.
void Le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream with no zlib header or checksum, which is what
  // zip method 8 holds. With positive bits the member would not unpack.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the most the output can take, so the single deflate call with Z_FINISH
  // below completes in one go; total_out then cuts the buffer to the bytes really written.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zip archive of the given members, deflated or stored.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& members, bool deflated) {
  // Both parts grow in the same pass: `out` takes each local header with its data, `central` takes
  // the matching directory entry, and the directory is joined on only after the last member.
  std::string out, central;
  for (const auto& [name, data] : members) {
    const std::string body = deflated ? RawDeflate(data) : data;
    // The checksum is of the unpacked data, even when the body is deflated.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the local header is appended, since the directory entry must point at the
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // These fields stand in the same order in the local header and in the directory entry, so one
    // lambda writes both and they cannot disagree. The signature, and in the directory the maker's
    // version, must go in before it.
    auto common = [&](std::string& h) {
      Le(h, 20, 2);                // version needed
      Le(h, 0, 2);                 // flags
      Le(h, deflated ? 8 : 0, 2);  // method
      Le(h, 0, 4);                 // time, date
      Le(h, crc, 4);
      // Packed size first, then unpacked size; for a stored member the two are equal.
      Le(h, static_cast<std::uint32_t>(body.size()), 4);
      Le(h, static_cast<std::uint32_t>(data.size()), 4);
      Le(h, static_cast<std::uint32_t>(name.size()), 2);
      Le(h, 0, 2);  // extra
    };
    Le(out, 0x04034b50, 4);
    common(out);
    // The name and the data follow the local header directly, because the extra field's length was
    // given as 0.
    out += name + body;
    Le(central, 0x02014b50, 4);
    Le(central, 20, 2);  // made by
    common(central);
    Le(central, 0, 2);  // comment
    Le(central, 0, 2);  // disk
    Le(central, 0, 2);  // internal attributes
    Le(central, 0, 4);  // external attributes
    Le(central, offset, 4);
    central += name;
  }
  // Where the directory starts, which the end record has to give; it must be read before `central`
  // is appended.
  const auto at = static_cast<std::uint32_t>(out.size());
  out += central;
  Le(out, 0x06054b50, 4);
  // Two 2-byte disk numbers, both 0. The member count is then written twice, once for this disk
  // and once for the whole archive.
  Le(out, 0, 4);
  Le(out, static_cast<std::uint32_t>(members.size()), 2);
  Le(out, static_cast<std::uint32_t>(members.size()), 2);
  Le(out, static_cast<std::uint32_t>(central.size()), 4);
  Le(out, at, 4);
  Le(out, 0, 2);
  return out;
}

// EICAR `levels` archives deep; only the innermost is compressed, so the
// test string shows nowhere but in it.
std::string NestedZip(int levels) {
  // The innermost archive counts as level 1, so the loop adds levels - 1 wrappers: NestedZip(25)
  // wraps 24 times, from LEVEL1.ZIP to LEVEL24.ZIP. Any value below 2 gives just the innermost.
  std::string z = Zip({{"EICAR.COM", kestrane::EicarString()}}, true);
  for (int i = 1; i < levels; ++i) z = Zip({{"LEVEL" + std::to_string(i) + ".ZIP", z}}, false);
  return z;
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The hostile tree, made once: nothing in it takes more than a few KB.
void MakeTree(const std::string& tree) {
  const std::string eicar = kestrane::EicarString();
  // The length is given for the raw bytes, and the text is added as a separate string: in one
  // literal the c of "clean" would be read as one more hex digit of the last escape.
  Put(tree + "/CLEAN.COM", std::string("\xB4\x4C\xCD\x21", 4) + "clean program");
  Sparse(tree + "/START.COM", 3 * kMiB, 0, eicar);
  // The string takes up the very last bytes, so a scan that stops anywhere short of 3 MiB misses
  // it.
  Sparse(tree + "/END.COM", 3 * kMiB, 3 * kMiB - eicar.size(), eicar);
  // 10 GiB long, far over the default 512 MB limit, with the string 4096 bytes before the end.
  Sparse(tree + "/HUGE.COM", std::uint64_t{10} << 30, (std::uint64_t{10} << 30) - 4096, eicar);
  // 25 levels lie between the default depth of 20, which refuses the archive, and the 30 that one
  // row asks for, which opens it.
  Put(tree + "/DEEP.ZIP", NestedZip(25));
  std::vector<std::pair<std::string, std::string>> many;
  // Ten harmless members come before the infected one, so the string is in the eleventh: a limit
  // of 5 files stops before it, while the default of 10000 reaches it.
  for (int i = 0; i < 10; ++i) many.push_back({"F" + std::to_string(i) + ".TXT", "file"});
  many.push_back({"Z.COM", eicar});
  Put(tree + "/MANY.ZIP", Zip(many, true));
  // The zeros pack down to a few KB, so the archive itself passes a 2M file limit and only its
  // member, just over 3 MiB unpacked, goes past it.
  Put(tree + "/BIGPART.ZIP", Zip({{"PART.BIN", std::string(3 * kMiB, '\0') + eicar}}, true));
  // Mode 0 keeps ordinary users from reading either file. One holds the test string and one does
  // not, yet both must be reported alike, as not checked.
  Put(tree + "/LOCKED/ONE.COM", eicar, 0);
  Put(tree + "/LOCKED/TWO.COM", "clean", 0);
  progrun::Own(tree);
}

// One run and what it must give. Across the tables the code is 0 for nothing found, 1 for a
// finding, 2 for a switch value refused and 3 when nothing was found but something was not
// checked.
struct Row {
  // The path or pattern comes first, as Check uses args[0] to label a failure.
  std::vector<std::string> args;
  std::string line;     // the file's line, whole
  std::string closing;  // the summary's last line
  int code;
};

const char kNoVirus[] = "No virus found.";
const char kSome[] = "One or more viruses found.";

// The tests share one tree under `tmp_`, so a test that writes a report into it removes the report
// again; otherwise a later D:\*.* scan could meet a file that MakeTree did not make.
class VerdictTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new plat::TempDir;
    // Other users must be able to enter the folder to reach the tree below it.
    chmod(tmp_->path().c_str(), 0755);
    MakeTree(*tmp_ / "TREE");
  }
  static void TearDownTestSuite() { delete tmp_; }
  void SetUp() override {
    if (access(SCAN_EXE_PATH, X_OK) != 0) GTEST_SKIP() << "SCAN.EXE is not built";
  }

  // Runs SCAN with TREE as drive D:, so D:\RPT.TXT is TREE/RPT.TXT on the host. The caller's
  // arguments stay in front, and `env` is where a test names a daemon to use in place of the
  // embedded engine.
  static progrun::Result Scan(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.push_back("/nomem");
    args.push_back("/nopause");
    env.push_back("KESTRANE_DRIVES=D=" + (*tmp_ / "TREE"));
    env.push_back("KESTRANE_DB=" + std::string(SCANDATA_DIR) + "/VIRDB");
    return progrun::Run(SCAN_EXE_PATH, args, env, *tmp_ / "TREE", "", "C:\\KEST\\SCAN.EXE");
  }

  // The line must match from one line end to the next, so extra text on either side of it fails.
  // The closing line is the last one that is not empty.
  static void Check(const Row& row, const progrun::Result& r) {
    SCOPED_TRACE(row.args.at(0));
    EXPECT_EQ(r.code, row.code) << r.out;
    EXPECT_NE(r.out.find("\n" + row.line + "\n"), std::string::npos) << r.out;
    // For "ab\ncd\n\n" end is 4 and start is 2, so substr(3, 2) gives "cd". With no earlier line
    // end start is npos, start + 1 wraps to 0 and the whole text is taken.
    const std::size_t end = r.out.find_last_not_of('\n');
    const std::size_t start = r.out.rfind('\n', end);
    EXPECT_EQ(r.out.substr(start + 1, end - start), row.closing) << r.out;
  }

  static plat::TempDir* tmp_;
};
plat::TempDir* VerdictTest::tmp_ = nullptr;

TEST_F(VerdictTest, EachFileIsCheckedOrNamedWithWhyNot) {
  const std::string three = "No virus found in the files checked, but 1 NOT checked.";
  // The last row counts 5 not checked: START, END and HUGE are over 2M, BIGPART holds a member
  // over 2M and DEEP is nested too deep. MANY.ZIP still gives a finding, so the code is 1 and not
  // 3. The files in LOCKED are not part of that count.
  const Row rows[] = {
      {{"D:\\CLEAN.COM"}, "Not checked         : 0", kNoVirus, 0},
      // read whole within the default limits, wherever the string is
      {{"D:\\START.COM"}, "D:\\START.COM  found Kestrane.Test.Eicar", kSome, 1},
      {{"D:\\END.COM"}, "D:\\END.COM  found Kestrane.Test.Eicar", kSome, 1},
      {{"D:\\MANY.ZIP"}, "D:\\MANY.ZIP  found Kestrane.Test.Eicar", kSome, 1},
      {{"D:\\BIGPART.ZIP"}, "D:\\BIGPART.ZIP  found Kestrane.Test.Eicar", kSome, 1},
      // past a default limit: said, never clean
      {{"D:\\HUGE.COM"}, "D:\\HUGE.COM  NOT checked: over the file size limit", three, 3},
      {{"D:\\DEEP.ZIP"}, "D:\\DEEP.ZIP  NOT checked: archives nested too deep", three, 3},
      // limits set lower by their switches
      {{"D:\\START.COM", "/maxfile", "2M"},
       "D:\\START.COM  NOT checked: over the file size limit",
       three,
       3},
      {{"D:\\MANY.ZIP", "/maxfiles", "5"},
       "D:\\MANY.ZIP  NOT checked: too many files in an archive",
       three,
       3},
      {{"D:\\BIGPART.ZIP", "/maxscan", "1M"},
       "D:\\BIGPART.ZIP  NOT checked: over the scan size limit",
       three,
       3},
      // a member past the size limit, which the engine cuts short in silence
      {{"D:\\BIGPART.ZIP", "/maxfile", "2M"},
       "D:\\BIGPART.ZIP  NOT checked: over the file size limit",
       three,
       3},
      // and raised: the deep archive is opened to the bottom
      {{"D:\\DEEP.ZIP", "/maxdepth", "30"}, "D:\\DEEP.ZIP  found Kestrane.Test.Eicar", kSome, 1},
      // nothing readable: nothing checked, never "No virus found."
      {{"D:\\LOCKED\\*.*"},
       "Not checked         : 2",
       "No virus found in the files checked, but 2 NOT checked.",
       3},
      // a finding wins over a file not checked
      {{"D:\\*.*", "/a", "/maxfile", "2M"}, "Not checked         : 5", kSome, 1},
  };
  for (const Row& row : rows) Check(row, Scan(row.args));
}

TEST_F(VerdictTest, UnreadableFilesAreNamedAndTheReportHasTheLimits) {
  // For root, access() says yes even to mode 0, so its answer counts only for other users; one who
  // can read the file anyway would not get the refusal this test looks for.
  if (getuid() != 0 && access((*tmp_ / "TREE/LOCKED/ONE.COM").c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user reads any file";
  const std::string report = *tmp_ / "TREE/RPT.TXT";
  progrun::Result r = Scan({"D:\\LOCKED\\*.*", "/maxtime", "60", "/report", "D:\\RPT.TXT"});
  EXPECT_EQ(r.code, 3) << r.out;
  for (const char* name : {"ONE.COM", "TWO.COM"})
    EXPECT_NE(r.out.find(std::string("D:\\LOCKED\\") + name +
                         "  NOT checked: cannot be read: Permission denied"),
              std::string::npos)
        << r.out;
  // Files that could not be opened count as not checked and must not be counted as scanned too.
  EXPECT_NE(r.out.find("Files scanned       : 0\n"), std::string::npos) << r.out;
  // The report ends its lines with CR LF where the screen output has a bare LF, hence the
  // different endings in the checks that follow.
  const std::string text = testing_support::ReadWhole(report);
  // Only the time differs from the defaults, 60 s for 120 s, so the line also shows that one
  // switch leaves the other limits alone.
  EXPECT_NE(
      text.find("Limits              : file 512 MB, read 2 GB, depth 20, 10000 files, 60 s\r\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("D:\\LOCKED\\ONE.COM  NOT checked: cannot be read: Permission denied\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Not checked         : 2\r\n"), std::string::npos) << text;
  unlink(report.c_str());
}

// The header shows the limits the engine works with: the engine caps a
// file at 2 GB whatever it is asked.
TEST_F(VerdictTest, TheReportHeaderShowsTheLimitsInForce) {
  // The 8G asked for comes back as 2047 MB, and 1500K, not a whole number of MB, stays in KB. The
  // last row also gives one switch in capitals, which must work the same.
  const struct {
    std::vector<std::string> args;
    std::string limits;
  } rows[] = {
      {{}, "file 512 MB, read 2 GB, depth 20, 10000 files, 120 s"},
      {{"/maxfile", "8G", "/maxscan", "1500K"},
       "file 2047 MB, read 1500 KB, depth 20, 10000 files, 120 s"},
      {{"/MAXDEPTH", "30", "/maxfiles", "50", "/maxtime", "5"},
       "file 512 MB, read 2 GB, depth 30, 50 files, 5 s"},
  };
  const std::string report = *tmp_ / "TREE/LIMITS.TXT";
  for (const auto& row : rows) {
    std::vector<std::string> args = {"D:\\CLEAN.COM", "/report", "D:\\LIMITS.TXT"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    progrun::Result r = Scan(args);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(
        testing_support::ReadWhole(report).find("Limits              : " + row.limits + "\r\n"),
        std::string::npos)
        << testing_support::ReadWhole(report);
    // Removed after each row, so the next one cannot pass or fail on the report of the row before.
    unlink(report.c_str());
  }
}

TEST_F(VerdictTest, ABadLimitValueEndsTheRunBeforeAnyFile) {
  // A word, a zero and a size suffix on a time. The line and closing fields stay empty because
  // these runs print no summary for Check to look at; only the arguments are used.
  const Row rows[] = {
      {{"D:\\CLEAN.COM", "/maxfile", "lots"}, "", "", 2},
      {{"D:\\CLEAN.COM", "/maxdepth", "0"}, "", "", 2},
      {{"D:\\CLEAN.COM", "/maxtime", "5M"}, "", "", 2},
  };
  for (const Row& row : rows) {
    progrun::Result r = Scan(row.args);
    EXPECT_EQ(r.code, 2) << r.out;
    // The message is built from the row itself, such as "Switch /maxfile does not take lots".
    EXPECT_NE(r.out.find("Switch " + row.args[1] + " does not take " + row.args[2]),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Files scanned"), std::string::npos) << r.out;
  }
}

// The daemon's own limits, its limit findings and its size-limit answer:
// each a file not checked.
TEST_F(VerdictTest, ThroughTheDaemonTheSameRule) {
  plat::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  fs::copy(std::string(SCANDATA_DIR) + "/VIRDB", dir / "db");
  progrun::Own(dir.path());
  testing_support::ClamdDaemon daemon;
  // AlertExceedsMax makes clamd report a passed limit as a finding; without it the file could come
  // back as OK. MaxFileSize 2M turns START.COM, 3 MiB long, into a file not checked, though the
  // embedded engine finds the string in it with its default limits.
  const std::string why = daemon.Start(CLAMD_PATH, dir.path(), dir / "db",
                                       "AlertExceedsMax yes\nMaxFileSize 2M\nMaxScanSize 100M\n"
                                       "MaxRecursion 20\nStreamMaxLength 1M\n");
  ASSERT_EQ(why, "") << "clamd could not be started";
  const std::string three = "No virus found in the files checked, but 1 NOT checked.";
  struct DaemonRow {
    Row row;
    bool tcp;
  } const rows[] = {
      {{{"D:\\CLEAN.COM"}, "Not checked         : 0", kNoVirus, 0}, false},
      {{{"D:\\START.COM"}, "D:\\START.COM  NOT checked: over the file size limit", three, 3},
       false},
      {{{"D:\\HUGE.COM"}, "D:\\HUGE.COM  NOT checked: over the file size limit", three, 3}, false},
      {{{"D:\\DEEP.ZIP"}, "D:\\DEEP.ZIP  NOT checked: archives nested too deep", three, 3}, false},
      {{{"D:\\MANY.ZIP"}, "D:\\MANY.ZIP  found Kestrane.Test.Eicar", kSome, 1}, false},
      // over TCP the stream is cut at the daemon's length: its refusal
      {{{"D:\\END.COM"}, "D:\\END.COM  NOT checked: over the file size limit", three, 3}, true},
      {{{"D:\\LOCKED\\*.*"},
        "Not checked         : 2",
        "No virus found in the files checked, but 2 NOT checked.",
        3},
       true},
  };
  // /maxfile is given on purpose: with a daemon it has no effect, so the screen must say so and
  // the report must name the daemon's limits and not 9M.
  progrun::Result header = Scan({"D:\\CLEAN.COM", "/report", "D:\\DAEMON.TXT", "/maxfile", "9M"},
                                {"KESTRANE_CLAMD=" + daemon.socket_path()});
  EXPECT_NE(header.out.find("/nlz, /ext and /max... do not apply"), std::string::npos)
      << header.out;
  EXPECT_NE(testing_support::ReadWhole(*tmp_ / "TREE/DAEMON.TXT")
                .find("Limits              : the ClamAV daemon's own\r\n"),
            std::string::npos);
  unlink((*tmp_ / "TREE/DAEMON.TXT").c_str());
  for (const DaemonRow& d : rows) {
    SCOPED_TRACE(d.tcp ? "tcp" : "local socket");
    // The same daemon is reached by either address; only the environment variable tells the runs
    // apart.
    Check(d.row,
          Scan(d.row.args, {"KESTRANE_CLAMD=" + (d.tcp ? daemon.tcp() : daemon.socket_path())}));
  }
}

// CLEAN follows the same rule: a file it could not check is named and left
// where it is, and the run ends with 3.
TEST_F(VerdictTest, CleanNamesWhatItCouldNotCheck) {
  if (access(CLEAN_EXE_PATH, X_OK) != 0) GTEST_SKIP() << "CLEAN.EXE is not built";
  // CLEAN runs from a fresh folder of its own, so a quarantine file found there at the end could
  // only come from these runs.
  plat::TempDir pd;
  chmod(pd.path().c_str(), 0755);
  fs::copy_file(CLEAN_EXE_PATH, pd / "CLEAN.EXE");
  fs::copy_file(std::string(SCANDATA_DIR) + "/VIRLIST.TXT", pd / "VIRLIST.TXT");
  progrun::Own(pd.path());
  const Row rows[] = {
      {{"D:\\HUGE.COM"},
       "D:\\HUGE.COM  NOT checked: over the file size limit",
       "No virus found in the files checked, but 1 NOT checked.",
       3},
      {{"D:\\DEEP.ZIP"},
       "D:\\DEEP.ZIP  NOT checked: archives nested too deep",
       "No virus found in the files checked, but 1 NOT checked.",
       3},
  };
  for (const Row& row : rows) {
    // A copy, so the row keeps only its path and Check can still use it for the label.
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"/nomem", "/nopause", "[EICAR]"});
    progrun::Result r = progrun::Run(pd / "CLEAN.EXE", args,
                                     {"KESTRANE_DRIVES=D=" + (*tmp_ / "TREE"),
                                      "KESTRANE_DB=" + std::string(SCANDATA_DIR) + "/VIRDB"},
                                     *tmp_ / "TREE");
    Check(row, r);
  }
  // HUGE.COM does hold the test string, but past the limit: it must still be in place, with
  // nothing put in quarantine.
  EXPECT_TRUE(fs::exists(*tmp_ / "TREE/HUGE.COM"));
  EXPECT_FALSE(fs::exists(pd / "QUARANTN/Q0000001.DAT"));
}

// The engine's and the daemon's limit findings name the limit; other
// findings are findings.
TEST(LimitFindings, EachNameGivesItsLimit) {
  using engine::NotChecked;
  // The prefix counts only at the start of the name, so the one that begins with "Win." is an
  // ordinary finding. A suffix after a further dot is let through, as in MaxFiles.UNOFFICIAL, but
  // MaxFilesX is a different name and falls to kOtherLimit.
  const struct {
    const char* name;
    NotChecked limit;
  } rows[] = {
      {"Heuristics.Limits.Exceeded.MaxFileSize", NotChecked::kSizeLimit},
      {"Heuristics.Limits.Exceeded.MaxScanSize", NotChecked::kScanSizeLimit},
      {"Heuristics.Limits.Exceeded.MaxRecursion", NotChecked::kDepthLimit},
      {"Heuristics.Limits.Exceeded.MaxFiles", NotChecked::kFilesLimit},
      {"Heuristics.Limits.Exceeded.MaxScanTime", NotChecked::kTimeLimit},
      {"Heuristics.Limits.Exceeded.MaxFiles.UNOFFICIAL", NotChecked::kFilesLimit},
      {"Heuristics.Limits.Exceeded.EmailHeaders", NotChecked::kOtherLimit},
      {"Heuristics.Limits.Exceeded.MaxFilesX", NotChecked::kOtherLimit},
      {"Kestrane.Test.Eicar", NotChecked::kNone},
      {"Heuristics.Broken.Executable", NotChecked::kNone},
      {"Win.Heuristics.Limits.Exceeded.MaxFileSize", NotChecked::kNone},
      {"", NotChecked::kNone},
  };
  for (const auto& row : rows) EXPECT_EQ(engine::LimitOfFinding(row.name), row.limit) << row.name;
}

// A daemon that knows its version and answers ERROR for every file.
class ErrorDaemon {
 public:
  // The socket is bound and listening before the thread starts, so a client can connect as soon as
  // the constructor returns.
  explicit ErrorDaemon(const std::string& path) : path_(path) {
    sock_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // At most one byte less than the field is copied into a zeroed struct, so the path always ends
    // in a NUL.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Connecting to a local socket needs write permission on it, and the scanner may run as
    // another user.
    chmod(path.c_str(), 0666);
    listen(sock_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: shutdown makes a waiting accept4 fail, which ends Serve, and the descriptor
  // is closed only after the join, so the thread never uses a number that has been closed.
  ~ErrorDaemon() {
    stop_ = true;
    shutdown(sock_, SHUT_RDWR);
    thread_.join();
    close(sock_);
    unlink(path_.c_str());
  }

 private:
  // Takes one connection at a time, reads one command, gives one answer and hangs up.
  void Serve() {
    for (;;) {
      int c = accept4(sock_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string got;
      char buf[256];
      // A session's first command opens it; its answers are numbered.
      static const std::string kSession("zIDSESSION\0", 11);
      // Drops the 11 bytes of the session opening, ten letters and a NUL, so the tests below see
      // the real command with or without a session.
      auto command = [&] { return got.rfind(kSession, 0) == 0 ? got.substr(11) : got; };
      // The command up to its NUL; a passed file comes with one byte more.
      while (command().find('\0') == std::string::npos ||
             (command().rfind("zFILDES", 0) == 0 && command().size() < 9)) {
        // "zFILDES" and its NUL make 8 bytes, and the ninth is the one that carries the
        // descriptor. A plain read does not hand the descriptor over, and the answer does not need
        // it.
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      const std::string number = got.rfind(kSession, 0) == 0 ? "1: " : "";
      // The lengths 35 and 42 take in the NUL at the end of each literal, which marks the end of
      // an answer to a command that starts with z.
      const std::string reply =
          command().rfind("zVERSION", 0) == 0
              ? std::string("ClamAV 1.4.6/27000/Thu Dec 17 2026", 35)
              : number + std::string("fd[9]: Can't open file or directory ERROR", 42);
      if (write(c, reply.data(), reply.size()) < 0) {
      }
      close(c);
      if (stop_) return;
    }
  }
  std::string path_;
  int sock_ = -1;
  // Set by the destructor's thread and read by the serving one, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every file refused by the daemon: none checked, never "No virus found.".
TEST_F(VerdictTest, ADaemonThatAnswersErrorChecksNothing) {
  // The socket lies beside TREE and not in it, so the D:\*.* scan does not come across it.
  const std::string path = *tmp_ / "error.sock";
  ErrorDaemon daemon(path);
  // Without /a the pattern takes in only the four .COM files at the top, CLEAN, START, END and
  // HUGE, and not the archives. Even the clean one counts as not checked, since the daemon gave no
  // verdict on it.
  const Row row = {{"D:\\*.*"},
                   "D:\\CLEAN.COM  NOT checked: engine or daemon error: Can't open file or "
                   "directory",
                   "No virus found in the files checked, but 4 NOT checked.",
                   3};
  progrun::Result r = Scan(row.args, {"KESTRANE_CLAMD=" + path});
  Check(row, r);
  EXPECT_NE(r.out.find("Files scanned       : 0\n"), std::string::npos) << r.out;
}

}  // namespace
