#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "disk/d88_reader.h"
#include "fixtures/d88_writer.h"
#include "support/tool_runner.h"
#include "tool/runs/unpacker.h"

namespace {

class ArchiveBufferTest : public testing::Test {
 protected:
  void openImages(const std::vector<ImageSpec>& images) {
    writeFile("disk.d88", buildD88(images));
    ASSERT_TRUE(reader.open("disk.d88"));
    reader.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
  }

  ScratchDirectory scratch;
  std::unique_ptr<UnpackerRun> run = std::make_unique<UnpackerRun>();
  D88Reader& reader = run->reader;
  ArchiveImage& archive = run->archive;
};

TEST_F(ArchiveBufferTest, AWalkLeavesNothingOfAnEarlierRead) {
  const Bytes area = packArchive({patternBytes(6000, 1)});
  openImages({archiveImage(area, 0, false)});
  ASSERT_TRUE(reader.selectImage(0));
  std::memset(archive.bytes, 0xEE, sizeof archive.bytes);
  run->request.mode = RunMode::kUnpack;
  EXPECT_EQ(walkArchive(*run, 0), 0);
  EXPECT_TRUE(run->file.allWritten);
  EXPECT_EQ(run->images[0].verdict, Verdict::kSound);
  EXPECT_EQ(run->images[0].members, 1);
  Bytes expected = area;
  expected.resize(kArchive.bufferBytes(), 0);
  EXPECT_TRUE(std::memcmp(archive.bytes, expected.data(), expected.size()) == 0);
  EXPECT_EQ(readFile("A00"), patternBytes(6000, 1));
}

TEST_F(ArchiveBufferTest, ExportsARunAcrossTracks) {
  const Bytes area = patternBytes(3 * kArchive.trackBytes(), 9);
  openImages({archiveImage(area, 5)});
  ASSERT_TRUE(reader.selectImage(0));
  // From record 4 of track 2 into record 1 of track 3.
  ASSERT_TRUE(exportSectorRun(reader, archive, "run.bin", 2, 1, 0, 4, 3, 100, 2 * 1024 + 500));
  const size_t runStart = 3 * 1024;
  EXPECT_EQ(readFile("run.bin"),
            Bytes(area.begin() + runStart + 100, area.begin() + runStart + 100 + 2548));
}

TEST_F(ArchiveBufferTest, ExportPadsWhatTheRunDidNotReachWithZeros) {
  const Bytes area = patternBytes(kArchive.trackBytes(), 3);
  ImageSpec layout = archiveImage(area);
  layout.tracks[2].pop_back();  // record 5 missing
  openImages({layout});
  ASSERT_TRUE(reader.selectImage(0));
  std::memset(archive.bytes, 0xEE, sizeof archive.bytes);
  ASSERT_TRUE(exportSectorRun(reader, archive, "run.bin", 2, 1, 0, 3, 3, 1000, 3000));
  Bytes expected(area.begin() + 2 * 1024 + 1000, area.begin() + 4 * 1024);
  expected.resize(3000, 0);
  EXPECT_EQ(readFile("run.bin"), expected);
}

TEST_F(ArchiveBufferTest, ExportOfNothingWritesNoFile) {
  openImages({archiveImage(patternBytes(100, 3))});
  ASSERT_TRUE(reader.selectImage(0));
  EXPECT_FALSE(exportSectorRun(reader, archive, "none.bin", 9, 4, 1, 1, 3, 0, 1024));
  EXPECT_FALSE(exportSectorRun(reader, archive, "none.bin", 2, 1, 0, 1, 3, 0, 0));
  EXPECT_FALSE(exportSectorRun(reader, archive, "none.bin", 2, 1, 0, 1, 3, -1, 1024));
  EXPECT_FALSE(exportSectorRun(reader, archive, "none.bin", 2, 1, 0, 1, 3, 409000, 1024));
  EXPECT_FALSE(exportSectorRun(reader, archive, "none.bin", 2, 1, 0, 1, 3, 1, INT32_MAX));
  EXPECT_FALSE(std::filesystem::exists("none.bin"));
}

}  // namespace
