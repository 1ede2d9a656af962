// Reading the selected image's sectors: one by its ID, and the extent of a track's records.
#include <cstdint>

#include "disk/d88_reader.h"

namespace {

bool isIdByte(int32_t value) {
  return value >= 0 && value < kIdValues;
}

}  // namespace

int64_t D88Reader::trackStart(int32_t track) const {
  if (!file_.isOpen() || track < 0 || track >= kTrackSlots) {
    return -1;
  }
  // 0 marks an absent track; a negative offset is no real one either. With no image selected
  // diskSize_ is 0, so every track fails here.
  const int32_t trackOffset = trackOffsets_[track];
  if (trackOffset <= 0 || trackOffset > diskSize_) {
    return -1;
  }
  return imageOffset_ + trackOffset;
}

bool D88Reader::seekTrack(int32_t track) {
  const int64_t start = trackStart(track);
  return start >= 0 && file_.seek(start);
}

bool D88Reader::readSectorHeader(SectorHeader& header, int64_t end, int& error) {
  if (file_.position() > end - kSectorHeaderSize) {
    return false;
  }
  const FileWindow::View view = file_.view(kSectorHeaderSize);
  error = view.error;
  if (view.bytes == nullptr) {
    return false;
  }
  const uint8_t* bytes = view.bytes;
  header.c = bytes[kSectorCOffset];
  header.h = bytes[kSectorHOffset];
  header.r = bytes[kSectorROffset];
  header.n = bytes[kSectorNOffset];
  header.sectorCount = readLe16(bytes + kSectorCountOffset);
  header.dataSize = readLe16(bytes + kDataSizeOffset);
  header.status = bytes[kSectorStatusOffset];
  return true;
}

void D88Reader::walkTrack(int32_t track, int32_t c, int32_t h, int32_t n) {
  walk_.track = track;
  walk_.c = c;
  walk_.h = h;
  walk_.n = n;
  walk_.error = 0;
  if (++walk_.number == 0) {
    // The count wrapped: no place may still carry an old walk's number.
    for (SectorPlace& place : walk_.places) {
      place.walk = 0;
    }
    walk_.number = 1;
  }
  if (!seekTrack(track)) {
    return;
  }
  // Each header carries the track's sector count; the walk ends at the count of the header it
  // has just read, and never runs on past it into the next track's records.
  for (int32_t i = 0; i < kMaxTrackRecords; ++i) {
    SectorHeader header;
    if (!readSectorHeader(header, imageEnd_, walk_.error) || header.sectorCount == 0) {
      return;
    }
    SectorPlace& place = walk_.places[header.r];
    // The first record of an ID is the sector; a later one of the same ID is not.
    if (header.c == c && header.h == h && header.n == n && place.walk != walk_.number) {
      place = {walk_.number, header.dataSize, header.status, file_.position()};
    }
    if (i == header.sectorCount - 1) {
      return;
    }
    file_.skip(header.dataSize);  // positions stay far below INT64_MAX: the walk is bounded
  }
}

D88Reader::TrackExtent D88Reader::trackExtent(int32_t track, HeaderVisitor visit, void* context) {
  walk_.track = -1;  // the walk below moves the file position
  if (!seekTrack(track)) {
    return {0, 0, 0};
  }
  const int64_t start = file_.position();
  int64_t end = start;
  int error = 0;
  for (int32_t i = 0; i < kMaxTrackRecords; ++i) {
    SectorHeader header;
    const int64_t headerPosition = file_.position();
    if (!readSectorHeader(header, imageEnd_, error)) {
      break;
    }
    if (visit != nullptr) {
      visit(headerPosition, context);
    }
    end = file_.position();
    if (header.sectorCount == 0) {
      break;
    }
    file_.skip(header.dataSize);
    end = file_.position();
    if (i == header.sectorCount - 1) {
      break;
    }
  }
  return {start, end, error};
}

const D88Reader::SectorPlace* D88Reader::findSector(int32_t track, int32_t c, int32_t h, int32_t r,
                                                    int32_t n) {
  if (!isIdByte(c) || !isIdByte(h) || !isIdByte(r) || !isIdByte(n)) {
    return nullptr;  // no ID byte holds such a value
  }
  if (walk_.track != track || walk_.c != c || walk_.h != h || walk_.n != n) {
    walkTrack(track, c, h, n);
  }
  const SectorPlace& place = walk_.places[r];
  return place.walk == walk_.number ? &place : nullptr;
}

D88Reader::SectorRead D88Reader::fetchSector(int32_t track, int32_t c, int32_t h, int32_t r,
                                             int32_t n, uint8_t* dest, int32_t maxLen) {
  const SectorPlace* place = findSector(track, c, h, r, n);
  if (place == nullptr) {
    // A walk that a read error cut short has not seen the whole track.
    return {walk_.track == track ? walk_.error : 0, false, 0, 0, 0, 0};
  }
  SectorRead read = {0, true, place->status, place->dataPosition, place->dataSize, 0};
  // The data are read as the record gives them: a record found inside the image keeps the
  // bytes the file holds after it, past the image's end too.
  const int32_t length = place->dataSize < maxLen ? place->dataSize : maxLen;
  if (length <= 0 || !file_.seek(place->dataPosition)) {
    return read;
  }
  const ReadResult got = file_.read(dest, length);
  read.error = got.error;
  read.delivered = got.delivered;
  return read;
}
