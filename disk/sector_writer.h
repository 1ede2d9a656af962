// Writing new data bytes into the sectors of a D88 file: the only part of the disk layer that
// writes, and the rules that keep every write inside the data of the record it is for. The
// sector is one that the reader found; what is written goes exactly where the reader takes
// that sector's data from, never past the bytes it read there, and never onto a byte that
// reads as anything else: an image header, another record, or a byte past the image's end.
#pragma once

#include <cstdint>

#include "disk/d88_reader.h"

// Where the records of a D88 file lie, as the reader's walks of each track visit them, image
// by image in file order, through a reader of its own. A record of an image can only run
// forward, past the image's end into the images after it, so when image i is surveyed every
// record that may lie in it is known. Only a run that changes a sector needs this.
class RecordLayout {
 public:
  // The file open at descriptor is the one to survey, through a descriptor of its own, opened
  // when the first image is surveyed: nothing surveyed yet.
  void open(int descriptor);
  void close();
  // Walks every track of each image up to imageIndex not walked yet, in turn: 0, or the errno
  // of a read that failed (EINVAL for an image before the last surveyed, or none such).
  int surveyThrough(int32_t imageIndex);

  // What a stretch of the file a changed byte would fall in is, where it is no data of the
  // record being written.
  enum class Clash : uint8_t {
    kNone,
    kImageHeader,    // the header of image clashImage
    kAnotherRecord,  // a record that another track of the image, or another image, reads
    kPastTheImage,   // past the end of the image the record belongs to
  };
  // Where a change to a sector's data would fall, and how it is to be written.
  struct WriteCheck {
    Clash clash;
    int32_t clashImage;
    // Unchanged bytes between the changed ones lie where no write may go: each run of changed
    // bytes is written on its own.
    bool split;
  };
  // Checks the bytes of [from, to) of the data of a sector of track track of the image
  // surveyed last that differ between original and packed (both the sector's whole data, from its
  // first byte). The reader's file is the one surveyed.
  WriteCheck check(const D88Reader::SectorRead& place, int32_t track, const uint8_t* original,
                   const uint8_t* packed, int32_t from, int32_t to) const;

 private:
  struct Stretch {
    int64_t start;
    int64_t end;
  };
  // Whether the walk of track a reads the first header of track b: from there both walks read
  // the same records.
  bool meets(int32_t a, int32_t b) const {
    return (meets_[a][static_cast<uint32_t>(b) / 64] >> (static_cast<uint32_t>(b) % 64) & 1U) != 0;
  }
  // The index-th stretch of the file that a sector of track track may not write, and what it
  // is; false past the last. In turn: every image header, the image's other tracks but those
  // whose walks meet its own, records of earlier images that run past their ends, and
  // everything past the image's end.
  bool forbidden(int32_t track, int32_t index, Stretch& stretch, WriteCheck& what) const;

  // Walks every track of the reader's selected image, image imageIndex. 0 or the errno.
  int surveySelected(int32_t imageIndex);

  static constexpr int32_t kMeetWords = (kTrackSlots + 63) / 64;
  D88Reader reader_;
  int descriptor_ = -1;
  int32_t surveyed_ = 0;
  int32_t headerCount_ = 0;
  int64_t headers_[kMaxImages + 1] = {};  // where each image header lies, and the scan's last
  Stretch spills_[kMaxImages] = {};       // records of an image that run past its end
  Stretch tracks_[kTrackSlots] = {};      // the last image's tracks, as walked
  uint64_t meets_[kTrackSlots][kMeetWords] = {};
  int64_t imageEnd_ = 0;
};

class SectorWriter {
 public:
  // descriptor: a file open for writing that holds the same bytes as the one the reader read.
  explicit SectorWriter(int descriptor = -1) : descriptor_(descriptor) {}

  // Writes size bytes over the sector's data bytes from its byte from on: 0, EINVAL where the
  // sector was not found or the reader did not deliver those bytes, or the errno of the write
  // that failed.
  int write(const D88Reader::SectorRead& sector, int32_t from, const uint8_t* bytes, int32_t size);
  // Writes the bytes of [from, to) of packed that differ from original, as check found them:
  // in one piece, or, where split, each run of changed bytes on its own. 0 or the errno.
  int writeChanges(const D88Reader::SectorRead& sector, const uint8_t* original,
                   const uint8_t* packed, int32_t from, int32_t to, bool split);

 private:
  int descriptor_;
};
