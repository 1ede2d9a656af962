// d88pack puts member files back: unpacking a template and packing it again gives the
// template byte for byte; packing any members that fit and unpacking the result gives them
// back, with only archive sector data changed; and every error of a run is named, with
// nothing written.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <utility>

#include "disk/d88_format.h"
#include "support/pack_fixture.h"

namespace fs = std::filesystem;

namespace {

using Packing = PackTest;

const std::vector<Bytes> kThree = {patternBytes(700, 1), patternBytes(3000, 2),
                                   patternBytes(20, 3)};

ImageSpec noArchiveImage() {
  ImageSpec image;
  image.name = "EMPTY";
  image.tracks[0] = {trackSector(0, 1, Bytes(256, 0xE5), 1)};
  return image;
}

ImageSpec withSector(ImageSpec image, int32_t track, int32_t record,
                     const std::function<void(SectorRecord&)>& change) {
  for (SectorRecord& sector : image.tracks[track]) {
    if (sector.r == record) {
      change(sector);
    }
  }
  return image;
}

ImageSpec withoutSector(ImageSpec image, int32_t track, int32_t record) {
  std::vector<SectorRecord>& sectors = image.tracks[track];
  sectors.erase(std::remove_if(sectors.begin(), sectors.end(),
                               [&](const SectorRecord& s) { return s.r == record; }),
                sectors.end());
  return image;
}

struct TemplateCase {
  const char* what;
  std::function<Bytes()> make;
};

// (a) Unpacked and packed again, every template comes back byte for byte: the sound ones, the
// damaged ones (what the disk lacks unpacks as zeros, which change nothing), and the real
// formatted disks, which hold no archive.
TEST_F(Packing, UnpackedTemplatesPackBackByteForByte) {
  std::vector<TemplateCase> cases = {
      {"one image", [] { return buildD88({archiveImage(packArchive(kThree))}); }},
      {"every track, sectors shuffled",
       [] { return buildD88({archiveImage(packArchive(kThree), 5, true)}); }},
      {"three images, one without an archive",
       [] {
         return buildD88({archiveImage(packArchive(kThree)), noArchiveImage(),
                          archiveImage(packArchive({Bytes(5, 'x'), Bytes()}), 9)});
       }},
      {"a member in a sector read with an error, one of deleted data",
       [] {
         ImageSpec image = archiveImage(packArchive(kThree));
         image = withSector(image, 2, 2, [](SectorRecord& s) { s.status = 0xB0; });
         image = withSector(image, 2, 3, [](SectorRecord& s) { s.status = 0x10; });
         return buildD88({image});
       }},
      {"a member with a missing sector",
       [] { return buildD88({withoutSector(archiveImage(packArchive(kThree)), 2, 3)}); }},
      {"a table with a gap before the members, high bytes set",
       [] {
         return buildD88({archiveImage(
             archiveWithEntries({0x11000144, 0x22000544, 0x33000944, 0x44000000}, 5000))});
       }},
  };
  const fs::path samples = D88UNPACK_SAMPLES_DIR;
  if (fs::is_directory(samples)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(samples)) {
      if (entry.path().extension() == ".d88") {
        const fs::path path = entry.path();
        cases.push_back({"a real formatted disk", [path] { return readFile(path); }});
      }
    }
  }
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    fs::remove(kOutputName);
    const Bytes d88 = c.make();
    ASSERT_NE(unpack(d88).exitCode, -1);
    const ToolRun run = pack({kDiskName, kOutputName});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, consoleText(packBanner()).size()), consoleText(packBanner()));
    EXPECT_EQ(readFile(kOutputName), d88);
  }
}

struct MembersCase {
  const char* what;
  std::function<Bytes()> make;
  std::vector<std::vector<Bytes>> members;  // by image; empty for an image without an archive
};

// (b) Whatever members fit, packed into a template, unpack again as exactly those bytes with
// no damage line; only data bytes of archive sectors differ from the template, and the archive
// after the last member stays as the template has it.
TEST_F(Packing, PackedMembersUnpackExactly) {
  const Bytes big = patternBytes(399360 - 4 * 4, 40);
  const std::vector<MembersCase> cases = {
      {"one member grows over sectors and tracks",
       [] { return buildD88({archiveImage(packArchive(kThree), 0, true)}); },
       {{kThree[0], patternBytes(30000, 9), kThree[2]}}},
      {"all shrink, one to nothing",
       [] { return buildD88({archiveImage(packArchive(kThree))}); },
       {{Bytes(), Bytes(100, 'b'), Bytes(1, 'c')}}},
      {"the members fill the archive to its last byte",
       [] {
         return buildD88({archiveImage(packArchive({Bytes(10, 'a'), Bytes(10, 'b')}), 3, true)});
       },
       {{Bytes(0), big}}},
      {"two images edited, one without an archive between",
       [] {
         return buildD88({archiveImage(packArchive(kThree), 0, true), noArchiveImage(),
                          archiveImage(packArchive({Bytes(50, 'q')}), 7, true)});
       },
       {{Bytes(3, 'x'), Bytes(4000, 'y'), kThree[2]}, {}, {patternBytes(12000, 8)}}},
      {"a table with a gap and high bytes, members moved",
       [] {
         return buildD88({archiveImage(
             archiveWithEntries({0x11000144, 0x22000544, 0x33000944, 0x44000000}, 6000), 0, true)});
       },
       {{Bytes(2000, 'g'), Bytes(10, 'h')}}},
      {"sectors read with an error and of deleted data that do not change",
       [] {
         ImageSpec image = archiveImage(packArchive(kThree), 0, true);
         image = withSector(image, 10, 1, [](SectorRecord& s) { s.status = 0xB0; });
         image = withSector(image, 2, 1, [](SectorRecord& s) { s.status = 0x10; });
         return buildD88({image});
       },
       {{kThree[0], Bytes(3000, 'z'), kThree[2]}}},
  };
  for (const MembersCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("edited");
    fs::remove_all("check");
    fs::remove(kOutputName);
    const Bytes d88 = c.make();
    writeFile(kDiskName, d88);
    std::string expectedOut = packBanner("edited");
    for (size_t image = 0; image < c.members.size(); ++image) {
      writeMembers("edited", static_cast<int32_t>(image), c.members[image]);
    }
    const ToolRun run = pack({kDiskName, kOutputName, "edited"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes out = readFile(kOutputName);

    // Only archive sector data changed.
    const std::set<size_t> data = archiveDataPositions(kDiskName);
    ASSERT_EQ(out.size(), d88.size());
    for (size_t at = 0; at < d88.size(); ++at) {
      if (out[at] != d88[at]) {
        ASSERT_EQ(data.count(at), 1U) << "byte " << at << " is no archive sector data";
      }
    }
    // The listing, and the archive past the last member as it was.
    const std::vector<Bytes> before = archivesOf(kDiskName);
    const std::vector<Bytes> after = archivesOf(kOutputName);
    ASSERT_EQ(before.size(), c.members.size());
    ASSERT_EQ(after.size(), c.members.size());
    for (size_t image = 0; image < c.members.size(); ++image) {
      const char prefix = imagePrefix(static_cast<int32_t>(image));
      if (image == 1 && c.members.size() == 3) {
        expectedOut += "image B: no archive, copied as it is\n";
        continue;
      }
      expectedOut += imageLine(prefix, static_cast<int>(c.members[image].size()),
                               changedSectors(before[image], after[image]));
      int32_t start = 0;
      int32_t size = 0;
      memberExtent(after[image].data(), static_cast<int32_t>(c.members[image].size()) - 1, start,
                   size);
      const size_t end = static_cast<size_t>(start + size);
      EXPECT_TRUE(std::equal(before[image].begin() + static_cast<std::ptrdiff_t>(end),
                             before[image].end(),
                             after[image].begin() + static_cast<std::ptrdiff_t>(end)));
      for (size_t entry = 0; entry <= c.members[image].size(); ++entry) {
        EXPECT_EQ(after[image][4 * entry + 3], before[image][4 * entry + 3]) << entry;
      }
      EXPECT_EQ(memberTableEntry(after[image].data(), 0),
                memberTableEntry(before[image].data(), 0));
    }
    EXPECT_EQ(run.out, consoleText(expectedOut));

    // Unpacked, the members are exactly those packed.
    fs::create_directory("check");
    fs::current_path("check");
    const ToolRun unpacked = runTool({"../" + std::string(kOutputName)});
    fs::current_path("..");
    EXPECT_EQ(unpacked.exitCode, 0);
    std::string unpackErr;
    for (size_t image = 0; image < c.members.size(); ++image) {
      if (c.members[image].empty()) {
        // An image of a header alone.
        unpackErr += "d88unpack: ../out.d88: image " +
                     std::string(1, imagePrefix(static_cast<int32_t>(image))) +
                     ": no archive (cylinders 1 to 39 are absent)\n";
      }
    }
    EXPECT_EQ(unpacked.err, consoleText(unpackErr));
    std::vector<std::string> names;
    for (size_t image = 0; image < c.members.size(); ++image) {
      for (size_t k = 0; k < c.members[image].size(); ++k) {
        const std::string name = memberName(static_cast<int32_t>(image), static_cast<int32_t>(k));
        names.push_back(name);
        EXPECT_EQ(readFile(fs::path("check/FILES") / name), c.members[image][k]) << name;
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(directoryEntries("check/FILES"), names);
  }
}

// A changed byte in a sector that the disk records as read with an error is written, with a
// line saying so; the unpacker reports the member damaged, and gives the new bytes.
TEST_F(Packing, ChangeInASectorReadWithAnErrorIsWrittenWithALine) {
  ImageSpec image = archiveImage(packArchive(kThree), 0, true);
  image = withSector(image, 2, 2, [](SectorRecord& s) { s.status = 0xB0; });
  writeFile(kDiskName, buildD88({image}));
  const std::vector<Bytes> edited = {kThree[0], Bytes(3000, 'e'), kThree[2]};
  writeMembers("FILES", 0, edited);
  const ToolRun run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            aboutTemplate("image A: cylinder 1 side 0 sector 2 is recorded as read with an error: "
                          "its changed bytes are written, and unpacking reports them "
                          "damaged"));
  EXPECT_EQ(run.out, consoleText(packBanner() + imageLine('A', 3, 4)));
  fs::create_directory("check");
  fs::current_path("check");
  const ToolRun unpacked = runTool({"../" + std::string(kOutputName)});
  fs::current_path("..");
  EXPECT_EQ(unpacked.err, consoleText("d88unpack: ../out.d88: A01: damaged: 1,024 bytes from "
                                      "sectors recorded as read with an error\n"));
  EXPECT_EQ(readFile("check/FILES/A01"), edited[1]);
}

struct ErrorCase {
  const char* what;
  std::function<Bytes()> make;
  std::function<void()> place;  // the member files
  std::string err;              // before the closing "not written"
};

// Every error of a run is named, the run ends with 1, and nothing is left behind: no OUTPUT,
// no temporary file.
TEST_F(Packing, ErrorsAreNamedAndNothingIsWritten) {
  const auto threeMembers = [] { return buildD88({archiveImage(packArchive(kThree), 0, true)}); };
  const std::vector<ErrorCase> cases = {
      {"a missing member file", threeMembers,
       [] {
         writeMembers("FILES", 0, kThree);
         fs::remove("FILES/A01");
       },
       packSaid("FILES/A01: missing: image A has 3 members, the last A02")},
      {"a file for a member the image does not have", threeMembers,
       [] {
         writeMembers("FILES", 0, {kThree[0], kThree[1], kThree[2], Bytes(4, 'x')});
       },
       packSaid("FILES/A03: image A has no member 03")},
      {"a file for an image the template does not hold", threeMembers,
       [] {
         writeMembers("FILES", 0, kThree);
         writeMembers("FILES", 1, {Bytes(4, 'x')});
       },
       packSaid("FILES/B00: disk.d88 has no image B")},
      {"a file for an image without an archive",
       [] {
         return buildD88({archiveImage(packArchive(kThree)), noArchiveImage()});
       },
       [] {
         writeMembers("FILES", 0, kThree);
         writeMembers("FILES", 1, {Bytes(4, 'x')});
       },
       packSaid("FILES/B00: image B has no archive, so no member 00")},
      {"members that do not fit", threeMembers,
       [] {
         writeMembers("FILES", 0, {kThree[0], Bytes(398700, 'b'), kThree[2]});
       },
       aboutTemplate("image A: the members do not fit: A01 is the first that runs past the "
                     "archive's 399,360 bytes, and they are 80 bytes over")},
      {"a change in a missing sector",
       [] { return buildD88({withoutSector(archiveImage(packArchive(kThree), 0, true), 2, 3)}); },
       [] {
         writeMembers("FILES", 0, {kThree[0], Bytes(3000, 'm'), kThree[2]});
       },
       aboutTemplate(
           "image A: cylinder 1 side 0 sector 3 is missing on the disk: changed bytes of A01 "
           "would fall there")},
      {"a change in a short sector",
       [] {
         return buildD88({withSector(archiveImage(packArchive(kThree), 0, true), 2, 4,
                                     [](SectorRecord& s) { s.data.resize(512); })});
       },
       [] {
         writeMembers("FILES", 0, {kThree[0], kThree[1], Bytes(20, 's')});
       },
       aboutTemplate(
           "image A: cylinder 1 side 0 sector 4 is short on the disk (512 of 1,024 bytes): "
           "changed bytes of A01 would fall past them")},
      {"a directory at a member's name", threeMembers,
       [] {
         writeMembers("FILES", 0, {kThree[0], kThree[2]});
         fs::remove("FILES/A01");
         fs::create_directory("FILES/A01");
         writeFile("FILES/A02", kThree[2]);
       },
       packSaid("FILES/A01: not a plain file")},
      {"a table that the members' bytes overlap",
       [] {
         return buildD88({archiveImage(archiveWithEntries({8, 12, 0}, 2000), 0, true)});
       },
       // The member's first three bytes stand where the walk reads the closing entry: 32
       // would go on to a second member.
       [] {
         writeMembers("FILES", 0, {Bytes{32, 0, 0, 'o', 'o', 'o', 'o'}});
       },
       aboutTemplate("image A: the new member table does not read back as written: its "
                     "entries (first offset 8) and the members' bytes overlap")},
      {"every error of a run, image by image",
       [] {
         return buildD88({archiveImage(packArchive(kThree), 0, true),
                          archiveImage(packArchive({Bytes(3, 'a')}), 0, true)});
       },
       [] {
         writeMembers("FILES", 0, {kThree[0], kThree[1]});
         writeMembers("FILES", 1, {Bytes(400000, 'b'), Bytes(1, 'c')});
         writeMembers("FILES", 4, {Bytes(1, 'e')});
       },
       packSaid("FILES/E00: disk.d88 has no image E") +
           packSaid("FILES/A02: missing: image A has 3 members, the last A02") +
           packSaid("FILES/B01: image B has no member 01") +
           aboutTemplate("image B: the members do not fit: B00 is the first that runs past the "
                         "archive's 399,360 bytes, and they are 652 bytes over")},
      {"an error in the second image, after the first one's sectors were written",
       [] {
         return buildD88({archiveImage(packArchive(kThree), 0, true),
                          archiveImage(packArchive({Bytes(3, 'a')}), 0, true)});
       },
       [] {
         writeMembers("FILES", 0, {Bytes(700, 'w'), kThree[1], kThree[2]});
         writeMembers("FILES", 1, {Bytes(3, 'a'), Bytes(1, 'c')});
       },
       packSaid("FILES/B01: image B has no member 01")},
      {"the members of another disk: another letter", threeMembers,
       [] {
         writeMembers("FILES", 1, {kThree[0], kThree[1], kThree[2], Bytes(4, 'x')});
       },
       packSaid("FILES holds the members of another disk: image A of disk.d88 has 3 members, "
                "A00 to A02; FILES has none of them, and 4 others, B00 to B03")},
      {"the members of another disk: another count",
       [] { return buildD88({archiveImage(packArchive({Bytes(3, 'a')}), 0, true)}); },
       [] {
         writeMembers("FILES", 0, {Bytes(1, 'a'), Bytes(2, 'b'), Bytes(3, 'c')});
         fs::remove("FILES/A00");
       },
       packSaid("FILES holds the members of another disk: image A of disk.d88 has 1 member, "
                "A00; FILES has none of them, and 2 others, A01 to A02")},
      {"the members of another disk for the second image",
       [] {
         return buildD88({archiveImage(packArchive(kThree), 0, true),
                          archiveImage(packArchive({Bytes(3, 'a')}), 0, true)});
       },
       [] {
         writeMembers("FILES", 0, kThree);
         writeMembers("FILES", 2, {Bytes(1, 'c')});
       },
       packSaid("FILES holds the members of another disk: image B of disk.d88 has 1 member, "
                "B00; FILES has none of them, and 1 other, C00")},
      {"every member missing, and no other member file", threeMembers,
       [] { fs::create_directory("FILES"); },
       packSaid("FILES/A00: missing: image A has 3 members, the last A02") +
           packSaid("FILES/A01: missing: image A has 3 members, the last A02") +
           packSaid("FILES/A02: missing: image A has 3 members, the last A02")},
      {"some members there, and others", threeMembers,
       [] {
         writeMembers("FILES", 0, {kThree[0]});
         writeMembers("FILES", 1, {Bytes(1, 'b')});
       },
       packSaid("FILES/B00: disk.d88 has no image B") +
           packSaid("FILES/A01: missing: image A has 3 members, the last A02") +
           packSaid("FILES/A02: missing: image A has 3 members, the last A02")},
      {"no such directory", threeMembers, [] {},
       packSaid("FILES: cannot read the directory: " + std::string(std::strerror(ENOENT)))},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    fs::remove(kOutputName);
    writeFile(kDiskName, c.make());
    c.place();
    const ToolRun run = pack({kDiskName, kOutputName});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err + notWritten());
    EXPECT_EQ(run.out, "");
    std::vector<std::string> expected = {kDiskName};
    if (fs::exists("FILES")) {
      expected.insert(expected.begin(), "FILES");
    }
    EXPECT_EQ(directoryEntries("."), expected);
  }
}

// A table whose closing entry lies among the members' bytes still ends where they make it
// end: packing works where the new bytes stop the walk there.
TEST_F(Packing, AClosingEntryAmongTheMembersMayStopTheWalk) {
  // One member from offset 8: entry 2 (bytes 8 to 10) is the member's first three bytes.
  writeFile(kDiskName, buildD88({archiveImage(archiveWithEntries({8, 12, 0}, 2000), 0, true)}));
  const Bytes member = {0, 0, 0, 'x', 'y'};
  writeMembers("FILES", 0, {member});
  const ToolRun run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  fs::create_directory("check");
  fs::current_path("check");
  const ToolRun unpacked = runTool({"../" + std::string(kOutputName)});
  fs::current_path("..");
  EXPECT_EQ(unpacked.err, "");
  EXPECT_EQ(directoryEntries("check/FILES"), std::vector<std::string>{"A00"});
  EXPECT_EQ(readFile("check/FILES/A00"), member);
}

// A template whose track 3 starts inside the data of track 2's last sector: its first record
// is made of bytes that sector 5 of track 2 also holds. Writing that sector would change track
// 3's records too: the run is refused before anything is written.
TEST_F(Packing, RecordsThatShareBytesAreRefused) {
  constexpr size_t kTableBytes = 12;  // one member: its start, its end, the closing 0
  constexpr size_t kSectorFive = 4 * 1024;
  Bytes member = patternBytes(5500, 21);
  Bytes header(kSectorHeaderSize, 0);
  header[kSectorCOffset] = 1;  // C = 1, H = 0 + 1, R = 1, N = 3: track 3's first sector
  header[kSectorCOffset + 1] = 1;
  header[kSectorCOffset + 2] = 1;
  header[kSectorCOffset + 3] = 3;
  header[kSectorCountOffset] = 1;
  header[kDataSizeOffset] = 0x00;
  header[kDataSizeOffset + 1] = 0x04;
  std::copy(header.begin(), header.end(),
            member.begin() + static_cast<std::ptrdiff_t>(kSectorFive - kTableBytes));
  ImageSpec image = archiveImage(packArchive({member}), 0, true);
  // Track 2 is the first track stored: its fifth record's data start after five headers and
  // four sectors' data.
  image.trackOffsets[3] =
      static_cast<uint32_t>(kImageHeaderSize + 5 * kSectorHeaderSize + 4 * 1024);
  writeFile(kDiskName, buildD88({image}));

  // As unpacked, the member packs back unchanged.
  ASSERT_EQ(unpack(readFile(kDiskName)).exitCode, 0);
  const Bytes unpacked = readFile("FILES/A00");
  ToolRun run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFile(kOutputName), readFile(kDiskName));
  fs::remove(kOutputName);

  // A byte changed in sector 5 of track 2, past the fake header.
  Bytes edited = unpacked;
  edited[kSectorFive - kTableBytes + 100] ^= 0xFF;
  writeFile("FILES/A00", edited);
  run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            aboutTemplate("image A: cylinder 1 side 0 sector 5 runs into another record on the "
                          "disk: a changed byte would fall there") +
                notWritten());
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"FILES", kDiskName}));
}

bool haveCommand(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Members that fill two archive tracks and more: every sector of tracks 2 and 3 holds
// member bytes.
const std::vector<Bytes>& twoTracksOfMembers() {
  static const std::vector<Bytes> members = {patternBytes(700, 41), patternBytes(11000, 42)};
  return members;
}
constexpr size_t kTableOfTwo = 16;  // two members: their starts, the end, the closing 0

// A member file of image imageIndex as unpacked, with the bytes at the given archive offsets
// changed.
Bytes editedAt(const std::vector<Bytes>& members, size_t member, std::vector<size_t> offsets) {
  Bytes edited = members.at(member);
  size_t start = kTableOfTwo;
  for (size_t k = 0; k < member; ++k) {
    start += members[k].size();
  }
  for (const size_t offset : offsets) {
    edited.at(offset - start) ^= 0xFF;
  }
  return edited;
}

// Track 2's headers count ten records where it holds five: its walk runs on into track 3's
// records, and those are track 3's records still, not others that share their bytes. A change
// to them packs.
TEST_F(Packing, ARecordThatTwoWalksMeetIsOneRecord) {
  ImageSpec image = archiveImage(packArchive(twoTracksOfMembers()), 0, true);
  for (SectorRecord& sector : image.tracks[kArchive.firstTrack]) {
    sector.sectorCount = 10;
  }
  const Bytes d88 = buildD88({image});
  writeFile(kDiskName, d88);
  for (const size_t offset : {size_t{5 * 1024 + 7}, size_t{2 * 1024 + 1}, size_t{10 * 1024 + 9}}) {
    SCOPED_TRACE(offset);
    fs::remove(kOutputName);
    const std::vector<Bytes> edited = {twoTracksOfMembers()[0],
                                       editedAt(twoTracksOfMembers(), 1, {offset})};
    writeMembers("FILES", 0, edited);
    const ToolRun run = pack({kDiskName, kOutputName});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, consoleText(packBanner() + imageLine('A', 2, 1)));
    const Bytes out = readFile(kOutputName);
    ASSERT_EQ(out.size(), d88.size());
    size_t differ = 0;
    for (size_t at = 0; at < d88.size(); ++at) {
      differ += out[at] != d88[at] ? 1 : 0;
    }
    EXPECT_EQ(differ, 1U);
    const std::vector<Bytes> archives = archivesOf(kOutputName);
    ASSERT_EQ(archives.size(), 1U);
    EXPECT_EQ(archives[0][offset], static_cast<uint8_t>(archivesOf(kDiskName)[0][offset] ^ 0xFF));
  }
}

// Image A's last record says 1024 data bytes and holds 1024 - overlap of them: the rest are
// image B's header and, past it, the first bytes of B's first record.
Bytes intoImageB(size_t overlap) {
  // Two members that fill the archive to its last byte.
  const std::vector<Bytes> filling = {
      patternBytes(1000, 43), patternBytes(kArchive.bytesOnDisk() - kTableOfTwo - 1000, 44)};
  ImageSpec first = archiveImage(packArchive(filling), 0, true);
  SectorRecord& last = first.tracks[kArchive.lastTrack].back();
  last.data.resize(1024 - overlap);
  last.dataSize = 1024;
  ImageSpec second = archiveImage(packArchive(twoTracksOfMembers()), 0, false);
  second.name = "SECOND";
  return buildD88({first, second});
}

struct RefusalCase {
  const char* what;
  size_t image;   // the image whose member is edited
  size_t offset;  // the archive offset whose byte changes
  std::string err;
};

// Where the records of one image run over another's bytes: a change is refused exactly where
// it would fall on the next image's header, or in the records of an image that run past its
// end, and packs a byte away from them.
TEST_F(Packing, ChangesAreRefusedExactlyWhereAnotherImageStands) {
  constexpr size_t kOverlap = 1024 - 100;  // image B's header, 688 bytes, then 236 bytes more
  constexpr size_t kLastSector = (78 * 5 - 1) * 1024;
  constexpr size_t kHeaderAt = kLastSector + 100;  // image B's header, in A's last sector
  constexpr size_t kSpillInB = 236 - 16;           // B's first sector's bytes that A's record holds
  const std::string intoHeader = aboutTemplate(
      "image A: cylinder 39 side 1 sector 5 runs into image B's header on the disk: a changed byte "
      "would "
      "fall there");
  const std::string pastEnd = aboutTemplate(
      "image A: cylinder 39 side 1 sector 5 runs past the image's end on the disk: a changed byte "
      "would "
      "fall there");
  const std::string intoRecord = aboutTemplate(
      "image B: cylinder 1 side 0 sector 1 runs into another record on the disk: a changed byte "
      "would "
      "fall there");
  const std::vector<RefusalCase> cases = {
      {"the first byte of image B's header", 0, kHeaderAt, intoHeader},
      {"the last byte of image B's header", 0, kHeaderAt + 687, intoHeader},
      {"the first byte past image B's header", 0, kHeaderAt + 688, pastEnd},
      {"the last byte of A's record itself", 0, kHeaderAt - 1, ""},
      {"B's first sector, where A's record holds it", 1, 20, intoRecord},
      {"the last byte of B's first sector that A's record holds", 1, kSpillInB - 1, intoRecord},
      {"the first byte of B's first sector past A's record", 1, kSpillInB, ""},
  };
  const Bytes d88 = intoImageB(kOverlap);
  writeFile(kDiskName, d88);
  ASSERT_EQ(unpack(d88).exitCode, 0);
  const std::vector<Bytes> a = {readFile("FILES/A00"), readFile("FILES/A01")};
  const std::vector<Bytes> b = {readFile("FILES/B00"), readFile("FILES/B01")};
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(kOutputName);
    const std::vector<Bytes>& members = c.image == 0 ? a : b;
    const size_t member = c.offset < kTableOfTwo + members[0].size() ? 0 : 1;
    std::vector<Bytes> edited = members;
    edited[member] = editedAt(members, member, {c.offset});
    writeMembers("FILES", static_cast<int32_t>(c.image), edited);
    const ToolRun run = pack({kDiskName, kOutputName});
    writeMembers("FILES", static_cast<int32_t>(c.image), members);
    if (c.err.empty()) {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(archivesOf(kOutputName)[c.image][c.offset],
                static_cast<uint8_t>(archivesOf(kDiskName)[c.image][c.offset] ^ 0xFF));
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, c.err + notWritten());
      EXPECT_FALSE(fs::exists(kOutputName));
    }
  }
}

// A record of track 80, no archive track, stands inside the data of track 2's sector 5: a
// change on both sides of it packs, each side written on its own, and the record stays as it
// was.
TEST_F(Packing, AWriteIsSplitAroundARecordItMustNotChange) {
  constexpr size_t kSectorFive = 4 * 1024;
  constexpr size_t kRecordAt = 300;  // in the sector's data
  constexpr size_t kRecordData = 10;
  Bytes area = packArchive(twoTracksOfMembers());
  Bytes header(kSectorHeaderSize, 0);
  header[kSectorCOffset] = 40;  // C = 40, H = 0, R = 1, N = 0: track 80's one record
  header[kSectorCOffset + 2] = 1;
  header[kSectorCountOffset] = 1;
  header[kDataSizeOffset] = kRecordData;
  std::copy(header.begin(), header.end(),
            area.begin() + static_cast<std::ptrdiff_t>(kSectorFive + kRecordAt));
  ImageSpec image = archiveImage(area, 0, true);
  // Track 2 is the first track stored: its fifth record's data start after five headers and
  // four sectors' data.
  image.trackOffsets[80] =
      static_cast<uint32_t>(kImageHeaderSize + 5 * kSectorHeaderSize + 4 * 1024 + kRecordAt);
  const Bytes d88 = buildD88({image});
  ASSERT_EQ(unpack(d88).exitCode, 0);
  const std::vector<Bytes> members = {readFile("FILES/A00"), readFile("FILES/A01")};

  const size_t before = kSectorFive + kRecordAt - 1;
  const size_t after = kSectorFive + kRecordAt + kSectorHeaderSize + kRecordData;
  writeMembers("FILES", 0, {members[0], editedAt(members, 1, {before, after})});
  ToolRun run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(packBanner() + imageLine('A', 2, 1)));
  const Bytes out = readFile(kOutputName);
  ASSERT_EQ(out.size(), d88.size());
  std::vector<size_t> differ;
  for (size_t at = 0; at < d88.size(); ++at) {
    if (out[at] != d88[at]) {
      differ.push_back(at);
    }
  }
  const size_t data = kImageHeaderSize + 5 * kSectorHeaderSize + 4 * 1024;
  EXPECT_EQ(differ, (std::vector<size_t>{data + kRecordAt - 1,
                                         data + kRecordAt + kSectorHeaderSize + kRecordData}));

  // Not even the record's unchanged bytes are written over: each side is a write of its own.
  if (!onWindows() && haveCommand("strace")) {
    fs::remove(kOutputName);
    RunOptions traced;
    traced.prefix =
        "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -o writes.txt "
        "-e trace=pwrite64 -e signal=none ";
    ASSERT_EQ(pack({kDiskName, kOutputName}, traced).exitCode, 0);
    const Bytes bytes = readFile("writes.txt");
    const std::string log(bytes.begin(), bytes.end());
    fs::remove("writes.txt");
    const std::regex write(R"(pwrite64\(\d+, .*, (\d+), (\d+)\)\s*= \d+)");
    std::vector<std::pair<size_t, size_t>> writes;
    for (auto at = std::sregex_iterator(log.begin(), log.end(), write);
         at != std::sregex_iterator(); ++at) {
      writes.emplace_back(std::stoul((*at)[2].str()), std::stoul((*at)[1].str()));
    }
    EXPECT_EQ(writes, (std::vector<std::pair<size_t, size_t>>{
                          {data + kRecordAt - 1, 1},
                          {data + kRecordAt + kSectorHeaderSize + kRecordData, 1}}))
        << log;
  }

  // A change inside the record is refused.
  fs::remove(kOutputName);
  writeMembers("FILES", 0,
               {members[0], editedAt(members, 1, {kSectorFive + kRecordAt + kSectorHeaderSize})});
  run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            aboutTemplate("image A: cylinder 1 side 0 sector 5 runs into another record on the "
                          "disk: a changed byte would fall there") +
                notWritten());
}

TEST_F(Packing, AFifoAtAMemberNameIsNoMemberFile) {
  if (onWindows()) {
    GTEST_SKIP() << "FIFOs are POSIX file system entries";
  }
  writeFile(kDiskName, buildD88({archiveImage(packArchive({Bytes(5, 'a')}))}));
  fs::create_directory("FILES");
  ASSERT_TRUE(makeFifo("FILES/A00"));
  RunOptions options;
  options.prefix = "timeout 20 ";  // opening the FIFO would wait for ever
  const ToolRun run = pack({kDiskName, kOutputName}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, packSaid("FILES/A00: not a plain file") + notWritten());
}

}  // namespace
