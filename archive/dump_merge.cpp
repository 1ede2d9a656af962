/*
 * Merges several dumps of one disk into one archive in two passes. The first dump is read into the
 * archive, then each later dump is read sector by sector into a scratch buffer and compared with
 * it, which fills a damage ledger and a mask per sector and settles whether that dump counts. The
 * second pass picks a source for each sector from those ledgers and masks, and reads again just
 * the later copies it needs. A failed read ends the merge with its error and the dump's index.
 */
#include "archive/dump_merge.h"

#include <cstddef>
#include <cstring>

namespace {

// The sector that holds the member table.
constexpr int32_t kTableSector = 0;

// Dump 3 gives 0x0008. Indexes stay below kMaxDumps, so the highest bit used is bit 8 and the mask
// fits 16 bits.
uint16_t bitOf(int32_t dump) {
  return static_cast<uint16_t>(1U << static_cast<uint32_t>(dump));
}

uint8_t* sectorIn(ArchiveImage& archive, int32_t sector) {
  return archive.bytes + static_cast<ptrdiff_t>(kArchive.sectorBytes()) * sector;
}

const uint8_t* sectorIn(const ArchiveImage& archive, int32_t sector) {
  return archive.bytes + static_cast<ptrdiff_t>(kArchive.sectorBytes()) * sector;
}

bool sameBytes(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, static_cast<size_t>(kArchive.sectorBytes())) == 0;
}

// Reads a dump's copy of a sector into archive, in place of the one there.
int takeCopy(D88Reader& reader, int32_t sector, ArchiveImage& archive) {
  const D88Reader::SectorRead read = readArchiveSector(reader, sector, sectorIn(archive, sector));
  if (read.error != 0) {
    return read.error;
  }
  // What this read found, which is what the comparison found unless the file changed since.
  archive.damage.record(sector, read.found, read.delivered, read.status);
  return 0;
}

}  // namespace

MergeRead DumpMerger::merge(D88Reader* const* readers, int32_t dumps, ArchiveImage& archive) {
  account_ = {};
  // Held to 1 to kMaxDumps, the length of the arrays indexed by dump: 0 becomes 1, and 12 becomes
  // 9.
  account_.dumps = dumps < 1 ? 1 : dumps > kMaxDumps ? kMaxDumps : dumps;
  std::memset(differsFromFirst_, 0, sizeof differsFromFirst_);
  const int firstError = readArchive(*readers[0], archive);
  if (firstError != 0) {
    return {firstError, 0};
  }
  // choose() overwrites entries of archive.damage as it takes sectors, so the first dump's own
  // findings are kept apart here.
  ledgers_[0] = archive.damage;
  bool anyMerged = false;
  bool anySetAside = false;
  for (int32_t dump = 1; dump < account_.dumps; ++dump) {
    if (readers[dump] == nullptr) {
      // No ledger is filled for this dump, so choose() must test the role before it looks at the
      // ledger.
      account_.dump[dump].role = DumpRole::kNoSuchImage;
      continue;
    }
    const int error = compareWithFirst(*readers[dump], dump, archive);
    if (error != 0) {
      return {error, dump};
    }
    anyMerged = anyMerged || account_.dump[dump].role == DumpRole::kMerged;
    anySetAside = anySetAside || isSetAside(account_.dump[dump].role);
  }
  // One later dump that merges is enough to go on. If the later dumps merely lack the image, none
  // is set aside and the first dump stands alone.
  if (anySetAside && !anyMerged) {
    account_.refused = true;
    return {0, 0};
  }
  return choose(readers, archive);
}

int DumpMerger::compareWithFirst(D88Reader& reader, int32_t dump, const ArchiveImage& archive) {
  DamageLedger& ledger = ledgers_[dump];
  DumpAccount& account = account_.dump[dump];
  bool tableDiffers = false;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    const D88Reader::SectorRead read = readArchiveSector(reader, sector, scratch_);
    if (read.error != 0) {
      return read.error;
    }
    ledger.record(sector, read.found, read.delivered, read.status);
    if (!ledger.sound(sector) || !ledgers_[0].sound(sector)) {
      continue;
    }
    // These two counts decide the role below: with 100 shared, 50 differing still merges and 51
    // does not. With none shared, 0 > 0 is false and the dump merges.
    ++account.shared;
    if (!sameBytes(scratch_, sectorIn(archive, sector))) {
      ++account.differing;
      differsFromFirst_[sector] = static_cast<uint16_t>(differsFromFirst_[sector] | bitOf(dump));
      tableDiffers = tableDiffers || sector == kTableSector;
    }
  }
  // differing <= shared <= 390: the product can't overflow.
  account.role = tableDiffers                             ? DumpRole::kTableDiffers
                 : 2 * account.differing > account.shared ? DumpRole::kMostDiffer
                                                          : DumpRole::kMerged;
  return 0;
}

MergeRead DumpMerger::choose(D88Reader* const* readers, ArchiveImage& archive) {
  const int32_t dumps = account_.dumps;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    int32_t taken = -1;
    // There is no vote: a sound first copy is kept even if every other dump differs from it.
    if (ledgers_[0].sound(sector)) {
      taken = 0;
    } else {
      for (int32_t dump = 1; dump < dumps && taken < 0; ++dump) {
        if (account_.dump[dump].role == DumpRole::kMerged && ledgers_[dump].sound(sector)) {
          taken = dump;
        }
      }
    }
    if (taken == 0) {
      for (int32_t dump = 1; dump < dumps; ++dump) {
        // The first pass set bits for dumps it then set aside too, so the role filters them out
        // here. Nothing needs reading again.
        if (account_.dump[dump].role == DumpRole::kMerged &&
            (differsFromFirst_[sector] & bitOf(dump)) != 0) {
          account_.differs[sector] = static_cast<uint16_t>(account_.differs[sector] | bitOf(dump));
        }
      }
    } else if (taken > 0) {
      const int error = takeCopy(*readers[taken], sector, archive);
      if (error != 0) {
        return {error, taken};
      }
      // The later sound copies against the one taken: the first dump's is not sound here.
      for (int32_t dump = taken + 1; dump < dumps; ++dump) {
        if (account_.dump[dump].role != DumpRole::kMerged || !ledgers_[dump].sound(sector)) {
          continue;
        }
        // The first pass kept only what it found, not the bytes, so the copy has to be read once
        // more.
        const D88Reader::SectorRead read = readArchiveSector(*readers[dump], sector, scratch_);
        if (read.error != 0) {
          return {read.error, dump};
        }
        if (!sameBytes(scratch_, sectorIn(archive, sector))) {
          account_.differs[sector] = static_cast<uint16_t>(account_.differs[sector] | bitOf(dump));
        }
      }
    } else {
      // Sound in no dump: the copy that delivers the most bytes, the first of equals.
      taken = 0;
      for (int32_t dump = 1; dump < dumps; ++dump) {
        if (account_.dump[dump].role == DumpRole::kMerged &&
            ledgers_[dump].delivered(sector) > ledgers_[taken].delivered(sector)) {
          taken = dump;
        }
      }
      if (taken > 0) {
        const int error = takeCopy(*readers[taken], sector, archive);
        if (error != 0) {
          return {error, taken};
        }
      }
    }
    account_.source[sector] = static_cast<uint8_t>(taken);
    // Asks the archive's ledger, which takeCopy() rewrites, so a copy that was sound in the first
    // pass but not when taken counts under soundInNone.
    if (archive.damage.sound(sector)) {
      ++account_.dump[taken].taken;
    } else {
      ++account_.soundInNone;
    }
    // Bit 0 is never set, as the first dump is never compared with itself.
    for (int32_t dump = 1; dump < dumps; ++dump) {
      if ((account_.differs[sector] & bitOf(dump)) != 0) {
        ++account_.disagreements;
      }
    }
  }
  return {0, 0};
}
