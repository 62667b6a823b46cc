// The run's own alias table, for when the user's (namestore.*) cannot be
// used: the first program that starts a child moves its names into a table
// in a private runtime folder and names it in the environment; every program
// started below it (however deep) joins that table, so a DOS name means the
// same entry in all of them for the whole run.
#pragma once
#include <string>

#include "platform/dos/namestore.h"

namespace plat {

class AliasShare {
 public:
  static constexpr const char* kVar = "KESTRANE_ALIASES";

  AliasShare() = default;
  ~AliasShare();  // the program that made the table removes it
  AliasShare(const AliasShare&) = delete;
  AliasShare& operator=(const AliasShare&) = delete;

  bool Attached() const { return !path_.empty(); }
  // Opens into `store` the table the environment names; false when there is
  // none or it is not one a program of this run made.
  bool Join(NameStore& store);
  bool JoinPath(const std::string& path, NameStore& store);
  // Moves `store` into a new table for the children of this program.
  bool Create(NameStore& store);
  // "KESTRANE_ALIASES=..." for a child's environment; empty when not attached.
  std::string EnvEntry() const;

 private:
  std::string path_;
  bool owner_ = false;
};

// Removes the table this process made; safe in a signal handler.
void RemoveOwnAliasTableNow();

// Removes what runs of ours that were killed left of their tables.
void SweepDeadRunTables();

}  // namespace plat
