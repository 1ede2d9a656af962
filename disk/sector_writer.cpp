/*
 * Finds which bytes of a D88 file a change to one sector must not touch, and writes the changes
 * that pass. Surveying walks the images in file order and keeps header positions, track extents,
 * which walks meet, and how far earlier images' records run past their ends. The check then holds
 * the changed bytes against those stretches, so the sector's image must be the last one surveyed.
 * Its split result decides whether the writer puts down one piece or separate runs.
 */
#include "disk/sector_writer.h"

#include <cerrno>
#include <cstddef>

#include "platform/file_io.h"

namespace {

// The tracks of an image by where their walks start, for the walks that read one of them.
struct TrackStarts {
  int64_t position[kTrackSlots];
  int32_t track[kTrackSlots];
  int32_t count;
};

// What the walk of one track notes: the other tracks whose first header it reads.
struct MeetingWalk {
  const TrackStarts* starts;
  uint64_t* meets;  // the walking track's row
  int32_t walking;
};

// Several tracks may start at the same position, so after the binary search finds the first, the
// loop marks each of them except the walking track.
void noteHeader(int64_t position, void* context) {
  const MeetingWalk& walk = *static_cast<const MeetingWalk*>(context);
  const TrackStarts& starts = *walk.starts;
  // The first start at or past position.
  int32_t low = 0;
  int32_t high = starts.count;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (starts.position[middle] < position) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  for (; low < starts.count && starts.position[low] == position; ++low) {
    const auto other = static_cast<uint32_t>(starts.track[low]);
    if (starts.track[low] != walk.walking) {
      walk.meets[other / 64] |= uint64_t{1} << (other % 64);
    }
  }
}

}  // namespace

void RecordLayout::open(int descriptor) {
  close();
  descriptor_ = descriptor;
}

void RecordLayout::close() {
  reader_.close();
  // The descriptor is forgotten here, not closed: it stays the caller's.
  descriptor_ = -1;
  surveyed_ = 0;
}

int RecordLayout::surveyThrough(int32_t imageIndex) {
  if (surveyed_ == 0 && descriptor_ >= 0) {
    // The scan reads every image header: a run that changes nothing never pays for it.
    const InputStatus opened = reader_.openDuplicate(descriptor_);
    descriptor_ = -1;
    if (!opened) {
      // A failure that carries no errno becomes EIO, since 0 would read as success.
      return opened.error != 0 ? opened.error : EIO;
    }
  }
  if (imageIndex < surveyed_ - 1 || imageIndex >= reader_.imageCount()) {
    return EINVAL;
  }
  // surveySelected advances surveyed_ only when it succeeds, so an image that failed is walked
  // again on the next call. Asking again for the image surveyed last walks nothing.
  while (surveyed_ <= imageIndex) {
    const InputStatus selected = reader_.selectImage(surveyed_);
    const int error =
        selected ? surveySelected(surveyed_) : (selected.error != 0 ? selected.error : EIO);
    if (error != 0) {
      return error;
    }
  }
  return 0;
}

int RecordLayout::surveySelected(int32_t imageIndex) {
  D88Reader& reader = reader_;
  headerCount_ = reader.imageCount() + 1;
  for (int32_t index = 0; index < headerCount_; ++index) {
    headers_[index] = reader.headerPosition(index);
  }
  imageEnd_ = reader.selectedImageEnd();
  // Sorted by insertion: a track's start is mostly past the one before.
  TrackStarts starts;
  starts.count = 0;
  for (int32_t track = 0; track < kTrackSlots; ++track) {
    const int64_t start = reader.trackStart(track);
    if (start < 0) {
      continue;
    }
    // Starts 688, 5000, 3000: 5000 moves up one slot and 3000 takes its place. Equal starts keep
    // track order.
    int32_t at = starts.count++;
    for (; at > 0 && starts.position[at - 1] > start; --at) {
      starts.position[at] = starts.position[at - 1];
      starts.track[at] = starts.track[at - 1];
    }
    starts.position[at] = start;
    starts.track[at] = track;
  }
  Stretch spill = {0, 0};
  for (int32_t track = 0; track < kTrackSlots; ++track) {
    // noteHeader only sets bits, so those of the image before must go first.
    for (uint64_t& word : meets_[track]) {
      word = 0;
    }
    MeetingWalk walk = {&starts, meets_[track], track};
    const D88Reader::TrackExtent extent = reader.trackExtent(track, noteHeader, &walk);
    if (extent.error != 0) {
      return extent.error;
    }
    tracks_[track] = {extent.start, extent.end};
    // One stretch covers all the overrun: with the image ending at 1000 and tracks ending at 1200
    // and 1500, the spill is 1000 to 1500.
    if (extent.end > imageEnd_ && extent.end > spill.end) {
      spill = {imageEnd_, extent.end};
    }
  }
  spills_[imageIndex] = spill;
  ++surveyed_;
  return 0;
}

// One running index passes through four groups, less each group's size in turn. The order matters
// because check reports the first clash: the next image's header also lies past this image's end,
// but is named as a header.
bool RecordLayout::forbidden(int32_t track, int32_t index, Stretch& stretch,
                             WriteCheck& what) const {
  if (index < headerCount_) {
    const int64_t header = headers_[index];
    stretch = {header, header < 0 ? header : header + kImageHeaderSize};
    what = {Clash::kImageHeader, index, false};
    return true;
  }
  index -= headerCount_;
  if (index < kTrackSlots) {
    // Meeting can be one-sided: an earlier track's walk may run into a later one's first header,
    // while the later walk never reads the earlier one's. Either direction counts.
    const bool sameRecords = index == track || meets(index, track) || meets(track, index);
    stretch = sameRecords ? Stretch{0, 0} : tracks_[index];
    what = {Clash::kAnotherRecord, -1, false};
    return true;
  }
  index -= kTrackSlots;
  const int32_t image = surveyed_ - 1;
  if (index < image) {
    stretch = spills_[index];
    what = {Clash::kAnotherRecord, -1, false};
    return true;
  }
  if (index == image) {
    stretch = {imageEnd_, INT64_MAX};
    what = {Clash::kPastTheImage, -1, false};
    return true;
  }
  return false;
}

RecordLayout::WriteCheck RecordLayout::check(const D88Reader::SectorRead& place, int32_t track,
                                             const uint8_t* original, const uint8_t* packed,
                                             int32_t from, int32_t to) const {
  const int64_t spanStart = place.dataPosition + from;
  const int64_t spanEnd = place.dataPosition + to;
  bool split = false;
  Stretch stretch = {0, 0};
  WriteCheck what = {Clash::kNone, -1, false};
  for (int32_t index = 0; forbidden(track, index, stretch, what); ++index) {
    // The last test drops empty stretches, which could otherwise lie inside the span and set split
    // for nothing.
    if (stretch.end <= spanStart || stretch.start >= spanEnd || stretch.start >= stretch.end) {
      continue;
    }
    // With data at 1000, a span of 1000 to 1256 and a stretch of 1200 to 1300, bytes 200 to 255
    // are compared.
    const int64_t overlapStart = stretch.start > spanStart ? stretch.start : spanStart;
    const int64_t overlapEnd = stretch.end < spanEnd ? stretch.end : spanEnd;
    for (int64_t position = overlapStart; position < overlapEnd; ++position) {
      const auto byte = static_cast<size_t>(position - place.dataPosition);
      if (packed[byte] != original[byte]) {
        return what;
      }
    }
    // The overlap holds no changed byte, so writing is still possible, but a later stretch may
    // clash.
    split = true;
  }
  return {Clash::kNone, -1, split};
}

// Not const: though it changes no member, writing the file is what it is for.
// NOLINTNEXTLINE(readability-make-member-function-const)
int SectorWriter::write(const D88Reader::SectorRead& sector, int32_t from, const uint8_t* bytes,
                        int32_t size) {
  // Bytes the reader did not deliver are no data of the sector's that it knows of: they may be
  // the next record's header or lie past the end of the file.
  if (descriptor_ < 0 || !sector.found || sector.error != 0 || from < 0 || size < 0 ||
      size > sector.delivered - from || sector.dataPosition < 0) {
    // The size test subtracts because from + size could overflow.
    return EINVAL;
  }
  return writeAllAt(descriptor_, sector.dataPosition + from, bytes, static_cast<size_t>(size));
}

int SectorWriter::writeChanges(const D88Reader::SectorRead& sector, const uint8_t* original,
                               const uint8_t* packed, int32_t from, int32_t to, bool split) {
  if (!split) {
    return write(sector, from, packed + from, to - from);
  }
  // If bytes 3, 4 and 9 of 0 to 12 changed, this writes 3 to 5, then 9 to 10. Runs written before
  // a failure stay in the file.
  int32_t runStart = from;
  while (runStart < to) {
    while (runStart < to && packed[runStart] == original[runStart]) {
      ++runStart;
    }
    int32_t runEnd = runStart;
    while (runEnd < to && packed[runEnd] != original[runEnd]) {
      ++runEnd;
    }
    // Unchanged bytes at the end of the range leave an empty run, which is not written.
    if (runStart < runEnd) {
      const int written = write(sector, runStart, packed + runStart, runEnd - runStart);
      if (written != 0) {
        return written;
      }
    }
    runStart = runEnd;
  }
  return 0;
}
