// Opening a D88 file, finding its images and selecting one of them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disk/d88_reader.h"

D88Reader::D88Reader() = default;

D88Reader::~D88Reader() {
  file_.close();
}

InputStatus D88Reader::open(const char* path) {
  // Also sets imageCount_ to 0, where scan() starts counting, so a failed open leaves no images
  // behind.
  close();
  // What an earlier file's selection left must not read as a selection in this one.
  clearSelection();
  const InputStatus opened = file_.open(path);
  return opened ? scan() : opened;
}

InputStatus D88Reader::openStandardInput() {
  close();
  clearSelection();
  const InputStatus opened = file_.openStandardInput();
  return opened ? scan() : opened;
}

InputStatus D88Reader::openDuplicate(int descriptor) {
  close();
  clearSelection();
  const InputStatus opened = file_.openDuplicate(descriptor);
  return opened ? scan() : opened;
}

InputStatus D88Reader::openSharing(const D88Reader& scanned) {
  close();
  clearSelection();
  // A file taken from an archive into memory is read where it lies, by every reader alike.
  const InputStatus opened = scanned.file_.memory() != nullptr
                                 ? file_.openMemory(scanned.file_.memory(), scanned.file_.size())
                                 : file_.openDuplicate(scanned.file_.descriptor());
  if (!opened) {
    return opened;
  }
  imageCount_ = scanned.imageCount_;
  for (int32_t image = 0; image < kMaxImages; ++image) {
    imageOffsets_[image] = scanned.imageOffsets_[image];
  }
  scanEnd_ = scanned.scanEnd_;
  scanEndPosition_ = scanned.scanEndPosition_;
  scanEndBytes_ = scanned.scanEndBytes_;
  for (int32_t at = 0; at < kHeaderFieldsSize; ++at) {
    scanEndFields_[at] = scanned.scanEndFields_[at];
  }
  scanEndByte_ = scanned.scanEndByte_;
  return opened;
}

InputStatus D88Reader::openMemory(const uint8_t* bytes, int64_t size) {
  close();
  clearSelection();
  const InputStatus opened = file_.openMemory(bytes, size);
  return opened ? scan() : opened;
}

InputStatus D88Reader::scan() {
  uint8_t header[kImageHeaderSize];
  int64_t offset = 0;
  scanEnd_ = ScanEnd::kImageLimit;
  scanEndByte_ = -1;
  while (imageCount_ < kMaxImages) {
    const ReadResult got =
        file_.seek(offset) ? file_.read(header, kImageHeaderSize) : ReadResult{0, 0};
    if (got.error != 0) {
      close();
      return {InputFault::kReadError, got.error};
    }
    const bool whole = got.delivered == kImageHeaderSize;
    const int32_t diskSize = whole ? readLe32(header + kDiskSizeOffset) : 0;
    if (!whole || diskSize < kImageHeaderSize) {
      // No whole header, or one whose disk size leads to no next image (a negative one would
      // move the scan backwards, one below a header's size into the header itself).
      scanEnd_ = got.delivered == 0                 ? ScanEnd::kEndOfFile
                 : got.delivered < kImageHeaderSize ? ScanEnd::kPartialHeader
                                                    : ScanEnd::kNoImageSize;
      const int error = noteScanEnd(header, got.delivered, offset);
      if (error != 0) {
        close();
        return {InputFault::kReadError, error};
      }
      break;
    }
    imageOffsets_[imageCount_] = offset;
    offset += diskSize;
    ++imageCount_;
  }
  scanEndPosition_ = offset;
  if (scanEnd_ == ScanEnd::kImageLimit) {
    // What follows the most images a file holds is said, never dropped: its first bytes, and
    // whether they are all one byte.
    const ReadResult got =
        file_.seek(offset) ? file_.read(header, kImageHeaderSize) : ReadResult{0, 0};
    const int error = got.error != 0 ? got.error : noteScanEnd(header, got.delivered, offset);
    if (error != 0) {
      close();
      return {InputFault::kReadError, error};
    }
  }
  return {};
}

int D88Reader::noteScanEnd(const uint8_t* header, int32_t delivered, int64_t offset) {
  scanEndBytes_ = delivered;
  const int32_t fields = delivered < kHeaderFieldsSize ? delivered : kHeaderFieldsSize;
  std::memset(scanEndFields_, 0, sizeof scanEndFields_);
  std::memcpy(scanEndFields_, header, static_cast<size_t>(fields));
  int error = 0;
  scanEndByte_ = repeatedByte(header, delivered, offset + delivered, error);
  return error;
}

int32_t D88Reader::repeatedByte(const uint8_t* first, int32_t count, int64_t position, int& error) {
  error = 0;
  if (count <= 0) {
    return -1;
  }
  const uint8_t byte = first[0];
  for (int32_t at = 1; at < count; ++at) {
    if (first[at] != byte) {
      return -1;
    }
  }
  // The rest of the file, a window at a time: as far as its size when it was opened.
  if (!file_.seek(position)) {
    return -1;
  }
  for (int64_t left = file_.size() - position; left > 0;) {
    const int32_t length =
        left < FileWindow::kWindowSize ? static_cast<int32_t>(left) : FileWindow::kWindowSize;
    const FileWindow::View view = file_.view(length);
    if (view.bytes == nullptr) {
      error = view.error;
      return -1;  // a file that has shrunk shows no padding
    }
    for (int32_t at = 0; at < length; ++at) {
      if (view.bytes[at] != byte) {
        return -1;
      }
    }
    left -= length;
  }
  return byte;
}

bool D88Reader::close() {
  file_.close();
  walk_.track = -1;
  imageCount_ = 0;
  scanEnd_ = ScanEnd::kEndOfFile;
  scanEndPosition_ = 0;
  scanEndBytes_ = 0;
  scanEndByte_ = -1;
  mediaType_ = -1;
  writeProtect_ = -1;
  return true;
}

int64_t D88Reader::headerPosition(int32_t index) const {
  if (index >= 0 && index < imageCount_) {
    return imageOffsets_[index];
  }
  // After three images, index 3 still has a position if a whole header with too small a disk size
  // ended the scan there.
  return index == imageCount_ && scanEnd_ == ScanEnd::kNoImageSize ? scanEndPosition_ : -1;
}

InputStatus D88Reader::selectImage(int32_t index) {
  if (!file_.isOpen()) {
    return {InputFault::kNoSuchImage, 0};
  }
  // Comes before the index check, so asking for an image that isn't there also drops the earlier
  // selection.
  clearSelection();
  if (index < 0 || index >= imageCount_) {
    return {InputFault::kNoSuchImage, 0};
  }
  // open() read this header whole; a file that has shrunk since leaves the image unselected.
  uint8_t header[kImageHeaderSize];
  const int64_t offset = imageOffsets_[index];
  const ReadResult got =
      file_.seek(offset) ? file_.read(header, kImageHeaderSize) : ReadResult{0, 0};
  if (got.error != 0) {
    return {InputFault::kReadError, got.error};
  }
  if (got.delivered < kImageHeaderSize) {
    return {InputFault::kNoSuchImage, 0};
  }
  imageOffset_ = offset;
  // An image ends where the next header stands, be it a usable one or the one that ended the scan.
  // Otherwise the last image has no known end.
  imageEnd_ = index + 1 < imageCount_             ? imageOffsets_[index + 1]
              : scanEnd_ == ScanEnd::kNoImageSize ? scanEndPosition_
                                                  : INT64_MAX;
  // The 164 entries of 4 bytes from 0x20 on end at byte 688, exactly the header's size, so the
  // loop stays inside it.
  for (int32_t i = 0; i < kTrackSlots; ++i) {
    trackOffsets_[i] =
        readLe32(header + kTrackTableOffset + static_cast<ptrdiff_t>(kTrackEntrySize) * i);
  }
  mediaType_ = header[kMediaTypeOffset];
  writeProtect_ = header[kWriteProtectOffset];
  diskSize_ = readLe32(header + kDiskSizeOffset);
  readImageName(header, kImageHeaderSize, name_);
  return {};
}

void D88Reader::clearSelection() {
  walk_.track = -1;
  imageEnd_ = 0;
  imageOffset_ = -1;
  // 0 is a real media type, so no selection is marked by -1, which a header byte can't give.
  mediaType_ = -1;
  writeProtect_ = -1;
  diskSize_ = 0;
  name_[0] = '\0';
}
