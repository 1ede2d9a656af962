#include <gtest/gtest.h>

#include "disk/d88_reader.h"
#include "fixtures/d88_writer.h"
#include "support/tool_runner.h"

namespace {

ImageSpec imageOfSize(uint32_t diskSize, const std::string& name = "DISK") {
  ImageSpec layout;
  layout.name = name;
  layout.diskSize = diskSize;
  return layout;
}

class D88ReaderTest : public testing::Test {
 protected:
  // Writes the file and opens it.
  void openFile(const Bytes& bytes) {
    writeFile("disk.d88", bytes);
    ASSERT_TRUE(reader.open("disk.d88"));
  }

  ScratchDirectory scratch;
  D88Reader reader;
};

TEST_F(D88ReaderTest, FindsImagesByTheirDiskSizes) {
  Bytes file = buildImage(imageOfSize(700));
  file.resize(700);
  const Bytes second = buildImage(imageOfSize(688, "SECOND"));
  file.insert(file.end(), second.begin(), second.end());
  openFile(file);
  EXPECT_EQ(reader.imageCount(), 2);
  ASSERT_TRUE(reader.selectImage(1));
  EXPECT_STREQ(reader.imageName(), "SECOND");
}

using ScanEnd = D88Reader::ScanEnd;

struct ScanCase {
  const char* what;
  std::vector<uint32_t> diskSizes;  // one 688-byte header each
  size_t cutTo;                     // 0: the whole file
  int32_t imageCount;
  ScanEnd end;
  int64_t endPosition;
  int32_t endBytes;  // of a header there
};

// The scan ends at the end of the file, at a header cut short, after 64 images, and at a whole
// header whose disk size leads to no next image: smaller than a header, or negative.
TEST_F(D88ReaderTest, ScanStopsWhereTheImagesEnd) {
  const ScanCase cases[] = {
      {"an empty file", {}, 0, 0, ScanEnd::kEndOfFile, 0, 0},
      {"no whole header", {688}, 687, 0, ScanEnd::kPartialHeader, 0, 687},
      {"one byte", {688}, 1, 0, ScanEnd::kPartialHeader, 0, 1},
      {"truncated second header", {688, 688}, 688 + 687, 1, ScanEnd::kPartialHeader, 688, 687},
      {"images that end with the file", {688, 700}, 0, 2, ScanEnd::kEndOfFile, 688 + 700, 0},
      {"disk size 0 ends the scan at once", {0}, 0, 0, ScanEnd::kNoImageSize, 0, 688},
      {"disk size 0 after an image", {688, 0, 688}, 0, 1, ScanEnd::kNoImageSize, 688, 688},
      {"disk size 687", {688, 687}, 0, 1, ScanEnd::kNoImageSize, 688, 688},
      {"more than 64 images: the header after the 64th is read, to be said",
       std::vector<uint32_t>(70, 688), 0, 64, ScanEnd::kImageLimit, 64 * 688, 688},
      {"exactly 64 images", std::vector<uint32_t>(64, 688), 0, 64, ScanEnd::kImageLimit, 64 * 688,
       0},
      {"negative disk size ends the scan",
       {688, 0x80000000u, 688},
       0,
       1,
       ScanEnd::kNoImageSize,
       688,
       688},
      {"disk size -1", {0xFFFFFFFFu}, 0, 0, ScanEnd::kNoImageSize, 0, 688},
      {"size beyond the end of the file", {688, 100000}, 0, 2, ScanEnd::kEndOfFile, 100688, 0},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ImageSpec> images;
    for (const uint32_t size : c.diskSizes) {
      images.push_back(imageOfSize(size));
    }
    Bytes file = buildD88(images);
    if (c.cutTo != 0) {
      file.resize(c.cutTo);
    }
    openFile(file);
    EXPECT_EQ(reader.imageCount(), c.imageCount);
    EXPECT_EQ(reader.scanEnd(), c.end);
    EXPECT_EQ(reader.scanEndPosition(), c.endPosition);
    EXPECT_EQ(reader.scanEndBytes(), c.endBytes);
    EXPECT_EQ(reader.fileSize(), static_cast<int64_t>(file.size()));
    // Only a whole header that ended the scan stands beside the images.
    EXPECT_EQ(reader.headerPosition(c.imageCount),
              c.end == ScanEnd::kNoImageSize ? c.endPosition : -1);
  }
}

// The last image's records end where a header that ended the scan stands, as they end at the
// next image: records past it are no image's. Where the file ends first, they end there.
TEST_F(D88ReaderTest, LastImageEndsAtTheHeaderThatEndedTheScan) {
  ImageSpec image = archiveImage(patternBytes(1024, 3));
  image.diskSize = 688;
  image.trackOffsets[2] = 2 * 688;  // past the next header
  Bytes withHeader = buildImage(image);
  const Bytes header = buildImage(imageOfSize(0));
  withHeader.insert(withHeader.begin() + 688, header.begin(), header.end());
  openFile(withHeader);
  ASSERT_EQ(reader.imageCount(), 1);
  ASSERT_TRUE(reader.selectImage(0));
  EXPECT_EQ(reader.selectedImageEnd(), 688);
  uint8_t sector[1024];
  EXPECT_EQ(reader.fetchSector(2, 1, 0, 1, 3, sector, 1024).delivered, 0);

  // The records right after the header, too few bytes for a header after it: the file's end.
  ImageSpec shortRecord = imageOfSize(688);
  shortRecord.tracks[2] = {trackSector(2, 1, Bytes(600, 'x'))};
  openFile(buildImage(shortRecord));
  ASSERT_EQ(reader.scanEnd(), ScanEnd::kPartialHeader);
  ASSERT_TRUE(reader.selectImage(0));
  EXPECT_EQ(reader.selectedImageEnd(), INT64_MAX);
  EXPECT_EQ(reader.fetchSector(2, 1, 0, 1, 3, sector, 1024).delivered, 600);
}

TEST_F(D88ReaderTest, MissingFileDoesNotOpen) {
  EXPECT_FALSE(reader.open("missing.d88"));
  EXPECT_EQ(reader.imageCount(), 0);
  EXPECT_FALSE(reader.selectImage(0));
}

TEST_F(D88ReaderTest, SelectLoadsNameAndMediaType) {
  ImageSpec first = imageOfSize(688, std::string("SHORT\0JUNK", 10));
  first.mediaType = 0x20;
  ImageSpec second = imageOfSize(688, "SIXTEEN-BYTES-XY");
  second.mediaType = 0xFF;
  openFile(buildD88({first, second}));
  EXPECT_STREQ(reader.imageName(), "");
  EXPECT_EQ(reader.mediaType(), -1);
  ASSERT_TRUE(reader.selectImage(0));
  EXPECT_STREQ(reader.imageName(), "SHORT");
  EXPECT_EQ(reader.mediaType(), 0x20);
  ASSERT_TRUE(reader.selectImage(1));
  EXPECT_STREQ(reader.imageName(), "SIXTEEN-BYTES-XY");
  EXPECT_EQ(reader.mediaType(), 0xFF);
}

TEST_F(D88ReaderTest, SelectOutOfRangeResetsTheSelection) {
  ImageSpec layout = archiveImage(Bytes(100, 0x5A));
  layout.mediaType = 0x10;
  openFile(buildD88({layout}));
  uint8_t sector[1024];
  for (const int32_t index : {1, -1, 64}) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(reader.selectImage(0));
    ASSERT_EQ(reader.fetchSector(2, 1, 0, 1, 3, sector, 1024).delivered, 1024);
    EXPECT_FALSE(reader.selectImage(index));
    EXPECT_EQ(reader.mediaType(), -1);
    EXPECT_STREQ(reader.imageName(), "");
    // The track table stays behind, but no image is selected to read it with.
    EXPECT_EQ(reader.fetchSector(2, 1, 0, 1, 3, sector, 1024).delivered, 0);
  }
}

TEST_F(D88ReaderTest, CloseEndsAllAccess) {
  openFile(buildD88({archiveImage(Bytes(100, 0x5A))}));
  ASSERT_TRUE(reader.selectImage(0));
  EXPECT_TRUE(reader.close());
  EXPECT_EQ(reader.imageCount(), 0);
  EXPECT_EQ(reader.mediaType(), -1);
  uint8_t sector[1024];
  EXPECT_EQ(reader.fetchSector(2, 1, 0, 1, 3, sector, 1024).delivered, 0);
  EXPECT_FALSE(reader.selectImage(0));
  EXPECT_TRUE(reader.close());
}

TEST_F(D88ReaderTest, OpenAgainReplacesTheFirstFile) {
  writeFile("one.d88", buildD88({imageOfSize(688)}));
  writeFile("three.d88", buildD88({imageOfSize(688), imageOfSize(688), imageOfSize(688)}));
  ASSERT_TRUE(reader.open("one.d88"));
  ASSERT_TRUE(reader.selectImage(0));
  ASSERT_TRUE(reader.open("three.d88"));
  EXPECT_EQ(reader.imageCount(), 3);
  // The first file's selection does not carry over.
  EXPECT_STREQ(reader.imageName(), "");
  EXPECT_EQ(reader.mediaType(), -1);
  EXPECT_FALSE(reader.open("missing.d88"));
  EXPECT_EQ(reader.imageCount(), 0);
}

}  // namespace
