// What both systems share of hashing: the CRC-32 through zlib, the one-call digests and the
// hexadecimal forms.
#include "platform/hashing.h"

#include <zlib.h>

namespace {

// Indexed by a nibble, 0 to 15, so the order of the digits is their value.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr unsigned kNibbleBits = 4;
constexpr unsigned kNibbleMask = 0xF;

// The most one zlib call takes: its length is an unsigned int.
constexpr size_t kMaxCrcChunk = 0x40000000U;

}  // namespace

void Crc32::add(const uint8_t* bytes, size_t length) {
  // zlib extends the checksum it is handed, so pieces chain through value_: adding "1234" and then
  // "56789" gives the checksum of "123456789".
  uLong crc = value_;
  while (length > 0) {
    const size_t chunk = length > kMaxCrcChunk ? kMaxCrcChunk : length;
    crc = crc32(crc, bytes, static_cast<uInt>(chunk));
    bytes += chunk;
    length -= chunk;
  }
  value_ = static_cast<uint32_t>(crc);
}

uint32_t crc32Of(const uint8_t* bytes, size_t length) {
  Crc32 crc;
  crc.add(bytes, length);
  return crc.value();
}

int sha1Of(const uint8_t* bytes, size_t length, uint8_t out[kSha1DigestSize]) {
  Sha1 sha1;
  sha1.add(bytes, length);
  return sha1.digest(out);
}

HexDigests hexDigestsOf(const uint8_t* bytes, size_t length) {
  // Zeroed first, so that sha1 stays an empty string when the digest fails; the CRC-32 is valid
  // even then.
  HexDigests digests = {};
  formatCrc32(crc32Of(bytes, length), digests.crc32);
  uint8_t sha1[kSha1DigestSize];
  digests.error = sha1Of(bytes, length, sha1);
  if (digests.error == 0) {
    formatSha1(sha1, digests.sha1);
  }
  return digests;
}

size_t formatHex(const uint8_t* bytes, size_t length, char* out, size_t outSize) {
  // Leaves before outSize - 1 below can wrap round to a huge value.
  if (outSize == 0) {
    return 0;
  }
  // Checked as length < outSize / 2, which does not overflow: 2 * length + 1 <= outSize.
  if (length > (outSize - 1) / 2) {
    // For outSize 41 the limit is 20 bytes: 40 digits and the NUL. A 21st byte is refused whole,
    // never cut short.
    out[0] = '\0';
    return 0;
  }
  for (size_t at = 0; at < length; ++at) {
    out[2 * at] = kHexDigits[bytes[at] >> kNibbleBits];
    out[2 * at + 1] = kHexDigits[bytes[at] & kNibbleMask];
  }
  out[2 * length] = '\0';
  return 2 * length;
}

void formatCrc32(uint32_t value, char out[kCrc32HexSize]) {
  constexpr size_t kDigits = kCrc32HexSize - 1;
  for (size_t digit = 0; digit < kDigits; ++digit) {
    // Shifts run from 28 for digit 0 down to 0 for digit 7, so leading zeros are kept: 0x1A gives
    // 0000001a.
    const unsigned shift = static_cast<unsigned>(kDigits - 1 - digit) * kNibbleBits;
    out[digit] = kHexDigits[(value >> shift) & kNibbleMask];
  }
  out[kDigits] = '\0';
}

void formatSha1(const uint8_t digest[kSha1DigestSize], char out[kSha1HexSize]) {
  // The result needs no check: 20 bytes exactly fill the 41 characters.
  formatHex(digest, kSha1DigestSize, out, kSha1HexSize);
}
