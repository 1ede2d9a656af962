// The D88 file as the operating system hands it over: opened by name, read at any position.
// The reader's only calls that differ between Windows and POSIX systems.
#pragma once

#include <cstdint>
#include <cstdio>

// What tells two names of one file from two files: device and file number.
struct FileIdentity {
  bool known = false;
  uint64_t device = 0;
  uint64_t file = 0;
};

// Why the input can't be read.
enum class InputFault {
  kNone,
  kCannotOpen,  // no such file, no permission, a directory
  kCannotCopy,  // an input that can't be seeked could not be copied to a temporary file
  kReadError,   // the operating system failed a read
};

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens path (UTF-8 on Windows) for reading; only a file is an input, never a directory. An
  // input that can't be seeked, such as a pipe, is copied once into an anonymous temporary
  // file, through scratch, and read from there. On failure fault() and error() say why.
  bool open(const char* path, uint8_t* scratch, int32_t scratchSize);
  void close();
  bool isOpen() const { return descriptor_ >= 0; }

  // Copies up to count bytes from position on into dest. Returns the bytes delivered, fewer
  // than count only at the end of the file, or -1 on a read error (error() says which).
  int32_t readAt(int64_t position, uint8_t* dest, int32_t count);

  InputFault fault() const { return fault_; }
  // The errno value of the fault.
  int error() const { return error_; }
  // The identity of the file that path named.
  const FileIdentity& identity() const { return identity_; }

 private:
  bool fail(InputFault fault, int error);
  bool copyToTemporaryFile(uint8_t* scratch, int32_t scratchSize);

  int descriptor_ = -1;
#ifdef _WIN32
  std::FILE* temporary_ = nullptr;  // the copy of an input that can't be seeked, if any
#endif
  InputFault fault_ = InputFault::kNone;
  int error_ = 0;
  FileIdentity identity_;
};
