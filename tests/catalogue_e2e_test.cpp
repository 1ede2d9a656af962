// --list and --map: reading a collection of D88 files as unpacking reads them, writing nothing,
// with exit codes a script can use.
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

const Bytes kFirst = patternBytes(6000, 1);
const Bytes kSecond = patternBytes(4000, 2);

Bytes soundDisk() {
  return buildD88({archiveImage(packArchive({kFirst, kSecond}))});
}

// Sector 2 of track 3 missing: A01's bytes 6144 to 7167 of the archive.
Bytes damagedDisk() {
  ImageSpec image = archiveImage(packArchive({kFirst, kSecond}));
  image.tracks[3].erase(image.tracks[3].begin() + 1);
  return buildD88({image});
}

// A formatted disk of another kind: 16 sectors of 256 bytes a track, no archive.
Bytes formattedDisk() {
  ImageSpec image;
  image.name = "FORMATTED";
  for (int32_t track = 0; track < 80; ++track) {
    for (uint8_t r = 1; r <= 16; ++r) {
      image.tracks[track].push_back(trackSector(track, r, Bytes(256, 0xE5), 1));
    }
  }
  return buildD88({image});
}

class Catalogue : public EndToEndTest {
 protected:
  static std::string soundListing() {
    return listingLine("A00", 16, 6000) + listingLine("A01", 6016, 4000);
  }
};

struct ListCase {
  const char* what;
  std::vector<std::pair<std::string, Bytes>> files;  // no bytes: the file is not there
  std::string out;
  std::string err;
  int exitCode;
};

TEST_F(Catalogue, ListsEveryFileAndWritesNothing) {
  const std::string sound = "\n[sound.d88]\n" + soundListing();
  const ListCase cases[] = {
      {"a sound disk", {{"sound.d88", soundDisk()}}, sound, "", 0},
      {"a damaged disk",
       {{"damaged.d88", damagedDisk()}},
       "\n[damaged.d88]\n" + soundListing(),
       damageLine("A01", 1024, "damaged.d88"),
       2},
      {"a formatted disk with no archive, which is no damage",
       {{"formatted.d88", formattedDisk()}},
       "\n[formatted.d88]\n",
       said("image A: no archive (cylinder 1 side 0 has no 1024-byte sector 1)", "formatted.d88"),
       0},
      {"a file with no image",
       {{"short.d88", Bytes(100, 0)}},
       "",
       said("not a D88 file (100 bytes, shorter than an image header)", "short.d88"),
       1},
      {"a missing file among others",
       {{"sound.d88", soundDisk()}, {"missing.d88", {}}, {"damaged.d88", damagedDisk()}},
       sound + "\n[damaged.d88]\n" + soundListing(),
       kOpenFailure + said(std::string("cannot open: ") + std::strerror(ENOENT), "missing.d88") +
           damageLine("A01", 1024, "damaged.d88"),
       3},
      {"five files, each word of the command line read",
       {{"one.d88", soundDisk()},
        {"two.d88", formattedDisk()},
        {"three.d88", damagedDisk()},
        {"four.d88", soundDisk()},
        {"five.d88", Bytes(100, 0)}},
       "\n[one.d88]\n" + soundListing() + "\n[two.d88]\n\n[three.d88]\n" + soundListing() +
           "\n[four.d88]\n" + soundListing(),
       said("image A: no archive (cylinder 1 side 0 has no 1024-byte sector 1)", "two.d88") +
           damageLine("A01", 1024, "three.d88") +
           said("not a D88 file (100 bytes, shorter than an image header)", "five.d88"),
       3},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--list"};
    for (const auto& [name, bytes] : c.files) {
      fs::remove(name);
      if (!bytes.empty()) {
        writeFile(name, bytes);
      }
      args.push_back(name);
    }
    const std::vector<std::string> before = directoryEntries(".");
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, consoleText(c.out));
    EXPECT_EQ(run.err, consoleText(c.err));
    EXPECT_EQ(directoryEntries("."), before);
  }
}

// A listing needs no write permission: in a directory the run can't write to, it is whole.
TEST_F(Catalogue, ListsFromAReadOnlyDirectory) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX permissions";
  }
  writeFile("sound.d88", soundDisk());
  writeFile("damaged.d88", damagedDisk());
  RunOptions options;
  if (runningAsRoot()) {
    options.prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const ToolRun run = runTool({"--list", "sound.d88", "damaged.d88"}, options);
  fs::permissions(".", fs::perms::owner_all);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "\n[sound.d88]\n" + soundListing() + "\n[damaged.d88]\n" + soundListing());
  EXPECT_EQ(run.err, damageLine("A01", 1024, "damaged.d88"));
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"damaged.d88", "sound.d88"}));
}

// What --list says of a file is, byte for byte, what unpacking says of it: for every file of
// the fuzzing corpus, the listing after the banner and every line on standard error.
TEST_F(Catalogue, ListSaysWhatUnpackingSays) {
  const std::vector<fs::path> corpus = corpusFiles();
  ASSERT_FALSE(corpus.empty());
  for (const fs::path& file : corpus) {
    SCOPED_TRACE(file.filename().string());
    fs::remove_all("FILES");
    const ToolRun unpacked = unpack(readFile(file));
    const ToolRun listed = runTool({"--list", kDiskName});
    if (unpacked.err.find(": not a D88 file (") != std::string::npos) {
      EXPECT_EQ(unpacked.exitCode, 1);
      EXPECT_EQ(listed.exitCode, 1);
      EXPECT_EQ(listed.err, unpacked.err);
      EXPECT_EQ(listed.out, "");
      continue;
    }
    const std::string unpackBanner = consoleText(banner());
    const std::string listBanner = consoleText("\n[disk.d88]\n");
    ASSERT_EQ(unpacked.out.rfind(unpackBanner, 0), 0U);
    ASSERT_EQ(listed.out.rfind(listBanner, 0), 0U);
    EXPECT_EQ(listed.out.substr(listBanner.size()), unpacked.out.substr(unpackBanner.size()));
    EXPECT_EQ(listed.err, unpacked.err);
    const bool found = unpacked.err.find(": damaged: ") != std::string::npos ||
                       unpacked.err.find(": cut short: ") != std::string::npos ||
                       unpacked.err.find(": not a disk image: ") != std::string::npos;
    EXPECT_EQ(listed.exitCode, found ? 2 : 0);
  }
}

// The picture of an image's archive: a column per cylinder 1 to 39, a row per side and sector,
// with the marks given for (track, sector) and '.' elsewhere.
std::string picture(const std::map<std::pair<int, int>, char>& marks = {}) {
  std::string text = "cylinder         1        10        20        30       39\n";
  for (int side = 0; side < 2; ++side) {
    for (int record = 1; record <= 5; ++record) {
      std::string row(39, '.');
      for (const auto& [place, mark] : marks) {
        if ((place.first & 1) == side && place.second == record) {
          row[static_cast<size_t>((place.first >> 1) - 1)] = mark;
        }
      }
      text +=
          "side " + std::to_string(side) + " sector " + std::to_string(record) + "  " + row + "\n";
    }
  }
  return text + ". sound  - missing  s short  E read with an error  d deleted data\n";
}

// Every line of a map fits a terminal of 80 columns.
void expectFitsEightyColumns(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    EXPECT_LE(line.size(), 80U) << line;
  }
}

// The picture of a damaged image: one column a cylinder, one row a side and sector, then the
// members whose bytes lie in each damaged sector, and what to image again.
TEST_F(Catalogue, MapDrawsTheDamagedSectors) {
  ImageSpec image = archiveImage(packArchive({kFirst, kSecond, Bytes(100, 'c')}), 0, true);
  image.tracks[3].erase(image.tracks[3].begin() + 1);  // track 3 sector 2: A01
  image.tracks[2][4].status = 0xB0;                    // track 2 sector 5: A00
  image.tracks[40][2].data.resize(600);                // track 40 sector 3: no member
  image.tracks[10][0].status = 0x10;                   // track 10 sector 1: deleted data
  writeFile(kDiskName, buildD88({image, archiveImage(packArchive({kFirst}))}));
  const ToolRun run = runTool({"--map", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            consoleText("\n[disk.d88]\nimage A \"ARCHIVE\": damaged, 3 members\n" +
                        picture({{{3, 2}, '-'}, {{2, 5}, 'E'}, {{40, 3}, 's'}, {{10, 1}, 'd'}}) +
                        "cylinder 1 side 0 sector 5: A00\n"
                        "cylinder 1 side 1 sector 2: A01\n"
                        "image again: cylinder 1 both sides\n"
                        "image B \"ARCHIVE\": sound, 1 member\n"));
  expectFitsEightyColumns(run.out);
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
}

// A disk that lost its member table: its picture marks the table's sector, what to image
// again is that sector's cylinder and side, and the record lists that sector alone as damaged.
TEST_F(Catalogue, ADiskThatLostItsTableIsDrawnAndRecorded) {
  ImageSpec image = archiveImage(packArchive({kFirst, kSecond}), 0, true);
  image.tracks[2].erase(image.tracks[2].begin());  // cylinder 1 side 0 sector 1: the table
  writeFile(kDiskName, buildD88({image}));
  // The verdict's line as the map says it is left to the map's own tests.
  ToolRun run = runTool({"--map", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "");
  const std::string head = consoleText("\n[disk.d88]\nimage A \"ARCHIVE\": damaged: ");
  const std::string tail =
      consoleText(picture({{{2, 1}, '-'}}) + "image again: cylinder 1 side 0\n");
  EXPECT_EQ(run.out.rfind(head, 0), 0U) << run.out;
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;

  run = runTool({"--check", "--json", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  const std::string record = run.out.substr(0, run.out.find('\n') + 1);
  EXPECT_NE(record.find("\"verdict\":\"damaged\",\"evidence\":\""), std::string::npos) << record;
  EXPECT_NE(record.find("\",\"members\":0,\"damaged_bytes\":0,\"table_damaged_bytes\":0,"
                        "\"archive_sha1\":\""),
            std::string::npos)
      << record;
  const std::string damaged =
      "\"damaged_sectors\":[{\"track\":2,\"c\":1,\"h\":0,\"r\":1,\"delivered\":0,"
      "\"kind\":\"missing\"}]}";
  EXPECT_EQ(record.rfind(consoleText(damaged + "\n")),
            record.size() - consoleText(damaged + "\n").size())
      << record;
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
}

// What to image again names cylinders and sides, runs of cylinders together, and leaves out
// the damaged sectors that hold no byte of the archive.
TEST_F(Catalogue, MapSaysWhatToImageAgain) {
  const Bytes big = patternBytes(300000, 5);  // up to track 60
  ImageSpec image = archiveImage(packArchive({big}), 0, true);
  image.tracks[3][0].data.resize(100);               // cylinder 1 side 1
  image.tracks[40].erase(image.tracks[40].begin());  // cylinder 20 side 0
  image.tracks[41][4].status = 0xA0;                 // cylinder 20 side 1
  image.tracks[42][2].status = 0xB0;                 // cylinder 21 side 0
  image.tracks.erase(43);                            // cylinder 21 side 1
  image.tracks.erase(70);                            // past the member: nothing to image
  writeFile(kDiskName, buildD88({image}));
  const ToolRun run = runTool({"--map", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  std::map<std::pair<int, int>, char> marks = {
      {{3, 1}, 's'}, {{40, 1}, '-'}, {{41, 5}, 'E'}, {{42, 3}, 'E'}};
  for (int record = 1; record <= 5; ++record) {
    marks[{43, record}] = '-';
    marks[{70, record}] = '-';
  }
  std::string sectors = "cylinder 1 side 1 sector 1: A00\ncylinder 20 side 0 sector 1: A00\n";
  sectors += "cylinder 20 side 1 sector 5: A00\ncylinder 21 side 0 sector 3: A00\n";
  sectors += "cylinder 21 side 1, sectors 1-5: A00\n";
  EXPECT_EQ(run.out,
            consoleText("\n[disk.d88]\nimage A \"ARCHIVE\": damaged, 1 member\n" + picture(marks) +
                        sectors + "image again: cylinder 1 side 1, cylinders 20-21 both sides\n"));
  expectFitsEightyColumns(run.out);
}

// A disk cut short at cylinder 20: the sectors past the cut said as one run, with the members
// they spoil, and the image's line wrapped to 80 columns.
TEST_F(Catalogue, MapSaysRunsOfSectorsAndWrapsItsLines) {
  const std::vector<Bytes> members = {patternBytes(100000, 1), patternBytes(100000, 2),
                                      patternBytes(100000, 3), patternBytes(99000, 4)};
  const Bytes whole = buildD88({archiveImage(packArchive(members), 0, true)});
  // Cut where track 40 (cylinder 20 side 0) begins.
  const size_t cut = whole[0x20 + 4 * 40] | (whole[0x21 + 4 * 40] << 8) |
                     (static_cast<size_t>(whole[0x22 + 4 * 40]) << 16);
  writeFile(kDiskName, Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)));
  const ToolRun run = runTool({"--map", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  std::map<std::pair<int, int>, char> marks;
  for (int track = 40; track < 80; ++track) {
    for (int record = 1; record <= 5; ++record) {
      marks[{track, record}] = '-';
    }
  }
  EXPECT_EQ(run.out,
            consoleText("\n[disk.d88]\nimage A \"ARCHIVE\": cut short, 4 members:\n  the file "
                        "ends 198,288 bytes into this image's 406,288\n" +
                        picture(marks) +
                        "cylinders 20-39 both sides, sectors 1-5: A01 to A03\n"
                        "image again: cylinders 20-39 both sides\n"));
  expectFitsEightyColumns(run.out);
}

// A disk damaged on every other cylinder: what to image again wrapped, each wrapped line
// indented; sectors apart said apart, those of one cylinder together.
TEST_F(Catalogue, MapWrapsWhatToImageAgain) {
  ImageSpec image = archiveImage(packArchive({patternBytes(390000, 7)}), 0, true);
  std::map<std::pair<int, int>, char> marks;
  std::string sectors;
  for (int cylinder = 1; cylinder <= 39; cylinder += 2) {
    image.tracks[2 * cylinder][0].status = 0xB0;  // side 0 sector 1
    image.tracks[2 * cylinder][2].status = 0xB0;  // side 0 sector 3
    marks[{2 * cylinder, 1}] = 'E';
    marks[{2 * cylinder, 3}] = 'E';
    if (cylinder > 1 && cylinder < 39) {
      sectors += "cylinder " + std::to_string(cylinder) + " side 0, sectors 1 and 3: A00\n";
    }
  }
  // The member table lies in the first sector, and the member ends in cylinder 39's first.
  sectors = "cylinder 1 side 0, sectors 1 and 3: member table, A00\n" + sectors +
            "cylinder 39 side 0 sector 1: A00\n";
  writeFile(kDiskName, buildD88({image}));
  const ToolRun run = runTool({"--map", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(
      run.out,
      consoleText(
          "\n[disk.d88]\nimage A \"ARCHIVE\": damaged, 1 member\n" + picture(marks) + sectors +
          "image again: cylinder 1 side 0, cylinder 3 side 0, cylinder 5 side 0,\n"
          "  cylinder 7 side 0, cylinder 9 side 0, cylinder 11 side 0, cylinder 13 side 0,\n"
          "  cylinder 15 side 0, cylinder 17 side 0, cylinder 19 side 0,\n"
          "  cylinder 21 side 0, cylinder 23 side 0, cylinder 25 side 0,\n"
          "  cylinder 27 side 0, cylinder 29 side 0, cylinder 31 side 0,\n"
          "  cylinder 33 side 0, cylinder 35 side 0, cylinder 37 side 0, cylinder 39 side 0\n"));
  expectFitsEightyColumns(run.out);
}

// A disk that lost its member table's sector: the line that says so wrapped.
TEST_F(Catalogue, MapWrapsTheLineOfALostTable) {
  ImageSpec image = archiveImage(packArchive({patternBytes(390000, 7)}), 0, true);
  image.name = "LOST TABLE";
  image.tracks[2].erase(image.tracks[2].begin());
  writeFile(kDiskName, buildD88({image}));
  const ToolRun run = runTool({"--map", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  const std::string verdict = consoleText(
      "\n[disk.d88]\nimage A \"LOST TABLE\": damaged: cylinder 1 side 0 has no 1024-byte "
      "sector 1,\n  yet 77 of the 77 archive tracks after it have the archive's layout\n");
  EXPECT_EQ(run.out.substr(0, verdict.size()), verdict);
  expectFitsEightyColumns(run.out);
}

// A disk name in Shift_JIS is shown in UTF-8 under a UTF-8 locale, as the JSON gives it, and
// as its bytes under any other; a control character in it, C1 included, escaped in both.
TEST_F(Catalogue, MapShowsDiskNamesInTheLocalesEncoding) {
  if (onWindows()) {
    GTEST_SKIP() << "the Windows console shows its ANSI code page: Shift_JIS under 932";
  }
  ImageSpec image = archiveImage(packArchive({kFirst}), 0, true);
  image.name = "\x83\x66\x83\x42\x83\x58\x83\x4e\xb1\x1b";  // ディスクｱ, ESC
  ImageSpec control = image;
  control.name =
      "\xc2\x9b"
      "31m\x85";  // UTF-8 CSI, and NEL as a byte
  writeFile(kDiskName, buildD88({image, control}));
  const std::pair<const char*, std::string> cases[] = {
      {"LC_ALL=C.UTF-8",
       "image A \"\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf\xef\xbd\xb1\\x1b\": sound, 1 "
       "member\nimage B \"\xef\xbe\x82\xef\xbf\xbd"
       "31m\xef\xbf\xbd\": sound, 1 member\n"},
      {"LC_ALL=C",
       "image A \"\x83\x66\x83\x42\x83\x58\x83\x4e\xb1\\x1b\": sound, 1 member\n"
       "image B \"\\xc2\\x9b"
       "31m\\x85\": sound, 1 member\n"},
  };
  for (const auto& [setting, lines] : cases) {
    SCOPED_TRACE(setting);
    RunOptions options;
    options.environment = {setting};
    const ToolRun run = runTool({"--map", kDiskName}, options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "\n[disk.d88]\n" + lines);
  }
}

// A C1 control in a file's name is escaped in every line that shows the name.
TEST_F(Catalogue, FileNamesAreShownWithTheirC1ControlsEscaped) {
  if (onWindows()) {
    GTEST_SKIP() << "names are the ANSI code page's there";
  }
  const std::string name =
      "csi\xc2\x9b"
      "2J\x9d.d88";
  writeFile(name, soundDisk());
  writeFile("cut\x85.d88", Bytes(100, 0));
  ToolRun run = runTool({"--check", name, "cut\x85.d88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "csi\\xc2\\x9b2J\\x9d.d88: sound (1 image, 2 members)\n"
            "cut\\x85.d88: not a D88 file (100 bytes, shorter than an image header)\n");
  run = runTool({"--list", name});
  EXPECT_EQ(run.out, "\n[csi\\xc2\\x9b2J\\x9d.d88]\n" + soundListing());
  run = runTool({"--list", "cut\x85.d88"});
  EXPECT_EQ(run.err,
            said("not a D88 file (100 bytes, shorter than an image header)", "cut\\x85.d88"));
}

TEST_F(Catalogue, MapOfSoundAndEmptyDisks) {
  writeFile("sound.d88", buildD88({archiveImage(packArchive({kFirst}), 0, true)}));
  writeFile("formatted.d88", formattedDisk());
  ToolRun run = runTool({"--map", "sound.d88", "formatted.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText("\n[sound.d88]\nimage A \"ARCHIVE\": sound, 1 member\n"
                                 "\n[formatted.d88]\nimage A \"FORMATTED\": no archive\n"));

  // Asked for, a sound image gets its picture too, and nothing to image again.
  run = runTool({"--map", "--all", "sound.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            consoleText("\n[sound.d88]\nimage A \"ARCHIVE\": sound, 1 member\n" + picture()));
}

// The words are always the options, whatever files there are; with no file after them, the
// mode's own usage. A file named as one is ./NAME or follows "--".
TEST_F(Catalogue, WordsAndTheirFiles) {
  ToolRun run = runTool({"--list"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, consoleText("Usage: " + toolPath() + " --list [--json] FILE|DIR...\n"));
  run = runTool({"--map", "--all"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, consoleText("Usage: " + toolPath() + " --map [--all] FILE|DIR...\n"));

  // As a shell's * gives them: a file named --list among the collection lists nothing twice
  // and unpacks nothing.
  writeFile("--list", soundDisk());
  writeFile("sound.d88", soundDisk());
  run = runTool({"--list", "--list", "sound.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText("\n[sound.d88]\n" + soundListing()));
  EXPECT_FALSE(fs::exists("FILES"));

  run = runTool({"--list", "--", "--list", "./--list"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            consoleText("\n[--list]\n" + soundListing() + "\n[./--list]\n" + soundListing()));
  EXPECT_FALSE(fs::exists("FILES"));

  // Modes that do not go together are said, and nothing is read.
  run = runTool({"--list", "--map", "sound.d88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText("d88unpack: --list and --map do not go together\nUsage: " +
                                 toolPath() + " --list [--json] FILE|DIR...\n"));
}

}  // namespace
