// SCAN /av, /cv and /rv, as the session drives them: the files of a scan,
// walked and read by the same workers, each digested once (CRC-32 and
// SHA-256) and handed in order to the validation tally, which keeps the
// books against the validation store in the program directory.
#include <sys/stat.h>
#include <unistd.h>

#include "scanners/base/progdir.h"
#include "scanners/kit/session.h"

namespace scankit {

int Session::RunValidation() {
  using scankit::ValidationTally;
  using valstore::ValidationStore;
  const ValidationTally::Op op = request_.validation == 'a'   ? ValidationTally::kAdd
                                 : request_.validation == 'c' ? ValidationTally::kCheck
                                                              : ValidationTally::kRemove;
  const std::string path = valstore::ValidationStorePath(scanbase::ProgramFolder());
  store_ = std::make_unique<ValidationStore>();
  std::string message;
  switch (store_->Open(path,
                       op == ValidationTally::kAdd ? ValidationStore::OpenMode::kCreate
                                                   : ValidationStore::OpenMode::kExisting,
                       message)) {
    case ValidationStore::OpenStatus::kOpened:
      break;
    case ValidationStore::OpenStatus::kAbsent:
      // Nothing to remove is done; nothing to check against is not.
      Say(T(Msg::kValNoData));
      report_.Close();
      return op == ValidationTally::kRemove ? kExitClean : kExitAbnormal;
    case ValidationStore::OpenStatus::kDamaged:
    case ValidationStore::OpenStatus::kOtherLayout:
      Say(Format(T(Msg::kValUnusable).c_str(), Shown(path).c_str()));
      Say("  " + message);
      return Abort(T(Msg::kValLeftAsIs));
    case ValidationStore::OpenStatus::kFailed:
      return Abort(Format(T(Msg::kValCannotOpen).c_str(), Shown(path).c_str(), message.c_str()));
  }
  const Msg doing = op == ValidationTally::kAdd     ? Msg::kValOpAdd
                    : op == ValidationTally::kCheck ? Msg::kValOpCheck
                                                    : Msg::kValOpRemove;
  Say(Format(T(Msg::kValHeader).c_str(), Shown(path).c_str(), T(doing).c_str()));
  report_.Line("");

  validation_ = std::make_unique<ValidationTally>(
      op, *store_, request_.french, [this](const std::string& host, const std::string& what) {
        Say(FileLine{Shown(host), "  " + what});
      });
  keys_ = std::make_unique<Keys>(request_.noBreak);
  const int workers = Pool::DefaultWorkers();
  StartWorkers(std::make_unique<Pool>(Pool::Digests{}, workers, Window(workers)),
               [this](Outcome& o) { DeliverDigest(o); });
  struct stat st {};
  if (target_.kind == Target::kFile && lstat(target_.host.c_str(), &st) == 0 &&
      !S_ISREG(st.st_mode)) {
    // A named link, FIFO or device: never read, its row looked at.
    if (!validation_->NotAFile(target_.host, st.st_mode)) failed_ = true;
  } else {
    WalkTarget();
  }
  pool_.reset();
  if (!stopped_ && target_.kind != Target::kFile) {
    // The rows of files that are gone: a folder's own, or the whole tree's.
    bool ok = validation_->Gone(target_.host, target_.kind == Target::kTree);
    if (!ok) failed_ = true;
  }
  if (!validation_->Finish() && !failed_) failed_ = true;
  if (failed_) Say(Format(T(Msg::kValStoreFailure).c_str(), validation_->Error().c_str()));
  screen_.EndProgress();
  if (interrupted_) Say(T(Msg::kInterrupted));
  Say("");
  for (const std::string& line : validation_->Summary()) Say(line);
  report_.Close();
  store_->Close();
  if (failed_ || interrupted_) return kExitAbnormal;
  return validation_->ExitCode();
}

void Session::DeliverDigest(Outcome& o) {
  if (o.skipped || failed_) return;
  ++totals_.scanned;
  const Digested& d = o.digested();
  if (!validation_->File(o.job.hostPath, d.read ? &d.digest : nullptr, d.why)) {
    failed_ = true;
    RequestStop(false);
  }
}

}  // namespace scankit
