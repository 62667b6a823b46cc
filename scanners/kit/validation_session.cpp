// SCAN /av, /cv and /rv, as the session drives them: the files of a scan,
// walked and read by the same workers, each digested once (CRC-32 and
// SHA-256) and handed in order to the validation tally, which keeps the
// books against the validation store in the program directory.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "scanners/base/progdir.h"
#include "scanners/checksum/checksum.h"
#include "scanners/kit/session.h"

namespace scankit {

namespace {

// The workers' "engine" for validation: a file's digest, carried back in
// the verdict's detail as the struct's bytes.
class DigestScanner : public engine::ContentScanner {
 public:
  engine::Verdict ScanFile(int fd, const std::string&) override {
    checksum::FileDigest d;
    std::string why;
    if (!checksum::DigestFd(fd, checksum::kDigestCrc32 | checksum::kDigestSha256, d, why))
      return engine::Verdict::Unreadable(why);
    engine::Verdict v = engine::Verdict::Clean();
    v.detail.assign(reinterpret_cast<const char*>(&d), sizeof d);
    return v;
  }
  std::string EngineVersion() const override { return "CRC-32, SHA-256"; }
  std::string DatabaseVersion() const override { return ""; }
  unsigned long SignatureCount() const override { return 0; }
};

}  // namespace

int Session::RunValidation() {
  const bool fr = request_.french;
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
      Say(Pick(fr, "No validation data has been added yet.",
               "Aucune donnée de validation n'a encore été ajoutée."));
      report_.Close();
      return op == ValidationTally::kRemove ? kExitClean : kExitAbnormal;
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
             op == ValidationTally::kAdd     ? Pick(fr, "add", "ajout")
             : op == ValidationTally::kCheck ? Pick(fr, "check", "vérification")
                                             : Pick(fr, "remove", "suppression")));
  report_.Line("");

  validation_ = std::make_unique<ValidationTally>(
      op, *store_, fr, [this](const std::string& host, const std::string& what) {
        const std::string shown = Shown(host);
        std::string tail = "  " + what;
        std::size_t room = kLineWidth - std::min(kLineWidth - 20, Columns(tail));
        screen_.Line(FitPath(shown, room) + tail);
        report_.Line(shown + tail);
      });
  keys_ = std::make_unique<Keys>(request_.noBreak);
  engine_ = std::make_unique<DigestScanner>();
  StartWorkers();
  struct stat st {};
  if (target_.kind == Target::kFile && lstat(target_.host.c_str(), &st) == 0 &&
      !S_ISREG(st.st_mode)) {
    // A named link, FIFO or device: never read, its row looked at.
    if (!validation_->NotAFile(target_.host, st.st_mode)) failed_ = true;
  } else {
    ScanTarget();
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

void Session::DeliverValidation(Outcome& o) {
  if (o.skipped || failed_) return;
  ++totals_.scanned;
  bool ok = true;
  if (o.verdict.kind == engine::Verdict::kClean &&
      o.verdict.detail.size() == sizeof(checksum::FileDigest)) {
    checksum::FileDigest d;
    std::memcpy(&d, o.verdict.detail.data(), sizeof d);
    ok = validation_->File(o.job.hostPath, &d, "");
  } else {
    ok = validation_->File(o.job.hostPath, nullptr, o.verdict.detail);
  }
  if (!ok) {
    failed_ = true;
    RequestStop(false);
  }
}

}  // namespace scankit
