// Dumps of one disk, for the tests of merging: copies of an archive image that archiveImage
// made, each damaged sector by sector as another read of the disk would be.
#pragma once

#include <algorithm>
#include <cstdint>

#include "fixtures/d88_writer.h"

// The record of sector r of a track; nullptr where the dump has none.
inline SectorRecord* sectorOf(ImageSpec& image, int32_t track, int32_t r) {
  auto found = image.tracks.find(track);
  if (found == image.tracks.end()) {
    return nullptr;
  }
  for (SectorRecord& sector : found->second) {
    if (sector.r == r) {
      return &sector;
    }
  }
  return nullptr;
}

// The sector is missing from its track.
inline void dropSector(ImageSpec& image, int32_t track, int32_t r) {
  std::vector<SectorRecord>& sectors = image.tracks[track];
  sectors.erase(std::remove_if(sectors.begin(), sectors.end(),
                               [r](const SectorRecord& sector) { return sector.r == r; }),
                sectors.end());
  if (sectors.empty()) {
    image.tracks.erase(track);
  }
}

// The sector holds only its first bytes.
inline void shortenSector(ImageSpec& image, int32_t track, int32_t r, size_t bytes) {
  sectorOf(image, track, r)->data.resize(bytes);
}

// The sector's status byte: 0x10 deleted data, any other but 0x00 an error of the drive.
inline void markSector(ImageSpec& image, int32_t track, int32_t r, uint8_t status) {
  sectorOf(image, track, r)->status = status;
}

// The sector is whole and read without error, with other bytes than the disk's.
inline void alterSector(ImageSpec& image, int32_t track, int32_t r, size_t at = 100) {
  sectorOf(image, track, r)->data[at] ^= 0x5A;
}
