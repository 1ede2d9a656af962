/*
 * Tests how the unpacker reads images, reports failures and chooses its exit code, and how a run
 * of sectors is exported to a file. ImageSource is opened on paths and read image by image, while
 * the export tests open a built disk through the fixture, select an image on the reader and let
 * the probe fetch its sectors into the archive buffer. Files have relative names, so they land in
 * the fixture's scratch directory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "disk/d88_reader.h"
#include "fixtures/d88_writer.h"
#include "fuzz/sector_export.h"
#include "support/tool_runner.h"
#include "tool/runs/unpacker.h"

namespace {

class ArchiveBufferTest : public testing::Test {
 protected:
  // A failed assertion here returns from this helper only; the test that called it goes on.
  void openImages(const std::vector<ImageSpec>& images) {
    writeFile("disk.d88", buildD88(images));
    ASSERT_TRUE(reader.open("disk.d88"));
    probe.setRange(kArchive.firstRecord, kArchive.lastRecord);
  }

  // Declared first, so it is made before the other members and destroyed after the reader that
  // opened a file in it.
  ScratchDirectory scratch;
  std::unique_ptr<D88Reader> readerStorage = std::make_unique<D88Reader>();
  std::unique_ptr<ArchiveImage> archiveStorage = std::make_unique<ArchiveImage>();
  // Members are initialised in the order declared, so the storage has to stand above this
  // reference, and this reference above the probe that uses it.
  D88Reader& reader = *readerStorage;
  SectorProbe probe{reader};
  ArchiveImage& archive = *archiveStorage;
};

// The source of one file's images reads each archive whole, leaving nothing of an earlier one.
TEST_F(ArchiveBufferTest, ASourceLeavesNothingOfAnEarlierRead) {
  // The larger archive is read first, so that anything it left in the buffer would lie beyond the
  // end of the smaller one.
  const Bytes big = packArchive({patternBytes(60000, 2)});
  const Bytes area = packArchive({patternBytes(6000, 1)});
  writeFile("disk.d88", buildD88({archiveImage(big, 0, false), archiveImage(area, 0, false)}));
  auto source = std::make_unique<ImageSource>();
  const char* path = "disk.d88";
  SourceFailure failures[kMaxDumps];
  FileStart start;
  ASSERT_EQ(source->open(&path, 1, failures, start), 0);
  ASSERT_TRUE(start.isD88File());
  ASSERT_EQ(source->imageCount(), 2);
  ImageEvidence evidence;
  SourceImage image;
  for (int32_t index = 0; index < 2; ++index) {
    // A false result goes with a sound archive here, so it does not mean that the read failed.
    EXPECT_FALSE(source->read(index, evidence, image));
    EXPECT_TRUE(image.archiveRead);
    EXPECT_EQ(image.merge, nullptr);
    EXPECT_EQ(evidence.verdict, Verdict::kSound);
    EXPECT_EQ(evidence.members, 1);
  }
  Bytes expected = area;
  // The second archive is followed by zeros up to the buffer's full size, so the comparison covers
  // the bytes the first one had filled.
  expected.resize(kArchive.bufferBytes(), 0);
  EXPECT_TRUE(std::memcmp(source->archive().bytes, expected.data(), expected.size()) == 0);
  source->close();
}

// A failure comes back as a value: what failed, its errno, and the dump it concerns.
TEST_F(ArchiveBufferTest, ASourceGivesItsFailuresAsValues) {
  writeFile("disk.d88", buildD88({archiveImage(packArchive({patternBytes(100, 1)}))}));
  auto source = std::make_unique<ImageSource>();
  const char* paths[] = {"disk.d88", "absent.d88", "disk.d88"};
  SourceFailure failures[kMaxDumps];
  FileStart start;
  // The list holds both a repeated path and an absent file, and the repeat is what comes back:
  // dump 2 names the same path as dump 0.
  ASSERT_EQ(source->open(paths, 3, failures, start), 1);
  EXPECT_EQ(failures[0].kind, SourceFailure::Kind::kGivenTwice);
  EXPECT_EQ(failures[0].dump, 2);
  EXPECT_EQ(failures[0].earlier, 0);
  // Without the third path the absent file is what fails, and the same source can be opened again
  // after a failed open.
  ASSERT_EQ(source->open(paths, 2, failures, start), 1);
  EXPECT_EQ(failures[0].kind, SourceFailure::Kind::kInput);
  EXPECT_EQ(failures[0].status.fault, InputFault::kCannotOpen);
  EXPECT_EQ(failures[0].status.error, ENOENT);
  EXPECT_EQ(failures[0].dump, 1);
  EXPECT_TRUE(failures[0].opening);
}

// The exit code's rule: unpacking says whether every member was written; the catalogue's
// modes give a bit for what failed and one for what needs a person.
TEST(ExitCode, OneRuleForEveryMode) {
  // The second argument selects unpacking's rule. In the other modes a failure gives 1 and a need
  // for a person gives 2, so both together give 3.
  RunTotals totals;
  EXPECT_EQ(exitCodeOf(totals, true, true), 0);
  EXPECT_EQ(exitCodeOf(totals, false, true), 0);
  totals.needsAPerson = true;
  EXPECT_EQ(exitCodeOf(totals, true, true), 0);
  EXPECT_EQ(exitCodeOf(totals, false, true), 2);
  // A false third argument counts as a failure by itself: 1 + 2 = 3, with totals.failed still
  // unset.
  EXPECT_EQ(exitCodeOf(totals, false, false), 3);
  totals.failed = true;
  EXPECT_EQ(exitCodeOf(totals, true, true), 1);
  EXPECT_EQ(exitCodeOf(totals, false, true), 3);
  totals.needsAPerson = false;
  EXPECT_EQ(exitCodeOf(totals, false, true), 1);
  totals = RunTotals();
  totals.unwritten = true;
  EXPECT_EQ(exitCodeOf(totals, true, true), 1);
}

TEST_F(ArchiveBufferTest, ExportsARunAcrossTracks) {
  const Bytes area = patternBytes(3 * kArchive.trackBytes(), 9);
  openImages({archiveImage(area, 5)});
  ASSERT_TRUE(reader.selectImage(0));
  // From record 4 of track 2 into record 1 of track 3.
  ASSERT_TRUE(exportSectorRun(probe, archive, "run.bin", 2, 1, 0, 4, 3, 100, 2 * 1024 + 500));
  // Records 1 to 3 of the track come before the run, at 1024 bytes each. After the offset of 100,
  // the 2548 bytes are 924 from record 4, 1024 from record 5 and 600 from the next track's record
  // 1.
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
  // The buffer starts filled with a byte other than 0, so zeros in the file must come from the
  // export and not from a clean buffer.
  std::memset(archive.bytes, 0xEE, sizeof archive.bytes);
  ASSERT_TRUE(exportSectorRun(probe, archive, "run.bin", 2, 1, 0, 3, 3, 1000, 3000));
  // The run has the last 24 bytes of record 3 and the 1024 of record 4, 1048 in all; the other
  // 1952 of the 3000 are zeros.
  Bytes expected(area.begin() + 2 * 1024 + 1000, area.begin() + 4 * 1024);
  expected.resize(3000, 0);
  EXPECT_EQ(readFile("run.bin"), expected);
}

TEST_F(ArchiveBufferTest, ExportOfNothingWritesNoFile) {
  openImages({archiveImage(patternBytes(100, 3))});
  ASSERT_TRUE(reader.selectImage(0));
  // The refusals in turn: a track without the run, a length of 0, a negative offset, an offset too
  // far on, and an offset and length whose sum overflows int32_t.
  EXPECT_FALSE(exportSectorRun(probe, archive, "none.bin", 9, 4, 1, 1, 3, 0, 1024));
  EXPECT_FALSE(exportSectorRun(probe, archive, "none.bin", 2, 1, 0, 1, 3, 0, 0));
  EXPECT_FALSE(exportSectorRun(probe, archive, "none.bin", 2, 1, 0, 1, 3, -1, 1024));
  EXPECT_FALSE(exportSectorRun(probe, archive, "none.bin", 2, 1, 0, 1, 3, 409000, 1024));
  EXPECT_FALSE(exportSectorRun(probe, archive, "none.bin", 2, 1, 0, 1, 3, 1, INT32_MAX));
  // All the calls use one name, so this single check covers them all.
  EXPECT_FALSE(std::filesystem::exists("none.bin"));
}

}  // namespace
