/*
 * Carries one scan from the parsed command words to the exit code. Run opens the report, resolves
 * the target, loads the engine, opens the cache, starts the workers, scans memory and then the
 * target, and closes with the summary; a validation request branches off before the engine is
 * loaded. The folder walk calls back into this object, File turns each name into a job for the
 * pool, and the pool hands outcomes to DeliverVerdict in submission order on the calling thread,
 * so totals, screen and report need no lock. A stop request sets stopped_, which the walk, the
 * memory scan and the pauses consult.
 */
#include "scanners/kit/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/hostsession.h"
#include "scanners/base/progdir.h"
#include "scanners/engine/open.h"
#include "scanners/quarantine/quarantine.h"

namespace scankit {

namespace {

// Local time in the form "2001-02-03 04:05:06", 19 characters, which fits the 32-byte buffer.
std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// request_ is parsed from words_, not from the moved-from parameter, so words_ must stay declared
// before request_ in the class.
Session::Session(std::vector<std::string> words, std::FILE* out)
    : words_(std::move(words)), request_(ParseTail(words_)), screen_(out, isatty(fileno(out))) {}

Session::~Session() {
  // The workers before the engine they call.
  pool_.reset();
  // Resetting the pool has joined its threads, after each finished the file it was on, so nothing
  // uses the plain engine pointer they held.
  engine_.reset();
}

// A path without a DOS name is shown as its host path, so a line about a file is not left
// nameless.
std::string Session::Shown(const std::string& hostPath) const {
  std::string dos = fs_.HostToDos(hostPath);
  return dos.empty() ? hostPath : dos;
}

void Session::Say(const std::string& text) {
  screen_.Line(text);
  report_.Line(text);
}

void Session::Say(const FileLine& line) {
  screen_.Line(line);
  report_.Line(line);
}

// Closes the report as well, so the message is its last line; the caller must return at once with
// the given exit code.
int Session::Abort(const std::string& text) {
  Say(text);
  report_.Close();
  return kExitAbnormal;
}

// interrupted_ is set before the early return, so an Esc after an engine failure still marks the
// run as interrupted. Cancel turns queued jobs into skipped outcomes, while files already being
// scanned are still delivered. It takes the pool's lock, which works from a deliver or idle
// callback because the pool releases that lock around both.
void Session::RequestStop(bool interrupted) {
  if (interrupted) interrupted_ = true;
  if (stopped_) return;
  stopped_ = true;
  if (pool_) pool_->Cancel();
}

int Session::Run() {
  // Taken before the engine loads, so the time in the summary includes loading and waits for a
  // key.
  start_ = std::chrono::steady_clock::now();
  // A console that went away must not cost the report and the exit code.
  std::signal(SIGPIPE, SIG_IGN);
  // Errors in the command words end the run before the report is opened, so they appear on the
  // screen only.
  if (request_.error == ScanRequest::kNeedsValue) {
    screen_.Line(Format(T(Msg::kNeedsValue).c_str(), request_.errorWord.c_str()));
    return kExitAbnormal;
  }
  if (request_.error == ScanRequest::kBadValue) {
    screen_.Line(
        Format(T(Msg::kBadValue).c_str(), request_.errorWord.c_str(), request_.errorValue.c_str()));
    return kExitAbnormal;
  }
  if (request_.error == ScanRequest::kSecondTarget) {
    screen_.Line(Format(T(Msg::kSecondTarget).c_str(), request_.errorWord.c_str()));
    return kExitAbnormal;
  }
  screen_.Line(TitleLine());
  for (const std::string& w : request_.unknown)
    screen_.Line(Format(T(Msg::kUnknownSwitch).c_str(), w.c_str()));

  plat::ReadHostSession().Enter(fs_);

  // Opened before the target is looked at, so that Abort can write a missing or unfit target into
  // the report too.
  if (!request_.report.empty()) {
    std::string host;
    int err = 0;
    if (!fs_.Resolve(request_.report, host, &err) || err != 0 || !report_.Open(host)) {
      screen_.Line(Format(T(Msg::kReportFailed).c_str(), request_.report.c_str()));
      return kExitAbnormal;
    }
    report_.Line(ReportTitle());
    report_.Line(Format(T(Msg::kReportDate).c_str(), Now().c_str()));
    report_.Line(Format(T(Msg::kReportTarget).c_str(), request_.target.c_str()));
    report_.Line(Format(T(Msg::kReportSwitches).c_str(), JoinWords(words_, 1).c_str()));
  }
  if (request_.target.empty()) return Abort(T(Msg::kNoTarget));
  int err = 0;
  // A failed resolve still tells two cases apart: a nonzero mode means the name exists but cannot
  // be scanned, 0 means nothing was found.
  if (!ResolveTarget(fs_, request_.target, target_, err)) {
    // A validated file that is now a FIFO or device: its row is checked or removed.
    if (target_.mode != 0 && (request_.validation == 'c' || request_.validation == 'r')) {
      target_.kind = Target::kFile;
      return RunValidation();
    }
    // There, but a FIFO, socket or device: never opened, and said so.
    if (target_.mode != 0)
      return Abort(Format(T(Msg::kTargetNotAFile).c_str(), request_.target.c_str(),
                          FileKind(target_.mode, request_.french)));
    return Abort(Format(T(Msg::kTargetNotFound).c_str(), request_.target.c_str()));
  }
  // Leaves before keys_, engine_ and cache_ are set up here, so the validation run cannot count on
  // them.
  if (request_.validation) return RunValidation();

  keys_ = std::make_unique<Keys>(request_.noBreak);
  if (!LoadEngine()) return kExitAbnormal;
  cache_ =
      OpenCache(request_.noCache, cacheSettingOff_, engine_->OwnCache(), *engine_, request_.french);
  WriteHeader();
  const int workers = ScanWorkers();
  StartWorkers(std::make_unique<Pool>(*engine_, workers, Window(workers), cache_.cache.get()),
               [this](Outcome& o) { DeliverVerdict(o); });

  if (!request_.noMemory) ScanMemory();
  if (!stopped_) WalkTarget();
  // Each further disk is walked under the same target name and adds to the same totals. WalkTarget
  // has delivered every outcome before the prompt appears. Esc or a negative key ends the series
  // normally; only broken key input counts as an interruption.
  while (request_.many && target_.drive && !stopped_) {
    screen_.Line(Format(T(Msg::kNextDisk).c_str(), request_.target.c_str()));
    int key = keys_->Wait();
    if (keys_->Broken()) {
      RequestStop(true);
      break;
    }
    if (key == kEscKey || key < 0) break;
    WalkTarget();
  }
  // Joins the workers before the cache closes, since they call Knows and Remember on it, and
  // before the last notices are taken.
  pool_.reset();
  EngineNotices();
  if (cache_.cache) cache_.cache->Close();
  Summary();
  report_.Close();
  // The order ranks the results: 2 infected and 3 unchecked files give kExitInfected, but the same
  // totals after an interruption give kExitAbnormal.
  if (failed_ || interrupted_) return kExitAbnormal;
  if (totals_.infected) return kExitInfected;
  return totals_.notChecked ? kExitNotAllChecked : kExitClean;
}

bool Session::LoadEngine() {
  engine::Request r;
  r.workers = Pool::DefaultWorkers();
  r.programFolder = scanbase::ProgramFolder();
  for (const std::string& dos : request_.extDatabases) {
    std::string host;
    int err = 0;
    // An empty host path marks a database that could not be resolved or read; the entry is still
    // passed on, so its name as typed is not lost.
    if (!fs_.Resolve(dos, host, &err) || err != 0 || access(host.c_str(), R_OK) != 0) host.clear();
    r.extDatabases.push_back({dos, host});
  }
  r.unpackExecutables = !request_.noUnpack;
  r.limits = request_.limits;
  r.limitsGiven = request_.limitsGiven;
  r.french = request_.french;
  // An empty text ends the progress line; other texts are forced, since the rate limit could
  // otherwise swallow a loading step.
  r.busy = [this](const std::string& text) {
    if (text.empty())
      screen_.EndProgress();
    else
      screen_.Progress(text, true);
  };
  engine::Opened opened = engine::Open(r);
  cacheSettingOff_ = opened.cacheOff;
  if (!opened.engine) {
    Abort(opened.error);
    return false;
  }
  engine_ = std::move(opened.engine);
  // Must follow the move into engine_, because EngineNotices does nothing without an engine.
  EngineNotices();
  return true;
}

void Session::WriteHeader() {
  report_.Line(Format(T(Msg::kReportEngine).c_str(), engine_->EngineVersion().c_str()));
  const engine::ShowPath shown = [this](const std::string& host) { return Shown(host); };
  for (const engine::HeaderLine& line : engine_->Header(request_.french, shown)) {
    if (line.where & engine::HeaderLine::kScreen) screen_.Line(line.text);
    if (line.where & engine::HeaderLine::kReport) report_.Line(line.text);
  }
  if (cache_.cache) {
    // The count is known at the end; its room is kept here.
    const std::string text = T(Msg::kCacheReportUsed);
    // Measures the text before the first "%s", so the count must stay the first argument of this
    // message.
    const std::string before = text.substr(0, text.find("%s"));
    const long at = report_.Offset();
    // The prefix is measured in the visible ASCII form the report writes. If the line starts at
    // offset 400 and the prefix takes 20 bytes, the count goes to 420.
    if (at >= 0) cachedAt_ = at + static_cast<long>(Ascii(Visible(before)).size());
    report_.Line(
        Format(text.c_str(), std::string(kCachedCountWidth, ' ').c_str(), cache_.path.c_str()));
  } else {
    report_.Line(Format(T(Msg::kCacheReportNotUsed).c_str(), cache_.whyNot.c_str()));
  }
  if (!cache_.rebuilt.empty()) Say(Format(T(Msg::kCacheRebuilt).c_str(), cache_.rebuilt.c_str()));
  report_.Line("");
}

int Session::ScanWorkers() const {
  // Through daemons a worker mostly waits for an answer: one for each file
  // the daemons take at once.
  const int capacity = engine_->Capacity();
  // The environment variable outranks the engine's capacity. Without it a capacity of 12 gives 12
  // workers and 400 gives 256; a capacity of 0 falls back to the default.
  return capacity > 0 && !std::getenv("KESTRANE_SCAN_WORKERS") ? std::clamp(capacity, 1, 256)
                                                               : Pool::DefaultWorkers();
}

std::size_t Session::Window(int workers) {
  // One worker starts with 36 files in flight and 8 workers with 64; the pool may double this
  // later.
  return static_cast<std::size_t>(workers) * 4 + 32;
}

void Session::StartWorkers(std::unique_ptr<Pool> pool, Pool::Deliver deliver) {
  rule_ = std::make_unique<ProgramRule>(request_.extensions);
  pool_ = std::move(pool);
  deliver_ = std::move(deliver);
  // Runs on the thread that waits for the workers, not on a worker, so it may print and request a
  // stop.
  pool_->SetIdle([this] {
    EngineNotices();
    CheckKeys();
    ShowProgress(false);
  });
}

void Session::ScanMemory() {
  screen_.Line(T(Msg::kMemory));
  // The right side is evaluated first, so what DeliverVerdict adds to this counter during Submit
  // is kept: 2 counted there and 3 returned make 5.
  totals_.memoryNotChecked +=
      ListRunningPrograms([&](const std::string& path, const std::string& exe) {
        // The listing itself runs on after a stop; its remaining programs are just not submitted.
        if (stopped_) return;
        Job job;
        job.hostPath = path;
        job.shown = Shown(exe);
        job.memory = true;
        pool_->Submit(std::move(job), deliver_);
      });
  pool_->Finish(deliver_);
}

void Session::WalkTarget() {
  switch (target_.kind) {
    case Target::kFile: {
      std::string dir, name;
      SplitPath(target_.host, dir, name);
      Folder(target_.host.substr(0, target_.host.rfind('/') + 1));
      Job job;
      job.hostPath = target_.host;
      job.folder = HoldFolder(dir);
      job.name = name;
      if (!job.folder) {
        FolderUnreadable(dir, errno);
        break;
      }
      // A named link is scanned as what it leads to; validation data is
      // about the name itself, so there it is never followed.
      job.follow = !validation_;
      pool_->Submit(std::move(job), deliver_);
      break;
    }
    case Target::kFolder: {
      // Keeps everything through the last backslash or colon: "C:\GAMES\*.EXE" gives "C:\GAMES\",
      // "A:*.COM" gives "A:", and "*.COM" gives an empty folder.
      std::size_t cut = target_.pattern.find_last_of("\\:");
      WalkFolder(fs_, cut == std::string::npos ? "" : target_.pattern.substr(0, cut + 1),
                 target_.pattern, *this);
      break;
    }
    case Target::kTree:
      WalkTree(target_.host, *this);
      break;
  }
  // Drains the pool even after a stop, when the cancelled jobs come back as skipped outcomes.
  pool_->Finish(deliver_);
  ShowProgress(true);
  screen_.EndProgress();
}

void Session::Folder(const std::string& hostDir) {
  currentFolder_ = hostDir;
  ShowProgress(false);
}

// Counts as one unchecked item however many files the folder holds, which keeps the run from
// ending with kExitClean.
void Session::FolderUnreadable(const std::string& hostDir, int err) {
  ++totals_.notChecked;
  Say(FileLine{Shown(hostDir), Format(T(Msg::kFolderUnreadable).c_str(), std::strerror(err))});
}

void Session::Skipped(const std::string& hostDir, SkipReason why, const std::string& detail) {
  // Named, not counted: a kernel file system holds no files to check, and
  // a loop's folder is walked once already.
  Say(FileLine{Shown(hostDir), why == kSystemFileSystem
                                   ? Format(T(Msg::kSystemFolderSkipped).c_str(), detail.c_str())
                                   : T(Msg::kLoopSkipped)});
}

void Session::File(const FolderRef& folder, const std::string& name, const std::string& hostPath) {
  Job job;
  job.hostPath = hostPath;
  job.folder = folder;
  job.name = name;
  // A name that does not match the rule is not dropped here: the worker opens the file and skips
  // it only if its mode and content do not mark a program.
  job.checkProgram = !request_.all && !rule_->ByName(name);
  pool_->Submit(std::move(job), deliver_);
}

// Looks at the keys at most ten times a second, so asking for every file stays cheap; in between
// it returns the flag, which a delivered verdict may have set.
bool Session::Stop() {
  auto now = std::chrono::steady_clock::now();
  if (now - lastKeyCheck_ >= std::chrono::milliseconds(100)) {
    lastKeyCheck_ = now;
    CheckKeys();
  }
  return stopped_;
}

// Needs keys_ to exist, so it must be created before a pool with this idle callback runs. Keys
// other than a permitted Esc are read and dropped.
void Session::CheckKeys() {
  if (stopped_) return;
  if (keys_->Broken()) {
    RequestStop(true);
    return;
  }
  for (int k; (k = keys_->Poll()) >= 0;) {
    if (k == kEscKey && !request_.noBreak) {
      RequestStop(true);
      return;
    }
  }
}

void Session::ShowProgress(bool force) {
  if (!screen_.ProgressDue(force)) return;
  std::string counts = Format(T(Msg::kProgress).c_str(), totals_.scanned, totals_.infected, "");
  // Counts of 30 columns leave 49 for the path; counts of 75 are taken as 69, so the path gets at
  // least 10.
  std::size_t room = kLineWidth - std::min<std::size_t>(kLineWidth - 10, Columns(counts));
  screen_.Progress(counts + FitPath(Shown(currentFolder_), room), force);
}

void Session::DeliverVerdict(Outcome& o) {
  EngineNotices();
  if (o.skipped) return;
  // Throws for the outcome of a digesting pool, so this function belongs to a scanning pool only.
  const engine::Verdict& v = o.verdict();
  if (v.kind != engine::Verdict::kNotChecked)
    (o.job.memory ? totals_.memoryScanned : totals_.scanned)++;
  if (o.cached) ++totals_.cached;
  if (engine::IsFullyCheckedClean(v)) return;
  // Only now: the DOS name costs folder listings for the aliases.
  if (o.job.shown.empty()) o.job.shown = Shown(o.job.hostPath);
  auto show = [&](const std::string& tail) { Say(FileLine{o.job.shown, tail}); };
  switch (v.kind) {
    case engine::Verdict::kClean:
      break;
    case engine::Verdict::kFound:
      ++totals_.infected;
      show(Format(T(Msg::kFound).c_str(), v.detail.c_str()));
      OnInfected(o);
      // After a stop, finds still in flight are reported and acted on but no longer pause.
      if (!request_.noPause && !stopped_) {
        screen_.Prompt(T(request_.noBreak ? Msg::kPauseNoEsc : Msg::kPause));
        int key = keys_->Wait();
        if (keys_->Broken() || (key == kEscKey && !request_.noBreak)) RequestStop(true);
      }
      break;
    case engine::Verdict::kNotChecked: {
      (o.job.memory ? totals_.memoryNotChecked : totals_.notChecked)++;
      if (v.fatal) {
        // Files still in flight fail the same way: one line is enough.
        if (failed_) break;
        failed_ = true;
        Say(Format(T(Msg::kEngineFailure).c_str(), v.detail.c_str()));
        // Passes false so the summary reports a failure through failed_ instead of calling the run
        // interrupted.
        RequestStop(false);
        break;
      }
      if (o.job.memory && v.reason == engine::NotChecked::kUnreadable)
        break;  // counted on its line
      std::string why = ReasonText(v.reason, request_.french);
      if (!v.detail.empty()) why += ": " + v.detail;
      show(Format(T(Msg::kNotChecked).c_str(), why.c_str()));
      break;
    }
  }
}

void Session::EngineNotices() {
  if (!engine_) return;
  for (const std::string& line : engine_->TakeNotices(request_.french)) Say(line);
}

// Deletes only with the remove option, and says why whenever it leaves an infected file in place.
void Session::OnInfected(const Outcome& o) {
  if (!request_.remove) return;
  if (o.job.memory) {
    Say(FileLine{o.job.shown, T(Msg::kNotDeletedMemory)});
    return;
  }
  auto notDeleted = [&](const std::string& why) {
    Say(FileLine{o.job.shown, Format(T(Msg::kNotDeleted).c_str(), why.c_str())});
  };
  // The quarantine's copies wait there to be restored: /d leaves them.
  if (o.job.folder ? quarantine::InQuarantineFolder(
                         o.job.folder->fd(), quarantine::QuarantinePath(scanbase::ProgramFolder()))
                   : quarantine::InQuarantine(
                         o.job.hostPath, quarantine::QuarantinePath(scanbase::ProgramFolder())))
    return notDeleted(T(Msg::kInQuarantine));
  // Runs before the identity check below, so a name replaced during the hook is noticed.
  if (beforeAction) beforeAction(o);
  if (!o.job.folder || !o.id.named) return notDeleted(std::strerror(ENOENT));
  // A named link leads to the infected file; removing the link would leave
  // that file where it is and claim otherwise.
  if (o.id.viaLink) return notDeleted(T(Msg::kLinkStays));
  const int dir = o.job.folder->fd();
  const char* name = o.job.name.c_str();
  struct stat now {};
  // If inode 120 was scanned and the name now leads to 121, nothing is removed. A symbolic link
  // put in its place shows its own inode and is refused too.
  if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != o.id.dev ||
      now.st_ino != o.id.ino)
    return notDeleted(T(Msg::kChangedSinceScan));
  if (unlinkat(dir, name, 0) != 0) return notDeleted(std::strerror(errno));
  // The link count was read before the removal: 3 means 2 other names remain, and the file is not
  // counted as deleted.
  if (now.st_nlink > 1) {
    // Only this name went: the contents live on under the file's other names.
    const unsigned long others = static_cast<unsigned long>(now.st_nlink) - 1;
    Say(FileLine{o.job.shown, Format(T(Msg::kDeletedOneName).c_str(), others)});
    return;
  }
  ++totals_.deleted;
  Say(FileLine{o.job.shown, T(Msg::kDeleted)});
}

void Session::Summary() {
  screen_.EndProgress();
  if (interrupted_) Say(T(Msg::kInterrupted));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  Say("");
  if (!request_.noMemory)
    Say(Format(T(Msg::kSumMemory).c_str(), totals_.memoryScanned, totals_.memoryNotChecked));
  Say(Format(T(Msg::kSumScanned).c_str(), totals_.scanned));
  Say(Format(T(Msg::kSumInfected).c_str(), totals_.infected));
  if (request_.remove) Say(Format(T(Msg::kSumDeleted).c_str(), totals_.deleted));
  Say(Format(T(Msg::kSumNotChecked).c_str(), totals_.notChecked));
  if (cache_.cache) {
    Say(Format(T(Msg::kCacheSumCached).c_str(), totals_.cached));
    // Padded to the width of the blanks WriteHeader reserved, because a patch must not change the
    // line's length: with a width of 10, a count of 42 is followed by 8 blanks.
    report_.Patch(cachedAt_, Format("%-*lu", kCachedCountWidth, totals_.cached));
    const std::string trouble = cache_.cache->Trouble();
    if (!trouble.empty()) Say(Format(T(Msg::kCacheTrouble).c_str(), trouble.c_str()));
  }
  Say(Format(T(Msg::kSumTime).c_str(), seconds));
  MoreSummary();
  // After a failure, "no virus found" would be a claim about unscanned files.
  if (failed_ && !totals_.infected)
    Say(T(Msg::kSumNotFinished));
  else if (totals_.infected)
    Say(T(Msg::kSumFoundSome));
  else if (totals_.notChecked)
    Say(Format(T(Msg::kSumNotAllChecked).c_str(), totals_.notChecked));
  else
    Say(T(Msg::kSumClean));
}

}  // namespace scankit
