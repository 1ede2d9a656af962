/*
 * Checks the SHA-1 and CRC-32 code against published values, a bitwise CRC and the system's
 * command-line tools. The small helpers turn a byte vector into hex text, so that most tests can
 * compare strings. The rest covers how the incremental hashers carry state: feeding in pieces,
 * finishing and starting again, and several running side by side. The last tests cover the hex
 * formatting limits and agreement with outside programs.
 */
#include "platform/hashing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The standard fixes mt19937's output for a given seed, so a failure repeats with the same bytes
// on every platform.
std::vector<uint8_t> randomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(random());
  }
  return bytes;
}

std::string sha1Hex(const std::vector<uint8_t>& bytes) {
  uint8_t digest[kSha1DigestSize];
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_EQ(sha1Of(bytes.data(), bytes.size(), digest), 0);
  char hex[kSha1HexSize];
  formatSha1(digest, hex);
  return hex;
}

std::string crc32Hex(const std::vector<uint8_t>& bytes) {
  char hex[kCrc32HexSize];
  formatCrc32(crc32Of(bytes.data(), bytes.size()), hex);
  return hex;
}

// The CRC-32 bit by bit, as its definition has it: reflected, polynomial 0xEDB88320, all ones
// in and out. A check on zlib, not a second implementation for the tool.
uint32_t crc32BitByBit(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFU;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // The bit shifted out decides whether the polynomial is mixed in; being reflected, the
      // register moves right and takes the lowest bit first.
      crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
    }
  }
  // With no bytes the loop never runs and the two inversions cancel, giving 0, as the empty vector
  // below expects.
  return crc ^ 0xFFFFFFFFU;
}

struct Vector {
  std::string input;
  const char* sha1;
  const char* crc32;
};

TEST(Hashing, KnownVectors) {
  // SHA-1: FIPS 180's examples; CRC-32: the check value of its catalogue and common strings.
  const Vector vectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "00000000"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "352441c2"},
      {"123456789", "f7c3bc1d808e04732adf679965ccc34ca7ae3441", "cbf43926"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "171a3f5f"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259", "191f3349"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12",
       "414fa339"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "dc25bfbc"},
  };
  for (const Vector& vector : vectors) {
    // Cut to 40 characters, so that a failure on the million-letter input doesn't flood the log.
    SCOPED_TRACE(vector.input.substr(0, 40));
    const std::vector<uint8_t> bytes = bytesOf(vector.input);
    EXPECT_EQ(sha1Hex(bytes), vector.sha1);
    EXPECT_EQ(crc32Hex(bytes), vector.crc32);
    EXPECT_EQ(crc32Of(bytes.data(), bytes.size()), crc32BitByBit(bytes));
  }
}

TEST(Hashing, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  // An archive's worth and a bit: pieces across the 64-byte block boundary of SHA-1 and of
  // every size from 0 up.
  const std::vector<uint8_t> bytes = randomBytes(409600 + 17, 1);
  const std::string wholeSha1 = sha1Hex(bytes);
  const uint32_t wholeCrc = crc32Of(bytes.data(), bytes.size());
  EXPECT_EQ(wholeCrc, crc32BitByBit(bytes));
  const size_t pieceSizes[][6] = {
      {1, 63, 64, 65, 0, 127}, {0, 1, 2, 3, 4, 5}, {4096, 1024, 333, 64, 1, 100000}};
  for (const auto& sizes : pieceSizes) {
    Sha1 sha1;
    Crc32 crc;
    size_t at = 0;
    for (size_t piece = 0; at < bytes.size(); ++piece) {
      // Sizes grow by one after each round of six, which varies the alignment and lets a row's
      // zero make progress later: in the second row piece 0 is empty, but piece 6 takes 0 + 1 = 1
      // byte.
      const size_t want = sizes[piece % 6] + piece / 6;
      // The last piece is cut to what remains. As at never passes the size, the subtraction can't
      // wrap.
      const size_t take = want < bytes.size() - at ? want : bytes.size() - at;
      sha1.add(bytes.data() + at, take);
      crc.add(bytes.data() + at, take);
      at += take;
    }
    uint8_t digest[kSha1DigestSize];
    ASSERT_EQ(sha1.digest(digest), 0);
    char hex[kSha1HexSize];
    formatSha1(digest, hex);
    EXPECT_EQ(hex, wholeSha1);
    EXPECT_EQ(crc.value(), wholeCrc);
  }
}

TEST(Hashing, ADigestStartsTheNextFromNoBytes) {
  Sha1 sha1;
  ASSERT_EQ(sha1.error(), 0);
  const std::vector<uint8_t> abc = bytesOf("abc");
  uint8_t first[kSha1DigestSize];
  uint8_t second[kSha1DigestSize];
  uint8_t empty[kSha1DigestSize];
  sha1.add(abc.data(), abc.size());
  ASSERT_EQ(sha1.digest(first), 0);
  sha1.add(abc.data(), abc.size());
  ASSERT_EQ(sha1.digest(second), 0);
  // Nothing was added since the last digest, so this one must be that of no bytes, not a repeat of
  // "abc".
  ASSERT_EQ(sha1.digest(empty), 0);
  char hex[kSha1HexSize];
  formatSha1(first, hex);
  EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  formatSha1(second, hex);
  EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  formatSha1(empty, hex);
  EXPECT_STREQ(hex, "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  // start() drops what was added.
  sha1.add(abc.data(), abc.size());
  ASSERT_EQ(sha1.start(), 0);
  ASSERT_EQ(sha1.digest(empty), 0);
  formatSha1(empty, hex);
  EXPECT_STREQ(hex, "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  Crc32 crc;
  crc.add(abc.data(), abc.size());
  crc.reset();
  EXPECT_EQ(crc.value(), 0U);
}

TEST(Hashing, TheSystemsHashFitsItsRoom) {
  const size_t needed = Sha1::stateSizeNeeded();
  // Puts the size in the test report, so that it can be read even when the limits below hold.
  RecordProperty("sha1_state_bytes", static_cast<int>(needed));
  EXPECT_GT(needed, 0U);
  EXPECT_LE(needed, Sha1::kStateSize);
  // Many at once, each in its own room, each its own digest.
  Sha1 hashes[8];
  // Each hasher gets a one-byte message, its own index. All eight are fed before the first is
  // finished, so state shared between them would give wrong digests in the second loop.
  for (uint8_t at = 0; at < 8; ++at) {
    ASSERT_EQ(hashes[at].error(), 0);
    hashes[at].add(&at, 1);
  }
  for (uint8_t at = 0; at < 8; ++at) {
    uint8_t digest[kSha1DigestSize];
    uint8_t expected[kSha1DigestSize];
    ASSERT_EQ(hashes[at].digest(digest), 0);
    ASSERT_EQ(sha1Of(&at, 1, expected), 0);
    EXPECT_EQ(std::memcmp(digest, expected, kSha1DigestSize), 0);
  }
}

TEST(Hashing, BothDigestsOfAStretchInOneCall) {
  const std::vector<uint8_t> bytes = bytesOf("123456789");
  const HexDigests digests = hexDigestsOf(bytes.data(), bytes.size());
  EXPECT_EQ(digests.error, 0);
  EXPECT_STREQ(digests.crc32, "cbf43926");
  EXPECT_STREQ(digests.sha1, "f7c3bc1d808e04732adf679965ccc34ca7ae3441");
  // A null pointer is accepted with a length of zero and gives the digests of no bytes.
  const HexDigests none = hexDigestsOf(nullptr, 0);
  EXPECT_STREQ(none.crc32, "00000000");
  EXPECT_STREQ(none.sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Hashing, HexadecimalForms) {
  char crc[kCrc32HexSize];
  formatCrc32(0, crc);
  EXPECT_STREQ(crc, "00000000");
  // Leading zeros are kept, so the text is eight digits whatever the value.
  formatCrc32(0x0000ABCDU, crc);
  EXPECT_STREQ(crc, "0000abcd");
  formatCrc32(0xFFFFFFFFU, crc);
  EXPECT_STREQ(crc, "ffffffff");
  formatCrc32(0x12345678U, crc);
  EXPECT_STREQ(crc, "12345678");

  const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  // Four bytes make eight digits, and the ninth place is for the NUL, which the returned length
  // leaves out.
  char out[9];
  EXPECT_EQ(formatHex(bytes, 4, out, sizeof out), 8U);
  EXPECT_STREQ(out, "000fa5ff");
  EXPECT_EQ(formatHex(bytes, 0, out, sizeof out), 0U);
  EXPECT_STREQ(out, "");
  // One byte short of the NUL: nothing, and an empty string.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(formatHex(bytes, 4, out, 8), 0U);
  EXPECT_STREQ(out, "");
  // With no room at all even the NUL can't be written, so only the returned length is checked.
  EXPECT_EQ(formatHex(bytes, 4, out, 0), 0U);
  // A length whose double overflows is refused, not wrapped.
  EXPECT_EQ(formatHex(bytes, SIZE_MAX / 2 + 1, out, sizeof out), 0U);
}

// The digests of a file against those of the system's own tools: sha1sum, and gzip, whose
// trailer holds the CRC-32 of what it compressed (with a CRC of GNU gzip's own, not zlib's).
TEST(Hashing, AgreesWithSha1sumAndGzip) {
  ScratchDirectory scratch;
  const std::vector<uint8_t> bytes = randomBytes(64 * 409600 / 16 + 5, 2);
  {
    // The stream lives in its own block, so the file is flushed and closed before the shell
    // commands read it.
    std::ofstream file("member.bin", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::string whyNot;
  // The trailer's last 8 bytes are the CRC and then the length, 4 bytes each, and od takes the
  // first word. It reads in the machine's byte order, which matches gzip's on a little-endian one.
  const int code = runPosixCommand(
      "sha1sum member.bin >sha1.txt && gzip -1c member.bin | tail -c 8 | od -An -tx4 -N4 >crc.txt",
      whyNot);
  // Only -1 skips the test, with the reason from whyNot; another nonzero code is a failure of the
  // commands and fails it.
  if (code == -1) {
    GTEST_SKIP() << whyNot;
  }
  ASSERT_EQ(code, 0);
  std::ifstream sha1File("sha1.txt");
  std::string sha1sum;
  // Extraction stops at white space, which leaves out the file name that sha1sum prints after the
  // digest. Below, it also passes over the blanks that od puts first.
  sha1File >> sha1sum;
  EXPECT_EQ(sha1Hex(bytes), sha1sum);
  std::ifstream crcFile("crc.txt");
  std::string gzipCrc;
  crcFile >> gzipCrc;
  EXPECT_EQ(crc32Hex(bytes), gzipCrc);
}

}  // namespace
