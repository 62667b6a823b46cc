// Every file ZELK20 writes, with each write and each commit failing in turn
// (an I/O error, a full disk), and with the program killed at each step it
// takes on the disk: afterwards every file is whole, either as it was or as it
// was meant to become, never half and never gone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/rig.h"
#include "formats/vclean.h"
#include "shell/core/config.h"
#include "shell/files/fileops.h"
#include "shell/files/reports.h"
#include "shell/scanner/report.h"

namespace zelk {
namespace {

struct Env {
  testing_rig::Rig r;
  Env() {
    r.tmp.Write("KEST/zelk.cfg", std::string("OLD CONFIG\r\n"));
    r.tmp.Write("KEST/zelk.pck", std::string("C:\\OLD\\\r\n"));
    r.tmp.Write("KEST/vclean.lst", std::string("OLDCODE\r\n"));
    r.tmp.Write("KEST/rpt_1.txt", std::string("OLD REPORT LINE\r\n"));
    std::string lines;  // more than one write's worth
    for (int i = 0; i < 400; ++i) lines += "SECOND REPORT LINE " + std::to_string(i) + "\r\n";
    r.tmp.Write("KEST/rpt_2.txt", lines);
    r.tmp.Write("KEST/rptmastr.txt", "OLD MASTER\r\n" + std::string(9000, 'm') + "\r\n");
    r.tmp.Write("KEST/zelkdpf.exe", "");
    r.tmp.Write("SRC/A.TXT", std::string(10000, 'S'));
    r.tmp.Write("DST/A.TXT", std::string("OLD TARGET"));
    r.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(*r.p);
    r.p->defaults[kProgramDir] = "C:\\KEST\\";
    r.p->defaults[kFilesPath] = "C:\\NEW\\";
    r.p->pickList.slots[1] = "C:\\NEW\\";
    r.p->pickList.size = 1;
  }
};

// A file's state: its bytes, or nothing when it is not there.
using State = std::map<std::string, std::optional<std::string>>;

State Look(Env& e, const std::vector<const char*>& files) {
  State s;
  for (const char* f : files)
    s[f] = e.r.tmp.Exists(f) ? std::optional<std::string>(e.r.tmp.Read(f)) : std::nullopt;
  return s;
}

struct Writer {
  const char* what;
  std::vector<const char*> files;  // under the temporary C:
  std::function<void(Env&)> write;
  bool replaces = true;  // written aside and put in place (else appended to)
};

// Each file is as before or as after; what both held is held still (a move
// may be caught with the file in both places, never in neither).
void ExpectOldOrNew(const State& before, const State& after, const State& now) {
  std::vector<std::string> held;
  for (const auto& [f, v] : now)
    if (v) held.push_back(*v);
  for (const auto& [f, v] : now) {
    const auto& b = before.at(f);
    const auto& a = after.at(f);
    EXPECT_TRUE(v == b || v == a) << f << ": half a file, " << (v ? v->size() : 0) << " bytes";
    if (b && a && !v) ADD_FAILURE() << f << ": neither old nor new";
  }
  for (const auto& [f, b] : before) {
    if (!b) continue;
    bool kept = false, wanted = false;
    for (const auto& [g, a] : after) wanted = wanted || a == b;
    for (const std::string& h : held) kept = kept || h == *b;
    if (wanted && !kept) ADD_FAILURE() << f << ": its contents are nowhere now";
  }
}

std::vector<Writer> Writers() {
  return {
      {"zelk.cfg",
       {"KEST/zelk.cfg"},
       [](Env& e) {
         bool ok = false;
         SaveDefaults(*e.r.p, ok, "zelk.cfg");
       }},
      {"zelk.pck",
       {"KEST/zelk.pck"},
       [](Env& e) {
         bool ok = false;
         SavePickList(*e.r.p, ok, "zelk.pck");
       }},
      {"vclean.lst",
       {"KEST/vclean.lst"},
       [](Env& e) {
         static const char* codes[] = {"EICAR", "CLAMTEST", "STONED"};
         formats::WriteVirusIdFile(e.r.m->fs(), "C:\\KEST\\vclean.lst", 3,
                                   [](int i) { return std::string_view(codes[i - 1]); });
       }},
      {"report block",
       {"KEST/rpt_1.txt"},
       [](Env& e) { AppendReportInfo(*e.r.p, "1", "SCAN FILE(S)", "/A", "SCAN.EXE", "C:\\"); },
       false},
      {"rptmastr.txt",
       {"KEST/rptmastr.txt"},
       [](Env& e) {
         e.r.be.Keys("*\x1b");  // every report, the master among them
         MergeReports(*e.r.p);
       }},
      {"copy over a file",
       {"SRC/A.TXT", "DST/A.TXT"},
       [](Env& e) {
         uint8_t error = 0;
         CopyOrMoveFile(*e.r.p, "A.TXT", "C:\\SRC\\", "C:\\DST\\", error, 1, kCopy);
       }},
      {"move over a file",
       {"SRC/A.TXT", "DST/A.TXT"},
       [](Env& e) {
         uint8_t error = 0;
         CopyOrMoveFile(*e.r.p, "A.TXT", "C:\\SRC\\", "C:\\DST\\", error, 1, kMove);
       }},
  };
}

struct Done {
  State before, after;
};

Done Unfaulted(const Writer& w) {
  Done d;
  Env e;
  d.before = Look(e, w.files);
  e.r.RunUntilIdle([&] { w.write(e); });
  d.after = Look(e, w.files);
  return d;
}

TEST(WriteFaults, OldFileOrNewFileNeverHalfNorNeither) {
  const struct {
    const char* what;
    plat::IoStep step;
    int error;
  } faults[] = {
      {"write, I/O error", plat::kIoWrite, EIO},
      {"write, disk full", plat::kIoWrite, ENOSPC},
      {"commit, disk full", plat::kIoCommit, ENOSPC},
      {"commit, I/O error", plat::kIoCommit, EIO},
  };
  for (const Writer& w : Writers()) {
    Done d = Unfaulted(w);
    ASSERT_TRUE(d.before != d.after) << w.what << " wrote nothing to test";
    for (const auto& f : faults) {
      if (f.step == plat::kIoCommit && !w.replaces) continue;
      // Fail the k-th such step, k = 1, 2, ... until a run meets no fault.
      int hits = 0;
      for (int k = 1;; ++k) {
        SCOPED_TRACE(std::string(w.what) + ", " + f.what + ", step " + std::to_string(k));
        Env e;
        int seen = 0;
        bool hit = false;
        {
          plat::IoFaults faults([&](plat::IoStep step, const std::string&) {
            if (step != f.step || ++seen != k) return 0;
            hit = true;
            return f.error;
          });
          // A failure may be shown and wait for a key; the script has none.
          e.r.RunUntilIdle([&] { w.write(e); });
        }
        State now = Look(e, w.files);
        ExpectOldOrNew(d.before, d.after, now);
        hits += hit;
        if (hit) {
          EXPECT_TRUE(now == d.before) << "a failed write was taken for done";
        }
        if (!hit || k > 64) break;
      }
      EXPECT_GT(hits, 0) << w.what << ", " << f.what << ": the fault never reached the writer";
    }
  }
}

// The program killed (SIGKILL, no clean-up of any kind) just before its k-th
// read, write, commit or delete, for every k the writer reaches.
TEST(WriteFaults, KilledAtAnyStep) {
  for (const Writer& w : Writers()) {
    Done d = Unfaulted(w);
    int kills = 0;
    for (int k = 1; k <= 200; ++k) {
      SCOPED_TRACE(std::string(w.what) + ", killed before step " + std::to_string(k));
      Env e;
      fflush(nullptr);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int seen = 0;
        plat::IoFaults killer([&](plat::IoStep, const std::string&) {
          if (++seen == k) raise(SIGKILL);
          return 0;
        });
        e.r.RunUntilIdle([&] { w.write(e); });
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
      State now = Look(e, w.files);
      ExpectOldOrNew(d.before, d.after, now);
      if (!killed) {
        EXPECT_TRUE(now == d.after) << "a run without a kill ended otherwise";
        break;
      }
      ++kills;
    }
    EXPECT_GT(kills, 0) << w.what << ": the kill never reached the writer";
  }
}

}  // namespace
}  // namespace zelk
