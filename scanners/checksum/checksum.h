// Check values of file contents: CRC-16/ARC, CRC-32 (ISO-HDLC, as zip and
// PNG use it) and SHA-256, and one streaming pass over a file for them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace checksum {

// CRC-16/ARC: polynomial 0x8005 reflected, initial 0, no final xor; the
// check value of "123456789" is BB3D. Feed `crc` back in to continue.
uint16_t Crc16Arc(const void* data, std::size_t n, uint16_t crc = 0);
// CRC-32/ISO-HDLC; the check value of "123456789" is CBF43926.
uint32_t Crc32(const void* data, std::size_t n, uint32_t crc = 0);

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, std::size_t n);
  Sha256Digest Final();  // also starts the next message

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string Hex(const uint8_t* bytes, std::size_t n);  // lower case
inline std::string Hex(const Sha256Digest& d) {
  return Hex(d.data(), d.size());
}
bool ParseHex(std::string_view hex, uint8_t* out, std::size_t n);

// What one read of a file gives. Size and time are taken from the open file
// before the read; a file that grows or shrinks meanwhile is an error.
struct FileDigest {
  int64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
  uint32_t mode = 0;    // st_mode: the type and permission bits
  uint32_t uid = 0, gid = 0;
  uint32_t crc32 = 0;
  uint16_t crc16 = 0;  // only when asked for
  Sha256Digest sha256{};
};

enum DigestParts : unsigned { kDigestCrc32 = 1, kDigestCrc16 = 2, kDigestSha256 = 4 };

// Reads the regular file at `hostPath` once, in fixed blocks, computing the
// parts asked for. False with `error` (a short reason) when it cannot be read.
bool DigestFile(const std::string& hostPath, unsigned parts, FileDigest& out, std::string& error);
// The same over an open descriptor, from its start (the offset is not moved).
bool DigestFd(int fd, unsigned parts, FileDigest& out, std::string& error);

}  // namespace checksum
