// Random access to the D88 file through a window of its bytes held in the object, so that the
// many small header reads and short skips of a track walk cost no system call while they stay
// within the window, and one read of the file each time they run off its end.
#pragma once

#include <cstdint>

#include "disk/input_file.h"

class FileWindow {
 public:
  static constexpr int32_t kWindowSize = 64 * 1024;
  // A read this close past the window's end is taken as reading on in order, and refills the
  // whole window; a read further away loads only what it asks for, so that a walk over records
  // with long data reads their headers without reading everything between them.
  static constexpr int32_t kReadOnDistance = 4 * 1024;

  // The next bytes in place, or nullptr where the file does not hold them all; error is the
  // errno of a read that failed.
  struct View {
    int error;
    const uint8_t* bytes;
  };

  // The window's bytes are left as they are: each is read only after a fill or a copy has
  // written it, and a reader that never reads (a merge's unused dumps) costs no memory.
  // cppcheck-suppress uninitMemberVar
  FileWindow() = default;
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // Opens path, or standard input, for reading, closing any file opened before.
  InputStatus open(const char* path);
  InputStatus openStandardInput();
  InputStatus openDuplicate(int descriptor);
  InputStatus openMemory(const uint8_t* bytes, int64_t size);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  int descriptor() const { return file_.descriptor(); }
  const uint8_t* memory() const { return file_.memory(); }

  // Moves the read position. Fails only for a negative position; a position past the end of
  // the file shows as reads that deliver nothing.
  bool seek(int64_t position);
  // Moves the read position forward by count bytes, as reading them would.
  bool skip(int64_t count) {
    if (count < 0 || position_ > INT64_MAX - count) {
      return false;
    }
    position_ += count;
    return true;
  }
  int64_t position() const { return position_; }

  // Copies up to count bytes from the read position into dest and moves past them: fewer only
  // at the end of the file or on a read error. A read error ends every read after it, so that
  // what was read before it is all there is.
  ReadResult read(uint8_t* dest, int32_t count);

  // The next count bytes (count at most kWindowSize) in place, moving past them, valid until
  // the next read. Inline, as the track walks call it once a record.
  View view(int32_t count) {
    if (position_ < windowStart_ || windowStart_ + windowLength_ - position_ < count) {
      return viewAfterFill(count);
    }
    const uint8_t* bytes = window_ + (position_ - windowStart_);
    position_ += count;
    return {0, bytes};
  }

  const FileIdentity& identity() const { return file_.identity(); }
  int64_t size() const { return file_.size(); }
  bool cut() const { return file_.cut(); }

 private:
  bool windowHolds(int64_t position) const {
    return position >= windowStart_ && position - windowStart_ < windowLength_;
  }
  View viewAfterFill(int32_t count);
  // Loads the window from position on, with at least wanted bytes where the file has them.
  void fill(int64_t position, int32_t wanted);

  InputFile file_;
  // The errno of the read that failed, 0 while none has.
  int readError_ = 0;
  int64_t position_ = 0;
  // Where the last seek went. Reading on reloads the window from there when it is near, so
  // that the data of a track's sectors, read after a walk over the track's headers, are still
  // in the window.
  int64_t seekPosition_ = 0;
  int64_t windowStart_ = 0;
  int32_t windowLength_ = 0;
  uint8_t window_[kWindowSize];
};
