/*
 * Checks that readLe32 and readLe16 assemble little-endian values from single bytes, the first as
 * signed, the second zero-extended.
 */
#include <gtest/gtest.h>

#include "disk/d88_format.h"

namespace {

struct LeCase {
  uint8_t bytes[4];
  int32_t le32;
  // From the first two bytes alone and never negative: FF FF gives 65535, not -1.
  int32_t le16;
};

TEST(LittleEndian, AssemblesFromSingleBytes) {
  const LeCase cases[] = {
      {{0xB0, 0x02, 0x00, 0x00}, 688, 688},
      {{0x00, 0x04, 0x00, 0x00}, 1024, 1024},
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678, 0x5678},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFF, 0xFFFF},
      {{0x00, 0x00, 0x00, 0x80}, INT32_MIN, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1, 0xFFFF},
  };
  for (const LeCase& c : cases) {
    EXPECT_EQ(readLe32(c.bytes), c.le32);
    EXPECT_EQ(readLe16(c.bytes), c.le16);
  }
}

TEST(LittleEndian, ReadsAtAnyAlignment) {
  // A 32-bit read starting one byte off would take in an 0xEE; from offset 1 the value is 0x44 +
  // 0x01 * 256.
  const uint8_t bytes[] = {0xEE, 0x44, 0x01, 0x00, 0x00, 0xEE};
  EXPECT_EQ(readLe32(bytes + 1), 0x144);
  EXPECT_EQ(readLe16(bytes + 1), 0x144);
}

}  // namespace
