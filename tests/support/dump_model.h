// A model of merging dumps, for the tests: each dump's copy of every archive sector as a list
// of records, the D88 image that holds them, the ways a read damages a copy, and what the merge
// must give, worked out from the copies alone by the rules: each sector from the first dump
// whose copy is sound, else from the copy that delivers the most bytes; a dump of another disk
// set aside; sound copies that differ from the one taken noted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "archive/dump_merge.h"
#include "fixtures/d88_writer.h"

namespace dump_model {

constexpr int32_t kSectors = kArchive.sectorsOnDisk();
constexpr size_t kSectorBytes = kArchive.sectorBytes();
constexpr uint8_t kErrorStatus = 0xB0;
constexpr uint8_t kDeletedStatus = 0x10;

// One dump's copy of a sector, as the model sees it: none, or a record's status and data.
struct Copy {
  bool present = false;
  uint8_t status = 0;
  Bytes data;

  bool readWithError() const { return present && status != 0 && status != kDeletedStatus; }
  size_t delivered() const { return present ? std::min(data.size(), kSectorBytes) : 0; }
  bool sound() const { return present && !readWithError() && data.size() >= kSectorBytes; }
  // The 1024 bytes a read leaves in the archive: what it delivered, then zeros.
  Bytes bytes() const {
    Bytes got(kSectorBytes, 0);
    std::copy_n(data.begin(), delivered(), got.begin());
    return got;
  }
  SectorState state() const {
    if (!present) {
      return SectorState::kMissing;
    }
    if (readWithError()) {
      return SectorState::kReadWithError;
    }
    if (data.size() < kSectorBytes) {
      return SectorState::kShort;
    }
    return status == kDeletedStatus ? SectorState::kDeletedData : SectorState::kSound;
  }
};

using Dump = std::vector<Copy>;  // by archive sector; empty: the dump holds no such image

// The dump's image: the copies that are present, each track's records in a shuffled order.
inline ImageSpec imageOf(const Dump& dump, std::mt19937& random) {
  ImageSpec image;
  image.name = "DUMP";
  for (int32_t sector = 0; sector < kSectors; ++sector) {
    const Copy& copy = dump[static_cast<size_t>(sector)];
    if (!copy.present) {
      continue;
    }
    const int32_t track = kArchive.trackOf(sector);
    SectorRecord record =
        trackSector(track, static_cast<uint8_t>(kArchive.recordOf(sector)), copy.data);
    record.status = copy.status;
    image.tracks[track].push_back(record);
  }
  for (auto& [track, records] : image.tracks) {
    std::shuffle(records.begin(), records.end(), random);
  }
  return image;
}

// The disk as it is: its archive area in sectors, tracks past where areaSectors ends absent.
inline Dump pristineDump(const Bytes& area, int32_t areaSectors) {
  Dump dump(static_cast<size_t>(kSectors));
  for (int32_t sector = 0; sector < areaSectors; ++sector) {
    Copy& copy = dump[static_cast<size_t>(sector)];
    copy.present = true;
    copy.data.assign(kSectorBytes, 0);
    for (size_t i = 0; i < kSectorBytes; ++i) {
      const size_t at = static_cast<size_t>(sector) * kSectorBytes + i;
      copy.data[i] = at < area.size() ? area[at] : 0;
    }
  }
  return dump;
}

// Damages a copy in one of the ways a drive's read does, or alters it while it stays sound.
inline void damage(Copy& copy, std::mt19937& random) {
  switch (random() % 7) {
    case 0:
      copy = Copy();
      break;
    case 1:
      if (copy.present) {
        copy.data.resize(random() % kSectorBytes);
      }
      break;
    case 2:
      copy.status = kErrorStatus;
      break;
    case 3:
      copy.status = kDeletedStatus;
      break;
    case 4:
      if (copy.present && !copy.data.empty()) {
        copy.data[random() % copy.data.size()] ^= 0x81;
      }
      break;
    case 5:
      // A record longer than the sector: its first 1024 bytes are the sector's.
      if (copy.present) {
        copy.data.resize(kSectorBytes + random() % 200, 0xEE);
      }
      break;
    default:
      if (copy.present) {
        copy.data.resize(random() % kSectorBytes);
        copy.status = kErrorStatus;
      }
      break;
  }
}

// What the merge must give, worked out from the copies alone.
struct Expected {
  MergeAccount account = {};
  std::vector<Bytes> bytes;
  std::vector<SectorState> states;
};

inline Expected model(const std::vector<Dump>& dumps) {
  Expected expected;
  MergeAccount& account = expected.account;
  const int32_t count = static_cast<int32_t>(dumps.size());
  account.dumps = count;
  const Dump& first = dumps[0];
  bool anyMerged = false;
  bool anySetAside = false;
  for (int32_t k = 1; k < count; ++k) {
    DumpAccount& of = account.dump[k];
    const Dump& dump = dumps[static_cast<size_t>(k)];
    if (dump.empty()) {
      of.role = DumpRole::kNoSuchImage;
      continue;
    }
    bool tableDiffers = false;
    for (size_t s = 0; s < static_cast<size_t>(kSectors); ++s) {
      if (dump[s].sound() && first[s].sound()) {
        ++of.shared;
        if (dump[s].bytes() != first[s].bytes()) {
          ++of.differing;
          tableDiffers = tableDiffers || s == 0;
        }
      }
    }
    of.role = tableDiffers                   ? DumpRole::kTableDiffers
              : 2 * of.differing > of.shared ? DumpRole::kMostDiffer
                                             : DumpRole::kMerged;
    anyMerged = anyMerged || of.role == DumpRole::kMerged;
    anySetAside = anySetAside || of.role != DumpRole::kMerged;
  }
  account.refused = anySetAside && !anyMerged;
  for (size_t s = 0; s < static_cast<size_t>(kSectors); ++s) {
    int32_t taken = 0;
    if (!account.refused) {
      const auto merged = [&](int32_t k) {
        return k == 0 || account.dump[k].role == DumpRole::kMerged;
      };
      int32_t firstSound = -1;
      for (int32_t k = 0; k < count && firstSound < 0; ++k) {
        if (merged(k) && dumps[static_cast<size_t>(k)][s].sound()) {
          firstSound = k;
        }
      }
      if (firstSound >= 0) {
        taken = firstSound;
        const Bytes bytes = dumps[static_cast<size_t>(taken)][s].bytes();
        for (int32_t k = taken + 1; k < count; ++k) {
          if (merged(k) && dumps[static_cast<size_t>(k)][s].sound() &&
              dumps[static_cast<size_t>(k)][s].bytes() != bytes) {
            account.differs[s] = static_cast<uint16_t>(account.differs[s] | (1U << k));
            ++account.disagreements;
          }
        }
        ++account.dump[taken].taken;
      } else {
        for (int32_t k = 1; k < count; ++k) {
          if (merged(k) && dumps[static_cast<size_t>(k)][s].delivered() >
                               dumps[static_cast<size_t>(taken)][s].delivered()) {
            taken = k;
          }
        }
        ++account.soundInNone;
      }
      account.source[s] = static_cast<uint8_t>(taken);
    }
    const Copy& copy = dumps[static_cast<size_t>(taken)][s];
    expected.bytes.push_back(copy.bytes());
    expected.states.push_back(copy.state());
  }
  return expected;
}
}  // namespace dump_model
