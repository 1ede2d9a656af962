/*
 * Reads an image's archive sector by sector into one buffer and keeps, beside the bytes, what the
 * disk supplied of each sector. readArchive records every sector in the ledger, and state and
 * damageIn work from those records alone, since a zero in the buffer may be data or a gap. The
 * ledger's sector indexes are not checked and must lie below kArchive.bufferSectors().
 */
#include "archive/archive_image.h"

#include <cstddef>
#include <cstring>

void DamageLedger::record(int32_t sector, bool found, int32_t delivered, int32_t status) {
  sectors_[sector] = {found, found && status != kStatusNormal && status != kStatusDeletedData,
                      found && status == kStatusDeletedData, delivered};
}

SectorState DamageLedger::state(int32_t sector) const {
  const SectorReport& report = sectors_[sector];
  // The order ranks the findings: a short sector read with an error reports the error, and deleted
  // data is reported only for a whole sector.
  if (!report.found) {
    return SectorState::kMissing;
  }
  if (report.readWithError) {
    return SectorState::kReadWithError;
  }
  if (report.delivered < kArchive.sectorBytes()) {
    return SectorState::kShort;
  }
  return report.deletedData ? SectorState::kDeletedData : SectorState::kSound;
}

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
    // Counts the delivered bytes inside [from, to). If sector 0 delivered 600 bytes, a stretch
    // from 500 to 1500 gets 100 of its 524 bytes there, and 424 are missing. Only supplied bytes
    // can count as read with an error, so no byte counts twice.
    const int32_t supplied =
        deliveredEnd <= from ? 0 : (deliveredEnd < to ? deliveredEnd : to) - from;
    damage.missing += to - from - supplied;
    if (sectors_[sector].readWithError) {
      damage.readWithError += supplied;
    }
  }
  return damage;
}

D88Reader::SectorRead readArchiveSector(D88Reader& reader, int32_t sector, uint8_t* dest) {
  const int32_t sectorBytes = kArchive.sectorBytes();
  const int32_t track = kArchive.trackOf(sector);
  // Sector 7 stands on track 3, which is C 1, H 1, with record 3.
  const D88Reader::SectorRead read =
      reader.fetchSector(track, track >> 1, track & 1, kArchive.recordOf(sector), kArchive.sizeCode,
                         dest, sectorBytes);
  std::memset(dest + read.delivered, 0, static_cast<size_t>(sectorBytes - read.delivered));
  return read;
}

int readArchive(D88Reader& reader, ArchiveImage& archive, D88Reader::SectorRead* places) {
  const int32_t sectorBytes = kArchive.sectorBytes();
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    uint8_t* dest = archive.bytes + static_cast<ptrdiff_t>(sectorBytes) * sector;
    const D88Reader::SectorRead read = readArchiveSector(reader, sector, dest);
    // Leaving here keeps the later sectors' bytes and ledger entries from before the call, so the
    // archive is not to be used after an error.
    if (read.error != 0) {
      return read.error;
    }
    archive.damage.record(sector, read.found, read.delivered, read.status);
    if (places != nullptr) {
      places[sector] = read;
    }
  }
  // The slots that no track fills.
  const ptrdiff_t filled = static_cast<ptrdiff_t>(kArchive.bytesOnDisk());
  std::memset(archive.bytes + filled, 0, sizeof archive.bytes - static_cast<size_t>(filled));
  for (int32_t sector = kArchive.sectorsOnDisk(); sector < kArchive.bufferSectors(); ++sector) {
    // A member may reach into these slots, and its bytes there must count as missing: one from
    // 399000 to 400000 lacks 640.
    archive.damage.record(sector, false, 0, kStatusNormal);
  }
  return 0;
}

bool anyArchiveSectorStands(D88Reader& reader, int& error) {
  uint8_t none = 0;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    const int32_t track = kArchive.trackOf(sector);
    // A capacity of 0 asks for the record without its data; none only gives the call a valid
    // address.
    const D88Reader::SectorRead read = reader.fetchSector(
        track, track >> 1, track & 1, kArchive.recordOf(sector), kArchive.sizeCode, &none, 0);
    error = read.error;
    if (read.error != 0) {
      return false;
    }
    if (read.found) {
      return true;
    }
  }
  return false;
}
