/*
 * Serves reads of the file from one window of its bytes, reloading only when the wanted bytes are
 * not in it. seek just sets positions; read and viewAfterFill call fill, which chooses where a
 * load starts and how long it is, then check the window again to see what came. An errno kept in
 * readError_ leaves every later load empty until close clears it.
 */
#include "disk/file_window.h"

#include <cstdint>
#include <cstring>

InputStatus FileWindow::open(const char* path) {
  close();
  // window_ doubles as the scratch for copying a stream, so it must already count as empty here;
  // close has seen to that.
  return file_.open(path, window_, kWindowSize);
}

InputStatus FileWindow::openStandardInput() {
  close();
  return file_.openStandardInput(window_, kWindowSize);
}

InputStatus FileWindow::openDuplicate(int descriptor) {
  close();
  return file_.openDuplicate(descriptor, window_, kWindowSize);
}

InputStatus FileWindow::openMemory(const uint8_t* bytes, int64_t size) {
  close();
  return file_.openMemory(bytes, size);
}

void FileWindow::close() {
  file_.close();
  readError_ = 0;
  position_ = 0;
  seekPosition_ = 0;
  windowStart_ = 0;
  windowLength_ = 0;
}

bool FileWindow::seek(int64_t position) {
  if (position < 0) {
    return false;
  }
  position_ = position;
  seekPosition_ = position;
  return true;
}

ReadResult FileWindow::read(uint8_t* dest, int32_t count) {
  int32_t delivered = 0;
  while (delivered < count) {
    if (!windowHolds(position_)) {
      fill(position_, count - delivered);
      if (!windowHolds(position_)) {
        break;  // the file ends before position_, or a read failed
      }
    }
    const int64_t available = windowStart_ + windowLength_ - position_;
    const int32_t wanted = count - delivered;
    const int32_t chunk = available < wanted ? static_cast<int32_t>(available) : wanted;
    std::memcpy(dest + delivered, window_ + (position_ - windowStart_), static_cast<size_t>(chunk));
    delivered += chunk;
    position_ += chunk;
  }
  return {delivered < count ? readError_ : 0, delivered};
}

FileWindow::View FileWindow::viewAfterFill(int32_t count) {
  fill(position_, count);
  if (position_ < windowStart_ || windowStart_ + windowLength_ - position_ < count) {
    // position_ has not moved, so a view that fails skips nothing.
    return {readError_, nullptr};
  }
  const uint8_t* bytes = window_ + (position_ - windowStart_);
  position_ += count;
  return {0, bytes};
}

void FileWindow::fill(int64_t position, int32_t wanted) {
  // Reading on: from inside the window (a read that runs off its end) or just past it.
  const int64_t windowEnd = windowStart_ + windowLength_;
  const bool readingOn =
      windowLength_ == 0 || (position >= windowStart_ && position - windowEnd < kReadOnDistance);
  const int32_t length = readingOn || wanted > kWindowSize ? kWindowSize : wanted;
  // With bytes 0 to 65535 loaded, a seek to 60000 and a walk on to 66000 reload from 60000, and
  // 66000 still falls inside the window.
  if (readingOn && seekPosition_ <= position && position - seekPosition_ < kWindowSize / 2) {
    position = seekPosition_;
  }
  windowStart_ = position;
  // Emptied before the read, so that an early return leaves no old bytes to pass for those at the
  // new start.
  windowLength_ = 0;
  if (!file_.isOpen() || readError_ != 0) {
    return;
  }
  const ReadResult got = file_.readAt(position, window_, length);
  if (got.error != 0) {
    readError_ = got.error;  // what came before the failure is not trusted either
    return;
  }
  windowLength_ = got.delivered;
}
