#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "disk/d88_reader.h"
#include "disk/sector_writer.h"
#include "fixtures/d88_writer.h"
#include "platform/file_io.h"
#include "support/tool_runner.h"
#include "tool/runs/member_directory.h"
#include "tool/runs/packer.h"

namespace {

int descriptorOf(std::FILE* file) {
#ifdef _WIN32
  return _fileno(file);
#else
  return fileno(file);
#endif
}

// The sector writer puts bytes exactly where the reader took the sector's data from, and
// nowhere the reader did not read as the sector's: not for a sector it did not find, nor past
// the bytes it delivered.
TEST(SectorWriter, WritesOnlyOverTheDataTheReaderDelivered) {
  ScratchDirectory scratch;
  ImageSpec image;
  SectorRecord shortSector = trackSector(2, 2, Bytes(100, 's'));
  image.tracks[2] = {trackSector(2, 1, Bytes(1024, 'a')), shortSector};
  const Bytes d88 = buildD88({image});
  writeFile("disk.d88", d88);
  writeFile("copy.d88", d88);

  auto reader = std::make_unique<D88Reader>();
  ASSERT_TRUE(reader->open("disk.d88").ok());
  ASSERT_TRUE(reader->selectImage(0).ok());
  uint8_t data[1024];
  const D88Reader::SectorRead whole = reader->fetchSector(2, 1, 0, 1, 3, data, 1024);
  const D88Reader::SectorRead part = reader->fetchSector(2, 1, 0, 2, 3, data, 1024);
  const D88Reader::SectorRead none = reader->fetchSector(2, 1, 0, 3, 3, data, 1024);
  ASSERT_EQ(whole.delivered, 1024);
  ASSERT_EQ(part.delivered, 100);
  ASSERT_FALSE(none.found);

  std::FILE* file = std::fopen("copy.d88", "r+b");
  ASSERT_NE(file, nullptr);
  SectorWriter writer(descriptorOf(file));
  const Bytes fresh(1024, 'n');
  EXPECT_EQ(writer.write(none, 0, fresh.data(), 1), EINVAL);
  EXPECT_EQ(writer.write(part, 0, fresh.data(), 101), EINVAL);
  EXPECT_EQ(writer.write(part, 50, fresh.data(), 51), EINVAL);
  EXPECT_EQ(writer.write(part, -1, fresh.data(), 1), EINVAL);
  EXPECT_EQ(writer.write(whole, 0, fresh.data(), 1024), 0);
  EXPECT_EQ(writer.write(part, 10, fresh.data(), 90), 0);
  std::fclose(file);

  Bytes expected = d88;
  std::fill_n(expected.begin() + whole.dataPosition, 1024, 'n');
  std::fill_n(expected.begin() + part.dataPosition + 10, 90, 'n');
  EXPECT_EQ(readFile("copy.d88"), expected);
}

// Only names spelled as the unpacker spells them count as member files.
TEST(MemberDirectory, NotesOnlyMemberNames) {
  auto directory = std::make_unique<MemberDirectory>();
  for (const char* name : {"A00", "A79", "B99", "[05", "a01", "305", "A0", "A000", "A0x", "xyz",
                           "A00.txt", "\\00", ""}) {
    directory->note(name);
  }
  EXPECT_TRUE(directory->has(0, 0));
  EXPECT_TRUE(directory->has(0, 79));
  EXPECT_TRUE(directory->has(1, 99));
  EXPECT_TRUE(directory->has(26, 5));  // '['
  EXPECT_TRUE(directory->has(32, 1));  // 'a'
  EXPECT_TRUE(directory->has(63, 5));  // '3' stands for the byte 0x80
  EXPECT_FALSE(directory->has(0, 1));
  EXPECT_FALSE(directory->has(27, 0));  // '\' is no prefix: '0' stands for it
  EXPECT_FALSE(directory->has(-1, 0));
  EXPECT_FALSE(directory->has(0, kMemberNameNumbers));
}

// The read-back check: an image of the written file whose archive reads otherwise than it was
// packed (records that overlap in a way no check before the writes saw) refuses the run, and
// names that image alone.
TEST(PackReadBack, FindsAnImageThatReadsOtherwiseThanPacked) {
  ScratchDirectory scratch;
  const Bytes d88 = buildD88(
      {archiveImage(packArchive({Bytes(700, 'a')})), archiveImage(packArchive({Bytes(900, 'b')}))});
  writeFile("disk.d88", d88);
  auto run = std::make_unique<PackerRun>();
  ASSERT_TRUE(run->reader.open("disk.d88").ok());
  run->imageCount = run->reader.imageCount();
  ASSERT_EQ(run->imageCount, 2);
  for (int32_t image = 0; image < run->imageCount; ++image) {
    ASSERT_TRUE(run->reader.selectImage(image).ok());
    ASSERT_EQ(readArchive(run->reader, run->original), 0);
    run->expected[image] = archiveSum(run->original);
  }
  run->reader.close();

  std::FILE* file = std::fopen("disk.d88", "r+b");
  ASSERT_NE(file, nullptr);
  readBack(*run, descriptorOf(file));
  EXPECT_EQ(run->account.count, 0);

  // One data byte of image B's first member changes behind the plan's back.
  const size_t imageB = d88.size() / 2;
  const size_t firstData = imageB + kImageHeaderSize + kSectorHeaderSize + 12;  // past the table
  ASSERT_EQ(d88[firstData], 'b');
  ASSERT_EQ(std::fseek(file, static_cast<long>(firstData), SEEK_SET), 0);
  ASSERT_EQ(std::fputc('c', file), 'c');
  ASSERT_EQ(std::fflush(file), 0);
  readBack(*run, descriptorOf(file));
  std::fclose(file);
  ASSERT_EQ(run->account.count, 1);
  EXPECT_EQ(run->account.records[0].event, PackEvent::kRecordsOverlap);
  EXPECT_EQ(run->account.records[0].image, 1);
  EXPECT_FALSE(run->account.clean());
}

}  // namespace
