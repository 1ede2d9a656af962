// One image's archive as read from the disk: its bytes, and the ledger of what the disk
// supplied of each sector, from which the damage reports, the sector map and packing's checks
// come.
#pragma once

#include <cstdint>

#include "archive/archive_format.h"
#include "disk/d88_reader.h"

// What the disk gave for one sector of the archive.
enum class SectorState : uint8_t {
  kSound,
  kMissing,        // no record with the sector's ID on its track
  kShort,          // a record with fewer data bytes than the sector's 1024
  kReadWithError,  // its status records that the drive reported an error reading it
  kDeletedData,    // marked as deleted data: its bytes are whole, and no damage
};

// Bytes of a stretch of the archive that the disk did not supply, and bytes that come from
// sectors recorded as read with an error.
struct Damage {
  int32_t missing;
  int32_t readWithError;

  bool any() const { return missing > 0 || readWithError > 0; }
};

class DamageLedger {
 public:
  void record(int32_t sector, bool found, int32_t delivered, int32_t status);
  SectorState state(int32_t sector) const;
  // Found, whole and read without error: deleted data is sound too.
  bool sound(int32_t sector) const {
    const SectorState got = state(sector);
    return got == SectorState::kSound || got == SectorState::kDeletedData;
  }
  // What another ledger noted of a sector, in place of this one's: the sector's bytes were taken
  // from that copy.
  void take(int32_t sector, const DamageLedger& from) { sectors_[sector] = from.sectors_[sector]; }
  // The data bytes the disk delivered of a sector, from its start.
  int32_t delivered(int32_t sector) const { return sectors_[sector].delivered; }
  Damage damageIn(int32_t start, int32_t size) const;
  // Whether sector 1 of the first archive track, which holds the member table, is on the disk.
  bool tableSectorFound() const { return sectors_[0].found; }
  // Whether a record with the sector's ID stands on its track.
  bool found(int32_t sector) const { return sectors_[sector].found; }

 private:
  struct SectorReport {
    bool found;
    bool readWithError;
    bool deletedData;
    int32_t delivered;  // bytes, from the sector's start
  };
  SectorReport sectors_[kArchive.bufferSectors()] = {};
};

// One image's archive: slot s holds track s + 2; the last two slots no track fills.
struct ArchiveImage {
  uint8_t bytes[kArchive.bufferBytes()];
  DamageLedger damage;
};

// Reads archive sector sector (0 at the archive's start) of the reader's selected image into
// dest, 1024 bytes: what the disk does not deliver of it reads as zeros.
D88Reader::SectorRead readArchiveSector(D88Reader& reader, int32_t sector, uint8_t* dest);

// Reads every archive sector of the reader's selected image into its place in archive.bytes,
// each on its own, so that a missing or short sector costs only its own bytes, and notes in
// archive.damage what the disk supplied. What a read does not deliver is cleared: the bytes of
// a short sector stay, and nothing of an earlier image shows. Returns the errno of a read that
// failed (what was read then is not all the disk holds), or 0.
// places, where not nullptr, gets what each sector's read found (kArchive.sectorsOnDisk()).
int readArchive(D88Reader& reader, ArchiveImage& archive, D88Reader::SectorRead* places = nullptr);

// Whether a record with the ID of an archive sector stands on the reader's selected image,
// without reading any data. error gets the errno of a read that failed (the answer is then
// false), else 0.
bool anyArchiveSectorStands(D88Reader& reader, int& error);
