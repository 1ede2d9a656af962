// Packing one image as a plan: from the template's archive and the member files that DIR holds
// for it, the new archive, the sectors that change and how each is to be written, and every
// refusal, in the order a person reads them; then the changes checked against where the file's
// records lie. Nothing here reads or writes a file: the member
// files come read, and the sectors are written by the one who asked.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "disk/sector_writer.h"

// What an image's archive asks of DIR.
struct ArchiveDemand {
  bool hasArchive;  // the sector that holds the member table is on the disk
  int32_t members;  // the member files it takes, from 00 on
  int32_t first;    // where the first member starts
};
ArchiveDemand demandOf(const ArchiveImage& original);

// What the run found of one member file.
enum class MemberFileState : uint8_t {
  kRead,          // its bytes stand in the set
  kMissing,       // DIR holds no such file
  kNotPlainFile,  // a directory, FIFO or device at its name
  kCannotOpen,    // error says why (ENAMETOOLONG for a name too long to make)
  kNotRead,       // opened, but not read: the members do not fit in the set
  kCannotRead,    // error says why
  kChangedSize,   // it grew or shrank while read
};
struct MemberFile {
  MemberFileState state;
  int error;
  int64_t size;
};

// The member files of one image, as the run found them in DIR; extra[k] where DIR holds the
// file of member k of the image and the image has no member k. The bytes of the files read
// stand where they go: in the plan's packed archive, end to end from the demand's first on.
struct MemberFileSet {
  MemberFile files[kMaxMembers];
  bool extra[kMemberNameNumbers];
};

// A reason the plan gives: every one but kReadWithError refuses the image.
enum class PackProblem : uint8_t {
  kMemberOfNoArchive,     // member: DIR holds it, and the image has no archive
  kExtraMember,           // member: beyond the image's members
  kMemberMissing,         // member
  kMemberNotPlainFile,    // member
  kMemberCannotRead,      // member, error
  kMemberChangedSize,     // member
  kMembersDoNotFit,       // member: the first past the archive; count: bytes over
  kTableDoesNotReadBack,  // number: the table's first offset
  kMembersPastTheDisk,    // member: the first past the tracks the disk holds; number: the
                          // archive bytes it holds; count: bytes over
  kSectorMissing,         // sector; member: whose bytes would fall there (-1: the table's)
  kSectorShort,           // sector, number: bytes it holds; member as above
  kSectorReadWithError,   // sector: its changes are written, and unpack as damaged
  kIntoImageHeader,       // sector; number: the image whose header it is
  kIntoAnotherRecord,     // sector
  kPastTheImage,          // sector
};
struct PackFinding {
  PackProblem problem;
  int32_t member;
  int32_t sector;
  int32_t number;
  int64_t count;
  int error;
};

// A sector whose bytes [from, to) change, all of them to be written, each run of changed
// bytes on its own where split.
struct SectorChange {
  int32_t sector;
  int32_t from;
  int32_t to;
  bool split;
};

struct ImagePlan {
  ArchiveDemand demand;
  ArchiveImage packed;  // the archive as packed, where no member file was refused
  int32_t sectorsChanged;
  // The changes to write, where nothing is refused.
  SectorChange changes[kArchive.sectorsOnDisk()];
  int32_t changeCount;
  bool refused;
  PackFinding findings[kMemberNameNumbers + kMaxMembers + 3 + 2 * kArchive.sectorsOnDisk()];
  int32_t findingCount;
};

// Plans packing the member files into the archive original: its changes are those that what
// the disk holds of each sector allows. The files read stand in plan.packed.bytes already;
// the rest of it is made the template's.
void planImage(const ArchiveImage& original, const MemberFileSet& files, ImagePlan& plan);
// Checks each change of the plan against where the records of the file lie (the layout of the
// image it surveyed last, whose sectors' data stand where places say): a change that would
// fall anywhere but in its own record's data is refused, among the findings in sector order.
void checkPlacement(const ArchiveImage& original, const D88Reader::SectorRead* places,
                    const RecordLayout& layout, ImagePlan& plan);
