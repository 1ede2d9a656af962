#include "disk/sector_writer.h"

#include <cerrno>
#include <cstddef>

#include "disk/file_io.h"

int SectorWriter::write(const D88Reader::SectorRead& sector, const uint8_t* bytes, int32_t size) {
  // Bytes the reader did not deliver are no data of the sector's that it knows of: they may be
  // the next record's header or lie past the end of the file.
  if (!sector.found || sector.error != 0 || size < 0 || size > sector.delivered ||
      sector.dataPosition < 0) {
    return EINVAL;
  }
  const int error = writeAllAt(descriptor_, sector.dataPosition, bytes, static_cast<size_t>(size));
  if (error == 0) {
    ++sectorsWritten_;
  }
  return error;
}
