// What both systems share of file access: the transfer loops over the systems' single calls,
// and the comparisons of file identities and names.
#include "platform/file_io.h"
#include "platform/transfer_calls.h"

#include <cerrno>

namespace {

// The most one system call is asked to move: a 32-bit count on every platform.
constexpr size_t kMaxChunk = 0x40000000U;

size_t chunkOf(size_t length) {
  return length > kMaxChunk ? kMaxChunk : length;
}

// Where a transfer goes on: at position and past it, or, for kHere, at the descriptor's own
// position, which it moves.
constexpr int64_t kHere = -1;

ReadResult readFully(int descriptor, int64_t position, uint8_t* dest, int32_t count) {
  int32_t delivered = 0;
  while (delivered < count) {
    int error = 0;
    const size_t wanted = static_cast<size_t>(count - delivered);
    const int64_t got = position == kHere ? readOnce(descriptor, dest + delivered, wanted, error)
                                          : readOnceAt(descriptor, position + delivered,
                                                       dest + delivered, wanted, error);
    if (got < 0) {
      return {error, delivered};
    }
    if (got == 0) {
      break;
    }
    delivered += static_cast<int32_t>(got);
  }
  return {0, delivered};
}

int writeFully(int descriptor, int64_t position, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    int error = 0;
    const int64_t put = position == kHere
                            ? writeOnce(descriptor, bytes, chunkOf(length), error)
                            : writeOnceAt(descriptor, position, bytes, chunkOf(length), error);
    if (put < 0) {
      return error;
    }
    if (put == 0) {
      return ENOSPC;  // a write that takes nothing: the device has no room
    }
    bytes += put;
    length -= static_cast<size_t>(put);
    if (position != kHere) {
      position += put;
    }
  }
  return 0;
}

char foldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

ReadResult readSome(int descriptor, uint8_t* dest, int32_t count) {
  return readFully(descriptor, kHere, dest, count);
}

ReadResult readAvailable(int descriptor, uint8_t* dest, int32_t count) {
  int error = 0;
  const int64_t got = count > 0 ? readOnce(descriptor, dest, static_cast<size_t>(count), error) : 0;
  return got < 0 ? ReadResult{error, 0} : ReadResult{0, static_cast<int32_t>(got)};
}

ReadResult readAt(int descriptor, int64_t position, uint8_t* dest, int32_t count) {
  return readFully(descriptor, position, dest, count);
}

int writeAll(int descriptor, const uint8_t* bytes, size_t length) {
  return writeFully(descriptor, kHere, bytes, length);
}

int writeAllAt(int descriptor, int64_t position, const uint8_t* bytes, size_t length) {
  return writeFully(descriptor, position, bytes, length);
}

const char* baseName(const char* path) {
  const char* base = path;
  for (const char* at = path; *at != '\0'; ++at) {
#ifdef _WIN32
    const bool separator = *at == '/' || *at == '\\' || *at == ':';
#else
    const bool separator = *at == '/';
#endif
    if (separator) {
      base = at + 1;
    }
  }
  return base;
}

bool equalIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (foldCase(*a) != foldCase(*b)) {
      return false;
    }
  }
  return *a == *b;
}

bool mayBeSameFile(const FileIdentity& a, const char* nameA, const FileIdentity& b,
                   const char* nameB) {
  if (sameFile(a, b)) {
    return true;
  }
  return a.known && b.known && a.device == b.device && a.size == b.size &&
         a.modified == b.modified && equalIgnoringCase(baseName(nameA), baseName(nameB));
}
