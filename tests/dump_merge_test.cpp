// The merge of one image's archive from several dumps, against a model of its rules: each
// sector from the first dump whose copy is sound, else from the copy that delivers the most
// bytes; a dump of another disk set aside; sound copies that differ from the one taken noted.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/dump_merge.h"
#include "fixtures/d88_writer.h"
#include "support/dump_fixture.h"
#include "support/tool_runner.h"

namespace {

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
ImageSpec imageOf(const Dump& dump, std::mt19937& random) {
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
Dump pristineDump(const Bytes& area, int32_t areaSectors) {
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
void damage(Copy& copy, std::mt19937& random) {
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

Expected model(const std::vector<Dump>& dumps) {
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

class DumpMergeTest : public testing::Test {
 protected:
  // Writes the dumps, opens and selects each, and merges them into archive.
  MergeRead mergeDumps(const std::vector<Dump>& dumps, std::mt19937& random) {
    D88Reader* pointers[kMaxDumps] = {};
    for (size_t k = 0; k < dumps.size(); ++k) {
      const std::string name = "dump" + std::to_string(k) + ".d88";
      writeFile(name, dumps[k].empty() ? Bytes{} : buildD88({imageOf(dumps[k], random)}));
      if (dumps[k].empty()) {
        continue;
      }
      D88Reader& reader = readers[k];
      EXPECT_TRUE(reader.open(name.c_str()));
      EXPECT_TRUE(reader.selectImage(0));
      reader.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
      pointers[k] = &reader;
    }
    return merger->merge(pointers, static_cast<int32_t>(dumps.size()), *archive);
  }

  void expectAsModelled(const std::vector<Dump>& dumps) {
    const Expected expected = model(dumps);
    const MergeAccount& got = merger->account();
    const MergeAccount& want = expected.account;
    ASSERT_EQ(got.dumps, want.dumps);
    EXPECT_EQ(got.refused, want.refused);
    EXPECT_EQ(got.soundInNone, want.soundInNone);
    EXPECT_EQ(got.disagreements, want.disagreements);
    for (int32_t k = 0; k < want.dumps; ++k) {
      SCOPED_TRACE("dump " + std::to_string(k));
      EXPECT_EQ(got.dump[k].role, want.dump[k].role);
      EXPECT_EQ(got.dump[k].shared, want.dump[k].shared);
      EXPECT_EQ(got.dump[k].differing, want.dump[k].differing);
      EXPECT_EQ(got.dump[k].taken, want.dump[k].taken);
    }
    for (int32_t s = 0; s < kSectors; ++s) {
      SCOPED_TRACE("sector " + std::to_string(s));
      EXPECT_EQ(got.source[s], want.source[s]);
      EXPECT_EQ(got.differs[s], want.differs[s]);
      EXPECT_EQ(archive->damage.state(s), expected.states[static_cast<size_t>(s)]);
      EXPECT_EQ(Bytes(archive->bytes + static_cast<size_t>(s) * kSectorBytes,
                      archive->bytes + static_cast<size_t>(s + 1) * kSectorBytes),
                expected.bytes[static_cast<size_t>(s)]);
    }
    // The slots that no track fills stay empty, as a read of one dump leaves them.
    for (int32_t s = kSectors; s < kArchive.bufferSectors(); ++s) {
      EXPECT_EQ(archive->damage.state(s), SectorState::kMissing);
    }
    const Bytes empty(static_cast<size_t>(kArchive.bufferBytes() - kArchive.bytesOnDisk()), 0);
    EXPECT_EQ(std::memcmp(archive->bytes + kArchive.bytesOnDisk(), empty.data(), empty.size()), 0);
  }

  ScratchDirectory scratch;
  std::array<D88Reader, kMaxDumps> readers;
  std::unique_ptr<ArchiveImage> archive = std::make_unique<ArchiveImage>();
  std::unique_ptr<DumpMerger> merger = std::make_unique<DumpMerger>();
};

// Seeded: random dumps of random disks, each damaged in random sectors in every way a read
// can damage them, some altered while sound, now and then one of another disk or without the
// image.
TEST_F(DumpMergeTest, RandomDumpsMergeAsTheModelSays) {
  // How often each rule came into play, so that the seeds are known to reach every one.
  int setAside = 0;
  int refused = 0;
  int withoutImage = 0;
  int disagreements = 0;
  int soundInNone = 0;
  int fromLaterDumps = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<Bytes> members;
    const size_t memberCount = 1 + random() % 12;
    for (size_t m = 0; m < memberCount; ++m) {
      members.push_back(patternBytes(random() % 20000, seed * 100 + static_cast<uint32_t>(m)));
    }
    const Bytes area = packArchive(members);
    // Most disks have every archive track; some end where their members do.
    const int32_t areaSectors =
        random() % 3 == 0
            ? std::min(kSectors,
                       static_cast<int32_t>((area.size() + kSectorBytes - 1) / kSectorBytes))
            : kSectors;
    const Dump disk = pristineDump(area, areaSectors);
    const int32_t count = 2 + static_cast<int32_t>(random() % (kMaxDumps - 1));
    // How often a dump's sector is damaged: from never to nearly always.
    const uint32_t damagePercent = random() % 4 == 0 ? 60 : random() % 15;
    std::vector<Dump> dumps;
    for (int32_t k = 0; k < count; ++k) {
      const uint32_t kind = random() % 20;
      if (k > 0 && kind == 0) {
        dumps.emplace_back();  // no such image
        continue;
      }
      if (kind == 1) {
        // Another disk altogether.
        const Bytes other = packArchive({patternBytes(5000 + random() % 9000, seed + 7000)});
        dumps.push_back(pristineDump(other, kSectors));
        continue;
      }
      Dump dump = disk;
      for (Copy& copy : dump) {
        if (random() % 100 < damagePercent) {
          damage(copy, random);
        }
      }
      dumps.push_back(dump);
    }
    const MergeRead read = mergeDumps(dumps, random);
    ASSERT_EQ(read.error, 0);
    expectAsModelled(dumps);
    const MergeAccount& account = merger->account();
    for (int32_t k = 1; k < account.dumps; ++k) {
      setAside += isSetAside(account.dump[k].role) ? 1 : 0;
      withoutImage += account.dump[k].role == DumpRole::kNoSuchImage ? 1 : 0;
      fromLaterDumps += account.dump[k].taken;
    }
    refused += account.refused ? 1 : 0;
    disagreements += account.disagreements;
    soundInNone += account.soundInNone;
    for (D88Reader& reader : readers) {
      reader.close();
    }
  }
  EXPECT_GT(setAside, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(withoutImage, 0);
  EXPECT_GT(disagreements, 0);
  EXPECT_GT(soundInNone, 0);
  EXPECT_GT(fromLaterDumps, 0);
}

// A dump whose table sector is another disk's is set aside even where every other sector is
// the same; one where at most half of the shared sound sectors differ is merged.
TEST_F(DumpMergeTest, SetAsideWhereTheTableOrMostSectorsDiffer) {
  std::mt19937 random(5);
  const Dump disk = pristineDump(packArchive({patternBytes(60000, 1)}), kSectors);
  Dump table = disk;
  table[0].data[3] ^= 1;
  Dump half = disk;
  for (size_t s = 0; s < 195; ++s) {
    half[s + 1].data[0] ^= 1;  // 195 of the 390 sectors sound in both: not more than half
  }
  Dump most = half;
  most[300].data[0] ^= 1;
  const std::vector<Dump> dumps = {disk, table, half, most};
  ASSERT_EQ(mergeDumps(dumps, random).error, 0);
  expectAsModelled(dumps);
  const MergeAccount& account = merger->account();
  EXPECT_EQ(account.dump[1].role, DumpRole::kTableDiffers);
  EXPECT_EQ(account.dump[2].role, DumpRole::kMerged);
  EXPECT_EQ(account.dump[2].differing, 195);
  EXPECT_EQ(account.dump[3].role, DumpRole::kMostDiffer);
  EXPECT_EQ(account.dump[3].shared, 390);
  EXPECT_EQ(account.dump[3].differing, 196);
  EXPECT_FALSE(account.refused);
  EXPECT_EQ(account.disagreements, 195);
}

}  // namespace
