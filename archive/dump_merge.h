// Several dumps of one disk, read by several drives or found in several collections, merged
// into one image's archive: each archive sector is taken from the first dump, in the order
// given, whose copy is sound, and where none is, from the copy that delivers the most bytes.
// The merge records where each sector came from, which sound copies differ from the one taken,
// and which dumps are of another disk; it says nothing itself.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "disk/d88_reader.h"

// The most dumps one merge takes: each is one digit in the sector map.
constexpr int32_t kMaxDumps = 9;

// What a dump is to the merge of one image.
enum class DumpRole : uint8_t {
  kMerged,       // its copies count
  kNoSuchImage,  // it holds no such image: it has no copy of any sector
  // Set aside as a dump of another disk: its sound copy of the member table's sector differs
  // from the first dump's,
  kTableDiffers,
  // or more than half of the sectors sound in both differ.
  kMostDiffer,
};

inline bool isSetAside(DumpRole role) {
  return role == DumpRole::kTableDiffers || role == DumpRole::kMostDiffer;
}

struct DumpAccount {
  DumpRole role;
  int32_t shared;     // archive sectors sound in this dump and in the first
  int32_t differing;  // of those, the ones whose two copies differ
  int32_t taken;      // sound archive sectors the merge took from this dump
  // Where the dump's image ends: the bytes of it, from its header on, that the dump's file
  // holds, and the disk size its header gives (noteEnd; 0 and 0 where not noted).
  int64_t bytesInFile;
  int32_t diskSize;

  bool cutShort() const { return bytesInFile < diskSize; }
};

// One image's merge, as a report gives it: plain data, which any writer can print.
struct MergeAccount {
  int32_t dumps;
  DumpAccount dump[kMaxDumps];
  // Every later dump that holds the image was set aside: which disk the first holds is in doubt,
  // so the image is not merged and the archive holds nothing to trust.
  bool refused;
  // Archive sectors that no merged dump holds sound: with the dumps' taken, every sector.
  int32_t soundInNone;
  // The dump each archive sector was taken from, 0 for the first: for a sector sound in no
  // dump, the dump whose copy delivered the most bytes.
  uint8_t source[kArchive.sectorsOnDisk()];
  // Bit k of each sector's mask: dump k holds a sound copy that differs from the one taken.
  uint16_t differs[kArchive.sectorsOnDisk()];
  int32_t disagreements;  // the bits set in differs
};
static_assert(kMaxDumps <= 16, "a dump's bit in the masks of MergeAccount::differs");

// What a merge read: errno 0, or that of a read that failed in dump dump.
struct MergeRead {
  int error;
  int32_t dump;
};

class DumpMerger {
 public:
  // Merges the selected images of the dumps into archive, as readArchive would read one dump
  // that held every sector taken: its bytes and its damage ledger. readers[0] is the first
  // dump's reader; a later one is nullptr where that dump holds no such image. A read that
  // fails ends the merge: the archive then holds no merge. Where the account is refused, the
  // archive holds the first dump's copies alone.
  MergeRead merge(D88Reader* const* readers, int32_t dumps, ArchiveImage& archive);
  const MergeAccount& account() const { return account_; }
  // Where dump's image ends in its file, for the account.
  void noteEnd(int32_t dump, int64_t bytesInFile, int32_t diskSize) {
    if (dump >= 0 && dump < kMaxDumps) {
      account_.dump[dump].bytesInFile = bytesInFile;
      account_.dump[dump].diskSize = diskSize;
    }
  }

 private:
  // Reads every archive sector of a later dump, notes what its reader found, and compares the
  // copies sound in it and in the first dump, which archive holds.
  int compareWithFirst(D88Reader& reader, int32_t dump, const ArchiveImage& archive);
  // Takes each sector from the dump the rules choose, reading the later dumps' copies where
  // the first dump's is not sound.
  MergeRead choose(D88Reader* const* readers, ArchiveImage& archive);

  MergeAccount account_ = {};
  DamageLedger ledgers_[kMaxDumps];  // what each dump's reader found of every sector
  // Bit k of each sector's mask: dump k's sound copy differs from the first dump's sound copy.
  uint16_t differsFromFirst_[kArchive.sectorsOnDisk()] = {};
  uint8_t scratch_[kArchive.sectorBytes()] = {};
};
