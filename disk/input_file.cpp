#include "disk/input_file.h"

#include <cerrno>
#include <cstring>

namespace {

// Where a stream's copy stands: the bytes taken from the stream, those of them still in
// scratch, and the header that the next image begins with, gathered as its bytes pass.
struct CopyState {
  const StreamSource& source;
  const StreamDestination& destination;
  uint8_t* scratch;
  int32_t scratchSize;
  int32_t held = 0;  // bytes in scratch not yet written
  int64_t headerStart = 0;
  uint8_t header[kImageHeaderSize] = {};
  StreamCopy copy = {0, 0, 0, false};
};

bool writeHeld(CopyState& state) {
  state.copy.writeError = state.destination.write(state.destination.context, state.scratch,
                                                  static_cast<size_t>(state.held));
  state.held = 0;
  return state.copy.writeError == 0;
}

// Copies from the stream up to position end; false where the stream ends first or a read or
// a write fails. Each read takes what the stream has at hand, and never reads past end; each
// write is a whole scratch, so that the copy is written in pieces of one size from its start.
bool copyUpTo(CopyState& state, int64_t end) {
  StreamCopy& copy = state.copy;
  while (copy.size < end) {
    const int64_t left = end - copy.size;
    const int32_t room = state.scratchSize - state.held;
    const int32_t wanted = left < room ? static_cast<int32_t>(left) : room;
    uint8_t* into = state.scratch + state.held;
    const ReadResult got = state.source.read(state.source.context, into, wanted);
    if (got.error != 0 || got.delivered == 0) {
      copy.readError = got.error;
      return false;
    }
    // The part of the next header that these bytes hold.
    const int64_t headerEnd = state.headerStart + kImageHeaderSize;
    const int64_t from = copy.size > state.headerStart ? copy.size : state.headerStart;
    const int64_t to =
        copy.size + got.delivered < headerEnd ? copy.size + got.delivered : headerEnd;
    if (from < to) {
      std::memcpy(state.header + (from - state.headerStart), into + (from - copy.size),
                  static_cast<size_t>(to - from));
    }
    copy.size += got.delivered;
    state.held += got.delivered;
    if (state.held == state.scratchSize && !writeHeld(state)) {
      return false;
    }
  }
  return true;
}

ReadResult readDescriptor(void* context, uint8_t* dest, int32_t count) {
  return readAvailable(*static_cast<const int*>(context), dest, count);
}

int writeDescriptor(void* context, const uint8_t* bytes, size_t length) {
  return writeAll(*static_cast<const int*>(context), bytes, length);
}

}  // namespace

StreamCopy copyD88Stream(int source, int destination, uint8_t* scratch, int32_t scratchSize) {
  const StreamSource stream = {readDescriptor, &source};
  const StreamDestination copy = {writeDescriptor, &destination};
  return copyD88Stream(stream, copy, scratch, scratchSize);
}

StreamCopy copyD88Stream(const StreamSource& source, const StreamDestination& destination,
                         uint8_t* scratch, int32_t scratchSize) {
  CopyState state{source, destination, scratch, scratchSize};
  if (scratchSize <= 0) {
    state.copy.writeError = EINVAL;
    return state.copy;
  }
  // Each header as the scan takes it, up to the one that gives no next image or the last
  // image; that one ends the copy at once where it is the first.
  int64_t end = -1;
  int32_t images = 0;
  while (end < 0) {
    if (images == kMaxImages) {
      end = state.headerStart + kStreamTailLimit;
      break;
    }
    if (!copyUpTo(state, state.headerStart + kImageHeaderSize)) {
      break;
    }
    const int32_t diskSize = readLe32(state.header + kDiskSizeOffset);
    if (diskSize < kImageHeaderSize) {
      end = images == 0 ? state.copy.size : state.headerStart + kStreamTailLimit;
    } else {
      state.headerStart += diskSize;
      ++images;
    }
  }
  if (end >= 0 && copyUpTo(state, end) && images > 0) {
    const ReadResult more = source.read(source.context, scratch + state.held, 1);
    state.copy.readError = more.error;
    state.copy.cut = more.delivered > 0;
  }
  if (state.held > 0 && state.copy.writeError == 0 && state.copy.readError == 0) {
    writeHeld(state);
  }
  return state.copy;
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

InputStatus InputFile::openMemory(const uint8_t* bytes, int64_t size) {
  close();
  memory_ = bytes;
  size_ = size < 0 ? 0 : size;
  identity_.size = size_;
  return {};
}

InputStatus InputFile::take(OpenedFile opened, uint8_t* scratch, int32_t scratchSize) {
  if (opened.descriptor < 0) {
    return {InputFault::kCannotOpen, opened.error};
  }
  descriptor_ = opened.descriptor;
  switch (kindOf(descriptor_)) {
    case FileKind::kDirectory:
      // The open itself succeeded and left no errno to pass on, so one is chosen here.
      return fail(InputFault::kCannotOpen, EISDIR);
    case FileKind::kDevice:
      return fail(InputFault::kCannotOpen, ENODEV);
    case FileKind::kStream:
      // Taken before the copy, which replaces descriptor_ with the temporary file's.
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
  memory_ = nullptr;
  identity_ = FileIdentity();
  size_ = 0;
  cut_ = false;
}

ReadResult InputFile::readAt(int64_t position, uint8_t* dest, int32_t count) const {
  if (memory_ != nullptr) {
    const int64_t left = position >= 0 && position < size_ ? size_ - position : 0;
    const int32_t delivered = count <= 0 ? 0 : left < count ? static_cast<int32_t>(left) : count;
    if (delivered > 0) {
      std::memcpy(dest, memory_ + position, static_cast<size_t>(delivered));
    }
    return {0, delivered};
  }
  return ::readAt(descriptor_, position, dest, count);
}
