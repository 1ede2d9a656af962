// --check and the verdicts: each image gets the first verdict that holds of its bytes, with its
// evidence; --check says it in one line per file (or per image), --list beside the listing, and
// the exit code tells a script whether a person is needed.
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

// Packed together, these two members put A00 at archive bytes 16 to 6015 and A01 at 6016 to 10015.
// The archive starts at track 2 and a track holds 5 x 1024 = 5120 bytes, so A00 ends and A01
// begins inside track 3. The damage figures expected below follow from these offsets, so changing
// either length or their order means working them out again.
const Bytes kFirst = patternBytes(6000, 1);
const Bytes kSecond = patternBytes(4000, 2);

Bytes soundDisk() {
  return buildD88({archiveImage(packArchive({kFirst, kSecond}))});
}

// A whole disk as an imaging tool writes it: tracks 0 and 1, then the archive's 2 to 79.
ImageSpec wholeDisk(const Bytes& area) {
  // The two loops append to tracks 0 and 1, so they count on archiveImage leaving those tracks
  // without sectors. With more than five sectors on either, the offsets below would no longer
  // match the file.
  ImageSpec image = archiveImage(area, 0, true);
  for (int32_t track = 0; track < 2; ++track) {
    for (uint8_t r = 1; r <= 5; ++r) {
      image.tracks[track].push_back(trackSector(track, r, Bytes(1024, 0xE5)));
    }
  }
  return image;
}

// Where track 1 of wholeDisk starts in the file, and the size of the whole image.
constexpr size_t kTrackBytes = 5 * (16 + 1024);
// The 688 bytes are the image's header with its track table, and 16 is the header before each
// sector's 1024 bytes. That makes a track 5 x 1040 = 5200 bytes, puts track 1 at 688 + 5200 = 5888
// and gives a whole disk of 688 + 80 x 5200 = 416,688 bytes, the size the cut short verdicts
// quote.
constexpr size_t kTrack1 = 688 + kTrackBytes;
constexpr size_t kWholeDisk = 688 + 80 * kTrackBytes;

// A disk of another kind: 16 sectors of 256 bytes a track.
ImageSpec formattedDisk(const std::string& name = "FORMATTED") {
  ImageSpec image;
  image.name = name;
  for (int32_t track = 0; track < 80; ++track) {
    for (uint8_t r = 1; r <= 16; ++r) {
      // The last argument is the sector's size code, 128 << 1 = 256 bytes, and has to agree with
      // the data. An image of this disk takes 688 + 80 x 16 x (16 + 256) = 348,848 bytes, a figure
      // expected below where a second image is cut.
      image.tracks[track].push_back(trackSector(track, r, Bytes(256, 0xE5), 1));
    }
  }
  return image;
}

// A disk whose track 2 has 1024-byte sectors that hold no archive: eight of them a track, as a
// 2HD disk with a file system has them, its first bytes a FAT's.
ImageSpec otherKindOfDisk() {
  ImageSpec image;
  image.name = "2HD";
  image.mediaType = 0x20;
  for (int32_t track = 0; track < 154; ++track) {
    for (uint8_t r = 1; r <= 8; ++r) {
      // The seed differs for every sector, as r runs from 1 to 8 within a step of 8, so the
      // sectors hold data and can't pass for a blank disk.
      Bytes data = patternBytes(1024, static_cast<uint32_t>(track * 8 + r));
      if (track == 2 && r == 1) {
        // Read as a member table's first entry, three bytes with the lowest first, FE FF FF gives
        // FFFFFE hex. That lies far past the 78 x 5120 = 399,360 bytes of the archive's tracks,
        // and the verdict quotes it as its evidence.
        data[0] = 0xFE;
        data[1] = 0xFF;
        data[2] = 0xFF;
      }
      image.tracks[track].push_back(trackSector(track, r, data));
    }
  }
  return image;
}

// The callers all pass a size below the file's own. A larger one would pad the file with zeros
// instead of cutting it, and test something else.
Bytes cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// Text whose 28th byte, read as a header's media type, is a letter: no D88 disk's.
Bytes textFile() {
  // The text must outgrow the 688 bytes of an image header, or the verdict would be that the file
  // is too short. Bytes 0x1C to 0x1F, read as the disk size, are ASCII and below 0x80, so the size
  // comes out positive and large, and the media type is left as the reason given.
  std::string text;
  while (text.size() < 2000) {
    text += "# Disk titles, one a line, as they were written on the labels\n";
  }
  return Bytes(text.begin(), text.end());
}

// Two digits and the closing NUL fill the three bytes exactly, and a uint8_t can't need more than
// two digits.
std::string hex2(uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// The name goes before every line, so the same helper serves --check, with the bare file name, and
// --list, with "d88unpack: " in front of it. An empty list gives an empty string, which is how a
// case says that nothing is printed.
std::string lines(const std::string& name, const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) {
    text += name + ": " + line + "\n";
  }
  return text;
}

// A case builds its file when the loop reaches it, so one that damages an image changes a copy of
// its own. The two lists differ because --check gathers a file's evidence into one verdict, while
// --list names the image and reports each damaged member on a line of its own.
struct VerdictCase {
  const char* what;
  std::function<Bytes()> make;
  std::vector<std::string> check;  // --check's lines, after "disk.d88: "
  std::vector<std::string> said;   // --list's lines on standard error, after the same
  int exitCode;
};

using Check = EndToEndTest;

// Every verdict on a fixture that shows it, through --check and --list alike; --map gives the
// same exit code.
TEST_F(Check, EachVerdictOnItsFixture) {
  const Bytes whole = buildD88({wholeDisk(packArchive({kFirst, kSecond}))});
  const Bytes text = textFile();
  const Bytes random = patternBytes(100000, 12345);
  // The reason is worked out from the bytes, since what the generator gives for this seed isn't
  // written down here. It tries the disk size before the media type, the order in which the tool
  // is expected to settle on a reason. It has no branch for a size from 0 to 687 or for a media
  // type D88 knows, so another seed may need one.
  const std::string randomReason = [&] {
    const int32_t size = static_cast<int32_t>(random[0x1C] | random[0x1D] << 8 |
                                              random[0x1E] << 16 | random[0x1F] << 24);
    return size < 0 ? std::string("its first header's disk size is negative")
                    : std::string("its first header's media type is ") + hex2(random[0x1B]) +
                          " hex and no archive sector stands on its image";
  }();
  // The exit codes follow the verdicts. Sound, empty, no archive and padding after the last image
  // give 0, a file that is not D88 gives 1, and cut short, damaged or a stretch that is not a disk
  // image gives 2. In the cut through the second member, the file ends at 5888 + 5200 + 3 x 1040 =
  // 14,208, which leaves 3 x 1024 = 3072 bytes of archive. A00 then lacks 6016 - 3072 = 2944 bytes
  // and A01 all 4000, together the 6,944 of --check's line.
  const std::vector<VerdictCase> cases = {
      {"a sound disk", soundDisk, {"sound (1 image, 2 members)"}, {}, 0},
      {"a whole disk cut inside track 1: its archive is gone",
       [&] { return cut(whole, kTrack1 + 1000); },
       {"cut short: the file ends 6,888 bytes into this image's 416,688"},
       {"image A: cut short: the file ends 6,888 bytes into this image's 416,688"},
       2},
      {"a disk cut in half, its members whole",
       [&] { return cut(whole, kWholeDisk / 2); },
       {"cut short: the file ends 208,344 bytes into this image's 416,688"},
       {"image A: cut short: the file ends 208,344 bytes into this image's 416,688"},
       2},
      {"a disk cut through its second member",
       [&] { return cut(whole, kTrack1 + kTrackBytes + 3 * 1040); },
       {"cut short: the file ends 14,208 bytes into this image's 416,688; damaged: A00-A01 "
        "(6,944 bytes)"},
       {"image A: cut short: the file ends 14,208 bytes into this image's 416,688",
        "A00: damaged: 2,944 bytes missing on the disk, zeros in their place",
        "A01: damaged: 4,000 bytes missing on the disk, zeros in their place"},
       2},
      {"the member table's sector header zeroed, the archive tracks intact",
       [] {
         ImageSpec image = archiveImage(packArchive({kFirst, kSecond}), 0, true);
         SectorRecord& table = image.tracks[2][0];
         // The sector's data stays in the image, but sectors are found by the numbers in their
         // headers, so zeroing these is as good as losing sector 1. Tracks 3 to 79 are untouched,
         // hence 77 of 77 with the archive's layout.
         table.c = table.h = table.r = table.n = 0;
         return buildD88({image});
       },
       {"damaged: cylinder 1 side 0 has no 1024-byte sector 1, yet 77 of the 77 archive tracks "
        "after it have the "
        "archive's layout"},
       {"image A: damaged: cylinder 1 side 0 has no 1024-byte sector 1, yet 77 of the 77 archive "
        "tracks after it have the "
        "archive's layout"},
       2},
      {"the table's sector missing, 39 of tracks 3 to 79 the archive's: more than half",
       [] {
         ImageSpec image = archiveImage(Bytes(), 0, true);
         image.tracks[2].erase(image.tracks[2].begin());
         // Erasing tracks 42 to 79 leaves 3 to 41, which is 39 tracks. Half of 77 is 38.5, so this
         // is the smallest count that still makes the lost table damage rather than a disk of
         // another kind.
         for (int32_t track = 42; track <= 79; ++track) {
           image.tracks.erase(track);
         }
         return buildD88({image});
       },
       {"damaged: cylinder 1 side 0 has no 1024-byte sector 1, yet 39 of the 77 archive tracks "
        "after it have the "
        "archive's layout"},
       {"image A: damaged: cylinder 1 side 0 has no 1024-byte sector 1, yet 39 of the 77 archive "
        "tracks after it have the "
        "archive's layout"},
       2},
      {"the table's sector missing, 38 of tracks 3 to 79 the archive's: no archive",
       [] {
         ImageSpec image = archiveImage(Bytes(), 0, true);
         image.tracks[2].erase(image.tracks[2].begin());
         // One track more is erased than in the case before, leaving 3 to 40, or 38 tracks. That
         // falls below half, so the same missing sector now means no archive and exit code 0. The
         // two cases pin the threshold from both sides and should change together.
         for (int32_t track = 41; track <= 79; ++track) {
           image.tracks.erase(track);
         }
         return buildD88({image});
       },
       {"no archive"},
       {"image A: no archive (cylinder 1 side 0 has no 1024-byte sector 1)"},
       0},
      {"a wiped member table over the members",
       [] {
         ImageSpec image = archiveImage(packArchive({kFirst, kSecond}), 0, true);
         // The whole first sector is blanked, so the table goes together with the first 1008 bytes
         // of A00. The members' data in the later sectors is what sets this disk apart from the
         // empty ones below, whose tables are blank too.
         image.tracks[2][0].data.assign(1024, 0);
         return buildD88({image});
       },
       {"damaged: its member table is blank, yet the archive tracks hold data"},
       {"image A: damaged: its member table is blank, yet the archive tracks hold data"},
       2},
      {"a blank formatted disk",
       [] { return buildD88({archiveImage(Bytes(5120, 0xE5), 0, true)}); },
       {"empty"},
       {"image A: empty (its member table is blank)"},
       0},
      {"a disk of zeros with a few tracks missing",
       [] {
         ImageSpec image = archiveImage(Bytes(), 0, true);
         // A missing track alone is no damage here: with a blank table there is no member that
         // could have lost bytes.
         image.tracks.erase(50);
         return buildD88({image});
       },
       {"empty"},
       {"image A: empty (its member table is blank)"},
       0},
      {"a table closed by its second entry",
       [] {
         // The first entry, 16, is a valid start, but the second is 0 and closes the table before
         // any member has an end. The evidence therefore says that no member is listed, not that
         // the table is blank.
         return buildD88({archiveImage(archiveWithEntries({16, 0}, 5120), 0, true)});
       },
       {"empty"},
       {"image A: empty (its member table lists no member)"},
       0},
      {"a disk of another kind whose track 2 has 1024-byte sectors",
       [] { return buildD88({otherKindOfDisk()}); },
       {"no archive"},
       {"image A: no archive (its member table's first entry, FFFFFE hex, lies past the "
        "archive)"},
       0},
      {"a formatted disk of another kind",
       [] { return buildD88({formattedDisk()}); },
       {"no archive"},
       {"image A: no archive (cylinder 1 side 0 has no 1024-byte sector 1)"},
       0},
      {"a disk of two tracks",
       [] {
         ImageSpec image = formattedDisk();
         // The tracks are kept in order of number, so erasing from track 2 to the end leaves
         // tracks 0 and 1. The archive would begin on track 2, cylinder 1, so its whole area is
         // absent, and the evidence says that instead of naming one missing sector.
         image.tracks.erase(image.tracks.find(2), image.tracks.end());
         return buildD88({image});
       },
       {"no archive"},
       {"image A: no archive (cylinders 1 to 39 are absent)"},
       0},
      {"a damaged member",
       [] {
         ImageSpec image = archiveImage(packArchive({kFirst, kSecond}));
         // Index 1 is sector 2 of track 3, archive bytes 5120 + 1024 = 6144 to 7167. A01 starts at
         // 6016, so all 1,024 missing bytes are its own and A00 stays whole.
         image.tracks[3].erase(image.tracks[3].begin() + 1);
         return buildD88({image});
       },
       {"damaged: A01 (1,024 bytes)"},
       {"A01: damaged: 1,024 bytes missing on the disk, zeros in their place"},
       2},
      {"a damaged member table",
       [] {
         ImageSpec image = archiveImage(packArchive({kFirst, kSecond}));
         // Six bytes of the sector remain, so archive bytes 6 to 1023 are gone, 1018 in all. The
         // table lacks 5 of them and A00, which starts at byte 16, lacks 1024 - 16 = 1008. The sum
         // is the 1,013 that --check gives; the other 5 belong to neither and aren't counted.
         image.tracks[2][0].data.resize(6);
         return buildD88({image});
       },
       {"damaged: member table, A00 (1,013 bytes)"},
       {"image A: member table: damaged: 5 bytes missing on the disk, zeros in their place",
        "A00: damaged: 1,008 bytes missing on the disk, zeros in their place"},
       2},
      {"disk size 0",
       [] {
         ImageSpec image = archiveImage(packArchive({kFirst}));
         image.diskSize = 0;
         return buildD88({image});
       },
       {"not a D88 file (its first header's disk size is 0, less than a header)"},
       {"not a D88 file (its first header's disk size is 0, less than a header)"},
       1},
      {"a negative disk size",
       [] {
         ImageSpec image = archiveImage(packArchive({kFirst}));
         // Read as a signed 32-bit number, this is -256. It gets a reason of its own, apart from a
         // size that is merely less than a header.
         image.diskSize = 0xFFFFFF00u;
         return buildD88({image});
       },
       {"not a D88 file (its first header's disk size is negative)"},
       {"not a D88 file (its first header's disk size is negative)"},
       1},
      {"a megabyte of zeros",
       [] { return Bytes(1 << 20, 0); },
       {"not a D88 file (its first header's disk size is 0, less than a header)"},
       {"not a D88 file (its first header's disk size is 0, less than a header)"},
       1},
      {"a text file",
       [&] { return text; },
       {"not a D88 file (its first header's media type is " + hex2(text[0x1B]) +
        " hex and no archive sector stands on its image)"},
       {"not a D88 file (its first header's media type is " + hex2(text[0x1B]) +
        " hex and no archive sector stands on its image)"},
       1},
      {"random bytes",
       [&] { return random; },
       {"not a D88 file (" + randomReason + ")"},
       {"not a D88 file (" + randomReason + ")"},
       1},
      {"an empty file",
       [] { return Bytes(); },
       {"not a D88 file (0 bytes, shorter than an image header)"},
       {"not a D88 file (0 bytes, shorter than an image header)"},
       1},
      {"zeros after the last image: padding, no image",
       [] {
         Bytes d88 = soundDisk();
         // The 1000 bytes would have room for a 688-byte header. Being all zeros they count as
         // padding, so the file stays sound with a note instead of gaining an image whose disk
         // size is 0.
         d88.resize(d88.size() + 1000, 0);
         return d88;
       },
       {"sound (1 image, 2 members), followed by 1,000 bytes of 00"},
       {"followed by 1,000 bytes of 00"},
       0},
      {"a header after the last image whose disk size is 0",
       [] {
         Bytes d88 = soundDisk();
         d88.resize(d88.size() + 1000, 0);
         // One byte that differs, the very last, ends the run of zeros, and the same 1000 bytes
         // are now judged as a second image. Its disk size field is still 0, which becomes the
         // evidence.
         d88[d88.size() - 1] = 0x40;
         return d88;
       },
       {"image A: sound (2 members)",
        "image B: not a disk image: its disk size is 0, less than a "
        "header"},
       {"image B: not a disk image: its disk size is 0, less than a header"},
       2},
      {"a few bytes after the last image",
       [] {
         Bytes d88 = soundDisk();
         // Twenty equal bytes are still not taken for padding here, unlike the zeros two cases
         // above, and they are too few to hold a header.
         d88.resize(d88.size() + 20, 'x');
         return d88;
       },
       {"image A: sound (2 members)",
        "image B: not a disk image: only 20 bytes follow the last "
        "image"},
       {"image B: not a disk image: only 20 bytes follow the last image"},
       2},
      {"a second image cut inside its header",
       [] {
         const ImageSpec first = archiveImage(packArchive({kFirst}));
         // The cut leaves 300 bytes of the second image, less than its 688-byte header. Its disk
         // size sits at bytes 0x1C to 0x1F and survives, so the verdict can still quote the full
         // 348,848.
         return cut(buildD88({first, formattedDisk()}), buildImage(first).size() + 300);
       },
       {"image A: sound (1 member)",
        "image B: cut short: the file ends 300 bytes into this "
        "image's 348,848"},
       {"image B: cut short: the file ends 300 bytes into this image's 348,848"},
       2},
      {"a second image of no D88 media type that holds nothing",
       [] {
         ImageSpec other = formattedDisk();
         // The image is laid out like any formatted disk, and the media type alone rules it out.
         // The next case gives the same type to an image that holds an archive, which is read all
         // the same, so the type counts against an image when no archive sector stands on it.
         other.mediaType = 0x5A;
         return buildD88({archiveImage(packArchive({kFirst})), other});
       },
       {"image A: sound (1 member)",
        "image B: not a disk image: its media type is 5A hex and no "
        "archive sector stands on it"},
       {"image B: not a disk image: its media type is 5A hex and no archive sector stands on it"},
       2},
      {"an archive read whatever the media type says",
       [] {
         ImageSpec image = archiveImage(packArchive({kFirst}));
         // The archive's sectors outweigh the unknown media type, so the verdict is sound and
         // --list has nothing to say on standard error.
         image.mediaType = 0x5A;
         return buildD88({image});
       },
       {"sound (1 image, 1 member)"},
       {},
       0},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(kDiskName, c.make());
    // A verdict is --check's result and goes to standard output, even for a file that is not D88,
    // so standard error must stay empty. --list keeps standard output for the listing and gives
    // the same findings on standard error.
    const ToolRun checked = runTool({"--check", kDiskName});
    EXPECT_EQ(checked.exitCode, c.exitCode);
    EXPECT_EQ(checked.out, consoleText(lines(kDiskName, c.check)));
    EXPECT_EQ(checked.err, "");
    const ToolRun listed = runTool({"--list", kDiskName});
    EXPECT_EQ(listed.exitCode, c.exitCode);
    EXPECT_EQ(listed.err, consoleText(lines("d88unpack: " + std::string(kDiskName), c.said)));
    EXPECT_EQ(runTool({"--map", kDiskName}).exitCode, c.exitCode);
    // The disk file must still be the directory's one entry after the three runs, since none of
    // these modes may unpack or leave anything behind.
    EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
  }
}

// A file that is no D88 file is said to be none by every mode and by d88pack, with exit code
// 1; nothing is made.
TEST_F(Check, NotAD88FileInEveryProgram) {
  // Apart from the size field this is a well-formed image, so the refusal can rest on nothing but
  // the 0 in its header.
  ImageSpec noSize = formattedDisk();
  noSize.diskSize = 0;
  const std::pair<const char*, Bytes> cases[] = {
      {"an empty file", {}},
      {"text", textFile()},
      {"a header whose disk size is 0", buildD88({noSize})},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    writeFile(kDiskName, bytes);
    // The directory stays from one case to the next, and creating it again does nothing. It gives
    // d88pack a valid argument, so that the input file is what makes it fail.
    fs::create_directory("members");
    const std::vector<std::vector<std::string>> runs = {
        {kDiskName}, {kDiskName, "-d"}, {"--list", kDiskName}, {"--map", kDiskName}};
    for (const std::vector<std::string>& args : runs) {
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.exitCode, 1) << args[0];
      EXPECT_EQ(run.out, "") << args[0];
      // Searching backwards from position 0 can match at the start alone, so this asks whether the
      // line begins with the text. The reason in the brackets differs from case to case and is
      // left to the verdict test above.
      EXPECT_EQ(run.err.rfind("d88unpack: disk.d88: not a D88 file (", 0), 0U) << run.err;
    }
    const ToolRun checked = runTool({"--check", kDiskName});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(checked.out.rfind("disk.d88: not a D88 file (", 0), 0U) << checked.out;
    const ToolRun packed = runPackTool({kDiskName, "out.d88", "members"});
    EXPECT_EQ(packed.exitCode, 1);
    EXPECT_EQ(packed.err.rfind("d88pack: disk.d88: not a D88 file (", 0), 0U) << packed.err;
    // Neither FILES nor out.d88 may appear. Both programs have to judge the input before they
    // create any output.
    EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{kDiskName, "members"}));
    EXPECT_TRUE(directoryEntries("members").empty());
  }
}

// One line per file where its images share a verdict; one line per image where they do not,
// or where each has evidence of its own; --quiet keeps only the lines that need a person. 1
// (a file that can't be read, or is no D88 file) wins over 2.
TEST_F(Check, OneLinePerFileAndQuiet) {
  ImageSpec damaged = archiveImage(packArchive({kFirst, kSecond}));
  damaged.tracks[3].erase(damaged.tracks[3].begin() + 1);
  writeFile("a-sound.d88", buildD88({archiveImage(packArchive({kFirst})),
                                     archiveImage(packArchive({kFirst, kSecond}))}));
  writeFile("b-empty.d88",
            buildD88({archiveImage(Bytes(5120, 0xE5)), archiveImage(Bytes(5120, 0xE5))}));
  writeFile("c-mixed.d88", buildD88({archiveImage(packArchive({kFirst})), formattedDisk()}));
  writeFile("d-damaged.d88", buildD88({damaged}));
  // The same damaged image twice shows that a shared verdict isn't enough for one line: the
  // evidence names A01 in the first image and B01 in the second, so each image gets its own. The
  // two sound images and the two empty ones above have nothing to tell apart and are summed up.
  writeFile("e-both-damaged.d88", buildD88({damaged, damaged}));
  writeFile("f-formatted.d88", buildD88({formattedDisk(), formattedDisk()}));
  const std::vector<std::string> files = {"a-sound.d88",   "b-empty.d88",        "c-mixed.d88",
                                          "d-damaged.d88", "e-both-damaged.d88", "f-formatted.d88"};
  std::vector<std::string> args = {"--check"};
  args.insert(args.end(), files.begin(), files.end());
  ToolRun run = runTool(args);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "");
  // These are the lines that need a person, kept apart because the run with --quiet must print
  // exactly them, in the same order.
  const std::string needing =
      "d-damaged.d88: damaged: A01 (1,024 bytes)\n"
      "e-both-damaged.d88: image A: damaged: A01 (1,024 bytes)\n"
      "e-both-damaged.d88: image B: damaged: B01 (1,024 bytes)\n";
  EXPECT_EQ(run.out, consoleText("a-sound.d88: sound (2 images, 3 members)\n"
                                 "b-empty.d88: empty (2 images)\n"
                                 "c-mixed.d88: image A: sound (1 member)\n"
                                 "c-mixed.d88: image B: no archive\n" +
                                 needing + "f-formatted.d88: no archive (2 images)\n"));

  // The option goes in right after --check, ahead of the files. The exit code must stay 2, since
  // --quiet drops lines and not findings.
  args.insert(args.begin() + 1, "--quiet");
  run = runTool(args);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, consoleText(needing));

  // A missing file and one that is no D88 file (1), a damaged one (2), and the others still
  // checked.
  writeFile("g-text.d88", textFile());
  run =
      runTool({"--check", "--quiet", "a-sound.d88", "missing.d88", "g-text.d88", "d-damaged.d88"});
  // The 1 for a file that can't be read or is no D88 file and the 2 for damage add up to 3, so a
  // script can tell that both occurred.
  EXPECT_EQ(run.exitCode, 3);
  // The text file's line must come first: a-sound.d88 is silent under --quiet, and the missing
  // file is reported on standard error.
  EXPECT_EQ(run.out.rfind(consoleText("g-text.d88: not a D88 file ("), 0), 0U) << run.out;
  // The line break in front pins the match to the start of a line, so the verdict can't be found
  // as part of a longer one.
  EXPECT_NE(run.out.find(consoleText("\nd-damaged.d88: damaged: A01 (1,024 bytes)\n")),
            std::string::npos);
  EXPECT_NE(run.err.find(consoleText("d88unpack: missing.d88: cannot open: " +
                                     std::string(std::strerror(ENOENT)) + "\n")),
            std::string::npos);

  // Nothing damaged: 0, and --quiet says nothing at all.
  run = runTool({"--check", "--quiet", "a-sound.d88", "b-empty.d88", "c-mixed.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // The one entry more than the list is g-text.d88, written halfway through. No run may have added
  // anything else.
  EXPECT_EQ(directoryEntries(".").size(), files.size() + 1);
}

// The options: always options, in any order before the files, "--" ending them; a mode
// without a file says its own usage line.
TEST_F(Check, OptionsAndUsage) {
  // Files with the options' own names lie in the directory, so a tool that took such a word for a
  // file would find a sound disk and print a verdict instead of the usage.
  writeFile("--check", soundDisk());
  writeFile("--quiet", soundDisk());
  const std::string usage = "Usage: " + toolPath() + " --check [--quiet | --json] FILE|DIR...\n";
  const std::pair<std::vector<std::string>, std::string> misuses[] = {
      {{"--check"}, usage},
      {{"--check", "--quiet"}, usage},
      {{"--quiet", "--check"}, usage},
      {{"--quiet", "--check"}, usage},
      {{"--quiet", "--list", "--check"},
       "d88unpack: --check and --list do not go together\n" + usage},
      {{"--map", "--check", "x.d88"}, "d88unpack: --check and --map do not go together\n" + usage},
      {{"--quiet", "x.d88"}, "d88unpack: --quiet goes with --check\n" + usage},
      {{"--list", "--quiet", "x.d88"}, "d88unpack: --quiet goes with --check\n" + usage},
      {{"--check", "-d", "x.d88"},
       "d88unpack: -d goes with unpacking only\nUsage: " + toolPath() +
           " [d88file] [-d | -C DIR]\n"},
      {{"--check", "--all", "x.d88"},
       "d88unpack: --all goes with --map\nUsage: " + toolPath() + " --map [--all] FILE|DIR...\n"},
  };
  // The usage shown belongs to the mode the message points to: -d gets the one for unpacking and
  // --all the one for --map. Two modes that clash are named with --check first, whichever order
  // they were given in.
  for (const auto& [args, err] : misuses) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, consoleText(err));
  }
  // After "--" both words are file names. Both disks are sound, so --quiet prints nothing and the
  // exit code shows that they were accepted; the run after it, without --quiet, shows that they
  // were really read.
  ToolRun run = runTool({"--quiet", "--check", "--", "--check", "./--quiet"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  run = runTool({"--check", "--", "--check", "./--quiet"});
  EXPECT_EQ(run.out, consoleText("--check: sound (1 image, 2 members)\n"
                                 "./--quiet: sound (1 image, 2 members)\n"));
  EXPECT_FALSE(fs::exists("FILES"));
}

// Lines that standard output can't take are no check: the run says so and ends with 1.
TEST_F(Check, StandardOutputFailureIsReported) {
  RunOptions closed;
  closed.standardOutputClosed = true;
  std::vector<std::pair<RunOptions, int>> cases = {{closed, EBADF}};
  // Every write to /dev/full fails with ENOSPC, as on a full disk. Not every system has the
  // device, so the case is added where it exists, while the closed output is tried everywhere.
  if (!onWindows() && fs::exists("/dev/full")) {
    RunOptions full;
    full.outputRedirection = ">/dev/full";
    cases.push_back({full, ENOSPC});
  }
  writeFile(kDiskName, soundDisk());
  for (const auto& [options, error] : cases) {
    SCOPED_TRACE(error);
    const ToolRun run = runTool({"--check", kDiskName, kDiskName}, options);
    // The disk is sound, so the 1 comes from the failed output alone. The file is named twice, yet
    // the failure must be said once.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, consoleText("d88unpack: standard output: cannot write: " +
                                   std::string(std::strerror(error)) + "\n"));
  }
}

// Standard input is a file like any other.
TEST_F(Check, StandardInput) {
  RunOptions piped;
  piped.pipeInput = true;
  const Bytes d88 = soundDisk();
  piped.input.assign(d88.begin(), d88.end());
  const ToolRun run = runTool({"--check", "-"}, piped);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("-: sound (1 image, 2 members)\n"));
}

// The real formatted disks of other tools hold no archive: that is no damage.
TEST_F(Check, RealFormattedDisksHoldNoArchive) {
  const fs::path samples = D88UNPACK_SAMPLES_DIR;
  if (!fs::is_directory(samples)) {
    GTEST_SKIP() << "no sample images at " << samples;
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(samples)) {
    if (entry.path().extension() == ".d88") {
      // The copies lie in the test's own directory under their bare names, so the expected lines
      // need no path and the samples themselves are not touched.
      fs::copy_file(entry.path(), entry.path().filename());
      names.push_back(entry.path().filename().string());
    }
  }
  // Without this, a directory with no .d88 file would run --check with no arguments and fail on
  // its usage line, which says little about the cause.
  ASSERT_FALSE(names.empty());
  // A directory is iterated in no set order, while the tool reports files in the order of its
  // arguments. Sorting makes the run and the expected text the same each time.
  std::sort(names.begin(), names.end());
  std::vector<std::string> args = {"--check"};
  args.insert(args.end(), names.begin(), names.end());
  ToolRun run = runTool(args);
  EXPECT_EQ(run.exitCode, 0);
  std::string expected;
  for (const std::string& name : names) {
    expected += name + ": no archive\n";
  }
  EXPECT_EQ(run.out, consoleText(expected));
  EXPECT_EQ(run.err, "");
  args[0] = "--list";
  run = runTool(args);
  EXPECT_EQ(run.exitCode, 0);
}

// Over the whole fuzzing corpus, --check's verdict is --list's: the same exit code, a line that
// needs a person where --list says what is wrong, and for a sound file the members it lists.
TEST_F(Check, VerdictOfEveryCorpusFileIsTheListings) {
  const std::vector<fs::path> corpus = corpusFiles();
  ASSERT_FALSE(corpus.empty());
  for (const fs::path& file : corpus) {
    SCOPED_TRACE(file.filename().string());
    writeFile(kDiskName, readFile(file));
    const ToolRun listed = runTool({"--list", kDiskName});
    const ToolRun checked = runTool({"--check", kDiskName});
    const ToolRun quiet = runTool({"--check", "--quiet", kDiskName});
    EXPECT_EQ(checked.exitCode, listed.exitCode);
    EXPECT_EQ(quiet.exitCode, listed.exitCode);
    EXPECT_EQ(checked.err, "");
    // These four phrases mark the findings that need a person. A note on padding or a missing
    // archive contains none of them, so such files must give exit code 0 and nothing under
    // --quiet. A new kind of finding has to be added here as well.
    const bool wrong = listed.err.find(": damaged: ") != std::string::npos ||
                       listed.err.find(": cut short: ") != std::string::npos ||
                       listed.err.find(": not a disk image: ") != std::string::npos ||
                       listed.err.find(": not a D88 file (") != std::string::npos;
    EXPECT_EQ(!quiet.out.empty(), wrong) << quiet.out;
    EXPECT_EQ(listed.exitCode == 0, !wrong);
    std::istringstream out(checked.out);
    std::string line;
    size_t lineCount = 0;
    while (std::getline(out, line)) {
      ++lineCount;
      EXPECT_EQ(line.rfind("disk.d88: ", 0), 0U) << line;
    }
    EXPECT_GE(lineCount, 1U);
    const size_t sound = checked.out.find(": sound (");
    // The count is compared when one line covers the whole file and calls it sound. With a line
    // for each image there is no single total to set against the listing.
    if (lineCount == 1 && sound != std::string::npos) {
      const size_t comma = checked.out.find(", ", sound);
      // In "sound (1 image, 2 members)" the number starts two characters after the comma, and stol
      // stops at the space behind it.
      const long members = std::stol(checked.out.substr(comma + 2));
      const std::string listing = listed.out;
      // The listing opens with an empty line and the file's name in brackets, two line breaks, and
      // then has one line a member. Four line breaks therefore mean two members.
      EXPECT_EQ(static_cast<long>(std::count(listing.begin(), listing.end(), '\n')) - 2, members);
    }
  }
}

}  // namespace

// What follows the 64th image, the most a file holds, is said and needs a person in every
// mode, never dropped; padding there is a note, as after any last image.
TEST_F(Check, BytesPastTheSixtyFourthImageAreSaid) {
  const Bytes one = soundDisk();
  Bytes d88;
  // Sixty-five copies are one more than a file holds, so the bytes left over form a perfectly good
  // image. The test shows that even those are reported rather than read or passed over in silence.
  for (int image = 0; image < 65; ++image) {
    d88.insert(d88.end(), one.begin(), one.end());
  }
  writeFile(kDiskName, d88);
  // The leftover has no image letter, so the line says "image _". Its length is exactly one copy,
  // written with the thousands grouped as the tool does.
  const std::string line = "image _: not a disk image: its " +
                           groupedCount(static_cast<int64_t>(one.size())) +
                           " bytes follow image 64, the last a D88 file holds, and are not read";
  const ToolRun checked = runTool({"--check", "--quiet", kDiskName});
  EXPECT_EQ(checked.exitCode, 2);
  EXPECT_EQ(checked.out, consoleText(std::string(kDiskName) + ": " + line + "\n"));
  const ToolRun listed = runTool({"--list", kDiskName});
  EXPECT_EQ(listed.exitCode, 2);
  EXPECT_EQ(listed.err, consoleText("d88unpack: " + std::string(kDiskName) + ": " + line + "\n"));
  const ToolRun json = runTool({"--check", "--json", kDiskName});
  EXPECT_EQ(json.exitCode, 2);
  EXPECT_NE(json.out.find("\"needs_a_person\":true}"), std::string::npos);
  // The first resize drops the 65th copy and the second appends the padding. Going to the final
  // size in one step would keep the start of that copy instead of 3000 bytes of E5. The 64 images
  // of two members each then give the 128 expected below.
  d88.resize(64 * one.size());
  d88.resize(d88.size() + 3000, 0xE5);
  writeFile(kDiskName, d88);
  const ToolRun padded = runTool({"--check", kDiskName});
  EXPECT_EQ(padded.exitCode, 0);
  EXPECT_EQ(padded.out,
            consoleText(std::string(kDiskName) +
                        ": sound (64 images, 128 members), followed by 3,000 bytes of E5\n"));
}
