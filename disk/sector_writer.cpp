#include "disk/sector_writer.h"

#include <cerrno>
#include <cstddef>

#include "platform/file_io.h"

// Not const: though it changes no member, writing the file is what it is for.
// NOLINTNEXTLINE(readability-make-member-function-const)
int SectorWriter::write(const D88Reader::SectorRead& sector, int32_t from, const uint8_t* bytes,
                        int32_t size) {
  // Bytes the reader did not deliver are no data of the sector's that it knows of: they may be
  // the next record's header or lie past the end of the file.
  if (descriptor_ < 0 || !sector.found || sector.error != 0 || from < 0 || size < 0 ||
      size > sector.delivered - from || sector.dataPosition < 0) {
    return EINVAL;
  }
  return writeAllAt(descriptor_, sector.dataPosition + from, bytes, static_cast<size_t>(size));
}
