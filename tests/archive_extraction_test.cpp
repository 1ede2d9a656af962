/*
 * Checks how an archive's table places its members, how members are named by image, and how images
 * and runs of sectors come out as files. The first two groups work on values in memory. The
 * fixture's tests write a D88 file, open it and select its image before they read. ArchiveBuffer
 * outlives each test, so two of them fill it with 0xEE first to make leftover bytes show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "disk/d88_reader.h"
#include "fixtures/d88_writer.h"
#include "support/tool_runner.h"
#include "tool/archive_extraction.h"
#include "tool/archive_layout.h"

namespace {

struct ExtentCase {
  const char* what;
  std::vector<uint32_t> entries;
  int32_t member;
  bool found;
  int32_t start;
  int32_t size;
};

// Member k runs from entry k to entry k + 1, and only the low 24 bits of each count: 0x144 and
// 0x544 give a start of 0x144 and a size of 0x400. Both offsets must be below 409,600 and the end
// not below the start.
TEST(MemberExtent, StopsWhereTheTableEnds) {
  const ExtentCase cases[] = {
      {"first member", {0x144, 0x544, 0x944, 0}, 0, true, 0x144, 0x400},
      {"second member", {0x144, 0x544, 0x944, 0}, 1, true, 0x544, 0x400},
      {"an end of 0 closes the table", {0x144, 0x544, 0x944, 0}, 2, false, 0, 0},
      {"an end below the start", {0x544, 0x144}, 0, false, 0, 0},
      {"equal entries give an empty member", {0x144, 0x144, 0x200}, 0, true, 0x144, 0},
      {"409,599 is a valid end", {0x144, 409599}, 0, true, 0x144, 409599 - 0x144},
      {"409,599 is a valid start", {0x144, 409599, 409599}, 1, true, 409599, 0},
      {"an end of 409,600", {0x144, 409600}, 0, false, 0, 0},
      {"a start of 409,600", {409600, 409600}, 0, false, 0, 0},
      {"the fourth byte is not read", {0xFF000144, 0x00000544}, 0, true, 0x144, 0x400},
      {"the fourth byte of the end is not read", {0x144, 0xFF000544}, 0, true, 0x144, 0x400},
      {"a start of 0 with an end", {0, 0x10}, 0, true, 0, 0x10},
      {"24 bits at most", {0x144, 0x00FFFFFF}, 0, false, 0, 0},
  };
  for (const ExtentCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes archive = archiveWithEntries(c.entries, 1024);
    int32_t start = 0;
    int32_t size = 0;
    ASSERT_EQ(memberExtent(archive.data(), c.member, start, size), c.found);
    if (c.found) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST(MemberNames, EveryImageHasItsOwnPortablePrefix) {
  std::set<char> seen;
  for (int32_t image = 0; image < kMaxImages; ++image) {
    const char prefix = imagePrefix(image);
    SCOPED_TRACE(image);
    EXPECT_TRUE(prefix > ' ' && prefix < 0x7F);
    EXPECT_EQ(std::strchr("\\/:*?\"<>|.", prefix), nullptr);
    EXPECT_TRUE(seen.insert(prefix).second);
    // The prefix is the letter counted from A, except where that is a backslash (image 27), a bar
    // (image 59) or past 0x7E (from image 62 on); those need only be portable and unique.
    const int letter = 'A' + image;
    if (std::strchr("\\|", letter) == nullptr && letter < 0x7F) {
      EXPECT_EQ(prefix, letter);
    }
  }
  char name[kMemberNameSize];
  formatMemberName(1, 7, name);
  EXPECT_STREQ(name, "B07");
  formatMemberName(27, 79, name);
  EXPECT_STREQ(name, "079");
}

class ArchiveBufferTest : public testing::Test {
 protected:
  void openImages(const std::vector<ImageSpec>& images) {
    writeFile("disk.d88", buildD88(images));
    ASSERT_TRUE(reader.open("disk.d88"));
    reader.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
  }

  ScratchDirectory scratch;
  D88Reader reader;
};

TEST_F(ArchiveBufferTest, ExtractionLeavesNothingOfAnEarlierRead) {
  const Bytes area = packArchive({patternBytes(6000, 1)});
  openImages({archiveImage(area, 0, false)});
  ASSERT_TRUE(reader.selectImage(0));
  std::memset(ArchiveBuffer, 0xEE, sizeof ArchiveBuffer);
  UnpackRun run;
  const ImageResult result = extractImage(reader, run, 0);
  EXPECT_EQ(result.readError, 0);
  EXPECT_TRUE(result.allWritten);
  EXPECT_FALSE(result.damaged);
  EXPECT_EQ(result.members, 1);
  // The buffer has to hold the packed bytes and then zeros up to its end, with none of the 0xEE
  // left.
  Bytes expected = area;
  expected.resize(kArchive.bufferBytes(), 0);
  EXPECT_TRUE(std::memcmp(ArchiveBuffer, expected.data(), expected.size()) == 0);
  EXPECT_EQ(readFile("A00"), patternBytes(6000, 1));
}

TEST_F(ArchiveBufferTest, ExportsARunAcrossTracks) {
  const Bytes area = patternBytes(3 * kArchive.trackBytes(), 9);
  openImages({archiveImage(area, 5)});
  ASSERT_TRUE(reader.selectImage(0));
  // From record 4 of track 2 into record 1 of track 3.
  ASSERT_TRUE(exportSectorRun(reader, "run.bin", 2, 1, 0, 4, 3, 100, 2 * 1024 + 500));
  // Three records of 1024 bytes precede record 4. The run covers area bytes 3172 to 5719 and a
  // track holds 5120, so 1948 bytes come from track 2 and 600 from track 3.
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
  std::memset(ArchiveBuffer, 0xEE, sizeof ArchiveBuffer);
  ASSERT_TRUE(exportSectorRun(reader, "run.bin", 2, 1, 0, 3, 3, 1000, 3000));
  // Records 3 and 4 give area bytes 3048 to 4095, 1048 in all; the other 1952 of the 3000 asked
  // for start at the missing record and must be zeros.
  Bytes expected(area.begin() + 2 * 1024 + 1000, area.begin() + 4 * 1024);
  expected.resize(3000, 0);
  EXPECT_EQ(readFile("run.bin"), expected);
}

TEST_F(ArchiveBufferTest, ExportOfNothingWritesNoFile) {
  openImages({archiveImage(patternBytes(100, 3))});
  ASSERT_TRUE(reader.selectImage(0));
  EXPECT_FALSE(exportSectorRun(reader, "none.bin", 9, 4, 1, 1, 3, 0, 1024));
  EXPECT_FALSE(exportSectorRun(reader, "none.bin", 2, 1, 0, 1, 3, 0, 0));
  EXPECT_FALSE(exportSectorRun(reader, "none.bin", 2, 1, 0, 1, 3, -1, 1024));
  // 409,000 + 1024 is 410,024, past the 409,600 bytes of the buffer.
  EXPECT_FALSE(exportSectorRun(reader, "none.bin", 2, 1, 0, 1, 3, 409000, 1024));
  // 1 + INT32_MAX does not fit 32 signed bits, so the range has to be refused without relying on
  // that sum.
  EXPECT_FALSE(exportSectorRun(reader, "none.bin", 2, 1, 0, 1, 3, 1, INT32_MAX));
  EXPECT_FALSE(std::filesystem::exists("none.bin"));
}

}  // namespace
