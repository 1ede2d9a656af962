#include <cstring>

#include "archive/archive_format.h"
#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kArchiveSize = kArchive.bufferBytes();
constexpr size_t kReadableArchive = kArchive.bytesOnDisk();

class Extraction : public EndToEndTest {
 protected:
  // The bytes a member holds: those of the archive area, with zeros past what tracks hold.
  static Bytes slice(const Bytes& area, uint32_t start, uint32_t size) {
    Bytes bytes(size, 0);
    for (uint32_t i = 0; i < size; ++i) {
      const size_t at = static_cast<size_t>(start) + i;
      bytes[i] = at < area.size() && at < kReadableArchive ? area[at] : 0;
    }
    return bytes;
  }
};

struct TableCase {
  const char* what;
  std::vector<uint32_t> entries;
  size_t members;  // how many pairs of entries make members
};

TEST_F(Extraction, WalksTheMemberTable) {
  std::vector<uint32_t> rising;
  for (uint32_t k = 0; k <= 81; ++k) {
    rising.push_back(0x200 + 100 * k);
  }
  const TableCase cases[] = {
      {"two members, then an end of 0", {0x144, 0x544, 0x944, 0}, 2},
      {"an empty member", {0x144, 0x144, 0x200, 0}, 2},
      {"409,599 is the last valid end", {0x144, 409599, 0}, 1},
      {"409,600 stops the walk", {0x144, 0x544, 409600}, 1},
      {"an end below its start stops the walk", {0x144, 0x544, 0x300}, 1},
      {"the fourth byte is not read", {0xFF000144, 0x7F000544, 0x00000944, 0}, 2},
      {"81 rising entries make 80 members", rising, 80},
      {"a member into the slots no track fills", {0x144, 400000, 409000, 0}, 2},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    const Bytes area = archiveWithEntries(c.entries, kArchiveSize);
    const ToolRun run = unpack(buildD88({archiveImage(area, 0, true)}));
    EXPECT_EQ(run.exitCode, 0);
    std::string listing = banner();
    std::string damage;
    std::vector<std::string> names;
    for (size_t k = 0; k < c.members; ++k) {
      const std::string name = (k < 10 ? "A0" : "A") + std::to_string(k);
      const uint32_t start = c.entries[k] & 0xFFFFFF;
      const uint32_t size = (c.entries[k + 1] & 0xFFFFFF) - start;
      listing += listingLine(name, start, size);
      names.push_back(name);
      EXPECT_EQ(readFile(fs::path("FILES") / name), slice(area, start, size)) << name;
      // No track fills the last two slots of the archive.
      const size_t end = static_cast<size_t>(start) + size;
      const size_t unread =
          end <= kReadableArchive ? 0 : end - std::max(kReadableArchive, size_t{start});
      if (unread > 0) {
        damage += damageLine(name, unread);
      }
    }
    EXPECT_EQ(run.err, consoleText(damage));
    EXPECT_EQ(run.out, consoleText(listing));
    EXPECT_EQ(directoryEntries("FILES"), names);
  }
}

TEST_F(Extraction, ImagesAreNamedInTurnAndSectorOrderDoesNotMatter) {
  std::vector<ImageSpec> images;
  std::string listing = banner();
  for (uint32_t image = 0; image < 3; ++image) {
    const std::vector<Bytes> members = {patternBytes(7000 + image, image),
                                        patternBytes(300, image + 10)};
    images.push_back(archiveImage(packArchive(members), image + 1));
    const char letter = static_cast<char>('A' + image);
    listing += listingLine(std::string(1, letter) + "00", 16, 7000 + image);
    listing += listingLine(std::string(1, letter) + "01", 16 + 7000 + image, 300);
  }
  const ToolRun run = unpack(buildD88(images));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText(listing));
  EXPECT_EQ(directoryEntries("FILES"),
            (std::vector<std::string>{"A00", "A01", "B00", "B01", "C00", "C01"}));
  EXPECT_EQ(readFile("FILES/B00"), patternBytes(7001, 1));
  EXPECT_EQ(readFile("FILES/C01"), patternBytes(300, 12));
}

TEST_F(Extraction, ExistingMemberFileIsOverwritten) {
  fs::create_directory("FILES");
  writeFile("FILES/A00", Bytes(50000, 'o'));
  const ToolRun run = unpack(buildD88({archiveImage(packArchive({Bytes(10, 'x')}))}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFile("FILES/A00"), Bytes(10, 'x'));
}

TEST_F(Extraction, LaterImageWithAMissingTrackGetsZerosThere) {
  const Bytes area = packArchive({patternBytes(3 * 5120, 4)});
  ImageSpec later = archiveImage(area);
  later.tracks.erase(3);
  later.tracks[4].pop_back();  // the last record of track 4 too
  const ToolRun run = unpack(buildD88({archiveImage(area), later}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, consoleText(damageLine("B00", 5120 + 1024)));
  EXPECT_EQ(readFile("FILES/A00"), patternBytes(3 * 5120, 4));
  // The member starts 12 bytes into the archive, after its table.
  Bytes expected = slice(area, 12, 3 * 5120);
  std::fill(expected.begin() + (5120 - 12), expected.begin() + (2 * 5120 - 12), 0);
  std::fill(expected.begin() + (3 * 5120 - 1024 - 12), expected.end() - 12, 0);
  EXPECT_EQ(readFile("FILES/B00"), expected);
}

// A short sector keeps what it holds; the rest of its place is zero, never an earlier image's
// bytes, and the sectors after it on the track are read all the same.
TEST_F(Extraction, ShortSectorKeepsItsBytesAndNothingOfAnEarlierImage) {
  const Bytes area = packArchive({patternBytes(5120, 4)});
  ImageSpec later = archiveImage(area);
  later.tracks[2][2].data.resize(600);  // record 3 holds 600 bytes
  const ToolRun run = unpack(buildD88({archiveImage(area), later}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, consoleText(damageLine("B00", 1024 - 600)));
  Bytes expected = slice(area, 12, 5120);
  std::fill(expected.begin() + (2 * 1024 + 600 - 12), expected.begin() + (3 * 1024 - 12), 0);
  EXPECT_EQ(readFile("FILES/B00"), expected);
}

// A D88 file that lacks only its last byte: the last member keeps every byte but that one, and
// the image is said to be cut short.
TEST_F(Extraction, FileCutShortKeepsEveryByteItHolds) {
  // The member ends where the archive's one track ends, which is the end of the file.
  const Bytes member = patternBytes(5120 - 12, 8);
  Bytes d88 = buildD88({archiveImage(packArchive({member}))});
  d88.pop_back();
  const ToolRun run = unpack(d88);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            consoleText(said("image A: cut short: the file ends 5,887 bytes into this image's "
                             "5,888") +
                        damageLine("A00", 1)));
  Bytes expected(member.begin(), member.end() - 1);
  expected.push_back(0);
  EXPECT_EQ(readFile("FILES/A00"), expected);
}

// 64 images, one member each. Where the file system does not tell letter case apart (Windows,
// and Wine's file lookup) the members of images 33 to 58 (a..z) would replace those of images
// 1 to 26 (A..Z): they are not written, each with a line that names both.
TEST_F(Extraction, ImagePrefixesStayDistinctFileNames) {
  const bool foldsCase = onWindows();
  const std::string prefixes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ[0]^_`abcdefghijklmnopqrstuvwxyz{1}~23";
  std::vector<ImageSpec> specs;
  std::vector<std::string> written;
  std::string listing = banner();
  std::string err;
  for (size_t image = 0; image < prefixes.size(); ++image) {
    specs.push_back(archiveImage(packArchive({Bytes(1, static_cast<uint8_t>(image))})));
    const char prefix = prefixes[image];
    const std::string name = std::string(1, prefix) + "00";
    listing += listingLine(name, 12, 1);
    if (foldsCase && prefix >= 'a' && prefix <= 'z') {
      err += said(name + ": not written: this file system does not tell it from " +
                  static_cast<char>(prefix - 'a' + 'A') + "00");
    } else {
      written.push_back(name);
    }
  }
  const ToolRun run = unpack(buildD88(specs));
  EXPECT_EQ(run.exitCode, foldsCase ? 1 : 0);
  EXPECT_EQ(run.out, consoleText(listing));
  EXPECT_EQ(run.err, consoleText(err));
  for (const std::string& name : written) {
    const size_t image = prefixes.find(name[0]);
    EXPECT_EQ(readFile(fs::path("FILES") / name), Bytes(1, static_cast<uint8_t>(image))) << name;
  }
  std::sort(written.begin(), written.end());
  std::vector<std::string> entries = directoryEntries("FILES");
  EXPECT_EQ(entries, written);
}

// A member of an earlier run whose name differs from this run's only in letter case is a file
// of its own where the file system tells case apart: it is replaced as any other.
TEST_F(Extraction, EarlierRunsFileOfTheOtherCaseIsReplacedWhereCaseCounts) {
  if (onWindows()) {
    GTEST_SKIP() << "needs a file system that tells letter case apart";
  }
  std::vector<ImageSpec> specs;
  for (uint8_t image = 0; image <= 32; ++image) {
    specs.push_back(archiveImage(packArchive({Bytes(1, image)})));
  }
  fs::create_directory("FILES");
  writeFile("FILES/a00", Bytes(7, 'o'));
  const ToolRun run = unpack(buildD88(specs));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile("FILES/A00"), Bytes(1, 0));
  EXPECT_EQ(readFile("FILES/a00"), Bytes(1, 32));
}

TEST_F(Extraction, UnwritableMemberIsReportedAndTheOthersWritten) {
  fs::create_directories("FILES/A01");
  const std::vector<Bytes> members = {Bytes(10, 'a'), Bytes(20, 'b'), Bytes(30, 'c')};
  const ToolRun run = unpack(buildD88({archiveImage(packArchive(members))}));
  EXPECT_EQ(run.exitCode, 1);
  // A directory at a member's name stays.
  const std::string reason = std::strerror(EISDIR);
  EXPECT_EQ(run.err, consoleText(said("A01: cannot write: " + reason)));
  EXPECT_EQ(run.out, consoleText(banner() + listingLine("A00", 20, 10) +
                                 listingLine("A01", 30, 20) + listingLine("A02", 50, 30)));
  EXPECT_EQ(readFile("FILES/A00"), members[0]);
  EXPECT_TRUE(fs::is_directory("FILES/A01"));
  EXPECT_EQ(readFile("FILES/A02"), members[2]);
}

// A member that the file system takes only in part (here a file size limit, as a full disk
// would) is reported and its partial file removed: the limit's signal does not end the run.
TEST_F(Extraction, MemberNotWrittenWholeIsReportedAndThePartialFileRemoved) {
  if (onWindows()) {
    GTEST_SKIP() << "needs the shell's file size limit";
  }
  const std::vector<Bytes> members = {Bytes(10, 'a'), patternBytes(5000, 2), Bytes(30, 'c')};
  RunOptions options;
  // 1,024 bytes at most per file (dash counts 512-byte blocks); past it writes fail.
  options.prefix = "ulimit -f 2; ";
  writeFile(kDiskName, buildD88({archiveImage(packArchive(members))}));
  const ToolRun run = runTool({kDiskName}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, said("A01: cannot write: " + std::string(std::strerror(EFBIG))));
  EXPECT_EQ(directoryEntries("FILES"), (std::vector<std::string>{"A00", "A02"}));
  EXPECT_EQ(readFile("FILES/A00"), members[0]);
  EXPECT_EQ(readFile("FILES/A02"), members[2]);
}

}  // namespace
