// SCAN /av, /cv and /rv: the files of a scan, walked and read by the same
// workers, each digested once (CRC-32 and SHA-256) and handed in order to
// the validation store in the program directory.
#include <sys/stat.h>
#include <unistd.h>

#include "scanners/kit/progfolder.h"
#include "scanners/kit/session.h"

namespace scankit {

int Session::RunValidation() {
  const bool fr = request_.french;
  using scanners::ValidationRun;
  using scanners::ValidationStore;
  const ValidationRun::Op op = request_.validation == 'a'   ? ValidationRun::kAdd
                               : request_.validation == 'c' ? ValidationRun::kCheck
                                                            : ValidationRun::kRemove;
  const std::string path = scanners::ValidationStorePath(scankit::ProgramFolder());
  store_ = std::make_unique<ValidationStore>();
  std::string message;
  switch (store_->Open(path,
                       op == ValidationRun::kAdd ? ValidationStore::OpenMode::kCreate
                                                 : ValidationStore::OpenMode::kExisting,
                       message)) {
    case ValidationStore::OpenStatus::kOpened:
      break;
    case ValidationStore::OpenStatus::kAbsent:
      // Nothing to remove is done; nothing to check against is not.
      Say(Pick(fr, "No validation data has been added yet.",
               "Aucune donnée de validation n'a encore été ajoutée."));
      report_.Close();
      return op == ValidationRun::kRemove ? kExitClean : kExitAbnormal;
    case ValidationStore::OpenStatus::kDamaged:
    case ValidationStore::OpenStatus::kOtherLayout:
      Say(Format(Pick(fr, "Validation data %s cannot be used:",
                      "Données de validation %s inutilisables :"),
                 Shown(path).c_str()));
      Say("  " + message);
      return Abort(
          Pick(fr, "It was left as it is; move it away to start new validation data.",
               "Elles ont été laissées telles quelles ; déplacez-les pour repartir à zéro."));
    case ValidationStore::OpenStatus::kFailed:
      return Abort(Format(Pick(fr, "Validation data %s cannot be opened: %s",
                               "Données de validation %s impossibles à ouvrir : %s"),
                          Shown(path).c_str(), message.c_str()));
  }
  Say(Format(Pick(fr, "Validation data: %s (%s)", "Données de validation : %s (%s)"),
             Shown(path).c_str(),
             op == ValidationRun::kAdd     ? Pick(fr, "add", "ajout")
             : op == ValidationRun::kCheck ? Pick(fr, "check", "vérification")
                                           : Pick(fr, "remove", "suppression")));
  report_.Line("");

  validation_ = std::make_unique<ValidationRun>(
      op, *store_, fr, [this](const std::string& host, const std::string& what) {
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
  if (failed_)
    Say(Format(Pick(fr, "Validation store failure: %s", "Panne des données de validation : %s"),
               validation_->Error().c_str()));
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
