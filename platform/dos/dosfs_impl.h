// What the pieces of the drive namespace share inside: the drives, the
// short-name cache and the printer a DosFs holds, and the path resolution
// every DOS call starts with (dosfs_drives.cpp).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dosfs.h"
#include "platform/dos/dosfs_host.h"
#include "platform/dos/namecache.h"
#include "platform/dos/printer.h"

namespace plat {

struct Drive {
  bool mounted = false;
  std::string host;  // normalized
  std::string real;  // symlinks resolved, when it exists
  std::string label;
  std::vector<std::string> cur;  // DOS names from the root
};

struct SearchState {
  // A snapshot search walks the table; a streaming one reads the folder as
  // it goes and asks the table only for entries that are not their own DOS
  // names (it is fetched on the first such entry).
  std::shared_ptr<const dosfs_internal::NameTable> table;
  std::unique_ptr<FolderReader> stream;
  unsigned tableAt = 0;   // the stream's reads when the table was fetched
  char spelled[13] = {};  // a streamed entry's own spelling in capitals
  std::string folder;
  char fcb[11] = {};
  std::string literal;  // "." or "..": the pattern names a dot entry
  uint8_t mask = 0;
  long next = 0;
};

struct DosFs::Impl {
  Drive drives[26];
  char current = 0;
  mutable NameCache cache;  // the short names of host folders
  Printer printer;

  Drive* Get(char letter);
  const Drive* Get(char letter) const { return const_cast<Impl*>(this)->Get(letter); }
  // The drive given, or the current one for 0.
  const Drive* GetOrCurrent(char letter) const { return Get(letter ? letter : current); }
  bool RootOk(char letter) const;

  // Splits a DOS path into its drive and the components from that drive's root.
  int Parse(std::string_view path, char& drive, std::vector<std::string>& comps) const;
  // Host path of the components. With `create`, a missing last component is
  // kept as typed (its folder must exist). `dosNames` gets the canonical names.
  int Walk(char drive, const std::vector<std::string>& comps, bool create, std::string& host,
           std::vector<std::string>* dosNames) const;
  int ResolveExisting(std::string_view path, std::string& host) const;
  // The next host entry of a search and its DOS name; false at the end.
  bool NextEntry(SearchState& s, std::string_view& hostName, std::string_view& dosName);

  // The mount holding a normalized host path: longest prefix, then the current
  // drive, then the lowest letter.
  bool MatchMount(const std::string& p, char& letter, std::string& root) const;
  // Drive and DOS names of a host path; `strict` requires every component to
  // exist with a DOS name.
  bool HostToNames(const std::string& hostPath, bool strict, char& letter,
                   std::vector<std::string>& names, std::string& host) const;
};

// The test seam's answer for one step on one host path (0: go on).
int InjectedFault(IoStep step, const std::string& hostPath);
bool IoFaultHookSet();

}  // namespace plat
