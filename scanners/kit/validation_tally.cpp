#include "scanners/kit/validation_tally.h"

#include <sys/stat.h>

#include <cstdio>

#include "scanners/kit/filekind.h"

namespace scankit {

using RowResult = valstore::ValidationStore::RowResult;

ValidationTally::ValidationTally(Op op, valstore::ValidationStore& store, bool french, LineFn line)
    : op_(op),
      store_(store),
      french_(french),
      line_(std::move(line)),
      seenCommits_(store.Commits()) {}

namespace {

std::string Octal(uint32_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

}  // namespace

std::string ValidationTally::Describe(RowResult result, unsigned changes, bool fr) {
  valstore::ValidationStore::Changes c;
  c.bits = changes;
  return Describe(result, c, fr);
}

std::string ValidationTally::Describe(RowResult result,
                                      const valstore::ValidationStore::Changes& ch, bool fr) {
  const unsigned changes = ch.bits;
  switch (result) {
    case RowResult::kAdded:
      return fr ? "ajouté" : "added";
    case RowResult::kRefreshed:
      return fr ? "mis à jour" : "refreshed";
    case RowResult::kUnchanged:
      return fr ? "déjà à jour" : "already up to date";
    case RowResult::kMatches:
      return fr ? "correct" : "ok";
    case RowResult::kChanged: {
      std::string s = fr ? "MODIFIÉ :" : "CHANGED:";
      const char* parts[3][2] = {
          {"size", "taille"}, {"date/time", "date/heure"}, {"check value", "valeur de contrôle"}};
      bool first = true;
      auto add = [&](const std::string& part) {
        s += (first ? " " : ", ") + part;
        first = false;
      };
      for (int i = 0; i < 3; ++i)
        if (changes & (1u << i)) add(parts[i][fr ? 1 : 0]);
      if (changes & valstore::ValidationStore::kTypeChanged) {
        const std::string kind = FileKind(ch.newMode, fr);
        if (ch.behindLink)
          add(fr ? "un dossier de son chemin est maintenant un lien symbolique"
                 : "a folder on its path is now a symbolic link");
        else
          add((fr ? "maintenant " : "now ") + kind);
      }
      if (changes & valstore::ValidationStore::kModeChanged)
        add((fr ? "droits " : "mode ") + Octal(ch.oldMode) + " -> " + Octal(ch.newMode));
      if (changes & valstore::ValidationStore::kOwnerChanged)
        add((fr ? "propriétaire " : "owner ") + std::to_string(ch.oldUid) + " -> " +
            std::to_string(ch.newUid));
      if (changes & valstore::ValidationStore::kGroupChanged)
        add((fr ? "groupe " : "group ") + std::to_string(ch.oldGid) + " -> " +
            std::to_string(ch.newGid));
      return s;
    }
    case RowResult::kNew:
      return fr ? "NOUVEAU : pas de données de validation" : "NEW: no validation data";
    case RowResult::kMissing:
      return fr ? "ABSENT : données de validation sans fichier"
                : "MISSING: validation data but no file";
    case RowResult::kRemoved:
      return fr ? "données de validation supprimées" : "validation data removed";
    case RowResult::kNotStored:
      return fr ? "pas de données de validation" : "no validation data";
  }
  return "";
}

bool ValidationTally::File(const std::string& host, const checksum::FileDigest* d,
                           const std::string& why) {
  if (failed_) return false;
  if (!d) {
    ++counts_.unreadable;
    line_(host, (french_ ? "illisible : " : "cannot be read: ") + why);
    return true;
  }
  RowResult o{};
  unsigned changes = 0;
  valstore::ValidationStore::Changes detail;
  bool ok = op_ == kAdd     ? store_.Add(host, *d, o)
            : op_ == kCheck ? store_.Check(host, *d, o, changes, &detail)
                            : store_.Remove(host, o);
  Settle();
  if (!ok) {
    failed_ = true;
    error_ = store_.Error();
    return false;
  }
  switch (o) {
    case RowResult::kAdded:
      Written(&Counts::added);
      break;
    case RowResult::kRefreshed:
      Written(&Counts::refreshed);
      line_(host, Describe(o, 0, french_));
      break;
    case RowResult::kUnchanged:
      ++counts_.unchanged;
      break;
    case RowResult::kMatches:
      ++counts_.matching;
      if (!detail.recorded) ++counts_.unrecorded;
      break;
    case RowResult::kChanged:
      ++counts_.changed;
      if (!detail.recorded) ++counts_.unrecorded;
      line_(host, Describe(o, detail, french_));
      break;
    case RowResult::kNew:
      ++counts_.fresh;
      line_(host, Describe(o, 0, french_));
      break;
    case RowResult::kRemoved:
      Written(&Counts::removed);
      break;
    case RowResult::kNotStored:
      ++counts_.notStored;
      break;
    case RowResult::kMissing:
      break;
  }
  return true;
}

bool ValidationTally::NotAFile(const std::string& host, unsigned mode) {
  if (failed_) return false;
  RowResult o{};
  valstore::ValidationStore::Changes detail;
  bool ok = true;
  if (op_ == kCheck)
    ok = store_.CheckNotAFile(host, mode, o, &detail);
  else if (op_ == kRemove)
    ok = store_.Remove(host, o);
  if (!ok) {
    failed_ = true;
    error_ = store_.Error();
    return false;
  }
  if (op_ == kRemove) {
    ++(o == RowResult::kRemoved ? counts_.removed : counts_.notStored);
  } else if (op_ == kCheck && o == RowResult::kChanged) {
    ++counts_.changed;
    if (!detail.recorded) ++counts_.unrecorded;
    line_(host, Describe(o, detail, french_));
  } else {
    // Nothing of it to add or check against: said, as for a file not read.
    ++counts_.unreadable;
    line_(host,
          std::string(french_ ? "pas un fichier : " : "not a file: ") + FileKind(mode, french_));
  }
  return true;
}

bool ValidationTally::Gone(const std::string& folder, bool recursive) {
  if (failed_ || op_ == kAdd) return !failed_;
  bool remove = op_ == kRemove;
  bool ok = store_.ForEachGone(folder, recursive, remove,
                               [&](const valstore::ValidationStore::GoneEntry& e) {
                                 if (remove) {
                                   Written(&Counts::removed);
                                 } else if (e.mode == 0 && !e.behindLink) {
                                   ++counts_.missing;
                                   line_(e.path, Describe(RowResult::kMissing, 0, french_));
                                 } else {
                                   // There, but no longer the regular file that was validated.
                                   valstore::ValidationStore::Changes c;
                                   c.bits = valstore::ValidationStore::kTypeChanged;
                                   c.newMode = e.mode;
                                   c.behindLink = e.behindLink;
                                   ++counts_.changed;
                                   line_(e.path, Describe(RowResult::kChanged, c, french_));
                                 }
                               });
  Settle();
  if (!ok) {
    failed_ = true;
    error_ = store_.Error();
  }
  return ok;
}

void ValidationTally::Written(unsigned long Counts::*field) {
  // The store commits a full batch when the next write begins: the writes
  // counted before this one are then in.
  Settle();
  ++(pending_.*field);
}

void ValidationTally::Settle() {
  if (store_.Commits() == seenCommits_) return;
  seenCommits_ = store_.Commits();
  counts_.added += pending_.added;
  counts_.refreshed += pending_.refreshed;
  counts_.removed += pending_.removed;
  pending_ = Counts{};
}

bool ValidationTally::Finish() {
  if (failed_) return false;
  if (!store_.Commit()) {
    failed_ = true;
    error_ = store_.Error();
    return false;
  }
  Settle();
  return true;
}

std::vector<std::string> ValidationTally::Summary() const {
  std::vector<std::string> out;
  char buf[160];
  const Counts& c = counts_;
  switch (op_) {
    case kAdd:
      std::snprintf(
          buf, sizeof buf,
          french_ ? "Données de validation ajoutées : %lu, mises à jour : %lu, déjà à jour : %lu"
                  : "Validation data added: %lu, refreshed: %lu, already up to date: %lu",
          c.added, c.refreshed, c.unchanged);
      out.push_back(buf);
      break;
    case kCheck:
      std::snprintf(buf, sizeof buf,
                    french_
                        ? "Fichiers vérifiés : %lu, corrects : %lu, modifiés : %lu, nouveaux : %lu"
                        : "Files checked: %lu, matching: %lu, changed: %lu, new: %lu",
                    c.matching + c.changed + c.fresh, c.matching, c.changed, c.fresh);
      out.push_back(buf);
      std::snprintf(buf, sizeof buf, french_ ? "Fichiers absents : %lu" : "Files missing: %lu",
                    c.missing);
      out.push_back(buf);
      if (c.unrecorded) {
        std::snprintf(buf, sizeof buf,
                      french_ ? "Droits et propriétaire non enregistrés : %lu (refaites /av)"
                              : "Mode and owner not recorded: %lu (run /av again)",
                      c.unrecorded);
        out.push_back(buf);
      }
      break;
    case kRemove:
      std::snprintf(buf, sizeof buf,
                    french_ ? "Données de validation supprimées : %lu, fichiers sans données : %lu"
                            : "Validation data removed: %lu, files without data: %lu",
                    c.removed, c.notStored);
      out.push_back(buf);
      break;
  }
  std::snprintf(buf, sizeof buf, french_ ? "Fichiers illisibles : %lu" : "Files not readable: %lu",
                c.unreadable);
  out.push_back(buf);
  const unsigned long lost = pending_.added + pending_.refreshed + pending_.removed;
  if (failed_ && lost) {
    std::snprintf(buf, sizeof buf,
                  french_ ? "Non enregistrées (panne des données de validation) : %lu"
                          : "Not saved (the validation store failed): %lu",
                  lost);
    out.push_back(buf);
  }
  return out;
}

int ValidationTally::ExitCode() const {
  if (failed_) return 2;
  if (op_ != kCheck) return 0;
  const Counts& c = counts_;
  return c.changed || c.fresh || c.missing || c.unreadable ? 1 : 0;
}

}  // namespace scankit
