// --json: the records that scripts read, byte for byte; parsed back by Python's parser, their
// hashes those of the member files as sha1sum, gzip and zlib give them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

// "ゲーム" in Shift_JIS, and in UTF-8.
const std::string kShiftJisName = "\x83\x51\x81\x5b\x83\x80";
const std::string kUtf8Name = "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0";

const Bytes kAbc = {'a', 'b', 'c'};
const Bytes kDigits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
const Bytes kLong(2036, 'x');  // with the table, to the end of the second sector

// The archive area as the tool reads it: the bytes the disk holds, zeros where it holds none.
Bytes areaAsRead(Bytes area) {
  area.resize(399360, 0);
  return area;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The SHA-1 that sha1sum gives, and the CRC-32 that gzip gives, of bytes; empty, with the
// reason in whyNot, where they can't be had.
struct OutsideDigests {
  std::string sha1;
  std::string crc32;
};
OutsideDigests outsideDigests(const Bytes& bytes, std::string& whyNot) {
  writeFile("digested.bin", bytes);
  // gzip's trailer holds the CRC-32 of what it packed, little-endian, as od reads a word here.
  const int code = runPosixCommand(
      "sha1sum digested.bin | cut -c1-40 >digests.txt && gzip -c digested.bin | tail -c 8 | "
      "od -An -tx4 -N4 | tr -d ' ' >>digests.txt",
      whyNot);
  if (code != 0) {
    whyNot = code == -1 ? whyNot : "sha1sum, gzip or od is missing";
    return {};
  }
  std::istringstream said(slurp("digests.txt"));
  OutsideDigests digests;
  said >> digests.sha1 >> digests.crc32;
  return digests;
}

// Runs a checker script over a file of records: its exit code and what it said, or -1 with
// the reason in whyNot.
int runChecker(const std::string& command, std::string& said, std::string& whyNot) {
  const int found = runPosixCommand("command -v python3 >/dev/null", whyNot);
  if (found != 0) {
    whyNot = found == -1 ? whyNot : "python3 is missing (apt-get install python3)";
    return -1;
  }
  const int code = runPosixCommand(command + " >checked.txt 2>&1", whyNot);
  said = slurp("checked.txt");
  return code;
}

// A script beside the records' checker, by a path that a POSIX shell takes.
std::string checkerPath(const char* name) {
  const std::string checker = D88UNPACK_JSON_CHECKER;
  return checker.substr(0, checker.find_last_of('/') + 1) + name;
}

// The checker of the records' lines, with their line ends as the system writes text.
std::string lineChecker() {
  return "python3 '" + std::string(D88UNPACK_JSON_CHECKER) + (onWindows() ? "' --crlf " : "' ");
}

// Standard output into records.jsonl.
RunOptions intoRecords() {
  RunOptions options;
  options.outputRedirection = "> records.jsonl";
  return options;
}

class JsonRecords : public EndToEndTest {};

// The records of a file of two images, field by field: a sound image with a name in Shift_JIS
// and its write protection on, and one whose second sector was read with an error.
TEST_F(JsonRecords, SayEveryFieldOfAFileItsImagesAndMembers) {
  ImageSpec first = archiveImage(packArchive({kAbc, kDigits}));
  first.name = kShiftJisName;
  first.writeProtect = 0x10;
  const Bytes damagedArea = packArchive({kLong});
  ImageSpec second = archiveImage(damagedArea);
  second.name = "DATA";
  second.tracks[2][1].status = 0xB0;
  const Bytes file = buildD88({first, second});
  writeFile(kDiskName, file);
  const int64_t firstSize = static_cast<int64_t>(buildImage(first).size());

  std::string whyNot;
  const OutsideDigests firstArea = outsideDigests(areaAsRead(packArchive({kAbc, kDigits})), whyNot);
  const OutsideDigests secondArea = outsideDigests(areaAsRead(damagedArea), whyNot);
  const OutsideDigests longMember = outsideDigests(kLong, whyNot);
  if (firstArea.sha1.empty() || secondArea.sha1.empty() || longMember.sha1.empty()) {
    GTEST_SKIP() << whyNot;
  }
  const std::string head = "{\"format\":1,\"record\":";
  const std::string expected =
      head +
      "\"image\",\"file\":\"disk.d88\",\"image\":\"A\",\"index\":0,\"counted\":true,"
      "\"position\":0,\"name\":\"" +
      kUtf8Name +
      "\",\"name_hex\":\"8351815b8380\",\"media_type\":0,\"write_protect\":16,\"disk_size\":" +
      std::to_string(firstSize) + ",\"bytes_in_file\":" + std::to_string(firstSize) +
      ",\"verdict\":\"sound\",\"evidence\":null,\"members\":2,\"damaged_bytes\":0,"
      "\"table_damaged_bytes\":0,\"archive_sha1\":\"" +
      firstArea.sha1 + "\",\"damaged_sectors\":[]}\n" + head +
      "\"member\",\"file\":\"disk.d88\",\"image\":\"A\",\"name\":\"A00\",\"start\":16,"
      "\"size\":3,\"crc32\":\"352441c2\",\"sha1\":\"a9993e364706816aba3e25717850c26c9cd0d89d\","
      "\"damaged_bytes\":0,\"missing_bytes\":0,\"error_bytes\":0,"
      "\"first_sector\":{\"track\":2,\"c\":1,\"h\":0,\"r\":1},"
      "\"last_sector\":{\"track\":2,\"c\":1,\"h\":0,\"r\":1}}\n" +
      head +
      "\"member\",\"file\":\"disk.d88\",\"image\":\"A\",\"name\":\"A01\",\"start\":19,"
      "\"size\":9,\"crc32\":\"cbf43926\",\"sha1\":\"f7c3bc1d808e04732adf679965ccc34ca7ae3441\","
      "\"damaged_bytes\":0,\"missing_bytes\":0,\"error_bytes\":0,"
      "\"first_sector\":{\"track\":2,\"c\":1,\"h\":0,\"r\":1},"
      "\"last_sector\":{\"track\":2,\"c\":1,\"h\":0,\"r\":1}}\n" +
      head + "\"image\",\"file\":\"disk.d88\",\"image\":\"B\",\"index\":1,\"counted\":true," +
      "\"position\":" + std::to_string(firstSize) +
      ",\"name\":\"DATA\",\"name_hex\":\"44415441\",\"media_type\":0,\"write_protect\":0,"
      "\"disk_size\":" +
      std::to_string(file.size() - firstSize) +
      ",\"bytes_in_file\":" + std::to_string(file.size() - firstSize) +
      ",\"verdict\":\"damaged\",\"evidence\":\"B00 (1,024 bytes)\",\"members\":1,"
      "\"damaged_bytes\":1024,\"table_damaged_bytes\":0,\"archive_sha1\":\"" +
      secondArea.sha1 +
      "\",\"damaged_sectors\":[{\"track\":2,\"c\":1,\"h\":0,\"r\":2,\"delivered\":1024,"
      "\"kind\":\"read with an error\"}]}\n" +
      head +
      "\"member\",\"file\":\"disk.d88\",\"image\":\"B\",\"name\":\"B00\",\"start\":12,"
      "\"size\":2036,\"crc32\":\"" +
      longMember.crc32 + "\",\"sha1\":\"" + longMember.sha1 +
      "\",\"damaged_bytes\":1024,\"missing_bytes\":0,\"error_bytes\":1024,"
      "\"first_sector\":{\"track\":2,\"c\":1,\"h\":0,\"r\":1},"
      "\"last_sector\":{\"track\":2,\"c\":1,\"h\":0,\"r\":2}}\n" +
      head + "\"file\",\"file\":\"disk.d88\",\"read\":true,\"error\":null,\"size\":" +
      std::to_string(file.size()) +
      ",\"d88_file\":true,\"verdict\":\"mixed\",\"evidence\":null,\"images\":2,\"members\":3,"
      "\"padding\":null,\"needs_a_person\":true}\n";
  for (const char* mode : {"--check", "--list"}) {
    SCOPED_TRACE(mode);
    const ToolRun run = runTool({mode, "--json", kDiskName});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, consoleText(expected));
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(directoryEntries("."),
            (std::vector<std::string>{"digested.bin", "digests.txt", kDiskName}));
}

// The records of files that are not read, or are no D88 files; what follows the last image;
// the exit code as without --json.
TEST_F(JsonRecords, SayWhatCouldNotBeReadAndWhatIsNoImage) {
  writeFile("short.d88", Bytes(100, 0));
  Bytes trailing = buildD88({archiveImage(packArchive({kAbc}))});
  const size_t imageSize = trailing.size();
  // A header whose fields are zeros, and no padding: its track table is not.
  trailing.resize(imageSize + 700, 1);
  std::fill(trailing.begin() + static_cast<ptrdiff_t>(imageSize),
            trailing.begin() + static_cast<ptrdiff_t>(imageSize) + 0x20, 0);
  writeFile("trailing.d88", trailing);
  const ToolRun run = runTool({"--check", "--json", "missing.d88", "short.d88", "trailing.d88"});
  // Files that could not be read or are none (1), and an image that is none (2).
  EXPECT_EQ(run.exitCode, 3);
  const std::string head = "{\"format\":1,\"record\":";
  const std::string out = run.out;  // in records' lines as the system writes text
  const std::string missing =
      head + "\"file\",\"file\":\"missing.d88\",\"read\":false,\"error\":\"" +
      std::strerror(ENOENT) +
      "\",\"size\":null,\"d88_file\":false,\"verdict\":null,\"evidence\":null,\"images\":0,"
      "\"members\":0,\"padding\":null,\"needs_a_person\":true}\n";
  const std::string notD88 =
      head +
      "\"file\",\"file\":\"short.d88\",\"read\":true,\"error\":null,\"size\":100,"
      "\"d88_file\":false,\"verdict\":\"not a D88 file\","
      "\"evidence\":\"100 bytes, shorter than an image header\",\"images\":0,\"members\":0,"
      "\"padding\":null,\"needs_a_person\":true}\n";
  ASSERT_EQ(out.rfind(consoleText(missing + notD88), 0), 0U) << out;
  const std::string scanEnd =
      head +
      "\"image\",\"file\":\"trailing.d88\",\"image\":\"B\",\"index\":1,"
      "\"counted\":false,\"position\":" +
      std::to_string(imageSize) +
      ",\"name\":\"\",\"name_hex\":\"\",\"media_type\":0,\"write_protect\":0,\"disk_size\":0,"
      "\"bytes_in_file\":0,\"verdict\":\"not a disk image\","
      "\"evidence\":\"its disk size is 0, less than a header\",\"members\":0,"
      "\"damaged_bytes\":0,\"table_damaged_bytes\":0,\"archive_sha1\":null,"
      "\"damaged_sectors\":[]}\n";
  EXPECT_NE(out.find(consoleText(scanEnd)), std::string::npos) << out;
  EXPECT_NE(out.find(consoleText(
                "\"file\",\"file\":\"trailing.d88\",\"read\":true,\"error\":null,\"size\":" +
                std::to_string(trailing.size()) +
                ",\"d88_file\":true,\"verdict\":\"mixed\",\"evidence\":null,\"images\":1,"
                "\"members\":1,\"padding\":null,\"needs_a_person\":true}\n")),
            std::string::npos)
      << out;
  // The failure to open is said as without --json; a file that is no D88 file is its record.
  EXPECT_EQ(run.err, consoleText(kOpenFailure + "d88unpack: missing.d88: cannot open: " +
                                 std::strerror(ENOENT) + "\n"));
}

// Over a collection of every kind of file, the fuzzing corpus among them, each record parses
// as strict JSON; names with a newline, an escape or Shift_JIS bytes stay inside their strings.
TEST_F(JsonRecords, ParseBackOverACollectionAndTheCorpus) {
  fs::create_directory("coll");
  for (const fs::path& seed : corpusFiles()) {
    fs::copy_file(seed, fs::path("coll") / seed.filename());
  }
  ImageSpec named = archiveImage(packArchive({kAbc}));
  named.name = "A\nimage B: \x1b[2J";
  writeFile("coll/named.d88", buildD88({named}));
  ImageSpec broken = archiveImage(packArchive({kLong}));
  broken.name = "\x83\xff\x81";
  writeFile("coll/broken-name.d88", buildD88({broken}));
  writeFile("coll/text.d88", Bytes(2000, 'T'));
  if (!onWindows()) {
    writeFile("coll/new\nline.d88", buildD88({archiveImage(packArchive({kDigits}))}));
  }
  const ToolRun run = runTool({"--check", "--json", "coll"}, intoRecords());
  EXPECT_EQ(run.exitCode, 3);  // text.d88 is no D88 file (1), and damaged files (2)
  std::string said;
  std::string whyNot;
  const int code = runChecker(lineChecker() + "records.jsonl", said, whyNot);
  if (code == -1) {
    GTEST_SKIP() << whyNot;
  }
  EXPECT_EQ(code, 0) << said;
  const std::string records = slurp("records.jsonl");
  size_t fileRecords = 0;
  for (size_t at = records.find("\"record\":\"file\""); at != std::string::npos;
       at = records.find("\"record\":\"file\"", at + 1)) {
    ++fileRecords;
  }
  EXPECT_EQ(fileRecords, corpusFiles().size() + (onWindows() ? 3 : 4));
}

// The member records' hashes are the member files' that unpacking writes: for every file of
// the corpus and a disk of 80 members, checked with sha1sum and zlib.
TEST_F(JsonRecords, HashesAreThoseOfTheMemberFiles) {
  std::vector<Bytes> members;
  for (uint32_t member = 0; member < 80; ++member) {
    members.push_back(patternBytes(100 + 61 * member, member));
  }
  writeFile("full.d88", buildD88({archiveImage(packArchive(members), 3)}));
  std::vector<fs::path> files = corpusFiles();
  files.emplace_back("full.d88");
  size_t checkedFiles = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    fs::remove_all("out");
    fs::create_directory("out");
    const std::string path = fs::absolute(file).string();
    // Files that are no D88 files give no member record, and no member file either.
    runTool({"--list", "--json", path}, intoRecords());
    fs::current_path("out");
    runTool({path, "-d"});
    fs::current_path("..");
    std::string said;
    std::string whyNot;
    const int code = runChecker(
        "python3 '" + checkerPath("check_json_report.py") + "' records.jsonl out", said, whyNot);
    if (code == -1) {
      GTEST_SKIP() << whyNot;
    }
    EXPECT_EQ(code, 0) << said;
    ++checkedFiles;
  }
  EXPECT_EQ(checkedFiles, files.size());
}

// Seeded random damage to a disk of two images (cut short, zeroed, bytes changed, a header's
// fields changed, bytes added): every mode gives one exit code, the records parse, and the
// member records hold the hashes of the member files that unpacking writes.
TEST_F(JsonRecords, RandomDamageKeepsTheModesAndTheRecordsInStep) {
  std::vector<Bytes> members;
  for (uint32_t member = 0; member < 12; ++member) {
    members.push_back(patternBytes(300 + 997 * member, member + 40));
  }
  const Bytes pristine = buildD88(
      {archiveImage(packArchive(members), 5), archiveImage(packArchive({kAbc, kLong}), 0, true)});
  std::mt19937 random(20261224);
  const auto below = [&random](size_t bound) {
    return bound == 0 ? 0 : static_cast<size_t>(random() % bound);
  };
  for (int seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Bytes disk = pristine;
    for (size_t change = 0, changes = 1 + below(3); change < changes; ++change) {
      switch (below(5)) {
        case 0:
          disk.resize(below(disk.size() + 1));
          break;
        case 1: {
          const size_t from = below(disk.size());
          std::fill(disk.begin() + static_cast<ptrdiff_t>(from),
                    disk.begin() + static_cast<ptrdiff_t>(std::min(disk.size(), from + 4096)), 0);
          break;
        }
        case 2:
          for (int byte = 0; byte < 30 && !disk.empty(); ++byte) {
            disk[below(disk.size())] = static_cast<uint8_t>(random());
          }
          break;
        case 3:
          if (disk.size() > 0x2A0) {
            disk[0x1A + below(0x2A0 - 0x1A)] = static_cast<uint8_t>(random());
          }
          break;
        default:
          disk.resize(disk.size() + 1 + below(2000), 0);
          break;
      }
    }
    writeFile(kDiskName, disk);
    const int checked = runTool({"--check", kDiskName}).exitCode;
    EXPECT_EQ(runTool({"--list", kDiskName}).exitCode, checked);
    EXPECT_EQ(runTool({"--map", "--all", kDiskName}).exitCode, checked);
    EXPECT_EQ(runTool({"--check", "--json", kDiskName}, intoRecords()).exitCode, checked);
    fs::remove_all("out");
    fs::create_directory("out");
    fs::current_path("out");
    runTool({"../" + std::string(kDiskName), "-d"});
    fs::current_path("..");
    std::string said;
    std::string whyNot;
    int code = runChecker(lineChecker() + "records.jsonl", said, whyNot);
    if (code == -1) {
      GTEST_SKIP() << whyNot;
    }
    EXPECT_EQ(code, 0) << said;
    code = runChecker("python3 '" + checkerPath("check_json_report.py") + "' records.jsonl out",
                      said, whyNot);
    EXPECT_EQ(code, 0) << said;
  }
}

struct MisuseCase {
  std::vector<std::string> args;
  std::string err;
};

// --json goes with --check and --list (of one dump or merged), not with --quiet, the map or
// unpacking.
TEST_F(JsonRecords, GoesWithCheckAndListOnly) {
  const std::string check = "Usage: " + toolPath() + " --check [--quiet | --json] FILE|DIR...\n";
  const MisuseCase cases[] = {
      {{"--json", "disk.d88"},
       "d88unpack: --json goes with --check or --list\nUsage: " + toolPath() +
           " [d88file] [-d | -C DIR]\n"},
      {{"--map", "--json", "disk.d88"},
       "d88unpack: --json goes with --check or --list\nUsage: " + toolPath() +
           " --map [--all] FILE|DIR...\n"},
      {{"--check", "--quiet", "--json", "disk.d88"},
       "d88unpack: --quiet and --json do not go together\n" + check},
      {{"--map", "--merge", "--json", "a.d88", "b.d88"},
       "d88unpack: --json goes with --check or --list\nUsage: " + toolPath() +
           " --map [--all] --merge DUMP DUMP...\n"},
      {{"--check", "--json"}, check},
  };
  for (const MisuseCase& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, consoleText(c.err));
  }
  EXPECT_TRUE(directoryEntries(".").empty());
}

}  // namespace

namespace {

// A record that names a file whose path is no UTF-8 gives its bytes too; a disk of another
// kind has no archive digest.
TEST_F(JsonRecords, PathsThatAreNoUtf8AndDisksWithoutAnArchive) {
  if (onWindows()) {
    GTEST_SKIP() << "Windows paths are UTF-16";
  }
  ImageSpec formatted;
  for (int32_t track = 0; track < 80; ++track) {
    for (uint8_t r = 1; r <= 16; ++r) {
      formatted.tracks[track].push_back(trackSector(track, r, Bytes(256, 0xE5), 1));
    }
  }
  writeFile("\x83\x65.d88", buildD88({formatted}));
  const ToolRun run = runTool({"--check", "--json", "\x83\x65.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("\"file_hex\":\"83652e643838\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"verdict\":\"no archive\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"archive_sha1\":null"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\"archive_sha1\":\""), std::string::npos) << run.out;
}

}  // namespace
