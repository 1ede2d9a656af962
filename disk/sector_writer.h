// Writing new data bytes into the sectors of a D88 file: the only part of the disk layer that
// writes. The sector is one that the reader found; what is written goes exactly where the
// reader takes that sector's data from, and never past the bytes it read there.
#pragma once

#include <cstdint>

#include "disk/d88_reader.h"

class SectorWriter {
 public:
  // descriptor: a file open for writing that holds the same bytes as the one the reader read.
  explicit SectorWriter(int descriptor = -1) : descriptor_(descriptor) {}

  // Writes size bytes over the sector's data bytes from its byte from on: 0, EINVAL where the
  // sector was not found or the reader did not deliver those bytes, or the errno of the write
  // that failed.
  int write(const D88Reader::SectorRead& sector, int32_t from, const uint8_t* bytes, int32_t size);

 private:
  int descriptor_;
};
