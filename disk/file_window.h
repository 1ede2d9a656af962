// Random access to one read-only file through a window of its bytes held in the object, so
// that the many small header reads and short seeks of a track walk cost no system call.
#pragma once

#include <cstdint>
#include <cstdio>

class FileWindow {
 public:
  static constexpr int32_t kWindowSize = 64 * 1024;

  FileWindow() = default;
  ~FileWindow();
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // Opens path for binary reading, closing any file opened before.
  bool open(const char* path);
  void close();
  bool isOpen() const { return file_ != nullptr; }

  // Moves the read position. Fails only for a negative position; a position past the end of
  // the file shows as reads that deliver nothing.
  bool seek(int64_t position);
  // Moves the read position forward by count bytes, as reading them would.
  bool skip(int64_t count);

  // Copies up to count bytes from the read position into dest and moves past them. Returns the
  // number of bytes delivered, fewer than count only at the end of the file or on a read error.
  int32_t read(uint8_t* dest, int32_t count);

 private:
  bool windowHolds(int64_t position) const {
    return position >= windowStart_ && position < windowStart_ + windowLength_;
  }
  // Loads the window with the bytes from position on, as many as the file has.
  void fill(int64_t position);

  std::FILE* file_ = nullptr;
  int64_t position_ = 0;
  // Where the last seek went. A read that runs off the window reloads it from there when it
  // can, so that a track walked again from its start is still in the window.
  int64_t seekPosition_ = 0;
  int64_t windowStart_ = 0;
  int32_t windowLength_ = 0;
  // Where the stream stands, so that reading on in order needs no seek; -1 when unknown.
  int64_t streamPosition_ = -1;
  uint8_t window_[kWindowSize] = {};
};
