/*
 * Fills the shared ArchiveBuffer from the reader's selected image and keeps, sector by sector, how
 * each read went. readArchive records every buffer slot in the ledger as it goes, so state and
 * damageIn answer for the image read last. They need a readArchive that returned 0 before them,
 * since a failed one leaves the later slots as they were.
 */
#include "tool/archive_reading.h"

#include <cstddef>
#include <cstring>

#include "disk/d88_reader.h"

void DamageLedger::record(int32_t sector, bool found, int32_t delivered, int32_t status) {
  // Deleted data is a state of its own, not a read error. A sector that was not found carries
  // neither flag, whatever its status.
  sectors_[sector] = {found, found && status != kStatusNormal && status != kStatusDeletedData,
                      found && status == kStatusDeletedData, delivered};
}

SectorState DamageLedger::state(int32_t sector) const {
  const SectorReport& report = sectors_[sector];
  if (!report.found) {
    return SectorState::kMissing;
  }
  // The order decides where several apply: a sector both short and read with an error counts as
  // read with an error.
  if (report.readWithError) {
    return SectorState::kReadWithError;
  }
  if (report.delivered < kArchive.sectorBytes()) {
    return SectorState::kShort;
  }
  return report.deletedData ? SectorState::kDeletedData : SectorState::kSound;
}

// Counts bytes, not sectors, over the part of each sector inside the range. With 1024-byte
// sectors, start 1000 and size 100 take 24 bytes of sector 0 and 76 of sector 1. If sector 1
// delivered 50, its deliveredEnd is 1074, so 50 are supplied and 26 missing.
Damage DamageLedger::damageIn(int32_t start, int32_t size) const {
  Damage damage = {0, 0};
  const int32_t sectorBytes = kArchive.sectorBytes();
  const int32_t end = start + size;
  for (int32_t sector = start / sectorBytes;
       sector < kArchive.bufferSectors() && sector * sectorBytes < end; ++sector) {
    const int32_t sectorStart = sector * sectorBytes;
    const int32_t from = start > sectorStart ? start : sectorStart;
    const int32_t to = end < sectorStart + sectorBytes ? end : sectorStart + sectorBytes;
    const int32_t deliveredEnd = sectorStart + sectors_[sector].delivered;
    const int32_t supplied =
        deliveredEnd <= from ? 0 : (deliveredEnd < to ? deliveredEnd : to) - from;
    damage.missing += to - from - supplied;
    if (sectors_[sector].readWithError) {
      damage.readWithError += supplied;
    }
  }
  return damage;
}

int readArchive(D88Reader& reader, DamageLedger& ledger) {
  const int32_t sectorBytes = kArchive.sectorBytes();
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    const int32_t track = kArchive.trackOf(sector);
    uint8_t* dest = ArchiveBuffer + static_cast<ptrdiff_t>(sectorBytes) * sector;
    const D88Reader::SectorRead read =
        reader.fetchSector(track, track >> 1, track & 1, kArchive.recordOf(sector),
                           kArchive.sizeCode, dest, sectorBytes);
    if (read.error != 0) {
      return read.error;
    }
    // Zeroes what the read did not deliver, or bytes of an image read earlier would stay in the
    // buffer.
    std::memset(dest + read.delivered, 0, static_cast<size_t>(sectorBytes - read.delivered));
    ledger.record(sector, read.found, read.delivered, read.status);
  }
  // The slots that no track fills.
  const ptrdiff_t filled = static_cast<ptrdiff_t>(kArchive.bytesOnDisk());
  std::memset(ArchiveBuffer + filled, 0, sizeof ArchiveBuffer - static_cast<size_t>(filled));
  for (int32_t sector = kArchive.sectorsOnDisk(); sector < kArchive.bufferSectors(); ++sector) {
    ledger.record(sector, false, 0, kStatusNormal);
  }
  return 0;
}
