// --merge: the members of one disk from several damaged dumps of it, each archive sector from
// the first dump that holds it sound, with an account of what no dump holds.
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include "support/dump_fixture.h"
#include "support/dump_model.h"
#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

// A00 holds archive bytes 20 to 6019 (sectors 0 to 5: track 2, and sector 1 of track 3), A01
// 6020 to 10019 (sectors 5 to 9: track 3), A02 10020 to 13019 (sectors 9 to 12: tracks 3, 4).
const Bytes kFirst = patternBytes(6000, 11);
const Bytes kSecond = patternBytes(4000, 12);
const Bytes kThird = patternBytes(3000, 13);

ImageSpec pristine() {
  return archiveImage(packArchive({kFirst, kSecond, kThird}), 0, true);
}

// Another disk: the same geometry, other members.
ImageSpec otherDisk() {
  return archiveImage(packArchive({patternBytes(5000, 21), patternBytes(7000, 22)}), 0, true);
}

// A disk whose members fill sectors 0 to 380; disks of other seeds have the same member table.
ImageSpec fullDisk(uint32_t seed) {
  return archiveImage(packArchive({patternBytes(130000, seed), patternBytes(130000, seed + 1),
                                   patternBytes(130000, seed + 2)}),
                      0, true);
}

// The picture of an image's archive area, each sector drawn as the dump it came from ('1' where
// marks has no other mark for its track and sector): one column a cylinder, one row a side and
// sector.
std::string mapRows(const std::map<std::pair<int, int>, char>& marks) {
  std::string picture = "cylinder         1        10        20        30       39\n";
  for (int side = 0; side < 2; ++side) {
    for (int record = 1; record <= 5; ++record) {
      std::string row;
      for (int cylinder = 1; cylinder <= 39; ++cylinder) {
        const auto mark = marks.find({2 * cylinder + side, record});
        row += mark == marks.end() ? '1' : mark->second;
      }
      picture +=
          "side " + std::to_string(side) + " sector " + std::to_string(record) + "  " + row + "\n";
    }
  }
  return picture;
}

class Merge : public EndToEndTest {
 protected:
  // Writes each dump under its name.
  static void writeDumps(const std::vector<std::pair<std::string, std::vector<ImageSpec>>>& dumps) {
    for (const auto& [name, images] : dumps) {
      writeFile(name, buildD88(images));
    }
  }

  static ToolRun merge(const std::vector<std::string>& dumps,
                       const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    args.push_back("--merge");
    args.insert(args.end(), dumps.begin(), dumps.end());
    return runTool(args);
  }

  // A line about the merge of a.d88 and b.d88 (or those given).
  static std::string aboutMerge(const std::string& what,
                                const std::string& dumps = "a.d88 + b.d88") {
    return said(what, dumps);
  }

  static std::string listing() {
    return listingLine("A00", 20, 6000) + listingLine("A01", 6020, 4000) +
           listingLine("A02", 10020, 3000);
  }

  // The members of the disk, byte for byte; in FILES, and nothing else there.
  static void expectPristineMembers(const fs::path& directory = "FILES") {
    if (directory == "FILES") {
      EXPECT_EQ(directoryEntries(directory), (std::vector<std::string>{"A00", "A01", "A02"}));
    }
    EXPECT_EQ(readFile(directory / "A00"), kFirst);
    EXPECT_EQ(readFile(directory / "A01"), kSecond);
    EXPECT_EQ(readFile(directory / "A02"), kThird);
  }
};

// Each dump is damaged where the other is whole: together they give the disk as it was.
TEST_F(Merge, TwoDumpsDamagedInDifferentSectorsGiveThePristineMembers) {
  ImageSpec a = pristine();
  dropSector(a, 2, 3);        // sector 2: A00
  markSector(a, 3, 4, 0xB0);  // sector 8: A01, read with an error
  ImageSpec b = pristine();
  b.tracks.erase(4);           // sectors 10 to 14: A02
  shortenSector(b, 3, 1, 10);  // sector 5: A00 and A01
  markSector(b, 2, 1, 0x10);   // the table's sector as deleted data: sound
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}});

  // Either alone is damaged.
  ToolRun run = runTool({"--list", "a.d88", "b.d88"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err, "");

  run = merge({"a.d88", "b.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[a.d88 + b.d88] -> FILES\n" + listing()));
  EXPECT_EQ(
      run.err,
      consoleText(aboutMerge("image A: 388 sectors from a.d88, 2 from b.d88; every sector sound")));
  expectPristineMembers();

  // In the other order the other dump's copies are taken first.
  fs::remove_all("FILES");
  run = merge({"b.d88", "a.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[b.d88 + a.d88] -> FILES\n" + listing()));
  EXPECT_EQ(run.err, consoleText(aboutMerge(
                         "image A: 384 sectors from b.d88, 6 from a.d88; every sector sound",
                         "b.d88 + a.d88")));
  expectPristineMembers();
  // The dumps are only read.
  EXPECT_EQ(readFile("a.d88"), buildD88({a}));
  EXPECT_EQ(readFile("b.d88"), buildD88({b}));
}

// Where no dump holds a sector sound, the copy with the most bytes is taken and its damage is
// reported as unpacking reports it; the account names the sector, the member it spoils and the
// track to image again.
TEST_F(Merge, SectorSoundInNeitherIsDamagedAndNamed) {
  ImageSpec a = pristine();
  dropSector(a, 3, 2);           // sector 6: A01
  shortenSector(a, 4, 1, 1000);  // sector 10: A02, 24 bytes short
  ImageSpec b = pristine();
  shortenSector(b, 3, 2, 600);  // 424 bytes short: more than a's nothing
  markSector(b, 4, 1, 0xB0);    // 1024 bytes, read with an error: more than a's 1000
  shortenSector(b, 60, 5, 3);   // a sector no member uses, sound in a
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}});

  ToolRun run = merge({"a.d88", "b.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[a.d88 + b.d88] -> FILES\n" + listing()));
  const std::string damage =
      aboutMerge("A01: damaged: 424 bytes missing on the disk, zeros in their place") +
      aboutMerge("A02: damaged: 1,024 bytes from sectors recorded as read with an error");
  const std::string account = aboutMerge(
      "image A: 388 sectors from a.d88, 0 from b.d88; 2 sound in no dump: cylinder 1 side 1 "
      "sector 2 (A01); cylinder 2 side 0 sector 1 (A02); image again: cylinder 1 side 1, "
      "cylinder 2 side 0");
  EXPECT_EQ(run.err, consoleText(damage + account));
  Bytes second = kSecond;
  std::fill(second.begin() + (6144 + 600 - 6020), second.begin() + (7168 - 6020), 0);
  EXPECT_EQ(readFile("FILES/A01"), second);
  EXPECT_EQ(readFile("FILES/A02"), kThird);  // the bytes as recorded, with the error

  // Exactly what unpacking one dump that holds the sectors taken gives.
  ImageSpec taken = pristine();
  shortenSector(taken, 3, 2, 600);
  markSector(taken, 4, 1, 0xB0);
  writeFile("taken.d88", buildD88({taken}));
  fs::create_directory("single");
  fs::current_path("single");
  const ToolRun single = runTool({"../taken.d88"});
  fs::current_path("..");
  EXPECT_EQ(single.out, consoleText("\n[../taken.d88] -> FILES\n" + listing()));
  EXPECT_EQ(
      single.err,
      consoleText(said("A01: damaged: 424 bytes missing on the disk, zeros in their place",
                       "../taken.d88") +
                  said("A02: damaged: 1,024 bytes from sectors recorded as read with an error",
                       "../taken.d88")));
  for (const char* member : {"A00", "A01", "A02"}) {
    EXPECT_EQ(readFile(fs::path("single/FILES") / member), readFile(fs::path("FILES") / member))
        << member;
  }

  // Listed, the same damage gives exit code 2.
  run = merge({"a.d88", "b.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, consoleText("\n[a.d88 + b.d88]\n" + listing()));
  EXPECT_EQ(run.err, consoleText(damage + account));
}

// Sectors sound in no dump that no member uses are counted, and nothing is to be imaged again.
TEST_F(Merge, SectorsThatHoldNoMemberAreOnlyCounted) {
  ImageSpec a = pristine();
  dropSector(a, 70, 1);
  ImageSpec b = pristine();
  dropSector(b, 70, 1);
  b.tracks.erase(71);
  a.tracks.erase(71);
  dropSector(a, 3, 2);  // A01: b holds it
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}});
  ToolRun run = merge({"a.d88", "b.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, consoleText(aboutMerge("image A: 383 sectors from a.d88, 1 from b.d88; 6 "
                                            "sound in no dump, none of them in use")));

  // With the member table in a sector that no dump holds sound.
  dropSector(a, 2, 1);
  markSector(b, 2, 1, 0xB0);
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}});
  run = merge({"a.d88", "b.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, consoleText("\n[a.d88 + b.d88]\n" + listing()));
  EXPECT_EQ(
      run.err,
      consoleText(
          aboutMerge("image A: member table: damaged: 19 bytes from sectors recorded as "
                     "read with an error") +
          aboutMerge("A00: damaged: 1,004 bytes from sectors recorded as read with an error") +
          aboutMerge("image A: 382 sectors from a.d88, 1 from b.d88; 7 sound in no dump, 1 "
                     "of them in use: cylinder 1 side 0 sector 1 (member table, A00); image "
                     "again: cylinder 1 side 0")));
}

// Sectors that no dump holds, in runs as the map says them: both dumps end at cylinder 30.
TEST_F(Merge, SectorsSoundInNoDumpAreSaidAsRuns) {
  ImageSpec a = fullDisk(1);
  ImageSpec b = fullDisk(1);
  for (int32_t track = 60; track < 80; ++track) {
    a.tracks.erase(track);
    b.tracks.erase(track);
  }
  dropSector(a, 3, 2);
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}});
  const ToolRun run = merge({"a.d88", "b.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 2);
  const std::string account = consoleText(aboutMerge(
      "image A: 289 sectors from a.d88, 1 from b.d88; 100 sound in no dump, 91 of them in use: "
      "cylinders 30-38 both sides, sectors 1-5 (A02); cylinder 39 side 0 sector 1 (A02); image "
      "again: cylinders 30-38 both sides, cylinder 39 side 0"));
  EXPECT_NE(run.err.find(account), std::string::npos) << run.err;
}

// Two sound copies of a sector that differ: the first dump's is taken, and a line says so.
TEST_F(Merge, SoundCopiesThatDifferAreNamedAndTheFirstIsTaken) {
  ImageSpec a = pristine();
  ImageSpec b = pristine();
  alterSector(b, 4, 1);  // sector 10: A02's bytes 220 on, byte 100 of the sector
  dropSector(a, 3, 3);   // sector 7: A01, from b
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}});
  ToolRun run = merge({"a.d88", "b.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[a.d88 + b.d88] -> FILES\n" + listing()));
  EXPECT_EQ(
      run.err,
      consoleText(aboutMerge("image A: cylinder 2 side 0 sector 1: a.d88 and b.d88 hold different "
                             "sound copies; a.d88's is taken") +
                  aboutMerge("image A: 389 sectors from a.d88, 1 from b.d88; every sector "
                             "sound")));
  expectPristineMembers();

  // b first: its copy is taken, and a's named.
  fs::remove_all("FILES");
  run = merge({"b.d88", "a.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            consoleText(aboutMerge("image A: cylinder 2 side 0 sector 1: b.d88 and a.d88 hold "
                                   "different sound copies; b.d88's is taken",
                                   "b.d88 + a.d88") +
                        aboutMerge("image A: 390 sectors from b.d88, 0 from a.d88; every "
                                   "sector sound",
                                   "b.d88 + a.d88")));
  Bytes third = kThird;
  third[10240 + 100 - 10020] ^= 0x5A;
  EXPECT_EQ(readFile("FILES/A02"), third);

  // A listing of dumps that disagree is something to look at.
  run = merge({"a.d88", "b.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 2);
}

// Where the first dump's copy is not sound, the copy taken is the first later one's, and the
// later sound copies are held against it.
TEST_F(Merge, LaterCopiesAreComparedWithTheOneTaken) {
  ImageSpec a = pristine();
  dropSector(a, 3, 5);
  ImageSpec b = pristine();
  ImageSpec c = pristine();
  alterSector(c, 3, 5);
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}, {"c.d88", {c}}});
  const ToolRun run = merge({"a.d88", "b.d88", "c.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 2);
  const std::string dumps = "a.d88 + b.d88 + c.d88";
  EXPECT_EQ(run.err,
            consoleText(aboutMerge("image A: cylinder 1 side 1 sector 5: b.d88 and c.d88 hold "
                                   "different sound copies; b.d88's is taken",
                                   dumps) +
                        aboutMerge("image A: 389 sectors from a.d88, 1 from b.d88, 0 "
                                   "from c.d88; every sector sound",
                                   dumps)));
}

// Only the third of three dumps holds some sectors.
TEST_F(Merge, ThreeDumpsWhereOnlyTheThirdHoldsASector) {
  ImageSpec a = pristine();
  dropSector(a, 3, 2);
  dropSector(a, 2, 4);
  ImageSpec b = pristine();
  shortenSector(b, 3, 2, 1000);
  dropSector(b, 4, 3);
  ImageSpec c = pristine();
  dropSector(c, 2, 4);
  markSector(c, 4, 3, 0xA0);
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}, {"c.d88", {c}}});
  const ToolRun run = merge({"a.d88", "b.d88", "c.d88"}, {"-d"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[a.d88 + b.d88 + c.d88]\n" + listing()));
  EXPECT_EQ(run.err, consoleText(aboutMerge("image A: 388 sectors from a.d88, 1 from b.d88, 1 "
                                            "from c.d88; every sector sound",
                                            "a.d88 + b.d88 + c.d88")));
  expectPristineMembers(".");
  EXPECT_FALSE(fs::exists("FILES"));
}

// A dump of another disk is set aside, and the others are merged; where no other dump is
// left, the image is refused: nothing of it is written, and the exit code is 1.
TEST_F(Merge, DumpsOfAnotherDiskAreSetAside) {
  ImageSpec a = pristine();
  dropSector(a, 3, 2);
  ImageSpec b = pristine();
  const ImageSpec other = otherDisk();
  // The same member table, other members, and no sound copy of the table in the first: most
  // sectors differ.
  ImageSpec full = fullDisk(40);
  dropSector(full, 2, 1);
  writeDumps({{"a.d88", {a}},
              {"b.d88", {b}},
              {"other.d88", {other}},
              {"full.d88", {full}},
              {"same.d88", {fullDisk(50)}}});

  // Refused whole, the merge makes nothing, and its banner names no directory.
  ToolRun run = merge({"a.d88", "other.d88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, consoleText("\n[a.d88 + other.d88]\n"));
  EXPECT_EQ(run.err,
            consoleText(aboutMerge("image A: other.d88 set aside as a dump of another disk: its "
                                   "copy of the member table's sector differs from a.d88's",
                                   "a.d88 + other.d88") +
                        aboutMerge("image A: refused: every other dump is of another disk than "
                                   "a.d88",
                                   "a.d88 + other.d88")));
  EXPECT_FALSE(fs::exists("FILES"));

  // The image refused (1), the dump set aside (2).
  run = merge({"full.d88", "same.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, consoleText("\n[full.d88 + same.d88]\n"));
  EXPECT_EQ(run.err,
            consoleText(aboutMerge("image A: same.d88 set aside as a dump of another disk: 380 "
                                   "of the 389 sectors sound in both it and full.d88 differ",
                                   "full.d88 + same.d88") +
                        aboutMerge("image A: refused: every other dump is of another disk than "
                                   "full.d88",
                                   "full.d88 + same.d88")));

  // With a dump of the same disk beside it, the other is set aside and the merge goes on.
  fs::remove_all("FILES");
  run = merge({"a.d88", "other.d88", "b.d88"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string dumps = "a.d88 + other.d88 + b.d88";
  EXPECT_EQ(run.out, consoleText("\n[" + dumps + "] -> FILES\n" + listing()));
  EXPECT_EQ(run.err,
            consoleText(aboutMerge("image A: other.d88 set aside as a dump of another disk: its "
                                   "copy of the member table's sector differs from a.d88's",
                                   dumps) +
                        aboutMerge("image A: 389 sectors from a.d88, 1 from b.d88; every sector "
                                   "sound",
                                   dumps)));
  expectPristineMembers();
}

// A refused merge makes no output directory, FILES or -C DIR; where a later image is taken in,
// the directory is made for it, and its banner follows the refused image's lines.
TEST_F(Merge, ARefusedMergeMakesNothing) {
  const ImageSpec second = archiveImage(packArchive({Bytes(30, 'q')}), 0, true);
  writeDumps({{"a.d88", {pristine()}},
              {"other.d88", {otherDisk()}},
              {"two.d88", {pristine(), second}},
              {"twin.d88", {otherDisk(), second}}});
  // The lines of image A set aside and refused, other the later dump.
  const auto refusedA = [](const std::string& first, const std::string& other) {
    const std::string dumps = first + " + " + other;
    return said("image A: " + other +
                    " set aside as a dump of another disk: its copy of the member table's "
                    "sector differs from " +
                    first + "'s",
                dumps) +
           said("image A: refused: every other dump is of another disk than " + first, dumps);
  };
  const std::vector<std::string> before = directoryEntries(".");
  RunOptions log;  // standard output and error as one log takes them
  log.sharedLog = true;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--merge", "a.d88", "other.d88"},
        std::vector<std::string>{"-C", "out", "--merge", "a.d88", "other.d88"}}) {
    SCOPED_TRACE(args.front());
    const ToolRun run = runTool(args, log);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, consoleText(refusedA("a.d88", "other.d88") + "\n[a.d88 + other.d88]\n"));
    EXPECT_EQ(directoryEntries("."), before);
  }

  // Image A refused, image B merged: the directory holds B's member alone.
  const std::string dumps = "two.d88 + twin.d88";
  const ToolRun run = runTool({"-C", "out", "--merge", "two.d88", "twin.d88"}, log);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, consoleText(refusedA("two.d88", "twin.d88") + "\n[" + dumps + "] -> out\n" +
                                 listingLine("B00", 12, 30) +
                                 said("image B: 390 sectors from two.d88, 0 from twin.d88; "
                                      "every sector sound",
                                      dumps)));
  EXPECT_EQ(directoryEntries("out"), std::vector<std::string>{"B00"});
  EXPECT_FALSE(fs::exists("FILES"));
}

// The images are merged in turn: a later dump without an image leaves it to the others, and
// the images that the first dump does not hold are left out.
TEST_F(Merge, ImagesThatOnlySomeDumpsHold) {
  ImageSpec a = pristine();
  dropSector(a, 3, 2);
  const ImageSpec second = archiveImage(packArchive({Bytes(30, 'q')}), 0, true);
  writeDumps({{"a.d88", {a, second}}, {"b.d88", {pristine()}}});
  // A later dump that holds fewer images needs nobody.
  ToolRun run = merge({"a.d88", "b.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[a.d88 + b.d88]\n" + listing() + listingLine("B00", 12, 30)));
  EXPECT_EQ(run.err,
            consoleText(aboutMerge("image A: 389 sectors from a.d88, 1 from b.d88; every sector "
                                   "sound") +
                        aboutMerge("image B: b.d88 holds no such image") +
                        aboutMerge("image B: 390 sectors from a.d88; every sector sound")));

  run = merge({"b.d88", "a.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, consoleText("\n[b.d88 + a.d88]\n" + listing()));
  EXPECT_EQ(
      run.err,
      consoleText(aboutMerge("image A: 390 sectors from b.d88, 0 from a.d88; every sector "
                             "sound",
                             "b.d88 + a.d88") +
                  aboutMerge("image B of a.d88 left out: b.d88 holds 1 image", "b.d88 + a.d88")));
}

// The picture shows the dump each sound sector came from, and the damage of the others.
TEST_F(Merge, MapShowsWhereEachSectorCameFrom) {
  ImageSpec a = pristine();
  dropSector(a, 3, 2);
  dropSector(a, 10, 5);
  ImageSpec b = pristine();
  b.tracks.erase(3);
  markSector(b, 10, 5, 0x10);
  ImageSpec c = pristine();
  shortenSector(c, 3, 2, 1000);
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}, {"c.d88", {c}}});
  std::map<std::pair<int, int>, char> marks = {{{3, 2}, 's'}, {{10, 5}, '2'}};
  const std::string legend =
      "1-3 the dump a sound sector came from  - missing  s short  E read with an error\n";
  ToolRun run = merge({"a.d88", "b.d88", "c.d88"}, {"--map"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            consoleText("\n[a.d88 + b.d88 + c.d88]\nimage A \"ARCHIVE\": damaged, 3 members\n" +
                        mapRows(marks) + legend +
                        "cylinder 1 side 1 sector 2: A01\nimage again: cylinder 1 side 1\n"));
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"a.d88", "b.d88", "c.d88"}));

  // A sound image whose sectors came from a later dump is drawn too; one all from the first
  // dump only with --all.
  c = pristine();
  writeDumps({{"c.d88", {c}}});
  marks[{3, 2}] = '3';
  run = merge({"a.d88", "b.d88", "c.d88"}, {"--map"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            consoleText("\n[a.d88 + b.d88 + c.d88]\nimage A \"ARCHIVE\": sound, 3 members\n" +
                        mapRows(marks) + legend));
  run = merge({"c.d88", "b.d88"}, {"--map"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[c.d88 + b.d88]\nimage A \"ARCHIVE\": sound, 3 members\n"));
  run = merge({"c.d88", "b.d88"}, {"--map", "--all"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            consoleText("\n[c.d88 + b.d88]\nimage A \"ARCHIVE\": sound, 3 members\n" + mapRows({}) +
                        "1-2 the dump a sound sector came from  - missing  s short  E read with "
                        "an error\n"));

  // A refused image gets its line.
  writeDumps({{"other.d88", {otherDisk()}}});
  run = merge({"c.d88", "other.d88"}, {"--map"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, consoleText("\n[c.d88 + other.d88]\nimage A: refused\n"));
}

// A dump given twice, by the same name or as another name of the same file, is refused before
// anything is made.
TEST_F(Merge, ADumpGivenTwiceIsRefused) {
  writeDumps({{"a.d88", {pristine()}}, {"b.d88", {pristine()}}});
  struct TwiceCase {
    const char* what;
    std::vector<std::string> dumps;
    std::string err;
  };
  std::vector<TwiceCase> cases = {
      {"the same name",
       {"a.d88", "b.d88", "a.d88"},
       "d88unpack: a.d88: given twice: give each dump once\n"},
      {"another path",
       {"a.d88", "./a.d88"},
       "d88unpack: ./a.d88: is another name of a.d88: give each dump once\n"},
  };
  if (!onWindows()) {
    fs::create_hard_link("a.d88", "hard.d88");
    cases.push_back({"a hard link",
                     {"b.d88", "a.d88", "hard.d88"},
                     "d88unpack: hard.d88: is another name of a.d88: give each dump once\n"});
  }
  std::string whyNot;
  if (makeSymbolicLink("b.d88", "soft.d88", whyNot)) {
    cases.push_back({"a symbolic link",
                     {"soft.d88", "a.d88", "b.d88"},
                     "d88unpack: b.d88: is another name of soft.d88: give each dump once\n"});
  }
  const std::vector<std::string> before = directoryEntries(".");
  for (const TwiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
      const ToolRun run = merge(c.dumps, options);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, consoleText(c.err));
      EXPECT_EQ(directoryEntries("."), before);
    }
  }
}

// "-" is standard input there too, as one of the dumps.
TEST_F(Merge, ADumpFromStandardInput) {
  ImageSpec a = pristine();
  dropSector(a, 3, 2);
  const Bytes piped = buildD88({a});
  writeDumps({{"b.d88", {pristine()}}});
  RunOptions options;
  options.pipeInput = true;
  options.input.assign(piped.begin(), piped.end());
  const ToolRun run = runTool({"--merge", "-", "b.d88"}, options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[- + b.d88] -> FILES\n" + listing()));
  EXPECT_EQ(run.err, consoleText(aboutMerge("image A: 389 sectors from -, 1 from b.d88; every "
                                            "sector sound",
                                            "- + b.d88")));
  expectPristineMembers();
}

// --list and --map with --merge read every dump and write nothing, not even FILES.
TEST_F(Merge, ListAndMapWriteNothing) {
  ImageSpec a = pristine();
  dropSector(a, 3, 2);
  writeDumps({{"a.d88", {a}}, {"b.d88", {pristine()}}});
  const std::vector<std::string> before = directoryEntries(".");
  ToolRun run = merge({"a.d88", "b.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[a.d88 + b.d88]\n" + listing()));
  EXPECT_EQ(run.err, consoleText(aboutMerge("image A: 389 sectors from a.d88, 1 from b.d88; "
                                            "every sector sound")));
  EXPECT_EQ(directoryEntries("."), before);
  run = merge({"a.d88", "b.d88"}, {"--map", "--all"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(directoryEntries("."), before);
}

// What can't be read stops the run as it does for one file: each dump that can't be opened is
// named, and nothing is made.
TEST_F(Merge, ExitCodesAsForOneFile) {
  writeDumps({{"a.d88", {pristine()}}, {"b.d88", {pristine()}}});
  writeFile("empty.d88", {});
  const std::vector<std::string> before = directoryEntries(".");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--list"},
        std::vector<std::string>{"--map"}}) {
    SCOPED_TRACE(options.empty() ? "unpacking" : options[0]);
    const ToolRun run = merge({"a.d88", "missing.d88", "empty.d88", "b.d88"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(
        run.err,
        consoleText(kOpenFailure + "d88unpack: missing.d88: cannot open: " + std::strerror(ENOENT) +
                    "\n" +
                    said("not a D88 file (0 bytes, shorter than an image header)", "empty.d88")));
    EXPECT_EQ(directoryEntries("."), before);
  }

  // FILES that can't be made stops the run before a member is written.
  writeFile("FILES", Bytes(3, 'f'));
  ToolRun run = merge({"a.d88", "b.d88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            consoleText("d88unpack: cannot enter FILES: " +
                        std::string(std::strerror(onWindows() ? EINVAL : ENOTDIR)) + "\n"));
  fs::remove("FILES");

  // Sound dumps: 0 for every mode.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--list"},
        std::vector<std::string>{"--map"}}) {
    run = merge({"a.d88", "b.d88"}, options);
    EXPECT_EQ(run.exitCode, 0);
  }
  expectPristineMembers();

  // A member file named as a dump is not written over it.
  fs::remove_all("FILES");
  writeFile("A01", buildD88({pristine()}));
  run = merge({"a.d88", "A01"}, {"-d"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(
      run.err,
      consoleText(aboutMerge("A01: not written: it is one of the dumps being read", "a.d88 + A01") +
                  aboutMerge("image A: 390 sectors from a.d88, 0 from A01; every sector "
                             "sound",
                             "a.d88 + A01")));
  EXPECT_EQ(readFile("A01"), buildD88({pristine()}));
  EXPECT_EQ(readFile("A00"), kFirst);
}

// --check says the merged disk's verdict in one line named by every dump; --json gives how each
// sector was taken as data, then the records of the image, its members and the first dump.
TEST_F(Merge, CheckAndJsonSayTheMergedDisk) {
  ImageSpec a = pristine();
  dropSector(a, 2, 3);  // sector 2: A00
  ImageSpec b = pristine();
  b.tracks.erase(4);  // sectors 10 to 14: A02
  ImageSpec c = pristine();
  dropSector(c, 2, 3);
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}, {"c.d88", {c}}, {"other.d88", {otherDisk()}}});
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exitCode;
  } cases[] = {
      {{"--check", "--merge", "a.d88", "b.d88"},
       "a.d88 + b.d88: sound (1 image, 3 members)\n",
       "",
       0},
      {{"--check", "--quiet", "--merge", "a.d88", "b.d88"}, "", "", 0},
      {{"--check", "--merge", "a.d88", "c.d88"},
       "a.d88 + c.d88: damaged: A00 (1,024 bytes)\n",
       "",
       2},
      {{"--check", "--merge", "a.d88", "other.d88"},
       "a.d88 + other.d88: image A: refused\n",
       aboutMerge("image A: other.d88 set aside as a dump of another disk: its copy of the "
                  "member table's sector differs from a.d88's",
                  "a.d88 + other.d88") +
           aboutMerge("image A: refused: every other dump is of another disk than a.d88",
                      "a.d88 + other.d88"),
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, consoleText(c.out));
    EXPECT_EQ(run.err, consoleText(c.err));
  }

  // A refused image gets its own line, whatever the verdicts of the others.
  ImageSpec formatted;
  for (int32_t track = 0; track < 80; ++track) {
    for (uint8_t r = 1; r <= 16; ++r) {
      formatted.tracks[track].push_back(trackSector(track, r, Bytes(256, 0xE5), 1));
    }
  }
  writeDumps({{"two.d88", {formatted, pristine()}}, {"twin.d88", {formatted, otherDisk()}}});
  ToolRun twoImages = runTool({"--check", "--merge", "two.d88", "twin.d88"});
  EXPECT_EQ(twoImages.exitCode, 3);
  EXPECT_EQ(twoImages.out, consoleText("two.d88 + twin.d88: image A: no archive\n"
                                       "two.d88 + twin.d88: image B: refused\n"));

  std::string sources;
  for (int sector = 0; sector < 390; ++sector) {
    sources += std::string(sector == 0 ? "" : ",") + (sector == 2 ? "2" : "1");
  }
  const ToolRun run = runTool({"--check", "--json", "--merge", "a.d88", "b.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  const std::string merged =
      "{\"format\":1,\"record\":\"merge\",\"file\":\"a.d88\",\"image\":\"A\","
      "\"refused\":false,\"needs_a_person\":false,\"finding\":null,"
      "\"dumps\":[{\"file\":\"a.d88\",\"dump\":1,\"role\":\"first\","
      "\"disk_size\":405248,\"bytes_in_file\":405248,"
      "\"taken\":389,\"shared\":0,\"differing\":0},{\"file\":\"b.d88\",\"dump\":2,"
      "\"role\":\"merged\",\"disk_size\":401088,\"bytes_in_file\":401088,"
      "\"taken\":1,\"shared\":384,\"differing\":0}],"
      "\"sound_in_none\":0,\"disagreements\":0,\"sources\":[" +
      sources + "],\"differing_sectors\":[]}\n";
  ASSERT_EQ(run.out.rfind(consoleText(merged), 0), 0U) << run.out;
  std::vector<std::string> kinds;
  for (size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1) {
    const size_t kind = run.out.find("\"record\":\"", at) + 10;
    kinds.push_back(run.out.substr(kind, run.out.find('"', kind) - kind));
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"merge", "image", "member", "member", "member", "file"}));
  EXPECT_NE(run.out.find("\"record\":\"image\",\"file\":\"a.d88\",\"image\":\"A\""),
            std::string::npos);
  EXPECT_NE(run.out.find("\"verdict\":\"sound\",\"evidence\":null,\"images\":1,\"members\":3"),
            std::string::npos);

  // A refused image is the file record's verdict, and needs a person.
  const ToolRun refused = runTool({"--check", "--json", "--merge", "a.d88", "other.d88"});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.out.find("\"verdict\":\"refused\",\"evidence\":null,\"images\":1,"
                             "\"members\":0,\"padding\":null,\"needs_a_person\":true}"),
            std::string::npos)
      << refused.out;

  // A sector that no dump holds sound comes from none of them.
  const ToolRun damaged = runTool({"--check", "--json", "--merge", "a.d88", "c.d88"});
  EXPECT_EQ(damaged.exitCode, 2);
  std::string noneSound;
  for (int sector = 0; sector < 390; ++sector) {
    noneSound += std::string(sector == 0 ? "" : ",") + (sector == 2 ? "0" : "1");
  }
  EXPECT_NE(
      damaged.out.find("\"sound_in_none\":1,\"disagreements\":0,\"sources\":[" + noneSound + "]"),
      std::string::npos)
      << damaged.out;
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"a.d88", "b.d88", "c.d88", "other.d88",
                                                             "twin.d88", "two.d88"}));
}

struct UsageCase {
  std::vector<std::string> args;
  std::string err;
};

// --merge takes two to nine dumps, after its options.
TEST_F(Merge, CommandLine) {
  const std::string usage = "Usage: " + toolPath() + " --merge [-d | -C DIR] DUMP DUMP...\n";
  const std::vector<std::string> ten(10, "a.d88");
  std::vector<std::string> tenArgs = {"--merge"};
  tenArgs.insert(tenArgs.end(), ten.begin(), ten.end());
  const UsageCase cases[] = {
      {{"--merge"}, usage},
      {{"--merge", "-d"}, usage},
      {{"--merge", "a.d88"}, "d88unpack: --merge takes two dumps or more\n" + usage},
      {tenArgs, "d88unpack: --merge takes at most 9 dumps\n" + usage},
      {{"--list", "--merge", "a.d88"},
       "d88unpack: --merge takes two dumps or more\nUsage: " + toolPath() +
           " --list [--json] --merge DUMP DUMP...\n"},
      {{"--list", "--merge", "-d", "a.d88", "b.d88"},
       "d88unpack: -d goes with unpacking only\n" + usage},
      {{"--merge", "--all", "a.d88", "b.d88"},
       "d88unpack: --all goes with --map\nUsage: " + toolPath() +
           " --map [--all] --merge DUMP DUMP...\n"},
      {{"--map", "--merge"}, "Usage: " + toolPath() + " --map [--all] --merge DUMP DUMP...\n"},
      {{"--check", "--json", "--merge", "a.d88"},
       "d88unpack: --merge takes two dumps or more\nUsage: " + toolPath() +
           " --check [--quiet | --json] --merge DUMP DUMP...\n"},
  };
  writeDumps({{"a.d88", {pristine()}}});
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : c.args.back());
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, consoleText(c.err));
    EXPECT_EQ(directoryEntries("."), std::vector<std::string>{"a.d88"});
  }

  // Options in any order before the dumps; "--" ends them, so that a dump may be named -d.
  writeDumps({{"-d", {pristine()}}});
  ToolRun run = runTool({"-d", "--merge", "--", "-d", "a.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[-d + a.d88]\n" + listing()));
  expectPristineMembers(".");
  // Nine dumps are as many as a merge takes.
  std::vector<std::string> nine = {"--list", "--merge"};
  for (int dump = 1; dump <= 9; ++dump) {
    const std::string name = "d" + std::to_string(dump) + ".d88";
    writeFile(name, buildD88({pristine()}));
    nine.push_back(name);
  }
  run = runTool(nine);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            consoleText("\n[d1.d88 + d2.d88 + d3.d88 + d4.d88 + d5.d88 + d6.d88 + d7.d88 + d8.d88 "
                        "+ d9.d88]\n" +
                        listing()));
}

// The lines of standard error that unpacking says of damage, each without the name of the file
// it is about.
std::string damageLines(const std::string& err, const std::string& about) {
  std::istringstream lines(err);
  std::string kept;
  const std::string prefix = "d88unpack: " + about + ": ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0 && (line.find(": damaged: ") != std::string::npos ||
                                       line.find(": no archive (") != std::string::npos)) {
      kept += line.substr(prefix.size()) + "\n";
    }
  }
  return kept;
}

// Seeded: random dumps of random disks, damaged in random sectors. The listing, the damage
// lines and the member files are those of unpacking one dump that holds every sector taken.
TEST_F(Merge, RandomDumpsGiveWhatUnpackingTheSectorsTakenGives) {
  using namespace dump_model;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int images = 1 + static_cast<int>(random() % 3);
    const size_t count = 2 + random() % 4;
    std::vector<std::vector<ImageSpec>> dumpImages(count);
    std::vector<ImageSpec> takenImages;
    for (int image = 0; image < images; ++image) {
      std::vector<Bytes> members;
      for (uint32_t m = 0, end = 1 + random() % 20; m < end; ++m) {
        members.push_back(patternBytes(random() % 30000, seed * 1000 + m));
      }
      const Bytes area = packArchive(members);
      const Dump disk = pristineDump(area, random() % 2 == 0 ? kSectors : 200);
      const uint32_t damagePercent = 5 + random() % 30;
      std::vector<Dump> dumps;
      for (size_t k = 0; k < count; ++k) {
        Dump dump = disk;
        for (Copy& copy : dump) {
          if (random() % 100 < damagePercent) {
            damage(copy, random);
          }
        }
        // The table's sector altered while sound would make the dump another disk's.
        if (dump[0].sound() && dump[0].bytes() != disk[0].bytes()) {
          dump[0] = disk[0];
        }
        dumps.push_back(dump);
      }
      const Expected expected = model(dumps);
      ASSERT_FALSE(expected.account.refused);
      Dump taken(static_cast<size_t>(kSectors));
      for (size_t sector = 0; sector < taken.size(); ++sector) {
        taken[sector] = dumps[expected.account.source[sector]][sector];
      }
      for (size_t k = 0; k < count; ++k) {
        dumpImages[k].push_back(imageOf(dumps[k], random));
      }
      takenImages.push_back(imageOf(taken, random));
    }
    fs::remove_all("FILES");
    fs::remove_all("single");
    std::vector<std::string> names;
    std::string about;
    for (size_t k = 0; k < count; ++k) {
      names.push_back("dump" + std::to_string(k + 1) + ".d88");
      writeFile(names.back(), buildD88(dumpImages[k]));
      about += (k > 0 ? " + " : "") + names.back();
    }
    writeFile("taken.d88", buildD88(takenImages));
    const ToolRun merged = merge(names);
    fs::create_directory("single");
    fs::current_path("single");
    const ToolRun single = runTool({"../taken.d88"});
    fs::current_path("..");
    EXPECT_EQ(merged.exitCode, 0);
    EXPECT_EQ(single.exitCode, 0);
    const std::string mergedBanner = consoleText("\n[" + about + "] -> FILES\n");
    const std::string singleBanner = consoleText(banner("../taken.d88"));
    ASSERT_EQ(merged.out.rfind(mergedBanner, 0), 0U);
    ASSERT_EQ(single.out.rfind(singleBanner, 0), 0U);
    EXPECT_EQ(merged.out.substr(mergedBanner.size()), single.out.substr(singleBanner.size()));
    EXPECT_EQ(damageLines(merged.err, about), damageLines(single.err, "../taken.d88"));
    const std::vector<std::string> files = directoryEntries("FILES");
    EXPECT_EQ(files, directoryEntries("single/FILES"));
    for (const std::string& file : files) {
      EXPECT_EQ(readFile(fs::path("FILES") / file), readFile(fs::path("single/FILES") / file))
          << file;
    }
  }
}

}  // namespace

// Dumps that disagree need a person: one answer in every mode, the line, --quiet, the record
// and the exit code alike.
TEST_F(Merge, DumpsThatDisagreeNeedAPersonInEveryMode) {
  ImageSpec a = pristine();
  ImageSpec b = pristine();
  alterSector(b, 4, 1);  // cylinder 2 side 0 sector 1: A02
  writeDumps({{"a.d88", {a}}, {"b.d88", {b}}});
  const std::string line =
      "a.d88 + b.d88: sound, but the dumps disagree on cylinder 2 side 0 sector 1: A02\n";
  ToolRun run = merge({"a.d88", "b.d88"}, {"--check"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, consoleText(line));
  run = merge({"a.d88", "b.d88"}, {"--check", "--quiet"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, consoleText(line));
  for (const char* mode : {"--list", "--map"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(merge({"a.d88", "b.d88"}, {mode}).exitCode, 2);
  }
  run = merge({"a.d88", "b.d88"}, {"--map"});
  EXPECT_NE(
      run.out.find(consoleText("image A: the dumps disagree on cylinder 2 side 0 sector 1: A02\n")),
      std::string::npos)
      << run.out;
  run = merge({"a.d88", "b.d88"}, {"--check", "--json"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.out.find("\"needs_a_person\":true,\"finding\":\"the dumps disagree on cylinder 2 "
                         "side 0 sector 1: A02\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"dumps\":[\"a.d88\",\"b.d88\"],\"read\":true,\"error\":null,"
                         "\"size\":null"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"members\":3,\"padding\":null,\"needs_a_person\":true}"),
            std::string::npos)
      << run.out;
  // Unpacking keeps its codes: every member written.
  EXPECT_EQ(merge({"a.d88", "b.d88"}).exitCode, 0);
}

// The merge record numbers the dumps from 1 as given: a sector that the first dump lacks is
// taken from the second, and the third's sound copy that differs is named as the third.
TEST_F(Merge, TheMergeRecordNumbersEachDumpFromOne) {
  ImageSpec a = pristine();
  dropSector(a, 4, 1);  // cylinder 2 side 0 sector 1: archive sector 10, A02
  ImageSpec c = pristine();
  alterSector(c, 4, 1);
  writeDumps({{"a.d88", {a}}, {"b.d88", {pristine()}}, {"c.d88", {c}}});
  const ToolRun run = merge({"a.d88", "b.d88", "c.d88"}, {"--check", "--json"});
  EXPECT_EQ(run.exitCode, 2);
  std::string sources;
  for (int sector = 0; sector < 390; ++sector) {
    sources += std::string(sector == 0 ? "" : ",") + (sector == 10 ? "2" : "1");
  }
  const std::string tail = "\"sources\":[" + sources +
                           "],\"differing_sectors\":[{\"track\":4,\"c\":2,\"h\":0,\"r\":1,"
                           "\"taken_from\":2,\"differing_dumps\":[3]}]}\n";
  const std::string record = run.out.substr(0, run.out.find('\n') + 1);
  EXPECT_NE(record.find("\"dumps\":[{\"file\":\"a.d88\",\"dump\":1,"), std::string::npos) << record;
  EXPECT_NE(record.find("{\"file\":\"c.d88\",\"dump\":3,\"role\":\"merged\","), std::string::npos)
      << record;
  ASSERT_GE(record.size(), consoleText(tail).size());
  EXPECT_EQ(record.substr(record.size() - consoleText(tail).size()), consoleText(tail)) << record;
}

// A first dump cut short whose missing sectors another dump holds whole: the merged disk is
// whole, and the account says where the first dump ends.
TEST_F(Merge, AMergedDiskIsCutShortOnlyWhereNoDumpReaches) {
  const Bytes whole = buildD88({pristine()});
  writeFile("cut.d88",
            Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2)));
  writeFile("whole.d88", whole);
  ToolRun run = merge({"cut.d88", "whole.d88"}, {"--check"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("cut.d88 + whole.d88: sound (1 image, 3 members)\n"));
  run = merge({"cut.d88", "whole.d88"}, {"--list"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("cut.d88 ends after "), std::string::npos) << run.err;
  // Cut short in both: cut short.
  writeFile("cut2.d88",
            Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2)));
  run = merge({"cut.d88", "cut2.d88"}, {"--check"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out.rfind(consoleText("cut.d88 + cut2.d88: cut short"), 0), 0U) << run.out;
}

// The map's line of what the merge found fits 80 columns, wrapped and indented where long.
TEST_F(Merge, MapWrapsTheLineOfWhatTheMergeFound) {
  const std::string other = "a-dump-of-another-disk-altogether-by-its-name.d88";
  writeDumps({{"a.d88", {pristine()}}, {"b.d88", {pristine()}}, {other, {otherDisk()}}});
  const ToolRun run = merge({"a.d88", "b.d88", other}, {"--map"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.out.find(
                consoleText("image A: " + other + " is set aside as a\n  dump of another disk\n")),
            std::string::npos)
      << run.out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), consoleText("\n").size() + 79) << line;
  }
}
