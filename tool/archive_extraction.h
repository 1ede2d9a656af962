// Unpacking the archive that fills tracks 2 to 79 of each image into one file per member.
#pragma once

#include <cstdint>

class D88Reader;

// The first error met writing standard output, which carries the listing: checked after each
// line, reported at the end of the run. 0 while there is none.
void checkStandardOutput();
int standardOutputError();
void setStandardOutputError(int error);

// Archive geometry, the same on every image.
constexpr int32_t kFirstArchiveTrack = 2;
constexpr int32_t kLastArchiveTrack = 79;
constexpr int32_t kArchiveFirstRecord = 1;
constexpr int32_t kArchiveLastRecord = 5;
constexpr int32_t kArchiveSizeCode = 3;
constexpr int32_t kArchiveSectorBytes = 1024;
constexpr int32_t kArchiveSectorsPerTrack = 5;
constexpr int32_t kArchiveTrackBytes = kArchiveSectorsPerTrack * kArchiveSectorBytes;
constexpr int32_t kArchiveSlots = 80;
constexpr int32_t kArchiveBufferSize = kArchiveSlots * kArchiveTrackBytes;

// Member table at the start of the archive: 4-byte entries of which the first three bytes are
// a little-endian offset into the archive.
constexpr int32_t kMemberEntrySize = 4;
constexpr int32_t kMaxMembers = 80;
constexpr int32_t kMemberNameSize = 4;

// One image's archive area: slot s holds track s + 2; slots 78 and 79 are never read into.
extern uint8_t ArchiveBuffer[kArchiveBufferSize];

// The first character of the member names of image imageIndex (0..63): 'A' + imageIndex where
// that is a character file names may hold on Windows and POSIX systems alike, a digit where
// it is not. Distinct for every index.
char imagePrefix(int32_t imageIndex);
// Writes the member name, such as "A00", into name (kMemberNameSize bytes).
void formatMemberName(int32_t imageIndex, int32_t memberIndex, char* name);

// The extent of member memberIndex in an archive laid out as in ArchiveBuffer. False where the
// member table ends: the next entry lies below this one or is 0, or either lies outside the
// archive.
bool memberExtent(const uint8_t* archive, int32_t memberIndex, int32_t& start, int32_t& size);

// Reads the archive of the reader's selected image, lists each member on standard output and
// writes it to its own file in the current directory. Damage is reported on standard error
// after the listing line of each member it touches: bytes that the disk did not supply, which
// are written as zeros, and bytes from sectors that the D88 file records as read with an
// error. False if a member file could not be written (each such failure is reported on
// standard error; the other members are written) or the D88 file could not be read, in which
// case no member of the image is written and the reader's inputFault() says so.
bool extractImage(D88Reader& reader, int32_t imageIndex);

// Forgets the member names written so far, as at the start of a run. Later members whose names
// differ from earlier ones only in letter case are checked against them.
void startRun();

// Writes bytes start to start + size - 1 of ArchiveBuffer to the file name, a new file that
// replaces whatever stood at the name but a directory. On failure it reports the file and the
// reason on standard error, removes what it wrote and returns false.
bool saveSlice(const char* name, int32_t start, int32_t size);

// Reads offset + length bytes of sectors into ArchiveBuffer from sector (c, h, r, n) of a
// track on, following the reader's sector range, and saves bytes offset to offset + length - 1
// to path; what the read did not reach is saved as zero bytes, what it delivered of a short
// sector as it is. False when nothing was read,
// when offset and length do not lie within ArchiveBuffer, or when the file was not written.
bool exportSectorRun(D88Reader& reader, const char* path, int32_t track, int32_t c, int32_t h,
                     int32_t r, int32_t n, int32_t offset, int32_t length);
