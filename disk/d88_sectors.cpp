// Reading the selected image's sectors: one by its ID, runs across tracks, and a track's IDs.
#include "disk/d88_reader.h"

bool D88Reader::seekTrack(int32_t track) {
  if (!file_.isOpen() || track < 0 || track >= kTrackSlots) {
    return false;
  }
  // 0 marks an absent track; a negative offset is no real one either. With no image selected
  // diskSize_ is 0, so every track fails here.
  const int32_t trackOffset = trackOffsets_[track];
  if (trackOffset <= 0 || trackOffset > diskSize_) {
    return false;
  }
  return file_.seek(imageOffset_ + trackOffset);
}

bool D88Reader::readSectorHeader(SectorHeader& header) {
  uint8_t bytes[kSectorHeaderSize];
  if (file_.read(bytes, kSectorHeaderSize) < kSectorHeaderSize) {
    return false;
  }
  header.c = bytes[kSectorCOffset];
  header.h = bytes[kSectorHOffset];
  header.r = bytes[kSectorROffset];
  header.n = bytes[kSectorNOffset];
  header.sectorCount = readLe16(bytes + kSectorCountOffset);
  header.dataSize = readLe16(bytes + kDataSizeOffset);
  return true;
}

int32_t D88Reader::readSector(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                              uint8_t* dest, int32_t maxLen) {
  if (!seekTrack(track)) {
    return 0;
  }
  // Each header carries the track's sector count; the walk ends at the count of the header it
  // has just read, and never runs on past it into the next track's records.
  for (int32_t i = 0;; ++i) {
    SectorHeader header;
    if (!readSectorHeader(header) || header.sectorCount == 0) {
      return 0;
    }
    if (header.c == c && header.h == h && header.r == r && header.n == n) {
      const int32_t length = header.dataSize < maxLen ? header.dataSize : maxLen;
      return length > 0 ? file_.read(dest, length) : 0;
    }
    if (!file_.skip(header.dataSize) || i + 1 >= header.sectorCount) {
      return 0;
    }
  }
}

int32_t D88Reader::readSectors(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                               uint8_t* dest, int32_t total) {
  if (n < 0 || n > kMaxSizeCode) {
    return 0;
  }
  int32_t sectorLength = kBaseSectorLength << n;
  int32_t stored = 0;
  while (stored < total) {
    if (total - stored < sectorLength) {
      sectorLength = total - stored;
    }
    if (readSector(track, c, h, r, n, dest + stored, sectorLength) < sectorLength) {
      return stored;
    }
    stored += sectorLength;
    // A sector was found, so c, h and r are ID bytes 0..255 and track is below 164: none of
    // these steps can overflow.
    if (r == lastSector_) {
      ++track;
      if (h == 0) {
        h = 1;
      } else {
        h = 0;
        ++c;
      }
      r = firstSector_;
    } else {
      ++r;
    }
  }
  return stored;
}

int32_t D88Reader::readSectorIds(int32_t track, uint8_t* dest, int32_t len) {
  if (!seekTrack(track)) {
    return 0;
  }
  int32_t stored = 0;
  // A sector count of 0 never ends the listing; len and the end of the file do.
  for (int32_t i = 0; len - stored >= 4; ++i) {
    SectorHeader header;
    if (!readSectorHeader(header)) {
      break;
    }
    dest[stored] = static_cast<uint8_t>(header.c);
    dest[stored + 1] = static_cast<uint8_t>(header.h);
    dest[stored + 2] = static_cast<uint8_t>(header.r);
    dest[stored + 3] = static_cast<uint8_t>(header.n);
    stored += 4;
    if (!file_.skip(header.dataSize) || i == header.sectorCount - 1) {
      break;
    }
  }
  return stored;
}
