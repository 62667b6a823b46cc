/*
 * Computes CRC-16/ARC, CRC-32 and SHA-256 over memory, or over a whole file in one pass.
 * DigestFile opens a path and hands the descriptor to DigestFd, which insists on a regular file,
 * records its fstat data and feeds each block to the checks selected in `parts`. The CRC functions
 * keep no state: the caller passes the last value back in. Sha256 holds an OpenSSL context that
 * Final starts afresh, so one hasher per thread can serve file after file.
 */
#include "scanners/checksum/checksum.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace checksum {

namespace {

// 0xA001 is 0x8005 with its bits reversed, for a register that shifts right. Index 0x80 moves down
// to 1 in seven steps, and the eighth xors, so its entry is 0xA001.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc16Table = MakeCrc16Table();

constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

uint16_t Crc16Arc(const void* data, std::size_t n, uint16_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i)
    crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ p[i]) & 0xFF]);
  return crc;
}

uint32_t Crc32(const void* data, std::size_t n, uint32_t crc) {
  const auto* p = static_cast<const Bytef*>(data);
  // zlib takes a 32-bit length per call.
  while (n > 0) {
    // A block of 3 GiB takes three calls, each continuing from the value of the one before.
    uInt chunk = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
    crc = static_cast<uint32_t>(::crc32(crc, p, chunk));
    p += chunk;
    n -= chunk;
  }
  return crc;
}

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  // There is no way to report failure from here, so a hasher that exists is always ready for
  // Update.
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_->md);
}

void Sha256::Update(const void* data, std::size_t n) {
  if (n && EVP_DigestUpdate(ctx_->md, data, n) != 1) std::abort();
}

Sha256Digest Sha256::Final() {
  Sha256Digest d{};
  unsigned len = 0;
  // Starting the next message here is what allows Update straight after Final, without a new
  // context.
  if (EVP_DigestFinal_ex(ctx_->md, d.data(), &len) != 1 || len != d.size() ||
      EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1)
    std::abort();
  return d;
}

std::string Hex(const uint8_t* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[bytes[i] >> 4];
    s[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return s;
}

// Takes either case. A bad digit stops it halfway, so after false `out` may be partly written.
bool ParseHex(std::string_view hex, uint8_t* out, std::size_t n) {
  if (hex.size() != 2 * n) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool DigestFile(const std::string& hostPath, unsigned parts, FileDigest& out, std::string& error) {
  // O_NONBLOCK: a FIFO put where a file was must not hang the caller.
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  bool ok = DigestFd(fd, parts, out, error);
  ::close(fd);
  return ok;
}

bool DigestFd(int fd, unsigned parts, FileDigest& out, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // Tested on the descriptor, not the path, so the file checked is the one read.
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file";
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  out = FileDigest{};
  out.size = st.st_size;
  out.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.mode = st.st_mode;
  out.uid = st.st_uid;
  out.gid = st.st_gid;

  // One buffer per thread, kept: the workers hash many small files.
  thread_local std::vector<char> buf;
  if (buf.size() < kBlock) buf.resize(kBlock);
  thread_local Sha256 sha;
  uint32_t crc32 = 0;
  uint16_t crc16 = 0;
  int64_t total = 0;
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      // Throws away the partial hash; otherwise the next file on this thread would continue from
      // these bytes.
      sha.Final();
      return false;
    }
    if (n == 0) break;
    std::size_t len = static_cast<std::size_t>(n);
    if (parts & kDigestCrc32) crc32 = Crc32(buf.data(), len, crc32);
    if (parts & kDigestCrc16) crc16 = Crc16Arc(buf.data(), len, crc16);
    if (parts & kDigestSha256) sha.Update(buf.data(), len);
    total += n;
    at += n;
  }
  Sha256Digest d = sha.Final();
  // If fstat said 1000 bytes and 1200 were read, the size and the checks would describe different
  // contents.
  if (total != out.size) {
    error = "changed while being read";
    return false;
  }
  out.crc32 = crc32;
  out.crc16 = crc16;
  if (parts & kDigestSha256) out.sha256 = d;
  return true;
}

}  // namespace checksum
