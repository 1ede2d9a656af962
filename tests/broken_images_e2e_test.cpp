#include <functional>
#include <set>
#include <sstream>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

// The fuzzing corpus holds damaged disks of every kind the writer makes: missing tracks, short
// sectors, odd header fields, sizes of 0 and below, a file cut short. On each the tool must end
// normally, write exactly the members it lists, each of the size it lists, and say on standard
// error only what is wrong; a file that is no D88 file makes nothing.
using DamagedDisks = EndToEndTest;

TEST_F(DamagedDisks, GiveExactlyTheListedMembersAndNothingElse) {
  const std::vector<fs::path> corpus = corpusFiles();
  ASSERT_FALSE(corpus.empty());
  size_t members = 0;
  for (const fs::path& file : corpus) {
    SCOPED_TRACE(file.filename().string());
    fs::remove_all("FILES");
    const ToolRun run = unpack(readFile(file));
    if (run.err.find(": not a D88 file (") != std::string::npos) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
      continue;
    }
    EXPECT_EQ(run.exitCode, 0);
    const std::string banner = consoleText(EndToEndTest::banner());
    ASSERT_EQ(run.out.substr(0, banner.size()), banner);

    std::istringstream listing(run.out.substr(banner.size()));
    std::vector<std::string> names;
    std::string name;
    std::string start;
    std::string size;
    while (listing >> name >> start >> size) {
      ASSERT_EQ(start.rfind("start:", 0), 0U) << start;
      ASSERT_EQ(size.rfind("size:", 0), 0U) << size;
      EXPECT_EQ(fs::file_size(fs::path("FILES") / name), std::stoul(size.substr(5), nullptr, 16))
          << name;
      names.push_back(name);
    }
    members += names.size();
    const std::set<std::string> listed(names.begin(), names.end());
    std::istringstream messages(run.err);
    const std::string about = "d88unpack: " + std::string(kDiskName) + ": ";
    std::string line;
    while (std::getline(messages, line)) {
      ASSERT_EQ(line.rfind(about, 0), 0U) << line;
      const std::string what = line.substr(about.size());
      const size_t colon = what.find(": damaged: ");
      if (colon == std::string::npos) {
        // An image's own verdict: no archive, an empty one, cut short, no disk image.
        const bool imageLine =
            what.rfind("image ", 0) == 0 &&
            (what.find(": no archive (") == 7 || what.find(": empty (") == 7 ||
             what.find(": cut short: ") == 7 || what.find(": not a disk image: ") == 7);
        EXPECT_TRUE(imageLine) << line;
        continue;
      }
      const std::string subject = what.substr(0, colon);
      // A member, the member table ("image A: member table") or a whole image ("image A").
      EXPECT_TRUE(listed.count(subject) == 1 || (subject.rfind("image ", 0) == 0 &&
                                                 (subject.size() == 21 || subject.size() == 7)))
          << line;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(directoryEntries("FILES"), names);
  }
  EXPECT_GT(members, 0U);
}

// One line per finding, after the listing line of the member it touches; the members are
// written as the disk holds them and the run ends with 0. The member table is damaged only
// where the walk read entries the disk did not supply whole.
struct DamageCase {
  const char* what;
  std::function<void(ImageSpec&)> damage;
  std::string err;
  Bytes a00;  // empty: the member as packed
};

TEST_F(DamagedDisks, EachKindOfDamageIsNamed) {
  const Bytes member = patternBytes(2 * 5120 - 12, 3);  // tracks 2 and 3; the table is 12 bytes
  Bytes withoutRecord3 = member;
  std::fill(withoutRecord3.begin() + 2 * 1024 - 12, withoutRecord3.begin() + 3 * 1024 - 12, 0);
  Bytes shortSector = member;
  std::fill(shortSector.begin() + 4, shortSector.begin() + 1024 - 12, 0);  // 16 bytes kept
  Bytes cutTable = member;
  std::fill(cutTable.begin(), cutTable.begin() + 1024 - 12, 0);  // 6 bytes kept
  const DamageCase cases[] = {
      {"a good disk", [](ImageSpec&) {}, "", {}},
      {"a missing sector",
       [](ImageSpec& image) { image.tracks[2].erase(image.tracks[2].begin() + 2); },
       damageLine("A00", 1024), withoutRecord3},
      {"a missing track", [](ImageSpec& image) { image.tracks.erase(3); }, damageLine("A00", 5120),
       [&] {
         Bytes bytes = member;
         std::fill(bytes.begin() + 5120 - 12, bytes.end(), 0);
         return bytes;
       }()},
      {"a sector read with a data CRC error",
       [](ImageSpec& image) { image.tracks[3][1].status = 0xB0; },
       said("A00: damaged: 1,024 bytes from sectors recorded as read with an error"),
       {}},
      {"deleted data is no error",
       [](ImageSpec& image) { image.tracks[3][1].status = 0x10; },
       "",
       {}},
      {"a short first sector that holds the whole table",
       [](ImageSpec& image) { image.tracks[2][0].data.resize(16); }, damageLine("A00", 1008),
       shortSector},
      // The walk reads entries 0 to 2, bytes 0 to 10; entry 2 is missing, which ends the table.
      {"a first sector too short for the table",
       [](ImageSpec& image) { image.tracks[2][0].data.resize(6); },
       damageLine("image A: member table", 5) + damageLine("A00", 1012), cutTable},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    ImageSpec image = archiveImage(packArchive({member}));
    c.damage(image);
    const ToolRun run = unpack(buildD88({image}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, consoleText(banner() + listingLine("A00", 12, 2 * 5120 - 12)));
    EXPECT_EQ(run.err, consoleText(c.err));
    EXPECT_EQ(readFile("FILES/A00"), c.a00.empty() ? member : c.a00);
  }
}

// The counts 5, 5, 1, 5, 5: the walk ends only at the record whose count says it is the last
// (i = count - 1), so records 4 and 5 are found after the record that counts 1.
TEST_F(DamagedDisks, OddSectorCountDoesNotHideTheRecordsAfterIt) {
  const Bytes member = patternBytes(5120 - 12, 6);
  ImageSpec image = archiveImage(packArchive({member}));
  image.tracks[2][2].sectorCount = 1;
  const ToolRun run = unpack(buildD88({image}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile("FILES/A00"), member);
}

}  // namespace
