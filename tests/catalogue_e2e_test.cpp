// --list and --map: reading a collection of D88 files as unpacking reads them, writing nothing,
// with exit codes a script can use.
#include <cerrno>
#include <cstring>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82"
    "\xdc\x82\xb9\x82\xf1\n";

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
      {"a formatted disk with no archive",
       {{"formatted.d88", formattedDisk()}},
       "\n[formatted.d88]\n",
       said("image A: no archive (track 2 has no 1024-byte sector 1)", "formatted.d88"),
       2},
      {"a file with no image",
       {{"short.d88", Bytes(100, 0)}},
       "",
       said("no D88 image in this file", "short.d88"),
       1},
      {"a missing file among others",
       {{"sound.d88", soundDisk()}, {"missing.d88", {}}, {"damaged.d88", damagedDisk()}},
       sound + "\n[damaged.d88]\n" + soundListing(),
       kOpenFailure + said(std::string("cannot open: ") + std::strerror(ENOENT), "missing.d88") +
           damageLine("A01", 1024, "damaged.d88"),
       1},
      {"five files, each word of the command line read",
       {{"one.d88", soundDisk()},
        {"two.d88", formattedDisk()},
        {"three.d88", damagedDisk()},
        {"four.d88", soundDisk()},
        {"five.d88", Bytes(100, 0)}},
       "\n[one.d88]\n" + soundListing() + "\n[two.d88]\n\n[three.d88]\n" + soundListing() +
           "\n[four.d88]\n" + soundListing(),
       said("image A: no archive (track 2 has no 1024-byte sector 1)", "two.d88") +
           damageLine("A01", 1024, "three.d88") + said("no D88 image in this file", "five.d88"),
       1},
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
    const std::string unpackBanner = consoleText(banner());
    const std::string listBanner = consoleText("\n[disk.d88]\n");
    ASSERT_EQ(unpacked.out.rfind(unpackBanner, 0), 0U);
    ASSERT_EQ(listed.out.rfind(listBanner, 0), 0U);
    EXPECT_EQ(listed.out.substr(listBanner.size()), unpacked.out.substr(unpackBanner.size()));
    EXPECT_EQ(listed.err, unpacked.err);
    const bool found = unpacked.err.find(": damaged: ") != std::string::npos ||
                       unpacked.err.find(": no archive (") != std::string::npos ||
                       unpacked.err.find(": not read: ") != std::string::npos;
    EXPECT_EQ(listed.exitCode, found ? 2 : 0);
  }
}

// The picture of a damaged image: one column a track, one row a sector, then the members
// whose bytes lie in each damaged sector.
TEST_F(Catalogue, MapDrawsTheDamagedSectors) {
  ImageSpec image = archiveImage(packArchive({kFirst, kSecond, Bytes(100, 'c')}), 0, true);
  image.tracks[3].erase(image.tracks[3].begin() + 1);  // track 3 sector 2: A01
  image.tracks[2][4].status = 0xB0;                    // track 2 sector 5: A00
  image.tracks[40][2].data.resize(600);                // track 40 sector 3: no member
  image.tracks[10][0].status = 0x10;                   // track 10 sector 1: deleted data
  writeFile(kDiskName, buildD88({image, archiveImage(packArchive({kFirst}))}));
  std::string rows[5];
  for (std::string& row : rows) {
    row.assign(78, '.');
  }
  rows[0][10 - 2] = 'd';
  rows[1][3 - 2] = '-';
  rows[2][40 - 2] = 's';
  rows[4][2 - 2] = 'E';
  std::string picture =
      "track     2       10        20        30        40        50        60        70       79\n";
  for (int r = 0; r < 5; ++r) {
    picture += "sector " + std::to_string(r + 1) + "  " + rows[r] + "\n";
  }
  picture += "          . sound  - missing  s short  E read with an error  d deleted data\n";
  const ToolRun run = runTool({"--map", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText("\n[disk.d88]\nimage A: damaged, 3 members\n" + picture +
                                 "track 2 sector 5: A00\ntrack 3 sector 2: A01\n" +
                                 "image B: sound, 1 member\n"));
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
}

TEST_F(Catalogue, MapOfSoundAndEmptyDisks) {
  writeFile("sound.d88", buildD88({archiveImage(packArchive({kFirst}), 0, true)}));
  writeFile("formatted.d88", formattedDisk());
  ToolRun run = runTool({"--map", "sound.d88", "formatted.d88"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText("\n[sound.d88]\nimage A: sound, 1 member\n"
                                 "\n[formatted.d88]\nimage A: no archive\n"));

  // Asked for, a sound image gets its picture too.
  run = runTool({"--map", "--all", "sound.d88"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string row(78, '.');
  std::string expected =
      "\n[sound.d88]\nimage A: sound, 1 member\n"
      "track     2       10        20        30        40        50        60        70       79\n";
  for (int r = 1; r <= 5; ++r) {
    expected += "sector " + std::to_string(r) + "  " + row + "\n";
  }
  expected += "          . sound  - missing  s short  E read with an error  d deleted data\n";
  EXPECT_EQ(run.out, consoleText(expected));
}

// The words are always the options, whatever files there are; with no file after them, the
// mode's own usage. A file named as one is ./NAME or follows "--".
TEST_F(Catalogue, WordsAndTheirFiles) {
  ToolRun run = runTool({"--list"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, consoleText("Usage: " + toolPath() + " --list FILE...\n"));
  run = runTool({"--map", "--all"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, consoleText("Usage: " + toolPath() + " --map [--all] FILE...\n"));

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
                                 toolPath() + " --list FILE...\n"));
}

}  // namespace
