// The D88 file as the operating system hands it over: opened by name or as standard input,
// read at any position.
#pragma once

#include <cstdint>

#include "disk/d88_format.h"
#include "platform/file_io.h"

// How far past its images a D88 file read once, in order, is taken: the bytes after the header
// that ends the scan, or after the last image's end, that a file's verdict may turn on (padding
// of one fill value included). It is more than the largest disk of the D88 family takes, a
// 1.44 MB one with its headers, so that a whole blank image's worth of padding still comes in.
constexpr int64_t kStreamTailLimit = int64_t{2} * 1024 * 1024;

// What copying a stream's D88 file took: the errno of a read of the stream or a write of the
// copy that failed, the bytes copied, and whether the stream still held bytes where its copy
// ended at kStreamTailLimit.
struct StreamCopy {
  int readError;
  int writeError;
  int64_t size;
  bool cut;
};

// Copies from source, read in order, to destination's position what a scan of the same bytes
// as a file would read: from each header to the next, as their disk sizes lead, to the end of
// the stream, to the header that gives no next image or the last image's end (the most the
// scan counts), and past these at most kStreamTailLimit bytes, counted from where the scan
// ends. A first header that gives no next image is no D88 file's: nothing after it is read.
// Nothing is read past what is copied but the one byte that tells a cut stream. scratch holds
// at least a header.
StreamCopy copyD88Stream(int source, int destination, uint8_t* scratch, int32_t scratchSize);

// A stream that is no descriptor (an archive's entry): read as readAvailable reads one; and
// a copy that is none (memory, then a file): written as writeAll writes, 0 or the errno.
struct StreamSource {
  ReadResult (*read)(void* context, uint8_t* dest, int32_t count);
  void* context;
};
struct StreamDestination {
  int (*write)(void* context, const uint8_t* bytes, size_t length);
  void* context;
};
StreamCopy copyD88Stream(const StreamSource& source, const StreamDestination& destination,
                         uint8_t* scratch, int32_t scratchSize);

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
  // temporary file, through scratch, as far as copyD88Stream takes it, and read from there.
  InputStatus open(const char* path, uint8_t* scratch, int32_t scratchSize);
  // The same for standard input.
  InputStatus openStandardInput(uint8_t* scratch, int32_t scratchSize);
  // A descriptor of its own of a file open for reading already.
  InputStatus openDuplicate(int descriptor, uint8_t* scratch, int32_t scratchSize);
  // The size bytes at bytes, which stay the caller's until close: a D88 file taken from an
  // archive's entry into memory.
  InputStatus openMemory(const uint8_t* bytes, int64_t size);
  void close();
  bool isOpen() const { return descriptor_ >= 0 || memory_ != nullptr; }
  // The descriptor it reads through, -1 when closed or in memory: for another reader of the
  // same file.
  int descriptor() const { return descriptor_; }
  // The bytes it reads from memory, or nullptr.
  const uint8_t* memory() const { return memory_; }

  // Copies up to count bytes from position on into dest: fewer only at the end of the file or
  // where a read failed, which the result's error says.
  ReadResult readAt(int64_t position, uint8_t* dest, int32_t count) const;

  // The identity of the file that was opened (for a pipe, the pipe's).
  const FileIdentity& identity() const { return identity_; }
  // Its size when it was opened (for a pipe, the bytes copied from it).
  int64_t size() const { return size_; }
  // Whether the input was a stream that went on past the bytes copied from it.
  bool cut() const { return cut_; }

 private:
  InputStatus take(OpenedFile opened, uint8_t* scratch, int32_t scratchSize);
  InputStatus fail(InputFault fault, int error);
  InputStatus copyToTemporaryFile(uint8_t* scratch, int32_t scratchSize);

  int descriptor_ = -1;
  const uint8_t* memory_ = nullptr;
  FileIdentity identity_;
  int64_t size_ = 0;
  bool cut_ = false;
};
