#include "disk/file_window.h"

#include <climits>
#include <cstdint>
#include <cstring>

FileWindow::~FileWindow() {
  close();
}

bool FileWindow::open(const char* path) {
  close();
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr) {
    return false;
  }
  // The window is the only buffer: a second one inside the stream would copy every byte twice.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  streamPosition_ = 0;
  return true;
}

void FileWindow::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  position_ = 0;
  seekPosition_ = 0;
  windowStart_ = 0;
  windowLength_ = 0;
  streamPosition_ = -1;
}

bool FileWindow::seek(int64_t position) {
  if (position < 0) {
    return false;
  }
  position_ = position;
  seekPosition_ = position;
  return true;
}

int32_t FileWindow::read(uint8_t* dest, int32_t count) {
  int32_t delivered = 0;
  while (delivered < count) {
    if (!windowHolds(position_)) {
      const bool seekPositionFits =
          seekPosition_ <= position_ && position_ - seekPosition_ < kWindowSize / 2;
      fill(seekPositionFits ? seekPosition_ : position_);
      if (!windowHolds(position_)) {
        break;  // the file ends before position_
      }
    }
    const int64_t available = windowStart_ + windowLength_ - position_;
    const int32_t wanted = count - delivered;
    const int32_t chunk = available < wanted ? static_cast<int32_t>(available) : wanted;
    std::memcpy(dest + delivered, window_ + (position_ - windowStart_), static_cast<size_t>(chunk));
    delivered += chunk;
    position_ += chunk;
  }
  return delivered;
}

bool FileWindow::skip(int64_t count) {
  if (count < 0 || position_ > INT64_MAX - count) {
    return false;
  }
  position_ += count;
  return true;
}

void FileWindow::fill(int64_t position) {
  windowStart_ = position;
  windowLength_ = 0;
  if (file_ == nullptr || position > LONG_MAX) {
    return;
  }
  if (position != streamPosition_) {
    if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) {
      streamPosition_ = -1;
      return;
    }
  }
  const size_t got = std::fread(window_, 1, sizeof window_, file_);
  std::clearerr(file_);
  windowLength_ = static_cast<int32_t>(got);
  streamPosition_ = position + windowLength_;
}
