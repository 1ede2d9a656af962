// The archive that tracks 2 to 79 of every image hold, in both directions: where it lies on the
// disk, the member table at its start (read by the walk, written by the same rule), and the
// names of the member files (formatted and parsed). It reads and writes no file itself.
#pragma once

#include <cstdint>

#include "disk/d88_format.h"

// Where the archive lies on every image, and what follows from that.
struct ArchiveGeometry {
  int32_t firstTrack;  // track indexes: C = track >> 1, H = track & 1
  int32_t lastTrack;
  int32_t firstRecord;  // record numbers R of each track's sectors
  int32_t lastRecord;
  int32_t sizeCode;  // N of every sector
  int32_t slots;     // tracks' worth of bytes in the buffer, two more than the tracks

  constexpr int32_t tracks() const { return lastTrack - firstTrack + 1; }
  constexpr int32_t sectorsPerTrack() const { return lastRecord - firstRecord + 1; }
  constexpr int32_t sectorBytes() const { return kBaseSectorLength << sizeCode; }
  constexpr int32_t trackBytes() const { return sectorsPerTrack() * sectorBytes(); }
  // The sectors a read fills, and the bytes they hold: the last two slots stay empty.
  constexpr int32_t sectorsOnDisk() const { return tracks() * sectorsPerTrack(); }
  constexpr int32_t bytesOnDisk() const { return tracks() * trackBytes(); }
  constexpr int32_t bufferSectors() const { return slots * sectorsPerTrack(); }
  constexpr int32_t bufferBytes() const { return slots * trackBytes(); }
  // Sector s of the buffer (0 at buffer offset 0) stands on this track with this record.
  constexpr int32_t trackOf(int32_t sector) const {
    return firstTrack + sector / sectorsPerTrack();
  }
  constexpr int32_t recordOf(int32_t sector) const {
    return firstRecord + sector % sectorsPerTrack();
  }
};

constexpr ArchiveGeometry kArchive = {2, 79, 1, 5, 3, 80};
static_assert(kArchive.sectorBytes() == 1024, "size code 3 is a 1024-byte sector");
static_assert(kArchive.bufferBytes() == 409600, "the archive buffer holds 80 tracks of 5120");
static_assert(kArchive.bytesOnDisk() == 399360, "tracks 2 to 79 hold 78 tracks of 5120");

// Member table at the start of the archive: 4-byte entries of which the first three bytes are
// a little-endian offset into the archive. Member k runs from entry k to entry k + 1; the walk
// looks at entries 0 to kMaxMembers and ends at the first pair that is no member.
constexpr int32_t kMemberEntrySize = 4;
constexpr int32_t kMemberOffsetBytes = 3;
constexpr int32_t kMaxMembers = 80;

int32_t memberTableEntry(const uint8_t* archive, int32_t entry);
// The extent of member memberIndex in an archive laid out as ArchiveImage::bytes. False where
// the member table ends: the next entry lies below this one or is 0, or either lies outside
// the archive.
bool memberExtent(const uint8_t* archive, int32_t memberIndex, int32_t& start, int32_t& size);
// How many members the walk finds.
int32_t countMembers(const uint8_t* archive);
// Whether member memberIndex, one the walk finds, holds a byte of [from, to) of the archive.
bool memberTouches(const uint8_t* archive, int32_t memberIndex, int32_t from, int32_t to);
// How many bytes from the archive's start a walk that found members members has read of the
// table: the entries it looked at, up to the offset bytes of the last.
int32_t memberTableBytesRead(int32_t members);

// Where members of the given sizes go, end to end from the table's first offset on.
struct MemberPlacement {
  bool fits;          // they end within the archive's bytes on the disk
  int32_t firstOver;  // otherwise: the first member whose bytes pass that end
  int64_t over;       // and by how many bytes the members pass it
  int32_t end;        // where the last ends, when they fit
};
MemberPlacement placeMembers(int32_t first, const int64_t* sizes, int32_t members);
// The member whose bytes hold archive offset position, in members placed end to end from first
// on; -1 for a byte before first (the member table's).
int32_t memberAt(int32_t position, int32_t first, const int64_t* sizes, int32_t members);

// Writes the member table of members placed end to end from first on, over the archive that
// holds their bytes already: entries 0 to members hold their starts and the end of the last,
// and entry members + 1, which ends the walk, is kept where it still ends it and set to 0 only
// where it would not. False where the table does not read back as written: its entries would
// change the members' bytes, or the walk would not find exactly these members.
bool writeMemberTable(uint8_t* archive, int32_t first, const int64_t* sizes, int32_t members);

// Member names: a character for the image, two digits for the member ("A00").
constexpr int32_t kMemberNameSize = 4;
constexpr int32_t kMemberNameNumbers = 100;
// The first character of the member names of image imageIndex (0..63): 'A' + imageIndex where
// that is a character file names may hold on Windows and POSIX systems alike, a digit where
// it is not. Distinct for every index.
char imagePrefix(int32_t imageIndex);
// Writes the member name, such as "A00", into name (kMemberNameSize bytes).
void formatMemberName(int32_t imageIndex, int32_t memberIndex, char* name);
// The image and member a name spelled as formatMemberName spells it stands for; false for any
// other name.
bool parseMemberName(const char* name, int32_t& imageIndex, int32_t& memberIndex);
// The image whose prefix is the upper-case letter of this one's lower-case prefix, or -1: on
// a file system that does not tell letter case apart their member names are the same.
int32_t upperCaseTwin(int32_t imageIndex);
