// What each image of a D88 file is, as its bytes show it: one verdict, and the evidence for it,
// in plain values from which every report of the image is made (the lines a person reads and
// the data a script reads), so that they all say the same of it. Also whether a file is a D88
// file at all.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "disk/d88_reader.h"

// An image's verdict: the first of these that holds.
enum class Verdict : uint8_t {
  kNotADiskImage,  // its header leads to no image, or it is of no D88 kind and holds nothing
  kCutShort,       // the file ends inside it, before the disk size its header gives
  kDamaged,        // bytes that the disk did not deliver whole, or an archive without its table
  kEmpty,          // a member table that lists no member
  kSound,          // a member table and members, every byte delivered
  kNoArchive,      // a disk of another kind
};

// Why a header is no disk image's.
enum class NotAnImage : uint8_t {
  kNone,
  kNegativeDiskSize,  // 2^31 or more, negative as the format's numbers are held
  kSmallDiskSize,     // smaller than a header: 0 to 687
  kFewBytes,          // fewer bytes follow the last image than a header's fields take
  kMediaType,         // a media type outside the D88 family, and no archive sector on the disk
  kPastTheLimit,      // it follows the 64th image, the most a D88 file holds: not read
};

// What sector 1 of track 2 holds for a member table.
enum class TableState : uint8_t {
  kNotRead,  // no archive was read: the image is no disk image, or was cut short before any
             // track it holds shows the archive's layout
  kMissing,  // the disk has no such sector
  kMembers,  // the walk finds members
  kBlank,    // no member; its first entry is 0 or a fill value (E5E5E5 or FFFFFF hex)
  kClosed,   // no member; its second entry closes it at once
  kNoTable,  // its first entry lies past the archive and is no fill value, whatever follows
};

// Tracks 3 to 79: more than half of them must show the archive's layout for a disk without its
// member table's sector to be an archive disk that lost it (of those a cut-short file holds).
constexpr int32_t kLayoutTracks = kArchive.tracks() - 1;

// Everything the verdict of one image rests on. An image of the scan has an index below the
// reader's imageCount(); what follows the last image and is no image (a header that ended the
// scan, or bytes too few for one) has the index imageCount(). The damage ledger of the sectors
// is the run's ArchiveImage, which holds the image's until the next image is read.
struct ImageEvidence {
  int32_t index = 0;
  bool counted = false;  // an image of the scan
  Verdict verdict = Verdict::kNoArchive;

  // The header, as far as the file holds it.
  int64_t position = 0;     // of its first byte in the file
  int32_t headerBytes = 0;  // kImageHeaderSize, or fewer at the end of the file
  int32_t diskSize = 0;
  int32_t mediaType = -1;           // -1 where the file does not hold it
  int32_t writeProtect = -1;        // the same
  char name[kNameLength + 1] = {};  // cut at its first NUL, always terminated
  // How many of the image's diskSize bytes, from its header on, the file holds.
  int64_t bytesInFile = 0;
  bool headerLost = false;  // the file no longer holds the header it held when opened
  NotAnImage notAnImage = NotAnImage::kNone;

  // Its archive, where tracks 2 to 79 were read.
  int32_t sectorsFound = 0;  // archive sectors whose ID stands on their track, 0 to 390
  TableState table = TableState::kNotRead;
  int32_t firstEntry = 0;    // the member table's first offset
  int32_t layoutTracks = 0;  // tracks 3 to 79 with all five archive sectors (table kMissing)
  int32_t keptTracks = kLayoutTracks;  // tracks 3 to 79 the file holds whole
  int32_t cutTrack = -1;  // cut short: the first track (0 to 163) whose records the file does
                          // not hold whole; -1 where it holds every track the header gives
  SectorState tableSector = SectorState::kMissing;  // how the table's sector was read
  int32_t tableDelivered = 0;                       // and how many of its bytes came
  bool tracksPresent = false;  // any track 2 to 79 holds a record (table kMissing)
  bool holdsData = false;      // table kBlank: a sector holds more than one fill byte
  int32_t members = 0;
  Damage tableDamage = {0, 0};  // in the entries the walk read
  Damage memberDamage[kMaxMembers] = {};
  int64_t damagedBytes = 0;  // of the table and the members: missing or read with an error

  bool cutShort() const { return headerLost || bytesInFile < diskSize; }
  // Whether the verdict is one that a person must act on.
  bool needsAPerson() const {
    return verdict == Verdict::kNotADiskImage || verdict == Verdict::kCutShort ||
           verdict == Verdict::kDamaged;
  }
};

// The selected image of the reader, image index: its header's fields.
void describeImage(const D88Reader& reader, int32_t index, ImageEvidence& evidence);
// The header's fields when the file no longer holds the header of image index.
void describeLostImage(const D88Reader& reader, int32_t index, ImageEvidence& evidence);
// After readArchive of the selected image into archive: the archive's evidence and the
// verdict. Walks the image's tracks only where the member table's sector is missing. 0, or
// the errno of a read that failed (what was found then is not all the disk holds).
int examineArchive(D88Reader& reader, const ArchiveImage& archive, ImageEvidence& evidence);
// What follows the last image where it is no image (the scan ended at a header it did not
// count, or at bytes too few for one): false where nothing follows, where it is one fill byte
// repeated (FileStart's padding), or where the scan took the most images it takes.
bool describeScanEnd(const D88Reader& reader, ImageEvidence& evidence);
// The verdict that the evidence gives.
Verdict decideVerdict(const ImageEvidence& evidence);
// Whether the archive shows on a disk without its member table's sector: more than half of the
// tracks 3 to 79 that the file holds have its layout.
bool tableLost(const ImageEvidence& evidence);
// Whether a blank member table came from a sector that was short or read with an error.
bool blankTableDamaged(const ImageEvidence& evidence);
// Whether archive sector sector holds bytes of the archive that the evidence shows, and so is
// damage where the disk did not deliver it whole: of the entries the walk read, or of a member;
// any sector of an archive whose table lost its members or its sector; none where the image
// shows no archive (no table, or cut short before one shows). The sector map, the JSON records
// and the lines of what to image again all ask this.
bool sectorHoldsArchiveBytes(const ArchiveImage& archive, const ImageEvidence& image,
                             int32_t sector);

// Why a file is not a D88 file: too short for one header, or its first header is no disk
// image's.
enum class NotAD88File : uint8_t {
  kNone,
  kShort,
  kNegativeDiskSize,
  kSmallDiskSize,
  kMediaType,
};

struct FileStart {
  NotAD88File reason = NotAD88File::kNone;
  int error = 0;  // a read that failed while the first image was probed
  int64_t size = 0;
  int32_t diskSize = 0;
  int32_t mediaType = -1;
  // What follows the last image where it is one fill byte (00, E5 or FF hex) repeated, as an
  // imaging tool pads a file: a note, no damage and no image. paddingFill -1 where none does.
  int64_t paddingBytes = 0;
  int32_t paddingFill = -1;
  bool paddingCut = false;  // a stream read no further than its bound: more may have followed

  bool isD88File() const { return reason == NotAD88File::kNone && error == 0; }
};

// Whether the file the reader opened is a D88 file, and what pads it. An image of another
// media type is probed for archive sectors, which leaves no image selected.
FileStart examineFileStart(D88Reader& reader);
