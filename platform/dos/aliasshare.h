// The "~n" aliases of one run, shared by every program of it. The first
// program that starts a child puts the table into a file in a private runtime
// folder and names it in the environment; every program started below it
// (however deep) joins that table when it builds its drive namespace, so a
// DOS name means the same entry in all of them for the whole run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct SharedAlias {
  uint64_t dev = 0, ino = 0;  // the folder
  std::string alias, host;
};

class AliasShare {
 public:
  static constexpr const char* kVar = "KESTRANE_ALIASES";

  AliasShare() = default;
  ~AliasShare();  // the program that made the table removes it
  AliasShare(const AliasShare&) = delete;
  AliasShare& operator=(const AliasShare&) = delete;

  bool Attached() const { return fd_ >= 0; }
  // Joins the table the environment names; false when there is none (or it
  // is not a private file of ours).
  bool AttachFromEnv();
  bool Attach(const std::string& path);
  // Makes a new table for the children of this program.
  bool Create();
  // "KESTRANE_ALIASES=..." for a child's environment; empty when not attached.
  std::string EnvEntry() const;

  // Held while a folder's names are built, so that two programs never hand
  // out one alias twice.
  void Lock();
  void Unlock();
  // True when others may have added records since the last Read.
  bool Changed() const;
  // Appends the records added since the last Read.
  void Read(std::vector<SharedAlias>& out);
  bool Append(const std::vector<SharedAlias>& records);

 private:
  int fd_ = -1;
  std::string path_;
  bool owner_ = false;
  uint64_t readTo_ = 0;  // bytes of whole records read
  int locks_ = 0;
};

// Removes the table this process made; safe in a signal handler.
void RemoveOwnAliasTableNow();

}  // namespace plat
