/*
 * Turns whatever was opened into one descriptor that can be read at any position. The three ways
 * of opening first close the old input, then hand the new descriptor to take(), which owns it from
 * there and sorts it by kind. A stream is swapped for a temporary copy, and a refusal goes through
 * fail(), which leaves the object closed.
 */
#include "disk/input_file.h"

#include <cerrno>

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
  size_ = 0;
  for (;;) {
    const ReadResult got = readSome(descriptor_, scratch, scratchSize);
    int error =
        got.error != 0 ? 0 : writeAll(copy.descriptor, scratch, static_cast<size_t>(got.delivered));
    if (got.error != 0 || error != 0) {
      // descriptor_ still names the stream here, so fail() would not close the copy.
      closeDescriptor(copy.descriptor);
      return got.error != 0 ? fail(InputFault::kReadError, got.error)
                            : fail(InputFault::kCannotCopy, error);
    }
    size_ += got.delivered;
    // readSome() goes on after short reads, so less than a full buffer is the end. With a scratch
    // of 65536, a stream of exactly that length takes a second read, which delivers 0.
    if (got.delivered < scratchSize) {
      break;  // the end of the stream
    }
  }
  closeDescriptor(descriptor_);
  descriptor_ = copy.descriptor;
  return {};
}

void InputFile::close() {
  if (descriptor_ >= 0) {
    closeDescriptor(descriptor_);
    descriptor_ = -1;
  }
  identity_ = FileIdentity();
  size_ = 0;
}

ReadResult InputFile::readAt(int64_t position, uint8_t* dest, int32_t count) const {
  // Without the :: the name would find this member, not the platform call.
  return ::readAt(descriptor_, position, dest, count);
}
