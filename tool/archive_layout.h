// The archive that tracks 2 to 79 of every image hold: where it lies on the disk, the buffer
// that holds one image's archive, the member table at its start, and the names of the member
// files. Shared by unpacking, listing and packing; it reads and writes nothing itself.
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

// One image's archive: slot s holds track s + 2; the last two slots no track fills.
extern uint8_t ArchiveBuffer[kArchive.bufferBytes()];

// Member table at the start of the archive: 4-byte entries of which the first three bytes are
// a little-endian offset into the archive. Member k runs from entry k to entry k + 1.
constexpr int32_t kMemberEntrySize = 4;
constexpr int32_t kMemberOffsetBytes = 3;
constexpr int32_t kMaxMembers = 80;

int32_t memberTableEntry(const uint8_t* archive, int32_t entry);
// The extent of member memberIndex in an archive laid out as in ArchiveBuffer. False where the
// member table ends: the next entry lies below this one or is 0, or either lies outside the
// archive.
bool memberExtent(const uint8_t* archive, int32_t memberIndex, int32_t& start, int32_t& size);
// How many bytes from the archive's start a walk that found members members has read of the
// table: the entries it looked at, up to the offset bytes of the last.
int32_t memberTableBytesRead(int32_t members);

// Member names: a character for the image, two digits for the member ("A00").
constexpr int32_t kMemberNameSize = 4;
// The first character of the member names of image imageIndex (0..63): 'A' + imageIndex where
// that is a character file names may hold on Windows and POSIX systems alike, a digit where
// it is not. Distinct for every index.
char imagePrefix(int32_t imageIndex);
// Writes the member name, such as "A00", into name (kMemberNameSize bytes).
void formatMemberName(int32_t imageIndex, int32_t memberIndex, char* name);
// The image whose prefix is the upper-case letter of this one's lower-case prefix, or -1: on
// a file system that does not tell letter case apart their member names are the same.
int32_t upperCaseTwin(int32_t imageIndex);
