// The reader's sectors read the ways that only the tests and the fuzzer ask for: byte counts
// alone, runs of sectors across tracks, and the IDs a track stores. No product code uses it.
#pragma once

#include <cstdint>

#include "disk/d88_reader.h"

class SectorProbe {
 public:
  explicit SectorProbe(D88Reader& reader) : reader_(reader) {}

  D88Reader& reader() const { return reader_; }

  // Record numbers at which a run starts each new track and after which it leaves one.
  void setRange(int32_t first, int32_t last) {
    first_ = first;
    last_ = last;
  }

  // The bytes fetchSector copied, 0 for nothing: a read error and a missing sector alike.
  int32_t readSector(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n, uint8_t* dest,
                     int32_t maxLen) {
    return reader_.fetchSector(track, c, h, r, n, dest, maxLen).delivered;
  }

  // Reads total bytes sector by sector from sector (c, h, r, n) on, moving to the next track
  // after the last record of the range. Delivers the bytes stored in whole sectors (or in the
  // shortened last one), stopping at the first sector that is missing or short.
  ReadResult fetchSectors(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n, uint8_t* dest,
                          int32_t total) {
    if (n < 0 || n > kMaxSizeCode) {
      return {0, 0};
    }
    int32_t sectorLength = kBaseSectorLength << n;
    int32_t stored = 0;
    while (stored < total) {
      if (total - stored < sectorLength) {
        sectorLength = total - stored;
      }
      const D88Reader::SectorRead read =
          reader_.fetchSector(track, c, h, r, n, dest + stored, sectorLength);
      if (read.error != 0 || read.delivered < sectorLength) {
        return {read.error, stored};
      }
      stored += sectorLength;
      // A sector was found, so c, h and r are ID bytes 0..255 and track is below 164: none of
      // these steps can overflow.
      if (r == last_) {
        ++track;
        if (h == 0) {
          h = 1;
        } else {
          h = 0;
          ++c;
        }
        r = first_;
      } else {
        ++r;
      }
    }
    return {0, stored};
  }
  int32_t readSectors(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n, uint8_t* dest,
                      int32_t total) {
    return fetchSectors(track, c, h, r, n, dest, total).delivered;
  }

  // Stores the ID (C, H, R, N) of each sector record of a track in stored order, whole 4-byte
  // records only, within len bytes. Returns the bytes stored; a read that fails ends the
  // listing. A sector count of 0 never ends it; len, the end of the image and the most records
  // a walk visits do.
  int32_t readSectorIds(int32_t track, uint8_t* dest, int32_t len) {
    if (!reader_.seekTrack(track)) {
      return 0;
    }
    int32_t stored = 0;
    for (int32_t i = 0; len - stored >= 4 && i < kMaxTrackRecords; ++i) {
      D88Reader::SectorHeader header;
      int error = 0;
      if (!reader_.readSectorHeader(header, reader_.imageEnd_, error)) {
        break;
      }
      dest[stored] = static_cast<uint8_t>(header.c);
      dest[stored + 1] = static_cast<uint8_t>(header.h);
      dest[stored + 2] = static_cast<uint8_t>(header.r);
      dest[stored + 3] = static_cast<uint8_t>(header.n);
      stored += 4;
      if (i == header.sectorCount - 1 || !reader_.file_.skip(header.dataSize)) {
        break;
      }
    }
    return stored;
  }

 private:
  D88Reader& reader_;
  int32_t first_ = 1;
  int32_t last_ = 16;
};
