#include "tool/archive_extraction.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "disk/d88_reader.h"
#include "tool/platform.h"

uint8_t ArchiveBuffer[kArchiveBufferSize];

namespace {

constexpr int32_t kArchiveSectors = kArchiveBufferSize / kArchiveSectorBytes;
constexpr int32_t kArchiveSectorsRead =
    (kLastArchiveTrack - kFirstArchiveTrack + 1) * kArchiveSectorsPerTrack;

// 'A' + index, with a digit in place of the four characters that are no file name character
// on Windows or POSIX systems alike: '\' (27), '|' (59), DEL (62) and the byte 0x80 (63).
constexpr char kImagePrefixes[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ[0]^_`abcdefghijklmnopqrstuvwxyz{1}~23";
static_assert(sizeof kImagePrefixes == kMaxImages + 1, "one prefix for every image index");
// Image index + kCaseDistance has the lower-case letter of image index's upper-case one.
constexpr int32_t kCaseDistance = 'a' - 'A';

// What the disk supplied of each sector of ArchiveBuffer, for the damage report.
struct SectorReport {
  int32_t delivered;  // bytes, from the sector's start
  bool readWithError;
};
SectorReport sectorReports[kArchiveSectors];

// Which members this run has written, by image and member index.
bool memberWritten[kMaxImages][kMaxMembers];

int firstStandardOutputError = 0;

int32_t memberTableEntry(const uint8_t* archive, int32_t entry) {
  const uint8_t* bytes = archive + static_cast<ptrdiff_t>(kMemberEntrySize) * entry;
  return static_cast<int32_t>(bytes[0]) | (static_cast<int32_t>(bytes[1]) << 8) |
         (static_cast<int32_t>(bytes[2]) << 16);
}

void reportWriteFailure(const char* name, int error) {
  std::fprintf(stderr, "%s: cannot write: %s\n", name,
               error != 0 ? std::strerror(error) : "short write");
}

const char* bytesWord(int32_t count) {
  return count == 1 ? "byte" : "bytes";
}

bool isReadWithError(int32_t status) {
  return status != kStatusNormal && status != kStatusDeletedData;
}

// Reads every archive sector into its place, each on its own, so that a missing or short
// sector costs only its own bytes. What a read does not deliver is cleared: the bytes of a
// short sector stay, and nothing of an earlier image shows.
void readArchive(D88Reader& reader) {
  for (int32_t sector = 0; sector < kArchiveSectorsRead; ++sector) {
    const int32_t track = kFirstArchiveTrack + sector / kArchiveSectorsPerTrack;
    const int32_t record = kArchiveFirstRecord + sector % kArchiveSectorsPerTrack;
    uint8_t* dest = ArchiveBuffer + static_cast<ptrdiff_t>(kArchiveSectorBytes) * sector;
    const int32_t delivered = reader.readSector(track, track >> 1, track & 1, record,
                                                kArchiveSizeCode, dest, kArchiveSectorBytes);
    std::memset(dest + delivered, 0, static_cast<size_t>(kArchiveSectorBytes - delivered));
    sectorReports[sector] = {delivered,
                             delivered > 0 && isReadWithError(reader.lastSectorStatus())};
  }
  // The slots that no track fills.
  const ptrdiff_t filled = static_cast<ptrdiff_t>(kArchiveSectorBytes) * kArchiveSectorsRead;
  std::memset(ArchiveBuffer + filled, 0, sizeof ArchiveBuffer - static_cast<size_t>(filled));
  for (int32_t sector = kArchiveSectorsRead; sector < kArchiveSectors; ++sector) {
    sectorReports[sector] = {0, false};
  }
}

// Of the bytes start to start + size - 1: how many the disk did not supply, and how many come
// from sectors read with an error.
void countDamage(int32_t start, int32_t size, int32_t& missing, int32_t& readWithError) {
  missing = 0;
  readWithError = 0;
  const int32_t end = start + size;
  for (int32_t sector = start / kArchiveSectorBytes;
       sector < kArchiveSectors && sector * kArchiveSectorBytes < end; ++sector) {
    const int32_t sectorStart = sector * kArchiveSectorBytes;
    const int32_t from = start > sectorStart ? start : sectorStart;
    const int32_t to =
        end < sectorStart + kArchiveSectorBytes ? end : sectorStart + kArchiveSectorBytes;
    const int32_t deliveredEnd = sectorStart + sectorReports[sector].delivered;
    const int32_t supplied =
        deliveredEnd <= from ? 0 : (deliveredEnd < to ? deliveredEnd : to) - from;
    missing += to - from - supplied;
    if (sectorReports[sector].readWithError) {
      readWithError += supplied;
    }
  }
}

void reportDamage(const char* name, int32_t start, int32_t size) {
  int32_t missing = 0;
  int32_t readWithError = 0;
  countDamage(start, size, missing, readWithError);
  if (missing > 0) {
    std::fprintf(stderr, "%s: damaged: %d %s missing on the disk, written as zeros\n", name,
                 static_cast<int>(missing), bytesWord(missing));
  }
  if (readWithError > 0) {
    std::fprintf(stderr, "%s: damaged: %d %s from sectors recorded as read with an error\n", name,
                 static_cast<int>(readWithError), bytesWord(readWithError));
  }
}

bool saveMember(const char* name, int32_t start, int32_t size, const FileIdentity& input,
                const char* earlier) {
  MemberFileOutcome outcome = MemberFileOutcome::kFailed;
  errno = 0;
  const int file = createMemberFile(name, input, earlier, outcome);
  if (outcome == MemberFileOutcome::kIsTheInput) {
    std::fprintf(stderr, "%s: not written: it is the D88 file being read\n", name);
    return false;
  }
  if (outcome == MemberFileOutcome::kSameAsEarlier && earlier != nullptr) {
    std::fprintf(stderr, "%s: not written: this file system does not tell it from %s\n", name,
                 earlier);
    return false;
  }
  if (file < 0) {
    reportWriteFailure(name, errno);
    return false;
  }
  bool written = writeMemberFile(file, ArchiveBuffer + start, static_cast<size_t>(size));
  int error = errno;
  if (!closeMemberFile(file) && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    removeMemberFile(name);
    reportWriteFailure(name, error);
  }
  return written;
}

}  // namespace

void checkStandardOutput() {
  if (firstStandardOutputError == 0 && std::ferror(stdout) != 0) {
    firstStandardOutputError = errno != 0 ? errno : EIO;
  }
}

int standardOutputError() {
  return firstStandardOutputError;
}

void setStandardOutputError(int error) {
  if (firstStandardOutputError == 0) {
    firstStandardOutputError = error;
  }
}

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

void startRun() {
  std::memset(memberWritten, 0, sizeof memberWritten);
}

bool extractImage(D88Reader& reader, int32_t imageIndex) {
  readArchive(reader);
  if (reader.inputFault() != InputFault::kNone) {
    return false;  // what was read is not all the disk holds
  }
  if (sectorReports[0].delivered < kArchiveSectorBytes) {
    std::fprintf(stderr, "image %c: damaged: no member table, sector 1 of track 2 is %s\n",
                 imagePrefix(imageIndex), sectorReports[0].delivered == 0 ? "missing" : "short");
  }

  // The image whose prefix is the upper-case letter of this one's, if any.
  const char prefix = imagePrefix(imageIndex);
  const int32_t upperCaseImage = prefix >= 'a' && prefix <= 'z' ? imageIndex - kCaseDistance : -1;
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
    checkStandardOutput();
    reportDamage(name, start, size);
    char earlier[kMemberNameSize] = {};
    const bool hasEarlier = upperCaseImage >= 0 && memberWritten[upperCaseImage][member];
    if (hasEarlier) {
      formatMemberName(upperCaseImage, member, earlier);
    }
    if (saveMember(name, start, size, reader.inputIdentity(), hasEarlier ? earlier : nullptr)) {
      if (imageIndex >= 0 && imageIndex < kMaxImages) {
        memberWritten[imageIndex][member] = true;
      }
    } else {
      allWritten = false;
    }
  }
  return allWritten;
}

bool saveSlice(const char* name, int32_t start, int32_t size) {
  return saveMember(name, start, size, FileIdentity(), nullptr);
}

bool exportSectorRun(D88Reader& reader, const char* path, int32_t track, int32_t c, int32_t h,
                     int32_t r, int32_t n, int32_t offset, int32_t length) {
  if (offset < 0 || length < 0 || offset > kArchiveBufferSize - length) {
    return false;
  }
  const int32_t total = offset + length;
  std::memset(ArchiveBuffer, 0, static_cast<size_t>(total));
  if (reader.readSectors(track, c, h, r, n, ArchiveBuffer, total) == 0 ||
      reader.inputFault() != InputFault::kNone) {
    return false;
  }
  return saveMember(path, offset, length, reader.inputIdentity(), nullptr);
}
