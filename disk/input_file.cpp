#include "disk/input_file.h"

#include <cerrno>

namespace {

// Copies up to count bytes from source to destination, fewer only where the source ends first.
void transfer(int source, int destination, int64_t count, uint8_t* scratch, int32_t scratchSize,
              StreamCopy& copy, bool& ended) {
  int64_t moved = 0;
  ended = false;
  while (moved < count) {
    const int64_t left = count - moved;
    const int32_t wanted = left < scratchSize ? static_cast<int32_t>(left) : scratchSize;
    const ReadResult got = readSome(source, scratch, wanted);
    if (got.error != 0) {
      copy.readError = got.error;
      ended = true;
      return;
    }
    copy.writeError = writeAll(destination, scratch, static_cast<size_t>(got.delivered));
    if (copy.writeError != 0) {
      ended = true;
      return;
    }
    moved += got.delivered;
    copy.size += got.delivered;
    if (got.delivered < wanted) {
      ended = true;  // the end of the stream
      return;
    }
  }
}

}  // namespace

StreamCopy copyD88Stream(int source, int destination, uint8_t* scratch, int32_t scratchSize) {
  StreamCopy copy = {0, 0, 0, false};
  if (scratchSize < kImageHeaderSize) {
    copy.writeError = EINVAL;
    return copy;
  }
  bool ended = false;
  int64_t next = 0;  // where the next header stands
  int32_t images = 0;
  for (; images < kMaxImages; ++images) {
    // The image before it, then the header itself, which stays in scratch.
    transfer(source, destination, next - copy.size, scratch, scratchSize, copy, ended);
    if (!ended) {
      transfer(source, destination, kImageHeaderSize, scratch, scratchSize, copy, ended);
    }
    if (ended) {
      return copy;
    }
    const int32_t diskSize = readLe32(scratch + kDiskSizeOffset);
    if (diskSize < kImageHeaderSize) {
      break;  // no next image: the scan ends at this header
    }
    next += diskSize;
  }
  if (images == 0) {
    return copy;
  }
  transfer(source, destination, next + kStreamTailLimit - copy.size, scratch, scratchSize, copy,
           ended);
  if (!ended) {
    const ReadResult more = readSome(source, scratch, 1);
    copy.readError = more.error;
    copy.cut = more.delivered > 0;
  }
  return copy;
}

InputFile::~InputFile() {
  close();
}

InputStatus InputFile::fail(InputFault fault, int error) {
  close();
  return {fault, error};
}

InputStatus InputFile::open(const char* path, uint8_t* scratch, int32_t scratchSize) {
  close();
  return take(openForReading(path), scratch, scratchSize);
}

InputStatus InputFile::openStandardInput(uint8_t* scratch, int32_t scratchSize) {
  close();
  return take(duplicateStandardInput(), scratch, scratchSize);
}

InputStatus InputFile::openDuplicate(int descriptor, uint8_t* scratch, int32_t scratchSize) {
  close();
  return take(duplicateDescriptor(descriptor), scratch, scratchSize);
}

InputStatus InputFile::take(OpenedFile opened, uint8_t* scratch, int32_t scratchSize) {
  if (opened.descriptor < 0) {
    return {InputFault::kCannotOpen, opened.error};
  }
  descriptor_ = opened.descriptor;
  switch (kindOf(descriptor_)) {
    case FileKind::kDirectory:
      return fail(InputFault::kCannotOpen, EISDIR);
    case FileKind::kDevice:
      return fail(InputFault::kCannotOpen, ENODEV);
    case FileKind::kStream:
      identity_ = identityOf(descriptor_);
      return copyToTemporaryFile(scratch, scratchSize);
    case FileKind::kSeekable:
      break;
  }
  identity_ = identityOf(descriptor_);
  size_ = identity_.size;
  return {};
}

InputStatus InputFile::copyToTemporaryFile(uint8_t* scratch, int32_t scratchSize) {
  const OpenedFile copy = openAnonymousTemporary();
  if (copy.descriptor < 0) {
    return fail(InputFault::kCannotCopy, copy.error);
  }
  const StreamCopy copied = copyD88Stream(descriptor_, copy.descriptor, scratch, scratchSize);
  if (copied.readError != 0 || copied.writeError != 0) {
    closeDescriptor(copy.descriptor);
    return copied.readError != 0 ? fail(InputFault::kReadError, copied.readError)
                                 : fail(InputFault::kCannotCopy, copied.writeError);
  }
  closeDescriptor(descriptor_);
  descriptor_ = copy.descriptor;
  size_ = copied.size;
  cut_ = copied.cut;
  return {};
}

void InputFile::close() {
  if (descriptor_ >= 0) {
    closeDescriptor(descriptor_);
    descriptor_ = -1;
  }
  identity_ = FileIdentity();
  size_ = 0;
  cut_ = false;
}

ReadResult InputFile::readAt(int64_t position, uint8_t* dest, int32_t count) const {
  return ::readAt(descriptor_, position, dest, count);
}
