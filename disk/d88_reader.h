// The D88 file reader: finds the images of a file, holds the header of one selected image and
// reads that image's sectors by their ID.
#pragma once

#include <cstdint>

#include "disk/d88_format.h"
#include "disk/file_window.h"

class D88Reader {
 public:
  D88Reader();
  ~D88Reader();
  D88Reader(const D88Reader&) = delete;
  D88Reader& operator=(const D88Reader&) = delete;

  // Opens a D88 file and finds where its images start. False only when the file can't be
  // opened (inputFault() says why); a file with no complete image opens with imageCount() 0.
  bool open(const char* path);
  // Always true. Keeps the last selection's header, which no sector operation reads without a
  // file.
  bool close();
  int32_t imageCount() const { return imageCount_; }

  // Loads the header of image index. On failure with a file open, no image is selected.
  bool selectImage(int32_t index);
  // The selected image's name, at most 16 bytes, always NUL-terminated; empty when none.
  const char* imageName() const { return name_; }
  // The selected image's media type byte 0..255, or -1.
  int32_t mediaType() const { return mediaType_; }
  // Record numbers at which readSectors starts each new track and after which it leaves one.
  void setSectorRange(int32_t first, int32_t last);

  // Copies at most maxLen data bytes of the sector of track index track whose ID is exactly
  // (c, h, r, n). Returns the bytes copied, 0 when there is no such sector.
  int32_t readSector(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n, uint8_t* dest,
                     int32_t maxLen);
  // Reads total bytes sector by sector from sector (c, h, r, n) on, moving to the next track
  // after the last record of the sector range. Returns the bytes stored in whole sectors (or
  // in the shortened last one), stopping at the first sector that is missing or short.
  int32_t readSectors(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n, uint8_t* dest,
                      int32_t total);
  // Stores the ID (C, H, R, N) of each sector record of a track in stored order, whole
  // 4-byte records only, within len bytes. Returns the bytes stored.
  int32_t readSectorIds(int32_t track, uint8_t* dest, int32_t len);

  // The status byte of the sector that the last readSector found (0 when none was found):
  // 0x00 is normal, 0x10 deleted data, anything else an error of the drive that read the disk.
  int32_t lastSectorStatus() const { return lastSectorStatus_; }

  // Why reading the file failed: kNone while every read succeeded. A read error ends every
  // read after it, so what was read before it is all there is.
  InputFault inputFault() const { return file_.fault(); }
  int inputError() const { return file_.error(); }
  const FileIdentity& inputIdentity() const { return file_.identity(); }

 private:
  struct SectorHeader {
    int32_t c;
    int32_t h;
    int32_t r;
    int32_t n;
    int32_t sectorCount;
    int32_t dataSize;
    int32_t status;
  };

  // Where one walk of a track found the first record of an ID.
  struct SectorPlace {
    bool found;
    int32_t dataSize;
    int32_t status;
    int64_t dataPosition;
  };

  // The last walk: track index, C, H, N and the record numbers it noted; track -1 when none.
  // Where a walk stops does not depend on the ID sought, so one walk that notes the first
  // record of each wanted ID finds what a walk for each of them would find.
  struct TrackWalk {
    int32_t track = -1;
    int32_t c = 0;
    int32_t h = 0;
    int32_t n = 0;
    int32_t firstR = 0;
    int32_t lastR = -1;
    SectorPlace places[kIdValues] = {};
  };

  // No image selected: every sector operation fails. The track table is left as it is.
  void clearSelection();
  // Positions the file at the first sector record of a track of the selected image; false
  // when there is no such track.
  bool seekTrack(int32_t track);
  // Reads the sector header at the file position; false when it does not lie whole before
  // end (the end of the file, or of the selected image).
  bool readSectorHeader(SectorHeader& header, int64_t end);
  // Where the sector (c, h, r, n) of a track was found, walking the track unless the last walk
  // noted it; nullptr when the track has no such sector.
  const SectorPlace* findSector(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n);
  void walkTrack(int32_t track, int32_t c, int32_t h, int32_t n, int32_t firstR, int32_t lastR);

  FileWindow file_;
  int32_t imageCount_ = 0;
  int32_t firstSector_ = 1;
  int32_t lastSector_ = 16;
  // Image offsets are sums of disk sizes, so they are 64-bit: 64 sizes can pass 2^31.
  int64_t imageOffsets_[kMaxImages] = {};
  int32_t diskSize_ = 0;
  int64_t imageOffset_ = -1;
  // Where the records of the selected image end: at the next image, and for the last image at
  // the end of the file. Records past it are another image's.
  int64_t imageEnd_ = 0;
  int32_t trackOffsets_[kTrackSlots] = {};
  int32_t mediaType_ = -1;
  char name_[kNameLength + 1] = {};
  int32_t lastSectorStatus_ = 0;
  TrackWalk walk_;
};
