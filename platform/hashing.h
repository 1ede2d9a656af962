// Checksums and digests of bytes, the same on Windows and POSIX systems: CRC-32 from zlib on
// both, SHA-1 from nettle on POSIX systems and from the system's own bcrypt on Windows; and
// their lowercase hexadecimal forms. Each object holds its whole state in itself, so that
// hashing takes no memory of the tool's beyond the object. Each system's calls are in posix/
// and windows/; the hexadecimal forms in hashing.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha1DigestSize = 20;
// Hexadecimal forms with their terminating NUL: 8 digits for a CRC-32, 40 for a SHA-1.
constexpr size_t kCrc32HexSize = 2 * sizeof(uint32_t) + 1;
constexpr size_t kSha1HexSize = 2 * kSha1DigestSize + 1;

// The CRC-32 of ISO 3309 and ITU-T V.42 (zlib's, gzip's and PNG's): "123456789" gives
// cbf43926. Bytes may come in pieces of any size; value() holds the checksum of all of them.
class Crc32 {
 public:
  void add(const uint8_t* bytes, size_t length);
  uint32_t value() const { return value_; }
  // Starts again from no bytes.
  void reset() { value_ = 0; }

 private:
  uint32_t value_ = 0;
};

// SHA-1, fed in pieces of any size. A digest that the system can't give (on Windows, bcrypt's
// provider missing or its hash object larger than the room kept for it) is an error returned,
// never a digest of the wrong bytes: after a failure every digest fails, until a start()
// succeeds.
class Sha1 {
 public:
  // Room for the library's hash state: nettle's context is some 100 bytes, bcrypt's SHA-1
  // object 278 on Windows 10 and Wine alike, beside the handle of the hash.
  static constexpr size_t kStateSize = 768;

  // Starts a digest (error() says whether it could).
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  // Starts again from no bytes: 0, or the errno of a failure (ENOMEM: the system's hash object
  // does not fit in kStateSize; ENOSYS: the system has no SHA-1; EIO: it failed otherwise).
  int start();
  void add(const uint8_t* bytes, size_t length);
  // The digest of every byte added since start() or the last digest, into out: 0, or the
  // errno of the failure (out then holds zeros). Then starts again from no bytes.
  int digest(uint8_t out[kSha1DigestSize]);
  // 0 while the hash holds every byte added, or the errno of the first failure.
  int error() const { return error_; }
  // The bytes of kStateSize that the system's hash takes (0 where it can't be asked).
  static size_t stateSizeNeeded();

 private:
  // Releases the system's hash, where one is open.
  void release();

  alignas(16) unsigned char state_[kStateSize];
  bool open_ = false;  // the state holds a hash that finish() must release
  int error_ = 0;
};

// The SHA-1 of length bytes, in one call: 0 or the errno, as Sha1::digest.
int sha1Of(const uint8_t* bytes, size_t length, uint8_t out[kSha1DigestSize]);
// The CRC-32 of length bytes, in one call.
uint32_t crc32Of(const uint8_t* bytes, size_t length);

// The checksum and the digest of a stretch of bytes, as a record gives them: CRC-32 and SHA-1
// in lowercase hexadecimal.
struct HexDigests {
  char crc32[kCrc32HexSize];
  char sha1[kSha1HexSize];
  int error;  // 0, or the errno of a SHA-1 that the system could not give (sha1 then empty)
};
HexDigests hexDigestsOf(const uint8_t* bytes, size_t length);

// Writes the bytes as lowercase hexadecimal digits, two a byte, and a NUL into out, which holds
// outSize bytes: the digits written, or 0 (out then empty where it has room for the NUL) when
// they and the NUL do not fit.
size_t formatHex(const uint8_t* bytes, size_t length, char* out, size_t outSize);
// A CRC-32 as 8 lowercase hexadecimal digits and a NUL, its most significant digit first.
void formatCrc32(uint32_t value, char out[kCrc32HexSize]);
// A SHA-1 digest as 40 lowercase hexadecimal digits and a NUL.
void formatSha1(const uint8_t digest[kSha1DigestSize], char out[kSha1HexSize]);
