/*
 * Moves files into a quarantine folder, lists them and restores them, then checks the disk itself:
 * contents, times, modes and the names left behind. The fixture lays out fresh user files for each
 * test, and the Quarantine under test is steered through its failAt hook, which is told the Step
 * reached. Returning an errno value from the hook makes that step fail, and raising SIGKILL there,
 * in a forked child, stands for a killed run. After a kill a new Quarantine on the same folder
 * must be listed first, since that is when leftovers are settled.
 */
#include "scanners/quarantine/quarantine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/test/test_backend.h"
#include "tests/scanners/file_table.h"

namespace {

using quarantine::Quarantine;
using quarantine::QuarantineEntry;
using Step = Quarantine::Step;
using Result = Quarantine::Result;

// Three read blocks, so a failure can come half way through the copy.
std::string BigContents() {
  // The fixed seed gives the same bytes on each run, and random bytes make a lost, repeated or
  // swapped block show up in a comparison.
  std::string s(600000, '\0');
  std::mt19937 rng(3);
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// What a restore must bring back besides the contents. The mode is the whole st_mode with the file
// type bits, so callers mask it with 0777 or 07777 to get permissions.
struct Meta {
  int64_t mtimeNs;
  mode_t mode;
};

Meta MetaOf(const std::string& path) {
  struct stat st {};
  // A non-fatal check, because ASSERT needs a void function. If stat fails, the zeroed struct
  // yields time 0 and mode 0.
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Widened to 64 bits before multiplying. The fixture's time of 1500000000 s and 250 ns becomes
  // 1500000000000000250, so a copy that keeps whole seconds only is caught.
  return {static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_mode};
}

// Lists hidden names and subfolders too, so a temporary file left beside the user's files is seen.
// A folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, and the tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// One step made to fail: which call of it (blocks are counted) and how.
struct StepFailure {
  const char* name;
  Step step;
  // Counted from 1 among calls for this step alone; 2 on a write step lets the first block through
  // and fails the second.
  int nth;
  // The errno value the hook returns; its strerror text must then turn up in the message.
  int err;
};

class QuarantineTest : public ::testing::Test {
 protected:
  // Prepares one large file with an unusual time and mode, and a small one of the same name in
  // another folder. The time is set after the write, which would otherwise replace it; the chmod
  // that follows leaves it alone.
  void SetUp() override {
    big_ = BigContents();
    d_.Write("user/virus.com", big_);
    d_.Write("user/other/virus.com", "second file of the same name");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 250}};
    utimensat(AT_FDCWD, (d_ / "user/virus.com").c_str(), times, 0);
    chmod((d_ / "user/virus.com").c_str(), 0751);
  }
  // The fixture does not create progdir, so tests that need a working quarantine make it first.
  // Quarantine creates the last folder, QUARANTN, by itself.
  std::string Folder() const { return d_ / "progdir/QUARANTN"; }
  // The DOS name and the finding are the same whatever file is moved, so tests tell entries apart
  // by id and origin.
  Result Move(Quarantine& q, const std::string& rel, QuarantineEntry& e, std::string& msg) {
    return q.Move(d_ / rel, "C:\\USER\\VIRUS.COM", "Kestrane.Test.Eicar", e, msg);
  }
  std::vector<QuarantineEntry> List(const Quarantine& q) {
    std::vector<QuarantineEntry> all;
    std::string msg;
    EXPECT_TRUE(q.List(all, msg)) << msg;
    return all;
  }

  plat::TempDir d_;
  std::string big_;
};

// The full round trip: the copy and its record appear while the original goes, the record repeats
// what was known of the file, and the restore undoes it all.
TEST_F(QuarantineTest, MoveKeepsARecordAndRestoreBringsTheFileBackAsItWas) {
  mkdir((d_ / "progdir").c_str(), 0755);
  Quarantine q(Folder());
  const Meta before = MetaOf(d_ / "user/virus.com");
  QuarantineEntry e;
  std::string msg;
  ASSERT_EQ(Move(q, "user/virus.com", e, msg), Result::kOk) << msg;
  EXPECT_FALSE(d_.Exists("user/virus.com"));
  EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"Q0000001.DAT", "Q0000001.REC"}));
  EXPECT_EQ(d_.Read("progdir/QUARANTN/Q0000001.DAT"), big_);
  // The copy in the quarantine is never left runnable.
  EXPECT_EQ(MetaOf(Folder() + "/Q0000001.DAT").mode & 0777, 0600u);

  std::vector<QuarantineEntry> all = List(q);
  ASSERT_EQ(all.size(), 1u);
  const QuarantineEntry& r = all[0];
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(r.id, "Q0000001");
  EXPECT_EQ(r.origin, d_ / "user/virus.com");
  EXPECT_EQ(r.dosName, "C:\\USER\\VIRUS.COM");
  EXPECT_EQ(r.size, 600000);
  EXPECT_EQ(r.mtimeNs, before.mtimeNs);
  EXPECT_EQ(r.mode, before.mode);
  EXPECT_EQ(r.finding, "Kestrane.Test.Eicar");
  // The listed digest comes from the record and must equal the one Move handed back.
  EXPECT_EQ(r.sha256, e.sha256);

  ASSERT_EQ(q.Restore("Q0000001", msg), Result::kOk) << msg;
  EXPECT_EQ(d_.Read("user/virus.com"), big_);
  const Meta after = MetaOf(d_ / "user/virus.com");
  EXPECT_EQ(after.mtimeNs, before.mtimeNs);
  EXPECT_EQ(after.mode, before.mode);
  // A successful restore uses up the entry: copy and record are both gone, no temporary file stays
  // on either side, and a second restore of the same id finds nothing.
  EXPECT_TRUE(List(q).empty());
  EXPECT_TRUE(Names(Folder()).empty());
  EXPECT_EQ(Names(d_ / "user"), (std::vector<std::string>{"other", "virus.com"}));
  EXPECT_EQ(q.Restore("Q0000001", msg), Result::kNotFound);
}

// Whatever step fails, the original stays where it was, unchanged, and the
// quarantine holds nothing of the attempt.
TEST_F(QuarantineTest, AFailedMoveLeavesTheOriginalAndNoEntry) {
  const StepFailure cases[] = {
      {"create copy", Step::kCreateCopy, 1, ENOSPC},
      {"half way through the copy", Step::kWriteCopy, 2, ENOSPC},
      {"flush", Step::kSyncCopy, 1, EIO},
      {"verify", Step::kVerifyCopy, 1, EIO},
      {"record", Step::kWriteRecord, 1, ENOSPC},
      {"remove original", Step::kRemoveOriginal, 1, EACCES},
  };
  // Taken once, as the original is not rewritten between cases; harm done by one failed move would
  // also show in the cases after it.
  const Meta before = MetaOf(d_ / "user/virus.com");
  for (const StepFailure& c : cases) {
    SCOPED_TRACE(c.name);
    Quarantine q(Folder());
    int calls = 0;
    // The && counts only calls for the wanted step. For the write case the first call makes calls
    // 1 and returns 0, the second makes it 2 and returns ENOSPC.
    q.failAt = [&](Step s) { return s == c.step && ++calls == c.nth ? c.err : 0; };
    QuarantineEntry e;
    std::string msg;
    mkdir((d_ / "progdir").c_str(), 0755);
    EXPECT_EQ(Move(q, "user/virus.com", e, msg), Result::kFailed);
    // Proves that the step was reached, and that it was not tried again after failing.
    EXPECT_EQ(calls, c.nth);
    EXPECT_NE(msg.find(strerror(c.err)), std::string::npos) << msg;
    EXPECT_EQ(d_.Read("user/virus.com"), big_);
    const Meta now = MetaOf(d_ / "user/virus.com");
    EXPECT_EQ(now.mtimeNs, before.mtimeNs);
    EXPECT_EQ(now.mode, before.mode);
    EXPECT_TRUE(Names(Folder()).empty());
    EXPECT_TRUE(List(q).empty());
  }
}

// Whatever step of a restore fails, nothing is left beside the user's files
// and the entry stays whole, to be restored later; a failure to take the
// entry away once the file is back keeps both and says so.
TEST_F(QuarantineTest, AFailedRestoreLeavesTheEntryWhole) {
  struct Case {
    StepFailure fail;
    Result result;
    // True only for the last row: once the file is in place the restore counts as kOk, even though
    // the entry could not be removed and the message carries the error.
    bool back;  // the file is in its place afterwards
  } cases[] = {
      {{"create", Step::kCreateRestore, 1, ENOSPC}, Result::kFailed, false},
      {{"half way through the copy", Step::kWriteRestore, 2, ENOSPC}, Result::kFailed, false},
      {{"flush", Step::kSyncRestore, 1, EIO}, Result::kFailed, false},
      {{"place", Step::kPlaceRestore, 1, EACCES}, Result::kFailed, false},
      {{"remove the entry", Step::kRemoveEntry, 1, EACCES}, Result::kOk, true},
  };
  mkdir((d_ / "progdir").c_str(), 0755);
  const Meta before = MetaOf(d_ / "user/virus.com");
  for (const Case& c : cases) {
    const StepFailure& f = c.fail;
    SCOPED_TRACE(f.name);
    Quarantine q(Folder());
    QuarantineEntry e;
    std::string msg;
    // Each round moves the file away again, so each round must end with it back in user and the
    // quarantine empty.
    ASSERT_EQ(Move(q, "user/virus.com", e, msg), Result::kOk) << msg;
    int calls = 0;
    // Set after the move, so the hook sees the restore alone.
    q.failAt = [&](Step s) { return s == f.step && ++calls == f.nth ? f.err : 0; };
    EXPECT_EQ(q.Restore(e.id, msg), c.result);
    EXPECT_EQ(calls, f.nth);
    EXPECT_NE(msg.find(strerror(f.err)), std::string::npos) << msg;
    const std::vector<std::string> user =
        c.back ? std::vector<std::string>{"other", "virus.com"} : std::vector<std::string>{"other"};
    EXPECT_EQ(Names(d_ / "user"), user);
    const std::vector<QuarantineEntry> all = List(q);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].problem, "");
    EXPECT_EQ(d_.Read("progdir/QUARANTN/" + e.id + ".DAT"), big_);
    q.failAt = nullptr;
    // With the file back in place another Restore would be refused because the name exists, so the
    // entry is cleared by hand. In the other cases a second restore, now without a failure, must
    // succeed from the same entry.
    if (c.back) {
      ASSERT_EQ(unlink((Folder() + "/" + e.id + ".REC").c_str()), 0);
      ASSERT_EQ(unlink((Folder() + "/" + e.id + ".DAT").c_str()), 0);
    } else {
      ASSERT_EQ(q.Restore(e.id, msg), Result::kOk) << msg;
    }
    EXPECT_EQ(d_.Read("user/virus.com"), big_);
    EXPECT_EQ(MetaOf(d_ / "user/virus.com").mtimeNs, before.mtimeNs);
    EXPECT_EQ(MetaOf(d_ / "user/virus.com").mode, before.mode);
    EXPECT_TRUE(Names(Folder()).empty());
  }
}

// The program killed (SIGKILL) at each step of a move and the restore that
// follows: the file is whole in one place at least, where it was or as a
// listed entry whose copy matches; no entry is listed half made, and what
// was left behind can be restored.
TEST_F(QuarantineTest, AKillAtAnyStepLeavesTheFileWholeSomewhere) {
  mkdir((d_ / "progdir").c_str(), 0755);
  const Meta before = MetaOf(d_ / "user/virus.com");
  int kills = 0;
  // k is the number of the hook call at which the child dies, counted through the move and then
  // the restore. The loop ends at the first k beyond the last step, when the child finishes
  // unharmed; 64 is only an upper bound.
  for (int k = 1; k <= 64; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    // Each round has its own user folder and quarantine, so leftovers of one kill cannot hide or
    // cause a failure in the next.
    const std::string place = "user" + std::to_string(k);
    const std::string origin = d_ / (place + "/virus.com");
    d_.Write(place + "/virus.com", big_);
    chmod(origin.c_str(), before.mode & 07777);
    const std::string folder = d_ / ("progdir/Q" + std::to_string(k));
    // Empties the stdio buffers, so the child does not inherit output still waiting to be written.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Quarantine q(folder);
      int seen = 0;
      // The step itself is ignored: each call counts, block by block.
      q.failAt = [&](Step) {
        if (++seen == k) raise(SIGKILL);
        return 0;
      };
      QuarantineEntry e;
      std::string msg;
      // The child leaves through _exit, which runs no destructors or exit handlers; the temporary
      // folder and the test run belong to the parent. Codes 3 and 4 tell a failed move from a
      // failed restore.
      if (q.Move(origin, "C:\\USER\\VIRUS.COM", "Kestrane.Test.Eicar", e, msg) != Result::kOk)
        _exit(3);
      if (q.Restore(e.id, msg) != Result::kOk) _exit(4);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // Either the kill struck or both operations succeeded; an exit code of 3 or 4 stops the test
    // here.
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

    Quarantine q(folder);
    // This listing plays the next run: it settles what the dead child left before the places are
    // compared.
    std::vector<QuarantineEntry> all = List(q);
    const bool there = d_.Exists(place + "/virus.com");
    if (there) {
      EXPECT_EQ(d_.Read(place + "/virus.com"), big_);
    }
    ASSERT_LE(all.size(), 1u);
    for (const QuarantineEntry& e : all) {
      EXPECT_EQ(e.problem, "");
      EXPECT_EQ(d_.Read("progdir/Q" + std::to_string(k) + "/" + e.id + ".DAT"), big_);
    }
    // Together with the next check this demands exactly one place: the original path or one listed
    // entry, not neither and not both.
    ASSERT_TRUE(there || !all.empty()) << "the file is nowhere";
    EXPECT_FALSE(there && !all.empty()) << "the file is in two places";
    // No kill means k has passed the last step: the file was moved and restored, so it is back and
    // the quarantine is empty.
    if (!killed) {
      EXPECT_TRUE(there && all.empty());
      break;
    }
    ++kills;
    if (!there) {
      std::string msg;
      ASSERT_EQ(q.Restore(all[0].id, msg), Result::kOk) << msg;
      EXPECT_EQ(d_.Read(place + "/virus.com"), big_);
      EXPECT_EQ(MetaOf(origin).mode, before.mode);
    }
  }
  // Guards against a hook that is hardly called, which would end the loop early with little
  // tested; at least nine steps must have been killed.
  EXPECT_GT(kills, 8);
}

// A move killed with its record placed: the next run takes the move back
// while the original is still there, and finishes it once the original is
// gone (the kill came just after its removal).
TEST_F(QuarantineTest, AMoveKilledBetweenRecordAndOriginalIsSettledByTheNextRun) {
  mkdir((d_ / "progdir").c_str(), 0755);
  for (const bool originalGone : {false, true}) {
    SCOPED_TRACE(originalGone ? "killed after the original went" : "killed before it went");
    const std::string place = originalGone ? "gone" : "kept";
    const std::string origin = d_ / (place + "/virus.com");
    d_.Write(place + "/virus.com", big_);
    const std::string folder = d_ / ("progdir/Q" + place);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Quarantine q(folder);
      q.failAt = [&](Step s) {
        // The hook is called before the original is removed, so dying here leaves it in place. For
        // the other case the hook removes the file itself first, which gives the state just after
        // the removal.
        if (s == Step::kRemoveOriginal) {
          if (originalGone) unlink(origin.c_str());
          raise(SIGKILL);
        }
        return 0;
      };
      QuarantineEntry e;
      std::string msg;
      q.Move(origin, "C:\\VIRUS.COM", "Kestrane.Test.Eicar", e, msg);
      // Reached only if the kill did not happen; the parent then fails on the exit status.
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    Quarantine q(folder);
    // Listed before the folder is read, so that files shows the settled state and not what the
    // kill left.
    std::vector<QuarantineEntry> all = List(q);
    std::set<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(folder))
      files.insert(f.path().filename());
    if (originalGone) {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(files, (std::set<std::string>{all[0].id + ".DAT", all[0].id + ".REC"}));
      std::string msg;
      ASSERT_EQ(q.Restore(all[0].id, msg), Result::kOk) << msg;
    } else {
      EXPECT_TRUE(all.empty());
      EXPECT_EQ(files, std::set<std::string>{});
    }
    EXPECT_EQ(d_.Read(place + "/virus.com"), big_);
  }
}

TEST_F(QuarantineTest, AReadOnlyFolderKeepsItsFile) {
  mkdir((d_ / "progdir").c_str(), 0755);
  // Removing a name needs write permission on its folder, not on the file. The copy can therefore
  // be made, and the move fails only at its last part and must take the copy back.
  ASSERT_EQ(chmod((d_ / "user").c_str(), 0555), 0);
  Quarantine q(Folder());
  // Root may remove from a read-only folder; then the refusal the folder
  // would give is what the step reports.
  if (geteuid() == 0) q.failAt = [](Step s) { return s == Step::kRemoveOriginal ? EACCES : 0; };
  QuarantineEntry e;
  std::string msg;
  EXPECT_EQ(Move(q, "user/virus.com", e, msg), Result::kFailed);
  EXPECT_NE(msg.find("remove original: Permission denied"), std::string::npos) << msg;
  EXPECT_EQ(d_.Read("user/virus.com"), big_);
  EXPECT_TRUE(Names(Folder()).empty());
}

TEST_F(QuarantineTest, ANameInTheQuarantineIsNeverOverwritten) {
  mkdir((d_ / "progdir").c_str(), 0755);
  mkdir(Folder().c_str(), 0700);
  // A stray file where the second entry would go, someone else's (one of
  // ours without a record would be a killed run's leftover, swept).
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  d_.Write("progdir/QUARANTN/Q0000002.DAT", "stray");
  ASSERT_EQ(chown((d_ / "progdir/QUARANTN/Q0000002.DAT").c_str(), 65534, 65534), 0);
  d_.Write("user/x.com", "third");
  Quarantine q(Folder());
  QuarantineEntry e1, e2, e3;
  std::string msg;
  ASSERT_EQ(Move(q, "user/virus.com", e1, msg), Result::kOk) << msg;  // Q0000003
  ASSERT_EQ(Move(q, "user/other/virus.com", e2, msg), Result::kOk) << msg;
  // Numbers go on from the highest one present: with the stray at 2 the moves get 3 and 4, and the
  // free number 1 is not filled in.
  EXPECT_EQ(e1.id, "Q0000003");
  EXPECT_EQ(e2.id, "Q0000004");
  EXPECT_EQ(d_.Read("progdir/QUARANTN/Q0000002.DAT"), "stray");
  EXPECT_EQ(d_.Read("progdir/QUARANTN/Q0000003.DAT"), big_);
  EXPECT_EQ(d_.Read("progdir/QUARANTN/Q0000004.DAT"), "second file of the same name");
  // A record without its copy also holds its number.
  d_.Write("progdir/QUARANTN/Q0000005.REC", "KESTRANE QUARANTINE 1\ncut sh");
  ASSERT_EQ(Move(q, "user/x.com", e3, msg), Result::kOk) << msg;
  EXPECT_EQ(e3.id, "Q0000006");

  std::vector<QuarantineEntry> all = List(q);
  // The stray copy has no record and is not listed; the three moves and the damaged record make
  // four, in order of number.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].id, "Q0000003");
  EXPECT_EQ(all[1].id, "Q0000004");
  EXPECT_EQ(all[1].origin, d_ / "user/other/virus.com");
  // The damaged record is listed as such and cannot be restored.
  EXPECT_EQ(all[2].id, "Q0000005");
  EXPECT_EQ(all[2].problem, "damaged record");
  EXPECT_EQ(q.Restore("Q0000005", msg), Result::kFailed);
  EXPECT_EQ(all[3].id, "Q0000006");
}

TEST_F(QuarantineTest, RestoreRefusesToOverwriteAndKeepsTheEntry) {
  mkdir((d_ / "progdir").c_str(), 0755);
  Quarantine q(Folder());
  QuarantineEntry e;
  std::string msg;
  ASSERT_EQ(Move(q, "user/virus.com", e, msg), Result::kOk) << msg;
  d_.Write("user/virus.com", "a new file in its place");
  EXPECT_EQ(q.Restore(e.id, msg), Result::kExists);
  EXPECT_NE(msg.find("exists; not overwritten"), std::string::npos) << msg;
  EXPECT_EQ(d_.Read("user/virus.com"), "a new file in its place");
  EXPECT_EQ(List(q).size(), 1u);

  // A restore that fails half way leaves no trace beside the user's files.
  ASSERT_EQ(unlink((d_ / "user/virus.com").c_str()), 0);
  int blocks = 0;
  // Fails on the second block, when part of the file has already been written out.
  q.failAt = [&](Step s) { return s == Step::kWriteRestore && ++blocks == 2 ? ENOSPC : 0; };
  EXPECT_EQ(q.Restore(e.id, msg), Result::kFailed);
  EXPECT_EQ(Names(d_ / "user"), std::vector<std::string>{"other"});
  EXPECT_EQ(List(q).size(), 1u);

  q.failAt = nullptr;
  ASSERT_EQ(q.Restore(e.id, msg), Result::kOk) << msg;
  EXPECT_EQ(d_.Read("user/virus.com"), big_);
}

TEST_F(QuarantineTest, ARestoreFindsADamagedCopyAndKeepsIt) {
  mkdir((d_ / "progdir").c_str(), 0755);
  Quarantine q(Folder());
  QuarantineEntry e;
  std::string msg;
  ASSERT_EQ(Move(q, "user/other/virus.com", e, msg), Result::kOk) << msg;
  // Same length as the original, with only the case of one word changed, so a check of the size
  // could not find it; the contents must be compared.
  d_.Write("progdir/QUARANTN/" + e.id + ".DAT", "second file of the SAME name");
  EXPECT_EQ(q.Restore(e.id, msg), Result::kFailed);
  EXPECT_NE(msg.find("damaged"), std::string::npos) << msg;
  EXPECT_FALSE(d_.Exists("user/other/virus.com"));
  EXPECT_EQ(Names(d_ / "user/other"), std::vector<std::string>{});
  EXPECT_EQ(List(q).size(), 1u);
}

}  // namespace

namespace {

// A restore goes down to the recorded folder one step at a time and never
// through a link: a folder swapped for a link before the restore, or while
// it runs, never leads the file elsewhere. Setuid, setgid and sticky bits
// never come back.
TEST_F(QuarantineTest, RestoreNeverFollowsALinkAndDropsSpecialBits) {
  using filetable::Snapshot;
  // kNever must stay zero: the last check of the loop uses the value as a condition.
  enum When { kNever, kBefore, kDuring };
  const struct {
    const char* name;
    When swap;
    Result result;
    const char* says;
    const char* placedIn;  // the folder that gets the file back, or ""
  } rows[] = {
      {"folder in place", kNever, Result::kOk, "Restored", "t1/sub"},
      {"folder swapped for a link before", kBefore, Result::kFailed,
       "a folder on its way is a link now", ""},
      {"folder swapped for a link while restoring", kDuring, Result::kOk, "Restored",
       "t1/sub.moved"},
  };
  mkdir((d_ / "progdir").c_str(), 0755);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts anew. remove_all deletes a link left by the row before, not the folder it
    // points to.
    std::filesystem::remove_all(d_ / "t1");
    std::filesystem::remove_all(d_ / "elsewhere");
    std::filesystem::remove_all(Folder());
    d_.Write("t1/sub/A.COM", "infected contents");
    d_.Write("elsewhere/keep.txt", "not to be touched");
    ASSERT_EQ(chmod((d_ / "t1/sub/A.COM").c_str(), 06755), 0);
    Quarantine q(Folder());
    QuarantineEntry e;
    std::string msg;
    ASSERT_EQ(Move(q, "t1/sub/A.COM", e, msg), Result::kOk) << msg;
    // The record keeps the setuid and setgid bits; they are dropped on the way back, where 06755
    // becomes 0755.
    EXPECT_EQ(e.mode & 07777, 06755u);
    // Keeps the real folder under a new name and puts a link to elsewhere in its old place.
    auto swap = [&] {
      std::filesystem::rename(d_ / "t1/sub", d_ / "t1/sub.moved");
      std::filesystem::create_directory_symlink(d_ / "elsewhere", d_ / "t1/sub");
    };
    if (row.swap == kBefore) swap();
    // Runs the swap inside Restore, when the folder has already been reached. The file then lands
    // in the renamed folder, not behind the link.
    if (row.swap == kDuring) q.beforePlace = swap;
    // Holds digests and modes, so a file added, changed or removed behind the link shows up.
    const auto elsewhere = Snapshot(d_ / "elsewhere");
    EXPECT_EQ(q.Restore(e.id, msg), row.result) << msg;
    EXPECT_NE(msg.find(row.says), std::string::npos) << msg;
    EXPECT_EQ(Snapshot(d_ / "elsewhere"), elsewhere);
    EXPECT_EQ(List(q).size(), *row.placedIn ? 0u : 1u);
    if (*row.placedIn) {
      const std::string back = d_ / (std::string(row.placedIn) + "/A.COM");
      EXPECT_EQ(d_.Read(std::string(row.placedIn) + "/A.COM"), "infected contents");
      EXPECT_EQ(MetaOf(back).mode & 07777, 0755u);
    }
    // Without a swap sub.moved does not exist and counts as 0; swapped before, it is empty since
    // the move took the file; swapped during the restore, it holds the one file.
    EXPECT_EQ(Names(d_ / "t1/sub.moved").size(), *row.placedIn && row.swap ? 1u : 0u);
  }
}

// Records are input from a folder others could have reached: each hostile
// one is listed as damaged (or refused) and restores nothing anywhere.
TEST_F(QuarantineTest, HostileRecordsAreRefused) {
  mkdir((d_ / "progdir").c_str(), 0755);
  Quarantine good(Folder());
  QuarantineEntry e;
  std::string msg;
  ASSERT_EQ(Move(good, "user/other/virus.com", e, msg), Result::kOk) << msg;
  const std::string rec = Folder() + "/" + e.id + ".REC";
  // A record as Move wrote it; the rows alter one thing each, so a refusal can be traced to that
  // change.
  const std::string sound = d_.Read("progdir/QUARANTN/" + e.id + ".REC");
  ASSERT_EQ(unlink(rec.c_str()), 0);
  // Replaces the value of one key, from the newline before the key to the newline that ends its
  // value. The key must already be in the record, below its first line.
  auto with = [&](const std::string& key, const std::string& value) {
    std::string text = sound;
    std::size_t at = text.find("\n" + key + "=");
    std::size_t end = text.find('\n', at + 1);
    return text.substr(0, at + 1) + key + "=" + value + text.substr(end);
  };
  const std::string origin = d_ / "user/other/virus.com";
  const struct {
    const char* name;
    std::string text;  // the record's contents
    int kind;          // 0 a file, 1 a FIFO, 2 a link to a sound record
    const char* problem;
  } rows[] = {
      {"sound", sound, 0, ""},
      {"dot-dot in the origin", with("origin", d_ / "user/other/../../escaped.com"), 0,
       "damaged record"},
      {"relative origin", with("origin", "user/virus.com"), 0, "damaged record"},
      {"origin key twice", sound + "origin=" + d_ / "elsewhere.com" + "\n", 0, "damaged record"},
      {"mode key twice", sound + "mode=100644\n", 0, "damaged record"},
      {"not a regular file's mode", with("mode", "20644"), 0, "damaged record"},
      {"cut short", sound.substr(0, sound.size() - 3), 0, "damaged record"},
      {"too long", sound + "note=" + std::string(quarantine::kMaxQuarantineRecord, 'x') + "\n", 0,
       "damaged record"},
      {"a FIFO", "", 1, "damaged record"},
      {"a link to a record", "", 2, strerror(ELOOP)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The record of the row before must go first: writing through a link would change its target,
    // and opening a FIFO to write would wait for a reader.
    unlink(rec.c_str());
    if (row.kind == 0) {
      d_.Write("progdir/QUARANTN/" + e.id + ".REC", row.text);
    } else if (row.kind == 1) {
      // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test.
      ASSERT_EQ(mkfifo(rec.c_str(), 0600), 0);
    } else {
      d_.Write("progdir/sound.rec", sound);
      // The target is a good record, so only the refusal to follow the link can make this row
      // fail.
      ASSERT_EQ(symlink((d_ / "progdir/sound.rec").c_str(), rec.c_str()), 0);
    }
    Quarantine q(Folder());
    std::vector<QuarantineEntry> all = List(q);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].problem, row.problem);
    // The control row: a record put back by hand is accepted, so the others fail for their
    // contents or kind. It is not restored, which keeps the copy for the rows below.
    if (!*row.problem) {
      EXPECT_EQ(all[0].origin, origin);
      continue;
    }
    EXPECT_EQ(q.Restore(e.id, msg), Result::kFailed);
    // The places the altered origins point to; user/other/../../escaped.com, for one, comes out as
    // escaped.com at the top of the temporary folder.
    EXPECT_FALSE(d_.Exists("user/other/virus.com"));
    EXPECT_FALSE(d_.Exists("escaped.com"));
    EXPECT_FALSE(d_.Exists("elsewhere.com"));
  }
}

// The folder itself: a link, or one others may write, is not used at all.
TEST_F(QuarantineTest, AnUnsafeQuarantineFolderIsNotUsed) {
  mkdir((d_ / "progdir").c_str(), 0755);
  mkdir((d_ / "real").c_str(), 0700);
  const struct {
    const char* name;
    std::function<void()> make;
  } rows[] = {
      {"a link", [&] { symlink((d_ / "real").c_str(), Folder().c_str()); }},
      {"writable by others",
       [&] {
         mkdir(Folder().c_str(), 0700);
         // mkdir is subject to the umask, so the open mode is set by a separate chmod.
         chmod(Folder().c_str(), 0777);
       }},
      {"someone else's",
       [&] {
         mkdir(Folder().c_str(), 0700);
         if (chown(Folder().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "not root";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(Folder());
    row.make();
    const std::string before = filetable::Describe(d_ / "user/virus.com");
    Quarantine q(Folder());
    QuarantineEntry e;
    std::string msg;
    EXPECT_EQ(Move(q, "user/virus.com", e, msg), Result::kFailed);
    EXPECT_NE(msg.find("quarantine folder"), std::string::npos) << msg;
    EXPECT_EQ(filetable::Describe(d_ / "user/virus.com"), before);
    std::vector<QuarantineEntry> all;
    // A new Quarantine, so List must refuse the folder by itself and not because of the failed
    // move.
    EXPECT_FALSE(Quarantine(Folder()).List(all, msg));
    // In the link row, shows that nothing was written through the link into the real folder.
    EXPECT_TRUE(Names(d_ / "real").empty());
  }
}

}  // namespace
