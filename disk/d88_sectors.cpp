// Reading the selected image's sectors: one by its ID, runs across tracks, and a track's IDs.
#include <cstdint>

#include "disk/d88_reader.h"

namespace {

bool isIdByte(int32_t value) {
  return value >= 0 && value < kIdValues;
}

}  // namespace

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

bool D88Reader::readSectorHeader(SectorHeader& header, int64_t end) {
  if (file_.position() > end - kSectorHeaderSize) {
    return false;
  }
  const uint8_t* bytes = file_.view(kSectorHeaderSize);
  if (bytes == nullptr) {
    return false;
  }
  header.c = bytes[kSectorCOffset];
  header.h = bytes[kSectorHOffset];
  header.r = bytes[kSectorROffset];
  header.n = bytes[kSectorNOffset];
  header.sectorCount = readLe16(bytes + kSectorCountOffset);
  header.dataSize = readLe16(bytes + kDataSizeOffset);
  header.status = bytes[kSectorStatusOffset];
  return true;
}

void D88Reader::walkTrack(int32_t track, int32_t c, int32_t h, int32_t n, int32_t firstR,
                          int32_t lastR) {
  walk_.track = track;
  walk_.c = c;
  walk_.h = h;
  walk_.n = n;
  walk_.firstR = firstR;
  walk_.lastR = lastR;
  for (int32_t r = firstR; r <= lastR; ++r) {
    walk_.places[r].found = false;
  }
  if (!seekTrack(track)) {
    return;
  }
  int32_t unfound = lastR - firstR + 1;
  // Each header carries the track's sector count; the walk ends at the count of the header it
  // has just read, and never runs on past it into the next track's records.
  for (int32_t i = 0; i < kMaxTrackRecords && unfound > 0; ++i) {
    SectorHeader header;
    if (!readSectorHeader(header, imageEnd_) || header.sectorCount == 0) {
      return;
    }
    const int32_t r = header.r;
    if (header.c == c && header.h == h && header.n == n && r >= firstR && r <= lastR &&
        !walk_.places[r].found) {
      walk_.places[r] = {true, header.dataSize, header.status, file_.position()};
      --unfound;
    }
    if (i == header.sectorCount - 1) {
      return;
    }
    file_.skip(header.dataSize);  // positions stay far below INT64_MAX: the walk is bounded
  }
}

const D88Reader::SectorPlace* D88Reader::findSector(int32_t track, int32_t c, int32_t h, int32_t r,
                                                    int32_t n) {
  if (!isIdByte(c) || !isIdByte(h) || !isIdByte(r) || !isIdByte(n)) {
    return nullptr;  // no ID byte holds such a value
  }
  const bool noted = walk_.track == track && walk_.c == c && walk_.h == h && walk_.n == n &&
                     r >= walk_.firstR && r <= walk_.lastR;
  if (!noted) {
    // A run asks for the records of the sector range in turn: note them all in one walk.
    int32_t firstR = r;
    int32_t lastR = r;
    if (r >= firstSector_ && r <= lastSector_) {
      firstR = firstSector_ > 0 ? firstSector_ : 0;
      lastR = lastSector_ < kIdValues - 1 ? lastSector_ : kIdValues - 1;
    }
    walkTrack(track, c, h, n, firstR, lastR);
  }
  const SectorPlace& place = walk_.places[r];
  return place.found ? &place : nullptr;
}

int32_t D88Reader::readSector(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                              uint8_t* dest, int32_t maxLen) {
  lastSectorStatus_ = 0;
  const SectorPlace* place = findSector(track, c, h, r, n);
  if (place == nullptr) {
    return 0;
  }
  lastSectorStatus_ = place->status;
  int64_t length = place->dataSize < maxLen ? place->dataSize : maxLen;
  // The image's bytes end where the next image begins.
  if (length > imageEnd_ - place->dataPosition) {
    length = imageEnd_ - place->dataPosition;
  }
  if (length <= 0 || !file_.seek(place->dataPosition)) {
    return 0;
  }
  return file_.read(dest, static_cast<int32_t>(length));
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
  // A sector count of 0 never ends the listing; len, the end of the image and the most records
  // a walk visits do.
  for (int32_t i = 0; len - stored >= 4 && i < kMaxTrackRecords; ++i) {
    SectorHeader header;
    if (!readSectorHeader(header, imageEnd_)) {
      break;
    }
    dest[stored] = static_cast<uint8_t>(header.c);
    dest[stored + 1] = static_cast<uint8_t>(header.h);
    dest[stored + 2] = static_cast<uint8_t>(header.r);
    dest[stored + 3] = static_cast<uint8_t>(header.n);
    stored += 4;
    if (i == header.sectorCount - 1 || !file_.skip(header.dataSize)) {
      break;
    }
  }
  return stored;
}
