// The D88 file as the operating system hands it over: opened by name or as standard input,
// read at any position.
#pragma once

#include <cstdint>

#include "platform/file_io.h"

// Why the input can't be read.
enum class InputFault {
  kNone,
  kCannotOpen,   // no such file, no permission, a directory, a device
  kCannotCopy,   // an input that can't be seeked could not be copied to a temporary file
  kReadError,    // the operating system failed a read
  kNoSuchImage,  // the image asked for is not in the file
};

// What failed, and the errno taken where it failed.
struct InputStatus {
  InputFault fault = InputFault::kNone;
  int error = 0;

  bool ok() const { return fault == InputFault::kNone; }
  explicit operator bool() const { return ok(); }
};

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens path (UTF-8 on Windows) for reading; only a file or a pipe is an input, never a
  // directory or a device. An input that can't be seeked is copied once into an anonymous
  // temporary file, through scratch, and read from there.
  InputStatus open(const char* path, uint8_t* scratch, int32_t scratchSize);
  // The same for standard input.
  InputStatus openStandardInput(uint8_t* scratch, int32_t scratchSize);
  // A descriptor of its own of a file open for reading already.
  InputStatus openDuplicate(int descriptor, uint8_t* scratch, int32_t scratchSize);
  void close();
  bool isOpen() const { return descriptor_ >= 0; }

  // Copies up to count bytes from position on into dest: fewer only at the end of the file or
  // where a read failed, which the result's error says.
  ReadResult readAt(int64_t position, uint8_t* dest, int32_t count) const;

  // The identity of the file that was opened (for a pipe, the pipe's).
  const FileIdentity& identity() const { return identity_; }
  // Its size when it was opened (for a pipe, the bytes copied from it).
  int64_t size() const { return size_; }

 private:
  InputStatus take(OpenedFile opened, uint8_t* scratch, int32_t scratchSize);
  InputStatus fail(InputFault fault, int error);
  InputStatus copyToTemporaryFile(uint8_t* scratch, int32_t scratchSize);

  int descriptor_ = -1;
  FileIdentity identity_;
  int64_t size_ = 0;
};
