// Where the "~n" aliases live between runs: an SQLite table of host folder
// (by its real path), host name and the alias it was given, kept by the user
// under $XDG_STATE_HOME. Like the short names a FAT disk stores with each
// entry, an alias stays with its host name whatever siblings come and go, in
// every program and every later run; one whose entry is gone stays given.
// Programs that run at once share it through SQLite's locks; changes are
// transactions, so a kill leaves either all of a folder's new names or none.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct StoredAlias {
  std::string host, alias;
};

class NameStore {
 public:
  // The SQLite header's application id: a table without it is not ours.
  static constexpr int32_t kApplicationId = 0x4B4E414D;

  NameStore() = default;
  ~NameStore();
  NameStore(const NameStore&) = delete;
  NameStore& operator=(const NameStore&) = delete;

  bool IsOpen() const { return db_ != nullptr; }
  const std::string& Path() const { return path_; }

  // The user's table: $XDG_STATE_HOME/kestrane/names.db (or under
  // ~/.local/state), made with its folder when missing. A damaged table is
  // moved aside to names.db.damaged and a new one begun.
  bool OpenUser();
  // A table at `path`: made when `create`, else only one carrying our header.
  bool OpenFile(const std::string& path, bool create);
  // A table of this process alone.
  bool OpenMemory();
  void Close();
  // Copies everything into a new table at `path` (made 0600) and goes on there.
  bool MoveTo(const std::string& path);

  // True once a call met a damaged file.
  bool Damaged() const { return damaged_; }
  // The user's table, once found damaged: set aside and begun anew.
  bool Rebuild();

  // The folder's aliases; false when they cannot be read.
  bool Load(const std::string& folder, std::vector<StoredAlias>& out);
  // Changes when another connection wrote since the last call.
  uint64_t Version();

  // Held while new aliases are checked against what is stored and written.
  bool Begin();
  bool Commit();
  void Rollback();
  bool Add(const std::string& folder, const std::vector<StoredAlias>& records);

  // When this table began (seconds since the epoch): names saved before
  // then were numbered per run.
  int64_t Began();

  // A value of the table's own notes ("creator": the pid of a run's maker).
  bool SetNote(const std::string& key, const std::string& value);
  std::string Note(const std::string& key);

 private:
  bool Setup(bool create);
  bool Lean();
  // Frees the connection's cached pages between uses.
  void Shed();
  // True when the error means the file is not a table we can use any more.
  static bool IsDamage(int rc);
  // Notes damage in `rc` and passes it on.
  int Check(int rc);
  bool SetAsideAndBegin(const std::string& file);
  bool Exec(const char* sql);
  sqlite3_stmt* Prepare(sqlite3_stmt*& cache, const char* sql);

  sqlite3* db_ = nullptr;
  std::string path_;
  bool user_ = false;
  bool damaged_ = false;
  int64_t began_ = 0;  // read once
  sqlite3_stmt* load_ = nullptr;
  sqlite3_stmt* folder_ = nullptr;
  sqlite3_stmt* folderId_ = nullptr;
  sqlite3_stmt* add_ = nullptr;
};

}  // namespace plat
