#include <gtest/gtest.h>

#include "disk/d88_reader.h"
#include "fixtures/d88_writer.h"
#include "fuzz/sector_probe.h"
#include "support/tool_runner.h"

namespace {

constexpr int32_t kSectorSize = 256;  // N = 1

// Data of record r of a track: every byte tells where it came from.
Bytes sectorData(int32_t track, int32_t r, size_t size = kSectorSize) {
  return Bytes(size, static_cast<uint8_t>(track * 16 + r));
}

SectorRecord record(int32_t track, uint8_t c, uint8_t h, uint8_t r, uint8_t n = 1,
                    size_t size = kSectorSize) {
  SectorRecord sector;
  sector.c = c;
  sector.h = h;
  sector.r = r;
  sector.n = n;
  sector.data = sectorData(track, r, size);
  return sector;
}

std::vector<SectorRecord> plainTrack(int32_t track, int32_t records) {
  std::vector<SectorRecord> sectors;
  for (int32_t r = 1; r <= records; ++r) {
    sectors.push_back(record(track, static_cast<uint8_t>(track >> 1),
                             static_cast<uint8_t>(track & 1), static_cast<uint8_t>(r)));
  }
  return sectors;
}

// Tracks 2 to 8 with sector range 1..3 in mind; 9 absent, 10 and 11 with bad offsets.
ImageSpec sectorImage() {
  ImageSpec layout;
  layout.name = "SECTORS";
  SectorRecord otherC = record(2, 0, 0, 1);
  otherC.data.assign(kSectorSize, 0xD0);
  SectorRecord otherN = record(2, 1, 0, 1, 2, 512);
  otherN.data.assign(512, 0xD1);
  layout.tracks[2] = {otherC, otherN, record(2, 1, 0, 3), record(2, 1, 0, 1), record(2, 1, 0, 2)};
  layout.tracks[3] = plainTrack(3, 3);
  layout.tracks[4] = plainTrack(4, 3);
  layout.tracks[5] = plainTrack(5, 5);
  layout.tracks[6] = {record(6, 3, 0, 1, 1, 100), record(6, 3, 0, 2)};
  layout.tracks[7] = plainTrack(7, 2);
  layout.tracks[7][0].sectorCount = 0;
  layout.tracks[8] = {record(8, 4, 0, 1, 1, 2000), record(8, 4, 0, 2, 24, 16)};
  layout.trackOffsets[10] = 0x80000000u;
  layout.trackOffsets[11] = 0x7FFFFFF0u;
  return layout;
}

class SectorAccessTest : public testing::Test {
 protected:
  void SetUp() override { openAndSelect(buildD88({sectorImage()})); }

  void openAndSelect(const Bytes& file) {
    writeFile("sectors.d88", file);
    ASSERT_TRUE(reader.open("sectors.d88"));
    ASSERT_TRUE(reader.selectImage(0));
    probe.setRange(1, 3);
  }

  ScratchDirectory scratch;
  D88Reader reader;
  SectorProbe probe{reader};
  uint8_t dest[8192] = {};
};

struct RunCase {
  const char* what;
  int32_t track, c, h, r, n, total;
  // The sectors expected, as (track, record) pairs, cut to the expected length.
  std::vector<std::pair<int32_t, int32_t>> sectors;
  int32_t expected;
};

TEST_F(SectorAccessTest, RunsFollowRecordsAndTracks) {
  const RunCase cases[] = {
      {"records stored 3, 1, 2 come out 1, 2, 3",
       2,
       1,
       0,
       1,
       1,
       768,
       {{2, 1}, {2, 2}, {2, 3}},
       768},
      {"a total cut inside a sector", 2, 1, 0, 1, 1, 300, {{2, 1}, {2, 2}}, 300},
      {"another N is not found", 2, 1, 0, 1, 0, 128, {}, 0},
      {"another C is not found", 2, 5, 0, 1, 1, 256, {}, 0},
      {"last record to head 1", 2, 1, 0, 3, 1, 512, {{2, 3}, {3, 1}}, 512},
      {"head 1 to head 0 of the next cylinder", 3, 1, 1, 3, 1, 512, {{3, 3}, {4, 1}}, 512},
      {"across three tracks",
       2,
       1,
       0,
       1,
       1,
       7 * 256,
       {{2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 1}},
       7 * 256},
      {"above the last record it never wraps", 5, 2, 1, 4, 1, 1024, {{5, 4}, {5, 5}}, 512},
      {"a short sector stops the run", 6, 3, 0, 1, 1, 512, {}, 0},
      {"total 0", 2, 1, 0, 1, 1, 0, {}, 0},
      {"a size code too large to shift", 8, 4, 0, 2, 24, 16, {}, 0},
      {"a negative size code", 8, 4, 0, 2, -1, 16, {}, 0},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(std::begin(dest), std::end(dest), 0xEE);
    ASSERT_EQ(probe.readSectors(c.track, c.c, c.h, c.r, c.n, dest, c.total), c.expected);
    Bytes expected;
    for (const auto& [track, r] : c.sectors) {
      const Bytes data = sectorData(track, r);
      expected.insert(expected.end(), data.begin(), data.end());
    }
    expected.resize(static_cast<size_t>(c.expected));
    EXPECT_EQ(Bytes(dest, dest + c.expected), expected);
  }
}

struct SectorCase {
  const char* what;
  int32_t track, c, h, r, n, maxLen;
  int32_t expected;
};

TEST_F(SectorAccessTest, ReadsOneSectorByItsFullId) {
  const SectorCase cases[] = {
      {"a record among others", 2, 1, 0, 2, 1, 256, 256},
      {"the record with another N", 2, 1, 0, 1, 2, 512, 512},
      {"data larger than maxLen", 8, 4, 0, 1, 1, 1000, 1000},
      {"data smaller than maxLen", 8, 4, 0, 1, 1, 3000, 2000},
      {"data smaller than its nominal size", 6, 3, 0, 1, 1, 256, 100},
      {"a size code beyond any shift", 8, 4, 0, 2, 24, 16, 16},
      {"sector count 0 in the first header ends the walk", 7, 3, 1, 2, 1, 256, 0},
      {"maxLen 0", 2, 1, 0, 2, 1, 0, 0},
  };
  for (const SectorCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(probe.readSector(c.track, c.c, c.h, c.r, c.n, dest, c.maxLen), c.expected);
  }
  ASSERT_EQ(probe.readSector(8, 4, 0, 1, 1, dest, 1000), 1000);
  EXPECT_EQ(Bytes(dest, dest + 1000), sectorData(8, 1, 1000));
  ASSERT_EQ(probe.readSector(2, 1, 0, 1, 2, dest, 512), 512);
  EXPECT_EQ(Bytes(dest, dest + 512), Bytes(512, 0xD1));
}

TEST_F(SectorAccessTest, ListsWholeIdsInStoredOrder) {
  EXPECT_EQ(probe.readSectorIds(2, dest, 100), 20);
  const Bytes ids = {0, 0, 1, 1, 1, 0, 1, 2, 1, 0, 3, 1, 1, 0, 1, 1, 1, 0, 2, 1};
  EXPECT_EQ(Bytes(dest, dest + 20), ids);

  std::fill(std::begin(dest), std::end(dest), 0xEE);
  EXPECT_EQ(probe.readSectorIds(2, dest, 10), 8);
  EXPECT_EQ(Bytes(dest, dest + 10), Bytes({0, 0, 1, 1, 1, 0, 1, 2, 0xEE, 0xEE}));

  // A sector count of 0 does not end a listing: the second header's count does.
  EXPECT_EQ(probe.readSectorIds(7, dest, 100), 8);
  EXPECT_EQ(probe.readSectorIds(2, dest, 3), 0);
}

TEST_F(SectorAccessTest, NoTrackNoData) {
  // 9 is absent, 10 has a negative offset, 11 one beyond the disk size.
  for (const int32_t track : {9, 10, 11, 164, -1, 100000}) {
    SCOPED_TRACE(track);
    EXPECT_EQ(probe.readSector(track, 4, 1, 1, 1, dest, 256), 0);
    EXPECT_EQ(probe.readSectors(track, 4, 1, 1, 1, dest, 256), 0);
    EXPECT_EQ(probe.readSectorIds(track, dest, 100), 0);
  }
}

TEST_F(SectorAccessTest, NothingWithoutASelectedImageOrAfterClose) {
  ASSERT_TRUE(reader.open("sectors.d88"));
  EXPECT_EQ(probe.readSector(2, 1, 0, 1, 1, dest, 256), 0);
  EXPECT_EQ(probe.readSectors(2, 1, 0, 1, 1, dest, 256), 0);
  EXPECT_EQ(probe.readSectorIds(2, dest, 100), 0);
  ASSERT_TRUE(reader.selectImage(0));
  ASSERT_EQ(probe.readSector(2, 1, 0, 1, 1, dest, 256), 256);
  reader.close();
  EXPECT_EQ(probe.readSector(2, 1, 0, 1, 1, dest, 256), 0);
  EXPECT_EQ(probe.readSectors(2, 1, 0, 1, 1, dest, 256), 0);
  EXPECT_EQ(probe.readSectorIds(2, dest, 100), 0);
}

// Where a walk over a track's records ends: at the record whose count says it is the last, at
// the most records a count can give, and where the selected image ends.
class TrackWalkTest : public SectorAccessTest {
 protected:
  void SetUp() override {}
};

TEST_F(TrackWalkTest, EndsAtTheRecordWhoseCountSaysItIsTheLast) {
  ImageSpec layout;
  layout.tracks[2] = plainTrack(2, 5);
  for (size_t i = 0; i < 5; ++i) {
    layout.tracks[2][i].sectorCount = i == 2 ? 1 : 5;  // 5, 5, 1, 5, 5
  }
  openAndSelect(buildD88({layout}));
  probe.setRange(1, 5);
  for (uint8_t r = 1; r <= 5; ++r) {
    SCOPED_TRACE(static_cast<int>(r));
    EXPECT_EQ(probe.readSector(2, 1, 0, r, 1, dest, 256), 256);
    EXPECT_EQ(Bytes(dest, dest + 256), sectorData(2, r));
  }
  EXPECT_EQ(probe.readSectors(2, 1, 0, 1, 1, dest, 5 * 256), 5 * 256);
  EXPECT_EQ(probe.readSectorIds(2, dest, 100), 20);
}

TEST_F(TrackWalkTest, VisitsAtMostAsManyRecordsAsACountCanGive) {
  // Counts of 2 and then 1 never say a record is the last: only the bound ends the walk.
  constexpr int32_t kRecords = 65536;
  ImageSpec layout;
  std::vector<SectorRecord>& track = layout.tracks[2];
  for (int32_t i = 0; i < kRecords; ++i) {
    SectorRecord sector = record(2, 1, 0, 9);
    sector.data.clear();
    sector.sectorCount = i == 0 ? 2 : 1;
    track.push_back(sector);
  }
  track[kRecords - 2].r = 1;  // the 65,535th record
  track[kRecords - 2].data = Bytes(1, 0x11);
  track[kRecords - 1].r = 2;  // one past the bound
  track[kRecords - 1].data = Bytes(1, 0x22);
  openAndSelect(buildD88({layout}));
  EXPECT_EQ(probe.readSector(2, 1, 0, 1, 1, dest, 256), 1);
  EXPECT_EQ(dest[0], 0x11);
  EXPECT_EQ(probe.readSector(2, 1, 0, 2, 1, dest, 256), 0);
  std::vector<uint8_t> ids(4 * kRecords);
  EXPECT_EQ(probe.readSectorIds(2, ids.data(), static_cast<int32_t>(ids.size())), 4 * 65535);
}

TEST_F(TrackWalkTest, EndsWhereTheImageEnds) {
  // Image 0's track counts more records than it holds; what follows it is image 1, whose
  // name reads as a record (1, 0, 3, 1) with no data, then its sector (1, 0, 2, 1).
  ImageSpec first;
  first.tracks[2] = plainTrack(2, 1);
  first.tracks[2][0].sectorCount = 9;
  ImageSpec second;
  second.name = std::string("\x01\x00\x03\x01\x09", 5);
  second.tracks[2] = {record(2, 1, 0, 2)};
  second.tracks[2][0].sectorCount = 9;
  const Bytes file = buildD88({first, second});
  openAndSelect(file);
  EXPECT_EQ(probe.readSector(2, 1, 0, 1, 1, dest, 256), 256);
  EXPECT_EQ(probe.readSector(2, 1, 0, 3, 1, dest, 256), 0);
  EXPECT_EQ(probe.readSector(2, 1, 0, 2, 1, dest, 256), 0);
  EXPECT_EQ(probe.readSectorIds(2, dest, 100), 4);

  // The last image's records run on to the end of the file, whatever its disk size says.
  ImageSpec last;
  last.tracks[2] = plainTrack(2, 3);
  last.diskSize = 688 + 216;  // too short for record 3, too long to leave room for an image

  openAndSelect(buildD88({last}));
  EXPECT_EQ(probe.readSector(2, 1, 0, 3, 1, dest, 256), 256);
  EXPECT_EQ(Bytes(dest, dest + 256), sectorData(2, 3));
}

// A record whose header lies inside its image keeps the data the file holds after it, even
// where a disk size a little short says the image ends before them: only the walk stops at
// the image's end.
TEST_F(TrackWalkTest, FoundRecordKeepsItsDataPastTheImageEnd) {
  ImageSpec first;
  first.tracks[2] = plainTrack(2, 2);
  first.diskSize = 688 + 272 + 16 + 100;  // ends 100 bytes into record 2's data
  ImageSpec second;
  second.name = "SECOND";
  Bytes file = buildImage(first);
  file.resize(*first.diskSize);
  const Bytes next = buildImage(second);
  file.insert(file.end(), next.begin(), next.end());
  openAndSelect(file);
  EXPECT_EQ(reader.imageCount(), 2);
  EXPECT_EQ(probe.readSector(2, 1, 0, 2, 1, dest, 256), 256);
  EXPECT_EQ(Bytes(dest, dest + 100), sectorData(2, 2, 100));
  EXPECT_EQ(Bytes(dest + 100, dest + 256), Bytes(next.begin(), next.begin() + 156));
}

// Of two records with one ID on a track, the first is the sector, wherever the walk starts.
TEST_F(TrackWalkTest, FirstRecordOfADuplicatedIdWins) {
  ImageSpec layout;
  layout.tracks[2] = plainTrack(2, 3);
  SectorRecord again = record(2, 1, 0, 2);
  again.data.assign(kSectorSize, 0x99);
  layout.tracks[2].push_back(again);
  openAndSelect(buildD88({layout}));
  probe.setRange(1, 3);
  for (const int32_t asked : {3, 2, 1}) {
    SCOPED_TRACE(asked);
    ASSERT_EQ(probe.readSector(2, 1, 0, asked, 1, dest, 256), 256);
    EXPECT_EQ(Bytes(dest, dest + 256), sectorData(2, asked));
  }
  EXPECT_EQ(probe.readSectors(2, 1, 0, 1, 1, dest, 3 * 256), 3 * 256);
  EXPECT_EQ(Bytes(dest + 256, dest + 512), sectorData(2, 2));
}

// One track of three 256-byte records right after the header: record k's header starts at
// 688 + 272 k.
class TruncatedFileTest : public SectorAccessTest {
 protected:
  void SetUp() override {}

  void openCutAt(size_t length) {
    ImageSpec layout;
    layout.tracks[2] = plainTrack(2, 3);
    Bytes file = buildD88({layout});
    file.resize(length);
    openAndSelect(file);
  }
};

TEST_F(TruncatedFileTest, CutInsideSectorDataDeliversWhatIsThere) {
  openCutAt(688 + 2 * 272 + 16 + 100);
  std::fill(std::begin(dest), std::end(dest), 0xEE);
  EXPECT_EQ(probe.readSector(2, 1, 0, 3, 1, dest, 256), 100);
  EXPECT_EQ(Bytes(dest, dest + 100), sectorData(2, 3, 100));
  EXPECT_EQ(probe.readSectors(2, 1, 0, 1, 1, dest, 768), 512);
}

TEST_F(TruncatedFileTest, CutInsideAHeaderIsAMissingSector) {
  openCutAt(688 + 2 * 272 + 8);
  EXPECT_EQ(probe.readSector(2, 1, 0, 3, 1, dest, 256), 0);
  EXPECT_EQ(probe.readSector(2, 1, 0, 2, 1, dest, 256), 256);
  EXPECT_EQ(probe.readSectorIds(2, dest, 100), 8);
}

}  // namespace
