// Every file ZELK20 writes itself, with each write and each commit failing in
// turn (an I/O error, a full disk): afterwards the file is whole, either as it
// was or as it was meant to become, never half and never gone. A failure at
// step k leaves what a kill right after step k-1 would leave.
#include <cerrno>
#include <functional>
#include <string>

#include "../support/rig.h"
#include "formats/vclean.h"
#include "shell/core/config.h"
#include "shell/scanner/report.h"

namespace zelk {
namespace {

struct Writer {
  const char* what;
  const char* file;  // under C:\KEST
  std::function<void(Program&)> write;
  bool replaces = true;  // written aside and put in place (else appended to)
};

struct Env {
  testing_rig::Rig r;
  Env() {
    r.tmp.Write("KEST/zelk.cfg", std::string("OLD CONFIG\r\n"));
    r.tmp.Write("KEST/zelk.pck", std::string("C:\\OLD\\\r\n"));
    r.tmp.Write("KEST/vclean.lst", std::string("OLDCODE\r\n"));
    r.tmp.Write("KEST/rpt_1.txt", std::string("OLD REPORT LINE\r\n"));
    r.m->fs().ChangeDir("C:\\KEST");
    StartupLoad(*r.p);
    r.p->defaults[kProgramDir] = "C:\\KEST\\";
    r.p->defaults[kFilesPath] = "C:\\NEW\\";
    r.p->pickList.slots[1] = "C:\\NEW\\";
    r.p->pickList.size = 1;
  }
};

TEST(WriteFaults, OldFileOrNewFileNeverHalfNorNeither) {
  const Writer writers[] = {
      {"zelk.cfg", "KEST/zelk.cfg",
       [](Program& p) {
         bool ok = false;
         SaveDefaults(p, ok, "zelk.cfg");
       }},
      {"zelk.pck", "KEST/zelk.pck",
       [](Program& p) {
         bool ok = false;
         SavePickList(p, ok, "zelk.pck");
       }},
      {"vclean.lst", "KEST/vclean.lst",
       [](Program& p) {
         static const char* codes[] = {"EICAR", "CLAMTEST", "STONED"};
         formats::WriteVirusIdFile(p.m.fs(), "C:\\KEST\\vclean.lst", 3,
                                   [](int i) { return std::string_view(codes[i - 1]); });
       }},
      {"report block", "KEST/rpt_1.txt",
       [](Program& p) { AppendReportInfo(p, "1", "SCAN FILE(S)", "/A", "SCAN.EXE", "C:\\"); },
       false},
  };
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
  for (const Writer& w : writers) {
    std::string before, after;
    {
      Env e;
      before = e.r.tmp.Read(w.file);
      EXPECT_FALSE(e.r.RunUntilIdle([&] { w.write(*e.r.p); })) << w.what;
      after = e.r.tmp.Read(w.file);
    }
    ASSERT_NE(before, after) << w.what << " wrote nothing to test";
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
          // A failure is shown and waits for a key; the script has none.
          e.r.RunUntilIdle([&] { w.write(*e.r.p); });
        }
        ASSERT_TRUE(e.r.tmp.Exists(w.file)) << "neither old nor new";
        std::string now = e.r.tmp.Read(w.file);
        EXPECT_TRUE(now == before || now == after) << "half a file: " << now.size() << " bytes";
        hits += hit;
        if (hit) {
          EXPECT_EQ(now, before) << "a failed write was taken for done";
        }
        if (!hit || k > 64) break;
      }
      EXPECT_GT(hits, 0) << w.what << ", " << f.what << ": the fault never reached the writer";
    }
  }
}

}  // namespace
}  // namespace zelk
