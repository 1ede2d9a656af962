#include "archive/archive_format.h"

#include <cstddef>

namespace {

// 'A' + index, with a digit in place of the four characters that are no file name character
// on Windows or POSIX systems alike: '\' (27), '|' (59), DEL (62) and the byte 0x80 (63).
constexpr char kImagePrefixes[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ[0]^_`abcdefghijklmnopqrstuvwxyz{1}~23";
// sizeof counts the string's closing NUL, hence the + 1.
static_assert(sizeof kImagePrefixes == kMaxImages + 1, "one prefix for every image index");
// Image index + kCaseDistance has the lower-case letter of image index's upper-case one.
constexpr int32_t kCaseDistance = 'a' - 'A';
constexpr int32_t kOffsetMask = 0xFF;
constexpr int kBitsPerByte = 8;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Byte 0 is the lowest: offset 5120 (1400 hex) gives 00, 14, 00.
uint8_t offsetByte(int32_t offset, int32_t byte) {
  return static_cast<uint8_t>((offset >> (kBitsPerByte * byte)) & kOffsetMask);
}

}  // namespace

// The entry's fourth byte is ignored, so the result lies in 0 to FFFFFF hex and is never negative.
// The index is not checked: the caller keeps it inside the buffer.
int32_t memberTableEntry(const uint8_t* archive, int32_t entry) {
  const uint8_t* bytes = archive + static_cast<ptrdiff_t>(kMemberEntrySize) * entry;
  return static_cast<int32_t>(bytes[0]) | (static_cast<int32_t>(bytes[1]) << 8) |
         (static_cast<int32_t>(bytes[2]) << 16);
}

// start is set even where the answer is false; size is not. Two equal entries other than 0 make a
// valid member of no bytes.
bool memberExtent(const uint8_t* archive, int32_t memberIndex, int32_t& start, int32_t& size) {
  start = memberTableEntry(archive, memberIndex);
  const int32_t end = memberTableEntry(archive, memberIndex + 1);
  // The test for 0 ends a zeroed table, whose pairs 0, 0 would otherwise pass as empty members up
  // to kMaxMembers. The limit is the buffer's 409600 bytes, not the disk's 399360, so a member may
  // reach into the slots that no track fills.
  if (end < start || end == 0 || start >= kArchive.bufferBytes() || end >= kArchive.bufferBytes()) {
    return false;
  }
  size = end - start;
  return true;
}

int32_t countMembers(const uint8_t* archive) {
  int32_t members = 0;
  int32_t start = 0;
  int32_t size = 0;
  while (members < kMaxMembers && memberExtent(archive, members, start, size)) {
    ++members;
  }
  return members;
}

bool memberTouches(const uint8_t* archive, int32_t memberIndex, int32_t from, int32_t to) {
  int32_t start = 0;
  int32_t size = 0;
  // Both ranges exclude their end: a member of bytes 1024 to 2047 does not touch [2048, 3072).
  return memberExtent(archive, memberIndex, start, size) && size > 0 && start < to &&
         start + size > from;
}

int32_t memberTableBytesRead(int32_t members) {
  // The walk looks at entries 0 to members + 1, and stops after entry kMaxMembers.
  const int32_t lastEntry = members + 1 < kMaxMembers ? members + 1 : kMaxMembers;
  // The last entry counts without its fourth byte: 2 members give 4 * 3 + 3 = 15 bytes, 80 members
  // 4 * 80 + 3 = 323.
  return kMemberEntrySize * lastEntry + kMemberOffsetBytes;
}

MemberPlacement placeMembers(int32_t first, const int64_t* sizes, int32_t members) {
  MemberPlacement placement = {true, -1, 0, first};
  int64_t end = first;
  for (int32_t member = 0; member < members; ++member) {
    end += sizes[member];
    // The sum goes on past the first member that is over, so that the excess covers all of them.
    // From 1024 on, sizes 300000, 100000 and 5000 end at 406024: firstOver is 1 and over is 6664.
    if (end > kArchive.bytesOnDisk() && placement.fits) {
      placement.fits = false;
      placement.firstOver = member;
    }
  }
  if (!placement.fits) {
    placement.over = end - kArchive.bytesOnDisk();
  } else {
    placement.end = static_cast<int32_t>(end);
  }
  return placement;
}

int32_t memberAt(int32_t position, int32_t first, const int64_t* sizes, int32_t members) {
  if (position < first) {
    return -1;
  }
  int64_t end = first;
  for (int32_t member = 0; member < members; ++member) {
    end += sizes[member];
    // An empty member ends where it starts and is passed over, so the byte goes to the next one
    // that has bytes. A position past the last end falls to the last member.
    if (position < end) {
      return member;
    }
  }
  return members > 0 ? members - 1 : -1;
}

// Entries are written before the checks are done, so a false answer leaves the archive changed.
bool writeMemberTable(uint8_t* archive, int32_t first, const int64_t* sizes, int32_t members) {
  // The table's bytes may share the archive with the first member's: a byte that the entries
  // would change there is a member's byte changed.
  bool keepsMembers = true;
  int64_t offset = first;
  for (int32_t entry = 0; entry <= members; ++entry) {
    uint8_t* bytes = archive + static_cast<ptrdiff_t>(kMemberEntrySize) * entry;
    for (int32_t byte = 0; byte < kMemberOffsetBytes; ++byte) {
      const uint8_t value = offsetByte(static_cast<int32_t>(offset), byte);
      // With first 8 and two members, entry 2 covers bytes 8 to 10, the start of member 0; that
      // passes only if those bytes already hold the entry's value.
      if (kMemberEntrySize * entry + byte >= first && bytes[byte] != value) {
        keepsMembers = false;
      }
      bytes[byte] = value;
    }
    if (entry < members) {
      offset += sizes[entry];
    }
  }
  int32_t start = 0;
  int32_t size = 0;
  const int32_t closing = members + 1;
  // kMaxMembers members need no closing entry, as the walk stops by its count. With fewer, a
  // leftover entry not below the last end, such as 6000 after 5120, would add a member.
  if (members < kMaxMembers && memberExtent(archive, members, start, size)) {
    // The closing entry no longer ends the walk: it becomes 0 where it is the table's own.
    if (kMemberEntrySize * closing + kMemberOffsetBytes > first) {
      return false;
    }
    uint8_t* bytes = archive + static_cast<ptrdiff_t>(kMemberEntrySize) * closing;
    for (int32_t byte = 0; byte < kMemberOffsetBytes; ++byte) {
      bytes[byte] = 0;
    }
  }
  if (!keepsMembers || countMembers(archive) != members) {
    return false;
  }
  // The comparison is with the 64-bit sum, so an offset that lost bits above its 24th does not
  // pass as written.
  offset = first;
  for (int32_t member = 0; member < members; ++member) {
    memberExtent(archive, member, start, size);
    if (start != offset || size != sizes[member]) {
      return false;
    }
    offset += size;
  }
  return true;
}

char imagePrefix(int32_t imageIndex) {
  return imageIndex >= 0 && imageIndex < kMaxImages ? kImagePrefixes[imageIndex] : '_';
}

// Spelled by hand: every image's every member is named, and a printf per name would cost a
// catalogue of small disks a few per cent.
void formatMemberName(int32_t imageIndex, int32_t memberIndex, char* name) {
  static_assert(kMemberNameNumbers == 100 && kMemberNameSize == 4, "a letter and two digits");
  const unsigned number =
      static_cast<unsigned>(memberIndex) % static_cast<unsigned>(kMemberNameNumbers);
  name[0] = imagePrefix(imageIndex);
  name[1] = static_cast<char>('0' + number / 10);
  name[2] = static_cast<char>('0' + number % 10);
  name[3] = '\0';
}

bool parseMemberName(const char* name, int32_t& imageIndex, int32_t& memberIndex) {
  // The order matters: a NUL is no digit, so the test stops at the end of a short name and reads
  // nothing behind it. "b07" gives image 33, member 7.
  if (name[0] == '\0' || !isDigit(name[1]) || !isDigit(name[2]) || name[3] != '\0') {
    return false;
  }
  for (int32_t image = 0; image < kMaxImages; ++image) {
    if (kImagePrefixes[image] == name[0]) {
      imageIndex = image;
      memberIndex = (name[1] - '0') * 10 + (name[2] - '0');
      return true;
    }
  }
  return false;
}

int32_t upperCaseTwin(int32_t imageIndex) {
  const char prefix = imagePrefix(imageIndex);
  // Index 33 has 'b' and gives 1, the index of 'B'. An index out of range has the prefix '_' and
  // gives -1.
  return prefix >= 'a' && prefix <= 'z' ? imageIndex - kCaseDistance : -1;
}
