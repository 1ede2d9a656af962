#include "tool/archive_extraction.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "disk/d88_reader.h"

uint8_t ArchiveBuffer[kArchiveBufferSize];

namespace {

// 'A' + index, with a digit in place of the four characters that are no file name character
// on Windows or POSIX systems alike: '\' (27), '|' (59), DEL (62) and the byte 0x80 (63).
constexpr char kImagePrefixes[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ[0]^_`abcdefghijklmnopqrstuvwxyz{1}~23";
static_assert(sizeof kImagePrefixes == kMaxImages + 1, "one prefix for every image index");

int32_t memberTableEntry(const uint8_t* archive, int32_t entry) {
  const uint8_t* bytes = archive + static_cast<ptrdiff_t>(kMemberEntrySize) * entry;
  return static_cast<int32_t>(bytes[0]) | (static_cast<int32_t>(bytes[1]) << 8) |
         (static_cast<int32_t>(bytes[2]) << 16);
}

void reportWriteFailure(const char* name, int error) {
  std::fprintf(stderr, "%s: cannot write: %s\n", name,
               error != 0 ? std::strerror(error) : "short write");
}

}  // namespace

char imagePrefix(int32_t imageIndex) {
  return imageIndex >= 0 && imageIndex < kMaxImages ? kImagePrefixes[imageIndex] : '_';
}

void formatMemberName(int32_t imageIndex, int32_t memberIndex, char* name) {
  std::snprintf(name, kMemberNameSize, "%c%02u", imagePrefix(imageIndex),
                static_cast<unsigned>(memberIndex) % 100U);
}

bool memberExtent(const uint8_t* archive, int32_t memberIndex, int32_t& start, int32_t& size) {
  start = memberTableEntry(archive, memberIndex);
  const int32_t end = memberTableEntry(archive, memberIndex + 1);
  if (end < start || end == 0 || start >= kArchiveBufferSize || end >= kArchiveBufferSize) {
    return false;
  }
  size = end - start;
  return true;
}

bool extractImage(D88Reader& reader, int32_t imageIndex) {
  for (int32_t slot = 0; slot < kArchiveSlots; ++slot) {
    const int32_t track = kFirstArchiveTrack + slot;
    uint8_t* slotStart = ArchiveBuffer + static_cast<ptrdiff_t>(kArchiveTrackBytes) * slot;
    int32_t stored = 0;
    if (track <= kLastArchiveTrack) {
      stored = reader.readSectors(track, track >> 1, track & 1, kArchiveFirstRecord,
                                  kArchiveSizeCode, slotStart, kArchiveTrackBytes);
    }
    // What the read did not store is zero, never bytes left by an earlier image.
    std::memset(slotStart + stored, 0, static_cast<size_t>(kArchiveTrackBytes - stored));
  }

  bool allWritten = true;
  for (int32_t member = 0; member < kMaxMembers; ++member) {
    int32_t start = 0;
    int32_t size = 0;
    if (!memberExtent(ArchiveBuffer, member, start, size)) {
      break;
    }
    char name[kMemberNameSize];
    formatMemberName(imageIndex, member, name);
    std::printf("%-s  start:%08x size:%08x\n", name, static_cast<unsigned>(start),
                static_cast<unsigned>(size));
    if (!saveSlice(name, start, size)) {
      allWritten = false;
    }
  }
  return allWritten;
}

bool saveSlice(const char* name, int32_t start, int32_t size) {
  errno = 0;
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) {
    reportWriteFailure(name, errno);
    return false;
  }
  // Unbuffered, the whole member goes out in one write.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const size_t length = static_cast<size_t>(size);
  bool written = length == 0 || std::fwrite(ArchiveBuffer + start, 1, length, file) == length;
  int error = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    std::remove(name);
    reportWriteFailure(name, error);
  }
  return written;
}

bool exportSectorRun(D88Reader& reader, const char* path, int32_t track, int32_t c, int32_t h,
                     int32_t r, int32_t n, int32_t offset, int32_t length) {
  if (offset < 0 || length < 0 || offset > kArchiveBufferSize - length) {
    return false;
  }
  const int32_t total = offset + length;
  const int32_t stored = reader.readSectors(track, c, h, r, n, ArchiveBuffer, total);
  if (stored == 0) {
    return false;
  }
  std::memset(ArchiveBuffer + stored, 0, static_cast<size_t>(total - stored));
  return saveSlice(path, offset, length);
}
