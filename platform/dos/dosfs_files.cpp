// The DOS calls on paths: directory search, attributes, file times, delete,
// rename and the like, each a DOS path resolved to its host file and the
// host's answer put the way DOS gives it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/dosfs_host.h"
#include "platform/dos/dosfs_impl.h"
#include "platform/dos/dosnames.h"

namespace plat {

namespace {

// Splits a search pattern into its folder ("X:", "X:\DIR\" or empty) and the
// name pattern after it.
void SplitPattern(std::string_view pattern, std::string& folder, std::string_view& name) {
  folder.clear();
  if (pattern.size() >= 2 && pattern[1] == ':') {
    folder = pattern.substr(0, 2);
    pattern.remove_prefix(2);
  }
  std::size_t sep = pattern.find_last_of("\\/");
  name = pattern;
  if (sep != std::string_view::npos) {
    folder.append(pattern.substr(0, sep + 1));
    name = pattern.substr(sep + 1);
  }
}

void Fill(SearchRec& rec, std::string_view name, uint8_t attr, uint32_t time, int64_t size) {
  std::memset(rec.name, 0, sizeof rec.name);
  std::memcpy(rec.name, name.data(), std::min(name.size(), sizeof rec.name - 1));
  rec.attr = attr;
  rec.time = time;
  rec.size = size;
}

// The volume label as the one entry of a label search ("NAME.EXT" past
// eight characters); only the root of a drive has one.
int LabelSearch(const Drive& d, bool atRoot, std::string_view name, const std::string& host,
                SearchRec& rec) {
  if (!atRoot || d.label.empty()) return kDosNoMoreFiles;
  std::string label = d.label;
  if (label.size() > 8) label.insert(8, ".");
  if (!DosWildcardMatch(name, label)) return kDosNoMoreFiles;
  struct stat st;
  uint32_t time = stat(host.c_str(), &st) == 0 ? HostTimeToDos(st.st_mtime) : PackDosTime({});
  Fill(rec, label, kAttrVolumeId, time, 0);
  return kDosOk;
}

std::shared_ptr<SearchState> NewSearch(std::shared_ptr<const dosfs_internal::NameTable> table,
                                       std::string folder, uint8_t mask, bool atRoot,
                                       std::string_view name) {
  auto s = std::make_shared<SearchState>();
  s->table = std::move(table);
  s->folder = std::move(folder);
  s->mask = mask;
  s->next = atRoot ? 0 : -2;  // subfolders list "." and ".." first
  if (!name.empty() && name.find_first_not_of('.') == std::string_view::npos)
    s->literal = name;
  else if (name.empty())
    s->literal = "/";  // matches nothing
  else
    PatternToFcb(name, s->fcb);
  return s;
}

// Resolves an existing DOS path and stats its host file (or, with `orLink`,
// the link itself when its target is missing). Returns a DosError.
int StatExisting(const DosFs::Impl& fs, std::string_view path, std::string& host, struct stat& st,
                 bool orLink) {
  if (int e = fs.ResolveExisting(path, host)) return e;
  if (stat(host.c_str(), &st) == 0 || (orLink && lstat(host.c_str(), &st) == 0)) return kDosOk;
  return MapErrno(errno, kDosFileNotFound);
}

bool NameMatches(const SearchState& s, std::string_view name) {
  if (!s.literal.empty()) return name == s.literal;
  char fcb[11];
  NameToFcb(name, fcb);
  return FcbMatch(s.fcb, fcb);
}

}  // namespace

int DosFs::FindFirst(std::string_view pattern, uint8_t attrMask, SearchRec& rec, SearchMode mode) {
  rec.state.reset();
  if (pattern.find('\0') != std::string_view::npos) return kDosPathNotFound;
  std::string folder;
  std::string_view name;
  SplitPattern(pattern, folder, name);
  char drive;
  std::vector<std::string> comps;
  if (impl_->Parse(folder, drive, comps) != kDosOk) return kDosPathNotFound;
  if (!impl_->RootOk(drive)) return kDosDriveNotReady;
  std::string host;
  if (impl_->Walk(drive, comps, false, host, nullptr) != kDosOk) return kDosPathNotFound;
  if (attrMask == kAttrVolumeId)
    return LabelSearch(*impl_->Get(drive), comps.empty(), name, host, rec);

  int err = 0;
  std::shared_ptr<const dosfs_internal::NameTable> table;
  std::unique_ptr<FolderReader> stream;
  if (mode == kStream) {
    stream = std::make_unique<FolderReader>(host);
    if (!stream->Ok()) {
      err = stream->Error();
      stream.reset();
    }
  } else {
    table = impl_->cache.Table(host, err, true);
  }
  // A folder we may not read is not an empty one.
  if (!table && !stream) return err == EACCES || err == EPERM ? kDosAccessDenied : kDosPathNotFound;
  rec.state = NewSearch(std::move(table), std::move(host), attrMask, comps.empty(), name);
  rec.state->stream = std::move(stream);
  return FindNext(rec);
}

// The next host entry of a search and its DOS name; false at the end.
bool DosFs::Impl::NextEntry(SearchState& s, std::string_view& hostName, std::string_view& dosName) {
  if (!s.stream) {
    const dosfs_internal::NameTable& t = *s.table;
    while (s.next < static_cast<long>(t.Count())) {
      std::size_t i = static_cast<std::size_t>(s.next++);
      dosName = t.Dos(i);
      if (dosName.empty()) continue;
      hostName = t.Host(i);
      return true;
    }
    return false;
  }
  while (const char* n = s.stream->Next()) {
    hostName = n;
    if (dosfs_internal::OwnDosName(hostName)) {
      dosName = hostName;
      return true;
    }
    // An entry read after the table was fetched may be newer than it: the
    // table is fetched again unless the folder's stamps show no change since.
    int err = 0;
    if (!s.table || s.stream->Reads() > s.tableAt) {
      struct stat now;
      if (!s.table || !s.table->settled || fstat(s.stream->Fd(), &now) != 0 ||
          !s.table->SameStamps(now))
        s.table = cache.Table(s.folder, err);
      s.tableAt = s.stream->Reads();
    }
    if (!s.table) continue;
    dosName = s.table->DosOf(hostName);
    if (!dosName.empty()) return true;
    // Kept without a name, or gone since the table was read.
    if (!s.table->LeftOut(hostName)) continue;
    std::size_t size = std::min(hostName.size(), sizeof s.spelled - 1);
    for (std::size_t i = 0; i < size; ++i) s.spelled[i] = DosUp(hostName[i]);
    dosName = std::string_view(s.spelled, size);
    return true;
  }
  return false;
}

int DosFs::FindNext(SearchRec& rec) {
  SearchState* s = rec.state.get();
  if (!s) return kDosNoMoreFiles;
  std::string path;
  while (true) {
    std::string_view name, hostName;
    const bool dots = s->next < 0;
    if (dots) {
      long i = s->next++;
      name = hostName = i == -2 ? "." : "..";
      path = i == -2 ? s->folder : Join(s->folder, "..");
      if (!NameMatches(*s, name)) continue;
    } else if (impl_->NextEntry(*s, hostName, name)) {
      if (!NameMatches(*s, name)) continue;
      path = Join(s->folder, hostName);
    } else {
      rec.state.reset();
      return kDosNoMoreFiles;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
    uint8_t attr = dots ? static_cast<uint8_t>(kAttrDirectory) : AttrOf(path, hostName, st);
    if (attr & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~s->mask) continue;
    Fill(rec, name, attr, HostTimeToDos(st.st_mtime),
         S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size));
    return kDosOk;
  }
}

int DosFs::GetAttr(std::string_view path, uint8_t& attr) const {
  std::string host;
  struct stat st;
  if (int e = StatExisting(*impl_, path, host, st, true)) return e;
  std::size_t slash = host.rfind('/');
  attr = AttrOf(host, std::string_view(host).substr(slash + 1), st);
  return kDosOk;
}

int DosFs::SetAttr(std::string_view path, uint8_t attr) {
  std::string host;
  struct stat st;
  if (int e = StatExisting(*impl_, path, host, st, false)) return e;
  // The host keeps no DOS bits on these; a link's are its target's, which
  // the caller did not name.
  struct stat own;
  if (!S_ISREG(st.st_mode) || (lstat(host.c_str(), &own) == 0 && S_ISLNK(own.st_mode)))
    return kDosOk;
  mode_t mode = st.st_mode & 07777;
  mode_t want = mode;
  if (attr & kAttrReadOnly)
    want &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    want |= S_IWUSR;
  if (want != mode && chmod(host.c_str(), want) != 0) return MapErrno(errno, kDosFileNotFound);
  return kDosOk;
}

int DosFs::GetFileTime(std::string_view path, uint32_t& packed) const {
  std::string host;
  struct stat st;
  if (int e = StatExisting(*impl_, path, host, st, false)) return e;
  packed = HostTimeToDos(st.st_mtime);
  return kDosOk;
}

int DosFs::SetFileTime(std::string_view path, uint32_t packed) {
  std::string host;
  int e = impl_->ResolveExisting(path, host);
  if (e) return e;
  if (!SetModTime(-1, host.c_str(), packed)) return MapErrno(errno, kDosFileNotFound);
  return kDosOk;
}

int DosFs::Remove(std::string_view path) {
  std::string host;
  int e = impl_->ResolveExisting(path, host);
  if (e) return e;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return MapErrno(errno, kDosFileNotFound);
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (!S_ISLNK(st.st_mode) && IsReadOnly(host, st)) return kDosAccessDenied;
  if (int e = InjectedFault(kIoRemove, host)) return MapErrno(e, kDosFileNotFound);
  if (unlink(host.c_str()) != 0) return MapErrno(errno, kDosFileNotFound);
  return kDosOk;
}

int DosFs::Rename(std::string_view from, std::string_view to) {
  std::string src, dst;
  int e = impl_->ResolveExisting(from, src);
  if (e) return e;
  if (!Resolve(to, dst, &e)) return e;
  if (Exists(dst)) return kDosAccessDenied;
  if (rename(src.c_str(), dst.c_str()) != 0) return MapErrno(errno, kDosPathNotFound);
  return kDosOk;
}

bool DosFs::SameFile(std::string_view a, std::string_view b) const {
  std::string ha, hb;
  if (impl_->ResolveExisting(a, ha) != kDosOk || impl_->ResolveExisting(b, hb) != kDosOk)
    return false;
  struct stat sa, sb;
  if (stat(ha.c_str(), &sa) != 0 || stat(hb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace plat
