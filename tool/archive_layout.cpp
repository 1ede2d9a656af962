#include "tool/archive_layout.h"

#include <cstddef>
#include <cstdio>

uint8_t ArchiveBuffer[kArchive.bufferBytes()];

namespace {

// 'A' + index, with a digit in place of the four characters that are no file name character
// on Windows or POSIX systems alike: '\' (27), '|' (59), DEL (62) and the byte 0x80 (63).
constexpr char kImagePrefixes[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ[0]^_`abcdefghijklmnopqrstuvwxyz{1}~23";
static_assert(sizeof kImagePrefixes == kMaxImages + 1, "one prefix for every image index");
// Image index + kCaseDistance has the lower-case letter of image index's upper-case one.
constexpr int32_t kCaseDistance = 'a' - 'A';

}  // namespace

int32_t memberTableEntry(const uint8_t* archive, int32_t entry) {
  const uint8_t* bytes = archive + static_cast<ptrdiff_t>(kMemberEntrySize) * entry;
  return static_cast<int32_t>(bytes[0]) | (static_cast<int32_t>(bytes[1]) << 8) |
         (static_cast<int32_t>(bytes[2]) << 16);
}

bool memberExtent(const uint8_t* archive, int32_t memberIndex, int32_t& start, int32_t& size) {
  start = memberTableEntry(archive, memberIndex);
  const int32_t end = memberTableEntry(archive, memberIndex + 1);
  if (end < start || end == 0 || start >= kArchive.bufferBytes() || end >= kArchive.bufferBytes()) {
    return false;
  }
  size = end - start;
  return true;
}

int32_t memberTableBytesRead(int32_t members) {
  // The walk looks at entries 0 to members + 1, and stops after entry kMaxMembers.
  const int32_t lastEntry = members + 1 < kMaxMembers ? members + 1 : kMaxMembers;
  return kMemberEntrySize * lastEntry + kMemberOffsetBytes;
}

char imagePrefix(int32_t imageIndex) {
  return imageIndex >= 0 && imageIndex < kMaxImages ? kImagePrefixes[imageIndex] : '_';
}

void formatMemberName(int32_t imageIndex, int32_t memberIndex, char* name) {
  std::snprintf(name, kMemberNameSize, "%c%02u", imagePrefix(imageIndex),
                static_cast<unsigned>(memberIndex) % 100U);
}

int32_t upperCaseTwin(int32_t imageIndex) {
  const char prefix = imagePrefix(imageIndex);
  return prefix >= 'a' && prefix <= 'z' ? imageIndex - kCaseDistance : -1;
}
