// The verdicts from the evidence of each image, and the sectors that the evidence counts as the
// archive's damage: read from small D88 files that the project's writer makes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_verdict.h"
#include "fixtures/d88_writer.h"
#include "support/tool_runner.h"

namespace {

constexpr size_t kArea = 399360;

// A disk of another kind: 16 sectors of 256 bytes a track, 80 tracks.
ImageSpec formattedDisk() {
  ImageSpec image;
  image.name = "FORMATTED";
  for (int32_t track = 0; track < 80; ++track) {
    for (uint8_t r = 1; r <= 16; ++r) {
      image.tracks[track].push_back(trackSector(track, r, Bytes(256, 0xE5), 1));
    }
  }
  return image;
}

Bytes cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes padded(Bytes bytes, size_t count, uint8_t byte) {
  bytes.resize(bytes.size() + count, byte);
  return bytes;
}

class ArchiveVerdict : public testing::Test {
 protected:
  // Reads image 0 of a D88 file into evidence and archive, as the walk does.
  void examine(const Bytes& d88) {
    writeFile("disk.d88", d88);
    ASSERT_TRUE(reader.open("disk.d88"));
    start = examineFileStart(reader);
    ASSERT_TRUE(start.isD88File());
    ASSERT_TRUE(reader.selectImage(0));
    describeImage(reader, 0, evidence);
    ASSERT_EQ(readArchive(reader, *archive), 0);
    ASSERT_EQ(examineArchive(reader, *archive, evidence), 0);
  }

  // The archive sectors that count as damaged: not delivered whole, and holding its bytes.
  int32_t damagedSectors() const {
    int32_t count = 0;
    for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
      count += !archive->damage.sound(sector) &&
                       archive->damage.state(sector) != SectorState::kDeletedData &&
                       sectorHoldsArchiveBytes(*archive, evidence, sector)
                   ? 1
                   : 0;
    }
    return count;
  }

  ScratchDirectory scratch;
  D88Reader reader;
  std::unique_ptr<ArchiveImage> archive = std::make_unique<ArchiveImage>();
  ImageEvidence evidence;
  FileStart start;
};

struct Case {
  const char* what;
  std::function<Bytes()> make;
  Verdict verdict;
  TableState table;
  int32_t damaged;  // sectors counted as damaged; kEvery: every one not delivered whole
};

constexpr int32_t kEvery = -1;

TEST_F(ArchiveVerdict, EachFixtureGetsItsVerdictAndItsDamagedSectors) {
  const Bytes sound = buildD88({archiveImage(packArchive({patternBytes(6000, 1)}), 0, true)});
  const std::vector<Case> cases = {
      {"a blank disk formatted with FF fill",
       [] { return buildD88({archiveImage(Bytes(kArea, 0xFF), 0, true)}); }, Verdict::kEmpty,
       TableState::kBlank, 0},
      {"a blank table whose first entry is 0 on an E5-filled disk",
       [] {
         Bytes area(kArea, 0xE5);
         area[0] = area[1] = area[2] = area[3] = 0;
         return buildD88({archiveImage(area, 0, true)});
       },
       Verdict::kEmpty, TableState::kBlank, 0},
      {"a blank table read from a sector that holds 500 of its bytes",
       [] {
         ImageSpec image = archiveImage(Bytes(kArea, 0xE5), 0, true);
         image.tracks[2][0].data.resize(500);
         return buildD88({image});
       },
       Verdict::kDamaged, TableState::kBlank, 1},
      {"a blank table read with an error",
       [] {
         ImageSpec image = archiveImage(Bytes(kArea, 0), 0, true);
         image.tracks[2][0].status = 0xB0;
         return buildD88({image});
       },
       Verdict::kDamaged, TableState::kBlank, 1},
      {"a first entry past the archive, and a second one after it",
       [] {
         return buildD88({archiveImage(archiveWithEntries({0x062000, 0x062001}, 5120))});
       },
       Verdict::kNoArchive, TableState::kNoTable, 0},
      {"a first entry past the archive with members after it, cut short",
       [] {
         return cut(
             buildD88({archiveImage(archiveWithEntries({0x062000, 0x062400}, 5120), 0, true)}),
             200000);
       },
       Verdict::kCutShort, TableState::kNotRead, 0},
      {"a formatted disk of another kind cut in half",
       [] {
         const Bytes whole = buildD88({formattedDisk()});
         return cut(whole, whole.size() / 2);
       },
       Verdict::kCutShort, TableState::kNotRead, 0},
      {"an archive disk cut in half", [&] { return cut(sound, sound.size() / 2); },
       Verdict::kCutShort, TableState::kMembers, 0},
      {"an archive disk cut in half, its table's sector lost",
       [] {
         ImageSpec image = archiveImage(packArchive({patternBytes(6000, 1)}), 0, true);
         image.tracks[2][0].r = 9;
         const Bytes whole = buildD88({image});
         return cut(whole, whole.size() / 2);
       },
       Verdict::kCutShort, TableState::kMissing, kEvery},
      {"a sound disk followed by 4,096 bytes of 00", [&] { return padded(sound, 4096, 0); },
       Verdict::kSound, TableState::kMembers, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    examine(c.make());
    EXPECT_EQ(evidence.verdict, c.verdict);
    EXPECT_EQ(evidence.table, c.table);
    int32_t notWhole = 0;
    for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
      notWhole += archive->damage.sound(sector) ? 0 : 1;
    }
    EXPECT_EQ(damagedSectors(), c.damaged == kEvery ? notWhole : c.damaged);
    if (c.verdict == Verdict::kCutShort) {
      EXPECT_GT(notWhole, 100);
    }
    EXPECT_GE(evidence.bytesInFile, 0);
    EXPECT_GE(evidence.damagedBytes, 0);
  }
}

// A cut-short file says where among the tracks it ends; one that holds every track whole is
// still cut short, with no track past the cut.
TEST_F(ArchiveVerdict, ACutShortImageSaysWhereItsTracksEnd) {
  const Bytes whole = buildD88({formattedDisk()});
  // 688 bytes of header, then tracks of 16 records of 16 + 256 bytes.
  constexpr size_t kTrack = 16 * (16 + 256);
  examine(cut(whole, 688 + 40 * kTrack + 100));
  EXPECT_EQ(evidence.cutTrack, 40);
  EXPECT_EQ(evidence.keptTracks, 40 - 3);
  examine(cut(whole, 688 + 40 * kTrack));
  EXPECT_EQ(evidence.cutTrack, 39);  // it reaches the end of the file: it may go on past it
  ImageSpec large = formattedDisk();
  large.diskSize = static_cast<uint32_t>(buildImage(large).size() + 1000);
  examine(buildD88({large}));
  EXPECT_EQ(evidence.verdict, Verdict::kCutShort);
  EXPECT_EQ(evidence.cutTrack, 79);
}

// Bytes after the last image that are one fill byte repeated pad the file: they are no image
// and no damage, and the file's start says them. Any other bytes there are what follows.
TEST_F(ArchiveVerdict, OneFillByteAfterTheLastImageIsPadding) {
  const Bytes sound = buildD88({archiveImage(packArchive({patternBytes(6000, 1)}))});
  struct Tail {
    size_t count;
    uint8_t byte;
    bool padding;
  };
  const Tail tails[] = {{4096, 0x00, true}, {20, 0xE5, true}, {700, 0xFF, true},
                        {1, 0x00, true},    {20, 'x', false}, {70000, 0x00, true}};
  for (const Tail& tail : tails) {
    SCOPED_TRACE(std::to_string(tail.count) + " of " + std::to_string(tail.byte));
    examine(padded(sound, tail.count, tail.byte));
    ImageEvidence end;
    EXPECT_EQ(describeScanEnd(reader, end), !tail.padding);
    EXPECT_EQ(start.paddingFill, tail.padding ? tail.byte : -1);
    EXPECT_EQ(start.paddingBytes, tail.padding ? static_cast<int64_t>(tail.count) : 0);
  }
  // One byte that differs, far from the start of the padding or in a header's fields.
  Bytes late = padded(sound, 70000, 0);
  late.back() = 1;
  Bytes named = padded(sound, 700, 0);
  named[sound.size()] = 'N';
  for (const Bytes& d88 : {late, named}) {
    examine(d88);
    ImageEvidence end;
    EXPECT_TRUE(describeScanEnd(reader, end));
    EXPECT_EQ(end.verdict, Verdict::kNotADiskImage);
    EXPECT_EQ(start.paddingFill, -1);
  }
}

// A header after the last image whose disk size is negative holds no bytes of an image.
TEST_F(ArchiveVerdict, ANegativeDiskSizeHoldsNoBytes) {
  ImageSpec negative = formattedDisk();
  negative.diskSize = 0xFFFFFF00u;
  examine(buildD88({archiveImage(packArchive({patternBytes(100, 1)})), negative}));
  ImageEvidence end;
  ASSERT_TRUE(describeScanEnd(reader, end));
  EXPECT_EQ(end.notAnImage, NotAnImage::kNegativeDiskSize);
  EXPECT_EQ(end.verdict, Verdict::kNotADiskImage);
  EXPECT_EQ(end.bytesInFile, 0);
}

}  // namespace
