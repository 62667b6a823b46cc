/*
 * Checks the CRC-16, CRC-32 and SHA-256 code against known values, then against itself: data fed
 * in pieces, or read from a file, must give the same results as one call over the whole buffer.
 * Random data comes from fixed seeds, so a failure repeats. The last test covers paths that cannot
 * be digested.
 */
#include "scanners/checksum/checksum.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/test/test_backend.h"

namespace {

using namespace checksum;

TEST(Checksum, KnownVectors) {
  struct Case {
    std::string text;
    uint16_t crc16;  // CRC-16/ARC; 0 = not checked
    uint32_t crc32;
    const char* sha256;
  };
  const Case cases[] = {
      {"", 0x0000, 0x00000000, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // The catalogued check values of both CRCs.
      {"123456789", 0xBB3D, 0xCBF43926,
       "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
      {"abc", 0, 0x352441C2, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"The quick brown fox jumps over the lazy dog", 0, 0x414FA339,
       "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Zero marks a row without a CRC-16, except for the empty text, whose CRC-16 really is 0.
    if (c.crc16 || c.text.empty()) {
      EXPECT_EQ(Crc16Arc(c.text.data(), c.text.size()), c.crc16);
    }
    EXPECT_EQ(Crc32(c.text.data(), c.text.size()), c.crc32);
    Sha256 sha;
    sha.Update(c.text.data(), c.text.size());
    EXPECT_EQ(Hex(sha.Final()), c.sha256);
  }
}

TEST(Checksum, PiecewiseEqualsWhole) {
  std::string data(100000, '\0');
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  uint16_t c16 = 0;
  uint32_t c32 = 0;
  Sha256 sha;
  // Steps grow 1, 4, 13, 40 and so on, so pieces start at 0, 1, 5, 18, 58. The last starts at
  // 44281 and is cut from 88573 to the remaining 55719 bytes.
  for (std::size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 + 1) {
    std::size_t n = std::min(step, data.size() - pos);
    // Each CRC takes the previous result as its start value, beginning with 0, while Sha256 keeps
    // its state in the object.
    c16 = Crc16Arc(data.data() + pos, n, c16);
    c32 = Crc32(data.data() + pos, n, c32);
    sha.Update(data.data() + pos, n);
  }
  Sha256 whole;
  whole.Update(data.data(), data.size());
  EXPECT_EQ(c16, Crc16Arc(data.data(), data.size()));
  EXPECT_EQ(c32, Crc32(data.data(), data.size()));
  EXPECT_EQ(sha.Final(), whole.Final());
}

TEST(Checksum, DigestFileReadsOncePastTheBlockSize) {
  plat::TempDir d;
  // Larger than one read block and not a multiple of it.
  std::string data(700001, '\0');
  std::mt19937 rng(11);
  for (char& c : data) c = static_cast<char>(rng());
  d.Write("big.bin", data);
  // The access time is left alone. The odd nanoseconds show whether mtimeNs keeps full precision:
  // seconds times 10^9 plus 123456789.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (d / "big.bin").c_str(), times, 0), 0);

  FileDigest fd;
  std::string err;
  ASSERT_TRUE(DigestFile(d / "big.bin", kDigestCrc16 | kDigestCrc32 | kDigestSha256, fd, err))
      << err;
  Sha256 sha;
  sha.Update(data.data(), data.size());
  EXPECT_EQ(fd.size, 700001);
  EXPECT_EQ(fd.mtimeNs, 1700000000123456789LL);
  EXPECT_EQ(fd.crc32, Crc32(data.data(), data.size()));
  EXPECT_EQ(fd.crc16, Crc16Arc(data.data(), data.size()));
  EXPECT_EQ(fd.sha256, sha.Final());

  // The parts not asked for stay zero; a second file starts afresh.
  FileDigest small;
  d.Write("abc", "abc");
  ASSERT_TRUE(DigestFile(d / "abc", kDigestCrc32, small, err));
  EXPECT_EQ(small.crc32, 0x352441C2u);
  EXPECT_EQ(small.crc16, 0);
  EXPECT_EQ(small.sha256, Sha256Digest{});
  // `small` is used again on purpose: the hash must be that of "abc" alone, with nothing carried
  // over.
  ASSERT_TRUE(DigestFile(d / "abc", kDigestSha256, small, err));
  EXPECT_EQ(Hex(small.sha256), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Checksum, DigestFileRefusesWhatIsNotAReadableFile) {
  plat::TempDir d;
  // A plain read-only open of a FIFO waits for a writer, and none ever comes here, so a blocking
  // open would hang the test.
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);  // must not block
  mkdir((d / "dir").c_str(), 0700);
  for (const char* name : {"missing", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    FileDigest fd;
    // Declared inside the loop, so a message from an earlier name cannot satisfy the check below.
    std::string err;
    EXPECT_FALSE(DigestFile(d / name, kDigestCrc32, fd, err));
    EXPECT_FALSE(err.empty());
  }
}

}  // namespace
