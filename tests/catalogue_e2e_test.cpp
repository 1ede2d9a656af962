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
       said("image A: no archive (track 2 has no 1024-byte sector 1)", "formatted.d88"),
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
       said("image A: no archive (track 2 has no 1024-byte sector 1)", "two.d88") +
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
  for (int record = 1; record <= 5; ++record) {
    sectors += "cylinder 21 side 1 sector " + std::to_string(record) + ": A00\n";
  }
  EXPECT_EQ(run.out,
            consoleText("\n[disk.d88]\nimage A \"ARCHIVE\": damaged, 1 member\n" + picture(marks) +
                        sectors + "image again: cylinder 1 side 1, cylinders 20-21 both sides\n"));
  expectFitsEightyColumns(run.out);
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
