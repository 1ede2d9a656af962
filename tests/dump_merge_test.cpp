// The merge of one image's archive from several dumps, against a model of its rules: each
// sector from the first dump whose copy is sound, else from the copy that delivers the most
// bytes; a dump of another disk set aside; sound copies that differ from the one taken noted.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/dump_merge.h"
#include "fixtures/d88_writer.h"
#include "support/dump_model.h"
#include "support/tool_runner.h"

namespace {

using namespace dump_model;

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
