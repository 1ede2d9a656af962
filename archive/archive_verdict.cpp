#include "archive/archive_verdict.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

// What a formatter leaves in a sector, and what a blank first entry holds.
constexpr uint8_t kFillBytes[] = {0xE5, 0x00, 0xFF};
// Three bytes each, because memberTableEntry leaves out an entry's fourth byte.
constexpr int32_t kBlankEntries[] = {0x000000, 0xE5E5E5, 0xFFFFFF};

bool isBlankEntry(int32_t entry) {
  return std::any_of(std::begin(kBlankEntries), std::end(kBlankEntries),
                     [entry](int32_t blank) { return entry == blank; });
}

bool isFillByte(uint8_t byte) {
  return std::any_of(std::begin(kFillBytes), std::end(kFillBytes),
                     [byte](uint8_t fill) { return byte == fill; });
}

// Whether bytes [from, to) of a sector are one fill byte repeated.
bool holdsOneFill(const uint8_t* bytes, int32_t from, int32_t to) {
  // A sector that delivered nothing holds no data. from can exceed to: sector 0 is looked at from
  // byte 4 on, even if it delivered fewer bytes.
  if (from >= to) {
    return true;
  }
  // The first byte sets the fill for the whole stretch, so E5 followed by 00 counts as data
  // although both are fill bytes.
  const uint8_t fill = bytes[from];
  if (!isFillByte(fill)) {
    return false;
  }
  for (int32_t at = from + 1; at < to; ++at) {
    if (bytes[at] != fill) {
      return false;
    }
  }
  return true;
}

// Whether a sector of the archive delivered anything but one fill byte, leaving aside the
// blank first entry of the table.
bool archiveHoldsData(const ArchiveImage& archive) {
  const int32_t sectorBytes = kArchive.sectorBytes();
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    // A formatted disk with a zeroed first entry and E5 behind it would otherwise seem to hold
    // data.
    const int32_t from = sector == 0 ? kMemberEntrySize : 0;
    const uint8_t* bytes = archive.bytes + static_cast<ptrdiff_t>(sectorBytes) * sector;
    // Only delivered bytes are compared: the zeros that readArchive puts behind a short sector
    // would look like a second value.
    if (!holdsOneFill(bytes, from, archive.damage.delivered(sector))) {
      return true;
    }
  }
  return false;
}

// How many of tracks 3 to 79 have all five archive sectors, their IDs matching the track.
int32_t countLayoutTracks(const DamageLedger& ledger) {
  int32_t tracks = 0;
  // The first track is left out because this count is taken when its first sector is missing, so
  // it could never be whole. Track 5 has the sectors 15 to 19.
  for (int32_t track = kArchive.firstTrack + 1; track <= kArchive.lastTrack; ++track) {
    const int32_t first = (track - kArchive.firstTrack) * kArchive.sectorsPerTrack();
    bool whole = true;
    for (int32_t sector = first; sector < first + kArchive.sectorsPerTrack(); ++sector) {
      whole = whole && ledger.found(sector);
    }
    tracks += whole ? 1 : 0;
  }
  return tracks;
}

// Whether any track 2 to 79 holds a record. 0, or the errno of a read that failed.
int findTracks(D88Reader& reader, bool& present) {
  present = false;
  for (int32_t track = kArchive.firstTrack; track <= kArchive.lastTrack && !present; ++track) {
    const D88Reader::TrackExtent extent = reader.trackExtent(track);
    if (extent.error != 0) {
      return extent.error;
    }
    present = extent.end > extent.start;
  }
  return 0;
}

// A negative disk size gives no image, and no bytes of one.
int64_t bytesFrom(const D88Reader& reader, int64_t position, int32_t diskSize) {
  const int64_t left = reader.fileSize() - position;
  return left < 0 || diskSize < 0 ? 0 : left < diskSize ? left : diskSize;
}

// Where a cut-short image's file ends among its tracks: the first track whose records the file
// does not hold whole (one that reaches the end of the file may go on past it), and how many of
// tracks 3 to 79 it holds whole. 0, or the errno of a read that failed.
int findCut(D88Reader& reader, ImageEvidence& evidence) {
  const int64_t end = reader.fileSize();
  evidence.cutTrack = -1;
  evidence.keptTracks = 0;
  for (int32_t track = 0; track < kTrackSlots; ++track) {
    const D88Reader::TrackExtent extent = reader.trackExtent(track);
    if (extent.error != 0) {
      return extent.error;
    }
    const bool present = extent.start != 0;
    const bool cut = present && (extent.end >= end || extent.start > end - kSectorHeaderSize);
    if (cut && evidence.cutTrack < 0) {
      evidence.cutTrack = track;
    }
    if (!cut && track > kArchive.firstTrack && track <= kArchive.lastTrack) {
      ++evidence.keptTracks;
    }
  }
  return 0;
}

// A cut-short image that shows no archive: nothing of one to report, its tracks past the cut
// are no archive's sectors.
void forgetArchive(ImageEvidence& evidence) {
  evidence.table = TableState::kNotRead;
  evidence.members = 0;
  evidence.firstEntry = 0;
  evidence.tableDamage = {0, 0};
  evidence.damagedBytes = 0;
}

// Whether what follows the last image is one fill byte repeated.
bool isPadding(const D88Reader& reader) {
  const D88Reader::ScanEnd end = reader.scanEnd();
  const int32_t byte = reader.scanEndByte();
  return reader.imageCount() > 0 &&
         (end == D88Reader::ScanEnd::kPartialHeader || end == D88Reader::ScanEnd::kNoImageSize ||
          end == D88Reader::ScanEnd::kImageLimit) &&
         byte >= 0 && isFillByte(static_cast<uint8_t>(byte));
}

NotAnImage sizeFault(int32_t diskSize) {
  // The negative test comes first, as a negative size is also smaller than a header.
  return diskSize < 0                  ? NotAnImage::kNegativeDiskSize
         : diskSize < kImageHeaderSize ? NotAnImage::kSmallDiskSize
                                       : NotAnImage::kNone;
}

}  // namespace

void describeImage(const D88Reader& reader, int32_t index, ImageEvidence& evidence) {
  // Clears what an earlier image left. The verdict stays at its default until examineArchive or
  // decideVerdict sets it.
  evidence = ImageEvidence();
  evidence.index = index;
  evidence.counted = true;
  evidence.position = reader.selectedImageStart();
  evidence.headerBytes = kImageHeaderSize;
  evidence.diskSize = reader.diskSize();
  evidence.mediaType = reader.mediaType();
  evidence.writeProtect = reader.writeProtect();
  std::memcpy(evidence.name, reader.imageName(), sizeof evidence.name);
  evidence.name[kNameLength] = '\0';
  evidence.bytesInFile = bytesFrom(reader, evidence.position, evidence.diskSize);
}

void describeLostImage(const D88Reader& reader, int32_t index, ImageEvidence& evidence) {
  evidence = ImageEvidence();
  evidence.index = index;
  evidence.counted = true;
  evidence.position = reader.headerPosition(index);
  // diskSize is still 0 here, so this flag alone makes cutShort() true and the verdict kCutShort.
  evidence.headerLost = true;
  evidence.verdict = decideVerdict(evidence);
}

int examineArchive(D88Reader& reader, const ArchiveImage& archive, ImageEvidence& evidence) {
  const DamageLedger& ledger = archive.damage;
  evidence.sectorsFound = 0;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    evidence.sectorsFound += ledger.found(sector) ? 1 : 0;
  }
  if (evidence.sectorsFound == 0 && !isD88MediaType(evidence.mediaType)) {
    evidence.notAnImage = NotAnImage::kMediaType;
  }
  evidence.members = 0;
  evidence.damagedBytes = 0;
  evidence.tableDamage = {0, 0};
  evidence.tableSector = ledger.state(0);
  evidence.tableDelivered = ledger.delivered(0);
  evidence.keptTracks = kLayoutTracks;
  evidence.cutTrack = -1;
  if (evidence.cutShort()) {
    const int error = findCut(reader, evidence);
    if (error != 0) {
      return error;
    }
  }
  if (!ledger.tableSectorFound()) {
    evidence.table = TableState::kMissing;
    evidence.layoutTracks = countLayoutTracks(ledger);
    const int error = findTracks(reader, evidence.tracksPresent);
    if (error != 0) {
      return error;
    }
    if (evidence.cutShort() && !tableLost(evidence)) {
      forgetArchive(evidence);
    }
    evidence.verdict = decideVerdict(evidence);
    return 0;
  }

  // The walk's members stay, as unpacking writes them, but a first entry past the archive
  // that no formatter leaves there is no table, and they are no archive's damage.
  evidence.members = countMembers(archive.bytes);
  evidence.firstEntry = memberTableEntry(archive.bytes, 0);
  const bool blank = isBlankEntry(evidence.firstEntry);
  if (!blank && evidence.firstEntry >= kArchive.bytesOnDisk()) {
    evidence.table = TableState::kNoTable;
  } else if (evidence.members > 0) {
    evidence.table = TableState::kMembers;
  } else if (blank) {
    evidence.table = TableState::kBlank;
    evidence.holdsData = archiveHoldsData(archive);
  } else {
    evidence.table = TableState::kClosed;
  }
  for (int32_t member = 0; member < evidence.members; ++member) {
    int32_t start = 0;
    int32_t size = 0;
    memberExtent(archive.bytes, member, start, size);
    const Damage damage = ledger.damageIn(start, size);
    evidence.memberDamage[member] = damage;
    if (damage.any()) {
      evidence.damagedBytes += damage.missing + damage.readWithError;
    }
  }
  if (evidence.table == TableState::kNoTable) {
    if (evidence.cutShort()) {
      forgetArchive(evidence);
    }
    for (int32_t member = 0; member < evidence.members; ++member) {
      evidence.memberDamage[member] = {0, 0};
    }
    evidence.damagedBytes = 0;
    evidence.verdict = decideVerdict(evidence);
    return 0;
  }
  // The table counts as damaged only where the walk read entries the disk did not supply.
  evidence.tableDamage = ledger.damageIn(0, memberTableBytesRead(evidence.members));
  evidence.damagedBytes += evidence.tableDamage.missing + evidence.tableDamage.readWithError;
  evidence.verdict = decideVerdict(evidence);
  return 0;
}

bool describeScanEnd(const D88Reader& reader, ImageEvidence& evidence) {
  const D88Reader::ScanEnd end = reader.scanEnd();
  const bool pastTheLimit = end == D88Reader::ScanEnd::kImageLimit && reader.scanEndBytes() > 0;
  if ((end != D88Reader::ScanEnd::kPartialHeader && end != D88Reader::ScanEnd::kNoImageSize &&
       !pastTheLimit) ||
      isPadding(reader)) {
    return false;
  }
  evidence = ImageEvidence();
  evidence.index = reader.imageCount();
  evidence.position = reader.scanEndPosition();
  evidence.headerBytes = reader.scanEndBytes();
  if (pastTheLimit) {
    // Whatever they hold, the file holds no more images than these: the bytes are counted.
    const int64_t left = reader.fileSize() - evidence.position;
    evidence.bytesInFile = left > 0 ? left : 0;
    evidence.notAnImage = NotAnImage::kPastTheLimit;
    evidence.verdict = decideVerdict(evidence);
    return true;
  }
  const uint8_t* fields = reader.scanEndFields();
  if (evidence.headerBytes < kHeaderFieldsSize) {
    evidence.notAnImage = NotAnImage::kFewBytes;
  } else {
    evidence.diskSize = readLe32(fields + kDiskSizeOffset);
    evidence.mediaType = fields[kMediaTypeOffset];
    evidence.writeProtect = fields[kWriteProtectOffset];
    readImageName(fields, evidence.headerBytes, evidence.name);
    // A header cut off by the end of the file, that can be an image's, is that image cut short;
    // one of another kind holds no sector that a D88 disk could have.
    evidence.notAnImage = sizeFault(evidence.diskSize);
    if (evidence.notAnImage == NotAnImage::kNone && !isD88MediaType(evidence.mediaType)) {
      evidence.notAnImage = NotAnImage::kMediaType;
    }
    evidence.bytesInFile = bytesFrom(reader, evidence.position, evidence.diskSize);
  }
  evidence.verdict = decideVerdict(evidence);
  return true;
}

Verdict decideVerdict(const ImageEvidence& evidence) {
  if (evidence.notAnImage != NotAnImage::kNone) {
    return Verdict::kNotADiskImage;
  }
  if (evidence.cutShort()) {
    return Verdict::kCutShort;
  }
  const bool lost = evidence.table == TableState::kMissing && tableLost(evidence);
  const bool wiped =
      evidence.table == TableState::kBlank && (evidence.holdsData || blankTableDamaged(evidence));
  if (evidence.damagedBytes > 0 || lost || wiped) {
    return Verdict::kDamaged;
  }
  switch (evidence.table) {
    case TableState::kMembers:
      return Verdict::kSound;
    case TableState::kBlank:
    case TableState::kClosed:
      return Verdict::kEmpty;
    case TableState::kNotRead:
    case TableState::kMissing:
    case TableState::kNoTable:
      break;
  }
  return Verdict::kNoArchive;
}

FileStart examineFileStart(D88Reader& reader) {
  FileStart start;
  start.size = reader.fileSize();
  if (reader.imageCount() == 0) {
    if (reader.scanEnd() != D88Reader::ScanEnd::kNoImageSize) {
      start.reason = NotAD88File::kShort;
      return start;
    }
    start.diskSize = readLe32(reader.scanEndFields() + kDiskSizeOffset);
    start.mediaType = reader.scanEndFields()[kMediaTypeOffset];
    start.reason =
        start.diskSize < 0 ? NotAD88File::kNegativeDiskSize : NotAD88File::kSmallDiskSize;
    return start;
  }
  const InputStatus selected = reader.selectImage(0);
  if (!selected) {
    start.error = selected.error;
    start.reason =
        selected.fault == InputFault::kReadError ? NotAD88File::kNone : NotAD88File::kShort;
    return start;
  }
  start.diskSize = reader.diskSize();
  start.mediaType = reader.mediaType();
  if (!isD88MediaType(start.mediaType) && !anyArchiveSectorStands(reader, start.error) &&
      start.error == 0) {
    start.reason = NotAD88File::kMediaType;
  }
  reader.selectImage(-1);
  if (isPadding(reader)) {
    start.paddingBytes = reader.fileSize() - reader.scanEndPosition();
    start.paddingFill = reader.scanEndByte();
    start.paddingCut = reader.fileCut();
  }
  return start;
}

bool tableLost(const ImageEvidence& evidence) {
  return 2 * evidence.layoutTracks > evidence.keptTracks;
}

bool blankTableDamaged(const ImageEvidence& evidence) {
  return evidence.table == TableState::kBlank &&
         (evidence.tableSector == SectorState::kShort ||
          evidence.tableSector == SectorState::kReadWithError);
}

bool sectorHoldsArchiveBytes(const ArchiveImage& archive, const ImageEvidence& image,
                             int32_t sector) {
  switch (image.table) {
    case TableState::kNotRead:
    case TableState::kNoTable:
      return false;
    case TableState::kMissing:
      return tableLost(image);
    case TableState::kBlank:
    case TableState::kClosed:
      return true;
    case TableState::kMembers:
      break;
  }
  const int32_t from = sector * kArchive.sectorBytes();
  const int32_t to = from + kArchive.sectorBytes();
  if (from < memberTableBytesRead(image.members)) {
    return true;
  }
  for (int32_t member = 0; member < image.members; ++member) {
    int32_t start = 0;
    int32_t size = 0;
    memberExtent(archive.bytes, member, start, size);
    if (size > 0 && start < to && start + size > from) {
      return true;
    }
  }
  return false;
}
