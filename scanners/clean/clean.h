// CLEAN.EXE: a scan whose findings of the chosen virus are moved into the
// quarantine (the engine cannot disinfect); and the way back out of it.
#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "scanners/kit/session.h"
#include "scanners/quarantine/quarantine.h"

namespace clean {

// Signature name and clean code pairs of a VIRLIST.TXT ("Name  [CODE]  ..."),
// by the list builder's rule, read through the drives of `fs` (or a drive of
// its own when the folder is on none of them).
std::vector<std::pair<std::string, std::string>> ReadVirusList(plat::DosFs& fs,
                                                               const std::string& hostPath);

// Whether a finding counts for the clean code: no code, or, compared without
// case, the code is the signature name, its last dotted part (without a
// "-digits" version tail), or the code VIRLIST.TXT gives that name.
bool CodeMatches(const std::string& code, const std::string& finding,
                 const std::vector<std::pair<std::string, std::string>>& virusList);

class CleanSession : public scankit::Session {
 public:
  // progDir: the host folder CLEAN runs from (its VIRLIST.TXT and QUARANTN).
  CleanSession(std::vector<std::string> words, const std::string& progDir, std::FILE* out = stdout);

 protected:
  std::string TitleLine() const override;
  std::string ReportTitle() const override;
  void OnInfected(const scankit::Outcome& o) override;
  void MoreSummary() override;

 private:
  // A line about the file of `o`.
  void SayAbout(const scankit::Outcome& o, const std::string& tail);

  quarantine::Quarantine quarantine_;
  std::vector<std::pair<std::string, std::string>> virusList_;
  unsigned long moved_ = 0, otherVirus_ = 0, notMoved_ = 0;
};

// clean.exe /restore [all | Qnnnnnnn]: without an entry, lists the quarantine
// and asks on `in` which entry to put back. Exit 0, or 2 when an entry could
// not be put back (a file is there now, or a failure).
int RunRestore(const std::vector<std::string>& words, const std::string& progDir, std::FILE* in,
               std::FILE* out);

}  // namespace clean
