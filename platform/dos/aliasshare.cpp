#include "platform/dos/aliasshare.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

constexpr const char* kFileName = "aliases";

// The table this process made, for removal from a signal handler.
char g_ownFile[PATH_MAX];
char g_ownDir[PATH_MAX];

bool UsableDir(const char* dir) {
  struct stat st;
  return dir && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         access(dir, W_OK | X_OK) == 0;
}

// One record: "dev ino alias length host\n"; the host name may hold any byte
// but NUL and '/', so it goes by its length.
void Encode(const SharedAlias& r, std::string& out) {
  out += std::to_string(r.dev);
  out += ' ';
  out += std::to_string(r.ino);
  out += ' ';
  out += r.alias;
  out += ' ';
  out += std::to_string(r.host.size());
  out += ' ';
  out += r.host;
  out += '\n';
}

bool Number(const std::string& s, std::size_t& pos, uint64_t& n) {
  std::size_t start = pos;
  n = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + static_cast<uint64_t>(s[pos++] - '0');
  }
  return pos > start && pos < s.size() && s[pos++] == ' ';
}

// Parses one record at `pos`; 1 done, 0 incomplete, -1 malformed.
int Decode(const std::string& s, std::size_t& pos, SharedAlias& r) {
  std::size_t p = pos;
  uint64_t len = 0;
  if (p >= s.size()) return 0;
  std::size_t nl = s.find('\n', p);
  if (!Number(s, p, r.dev) || !Number(s, p, r.ino)) return nl == std::string::npos ? 0 : -1;
  std::size_t sp = s.find(' ', p);
  if (sp == std::string::npos) return nl == std::string::npos ? 0 : -1;
  r.alias.assign(s, p, sp - p);
  p = sp + 1;
  if (!Number(s, p, len)) return nl == std::string::npos ? 0 : -1;
  if (s.size() - p < len + 1) return 0;
  r.host.assign(s, p, len);
  p += len;
  if (s[p] != '\n') return -1;
  pos = p + 1;
  return 1;
}

}  // namespace

void RemoveOwnAliasTableNow() {
  if (g_ownFile[0]) unlink(g_ownFile);
  if (g_ownDir[0]) rmdir(g_ownDir);
  g_ownFile[0] = g_ownDir[0] = '\0';
}

AliasShare::~AliasShare() {
  if (fd_ >= 0) close(fd_);
  if (!owner_) return;
  if (std::strcmp(g_ownFile, path_.c_str()) == 0) g_ownFile[0] = g_ownDir[0] = '\0';
  unlink(path_.c_str());
  rmdir(path_.substr(0, path_.rfind('/')).c_str());
}

bool AliasShare::AttachFromEnv() {
  const char* v = std::getenv(kVar);
  return v && *v && Attach(v);
}

bool AliasShare::Attach(const std::string& path) {
  if (fd_ >= 0) return false;
  int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  // Only a private file of ours: the environment must not let anyone else
  // decide what our DOS names mean.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  readTo_ = 0;
  return true;
}

bool AliasShare::Create() {
  if (fd_ >= 0) return true;
  const char* base = nullptr;
  const char* const candidates[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp"};
  for (const char* c : candidates) {
    if (UsableDir(c)) {
      base = c;
      break;
    }
  }
  if (!base) return false;
  std::string dir = std::string(base) + "/kestrane-XXXXXX";
  if (!mkdtemp(dir.data())) return false;  // mode 0700
  std::string file = dir + "/" + kFileName;
  if (file.size() >= PATH_MAX) {
    rmdir(dir.c_str());
    return false;
  }
  int fd = open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    rmdir(dir.c_str());
    return false;
  }
  // The signal path removes the table made last (a program makes one).
  std::memcpy(g_ownFile, file.c_str(), file.size() + 1);
  std::memcpy(g_ownDir, dir.c_str(), dir.size() + 1);
  fd_ = fd;
  path_ = file;
  owner_ = true;
  readTo_ = 0;
  return true;
}

std::string AliasShare::EnvEntry() const {
  return fd_ >= 0 ? std::string(kVar) + "=" + path_ : std::string();
}

void AliasShare::Lock() {
  if (fd_ < 0 || locks_++ > 0) return;
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void AliasShare::Unlock() {
  if (fd_ < 0 || locks_ == 0 || --locks_ > 0) return;
  flock(fd_, LOCK_UN);
}

bool AliasShare::Changed() const {
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) != readTo_;
}

void AliasShare::Read(std::vector<SharedAlias>& out) {
  if (fd_ < 0) return;
  std::string text;
  char buf[65536];
  for (uint64_t at = readTo_;;) {
    ssize_t n = pread(fd_, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  std::size_t pos = 0;
  SharedAlias r;
  for (;;) {
    std::size_t at = pos;
    int d = Decode(text, pos, r);
    if (d == 0) break;
    if (d < 0) {
      // A damaged record: skip to the next line.
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) break;
      pos = nl + 1;
      continue;
    }
    out.push_back(r);
  }
  readTo_ += pos;
}

bool AliasShare::Append(const std::vector<SharedAlias>& records) {
  if (fd_ < 0 || records.empty()) return fd_ >= 0;
  std::string text;
  for (const SharedAlias& r : records) Encode(r, text);
  // Our own records need no reading back when nothing came between.
  struct stat st;
  bool atEnd = fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == readTo_;
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    ssize_t w = write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  if (atEnd && locks_ > 0) readTo_ += text.size();
  return true;
}

}  // namespace plat
