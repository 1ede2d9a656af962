// D88 files inside archives and compressed files, per format: each archive made in the test
// from D88 files of the project's writer, with the system's archivers (skipped where one is
// missing) or the tests' own RAR writer. What the tool says of an archive is checked against
// what it says of the same files in a real directory of the archive's name, whose records name
// them ARCHIVE/INNER/PATH alike: byte for byte, but for the archive's own line and record.
//
// Until this build reads archives (its --version names libarchive), the tests that run the tool
// on archives are skipped; the makers' own tests run always.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "support/archive_makers.h"
#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

// "ディスク" in CP932 and "ゲーム" in UTF-8.
const std::string kCp932Disk = "\x83\x66\x83\x42\x83\x58\x83\x4e";
const std::string kUtf8Disk = "\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf";
const std::string kUtf8Game = "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0";

Bytes soundDisk(uint32_t seed) {
  return buildD88(
      {archiveImage(packArchive({patternBytes(6000, seed), patternBytes(4000, seed + 1)}))});
}

// A sector of the archive's first track missing: the member over it is damaged.
Bytes damagedDisk() {
  ImageSpec image = archiveImage(packArchive({patternBytes(6000, 7), patternBytes(4000, 8)}));
  image.tracks.begin()->second.pop_back();
  return buildD88({image});
}

Bytes text(const std::string& line, size_t size) {
  std::string out;
  while (out.size() < size) {
    out += line;
  }
  return Bytes(out.begin(), out.end());
}

Bytes cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// Whether the format keeps a name's bytes as they stand, with no charset of its own.
bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

bool keepsNameBytes(ArchiveMaker maker) {
  return maker == ArchiveMaker::kZip || maker == ArchiveMaker::kTar || maker == ArchiveMaker::kRar4;
}

// Every kind of entry, in the order a bytewise sort of their shown names gives (which is also
// the order a walk of the directory of the same files takes): sound and damaged D88 files, an
// entry that is no D88 file by its name and one that is none by its bytes, CP932 and UTF-8
// names where the format carries them, a D88 file cut short, one in a directory.
std::vector<ArchiveEntry> everyKindOfEntry(const ArchiveMakerInfo& format) {
  std::vector<ArchiveEntry> entries = {
      {"1-sound.d88", soundDisk(1)},
      {"2-damaged.d88", damagedDisk()},
      {"3-notes.txt", text("Disk 1: the game. Disk 2: the scenario.\n", 300)},
      {"4-fake.d88", text("# not a disk image, whatever its name says\n", 2000)},
  };
  // Under Wine a program's file names reach the host in UTF-8: no file there can have a name
  // in CP932 bytes for an archiver to take.
  const bool cp932OnDisk =
      !onWindows() || format.maker == ArchiveMaker::kRar4 || format.maker == ArchiveMaker::kLzh;
  if (format.carriesCp932Names && cp932OnDisk) {
    ArchiveEntry entry{"5-" + kCp932Disk + ".d88", soundDisk(3)};
    entry.shownAs = "5-" + kUtf8Disk + ".d88";
    entries.push_back(entry);
  }
  if (format.carriesUtf8Names) {
    ArchiveEntry entry{"6-" + kUtf8Game + ".d88", soundDisk(5)};
    entry.utf8Name = true;
    entries.push_back(entry);
  }
  entries.push_back({"7-short.d88", cut(soundDisk(9), 4000)});
  entries.push_back({"8-set/disk 2.d88", soundDisk(11)});
  // Nor can a directory there hold a name in bytes that are no UTF-8, to stand for the archive.
  if (keepsNameBytes(format.maker) && !onWindows()) {
    entries.push_back(
        {"9-\xff"
         "A.d88",
         soundDisk(13)});  // neither UTF-8 nor CP932
  }
  return entries;
}

// The same files under the names the tool is to show, for the directory that stands for the
// archive.
std::vector<ArchiveEntry> asShown(std::vector<ArchiveEntry> entries) {
  for (ArchiveEntry& entry : entries) {
    if (!entry.shownAs.empty()) {
      entry.name = entry.shownAs;
      entry.utf8Name = true;
    }
  }
  return entries;
}

// Whether this build reads archives: its --version names libarchive.
bool archivesRead() {
  static const bool read = runTool({"--version"}).out.find("libarchive") != std::string::npos;
  return read;
}

#define SKIP_UNLESS_ARCHIVES_READ()                                                         \
  if (!archivesRead()) {                                                                    \
    GTEST_SKIP() << "this build reads no archives yet (its --version names no libarchive)"; \
  }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();  // the Windows console's line end
    }
    lines.push_back(line);
  }
  return lines;
}

// What is left of output without the archive's own lines: the text lines that name the archive
// alone ("ARCHIVE: ..."), and the JSON records of kind "archive" for it, which are counted.
struct Split {
  std::string rest;
  std::vector<std::string> own;
};

Split withoutArchiveLines(const std::string& output, const std::string& archive) {
  Split split;
  for (const std::string& line : linesOf(output)) {
    const bool ownText = line.rfind(archive + ": ", 0) == 0;
    const bool ownRecord = line.find("\"record\":\"archive\"") != std::string::npos;
    if (ownText || ownRecord) {
      split.own.push_back(line);
    } else {
      split.rest += consoleText(line + "\n");
    }
  }
  return split;
}

// A run of the tool in a directory below the scratch directory.
ToolRun runIn(const fs::path& directory, const std::vector<std::string>& args) {
  const fs::path back = fs::current_path();
  fs::current_path(directory);
  ToolRun run = runTool(args);
  fs::current_path(back);
  return run;
}

class ArchiveFormats : public testing::TestWithParam<ArchiveMakerInfo> {
 protected:
  // Makes the archive of entries as name, or says why the test is skipped.
  bool make(const std::string& name, const std::vector<ArchiveEntry>& entries) {
    const std::string missing = missingMaker(GetParam().command, GetParam().package);
    if (!missing.empty()) {
      skipReason = missing;
      return false;
    }
    std::string whyNot;
    if (GetParam().maker == ArchiveMaker::kLzh &&
        runPosixCommand("locale -a | grep -qix 'ja_JP.utf-\\{0,1\\}8'", whyNot) != 0) {
      skipReason = "jlha writes Shift_JIS names under ja_JP.UTF-8, and that locale is missing";
      return false;
    }
    EXPECT_TRUE(makeArchive(GetParam().maker, name, entries, whyNot)) << whyNot;
    return true;
  }

  std::string archiveName(const std::string& stem) const { return stem + GetParam().extension; }

  // Checks that each mode says of the archive what it says of the directory "same/NAME" that
  // holds the same files, byte for byte, with no line of the archive's own in the text modes
  // and one record of it in --json's; returns that record of --check --json.
  std::string expectAsTheDirectory(const std::string& name,
                                   const std::vector<ArchiveEntry>& entries) {
    fs::create_directories("same");
    writeEntries(fs::path("same") / name, asShown(entries));
    std::string record;
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--check"},
                                                 {"--check", "--json"},
                                                 {"--list"},
                                                 {"--list", "--json"},
                                                 {"--map"}}) {
      std::vector<std::string> args = mode;
      args.push_back(name);
      const ToolRun archive = runTool(args);
      const ToolRun directory = runIn("same", args);
      const std::string words = mode.size() == 1 ? mode[0] : mode[0] + " " + mode[1];
      const Split out = withoutArchiveLines(archive.out, name);
      EXPECT_EQ(out.rest, directory.out) << words;
      EXPECT_EQ(archive.err, directory.err) << words;
      EXPECT_EQ(archive.exitCode, directory.exitCode) << words;
      EXPECT_EQ(out.own.size(), mode.size() == 2 ? 1U : 0U) << words << "\n" << archive.out;
      if (mode == std::vector<std::string>{"--check", "--json"} && !out.own.empty()) {
        record = out.own.back();
      }
    }
    return record;
  }

  // The names bsdtar lists in the archive, directories' own entries too.
  std::vector<std::string> listed(const std::string& name) {
    const std::string bsdtar =
        GetParam().maker == ArchiveMaker::kLzh ? "bsdtar --options hdrcharset=CP932" : "bsdtar";
    std::string whyNot;
    EXPECT_EQ(
        runPosixCommand("LC_ALL=C.UTF-8 " + bsdtar + " -tf '" + name + "' >listed.txt", whyNot), 0)
        << whyNot;
    const Bytes bytes = readFile("listed.txt");
    return linesOf(std::string(bytes.begin(), bytes.end()));
  }

  // The archive's record as --json gives it, of a whole archive whose entries bsdtar lists.
  std::string archiveRecord(const std::string& name, int archives = 0) {
    const std::vector<std::string> names = listed(name);
    size_t d88 = 0;
    for (const std::string& entry : names) {
      d88 += entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".d88") == 0 ? 1 : 0;
    }
    return "{\"format\":1,\"record\":\"archive\",\"file\":\"" + name + "\",\"archive_format\":\"" +
           formatRead() + "\",\"compression\":null,\"entries\":" + std::to_string(names.size()) +
           ",\"d88_files\":" + std::to_string(d88) + ",\"archives\":" + std::to_string(archives) +
           ",\"other_entries\":" +
           std::to_string(names.size() - d88 - static_cast<size_t>(archives)) +
           ",\"unread\":0,\"complete\":true}";
  }

  // The tool's name of the format.
  std::string formatRead() const {
    switch (GetParam().maker) {
      case ArchiveMaker::kZip:
        return "zip";
      case ArchiveMaker::kSevenZipLzma:
      case ArchiveMaker::kSevenZipLzma2:
      case ArchiveMaker::kSevenZipTool:
        return "7z";
      case ArchiveMaker::kLzh:
        return "lha";
      case ArchiveMaker::kCab:
      case ArchiveMaker::kCabMsZip:
        return "cab";
      case ArchiveMaker::kTar:
      case ArchiveMaker::kTarPax:
        return "tar";
      case ArchiveMaker::kRar4:
      case ArchiveMaker::kRar5:
        return "rar";
    }
    return "";
  }

  std::string skipReason;
  ScratchDirectory scratch;
};

#define MAKE_OR_SKIP(name, entries) \
  if (!make(name, entries)) {       \
    GTEST_SKIP() << skipReason;     \
  }

// The makers themselves: what each writes, libarchive's bsdtar reads back, name for name and
// byte for byte (the RAR writer's archives first of all).
TEST_P(ArchiveFormats, TheMakerWritesWhatLibarchiveReads) {
  std::string whyNot;
  if (!haveCommand("bsdtar", whyNot)) {
    GTEST_SKIP() << whyNot << " (apt-get install libarchive-tools)";
  }
  const std::vector<ArchiveEntry> entries = everyKindOfEntry(GetParam());
  const std::string name = archiveName("every");
  MAKE_OR_SKIP(name, entries);
  // Names without a charset come back as their bytes (bsdtar shows a byte that is no UTF-8 as
  // \\ooo); jlha says nothing of its Shift_JIS, so bsdtar is told it.
  const bool bytesKept = keepsNameBytes(GetParam().maker);
  const std::string bsdtar = GetParam().maker == ArchiveMaker::kLzh
                                 ? "LC_ALL=C.UTF-8 bsdtar --options hdrcharset=CP932"
                                 : "LC_ALL=C.UTF-8 bsdtar";
  ASSERT_EQ(runPosixCommand(bsdtar + " -tf '" + name + "' >listed.txt", whyNot), 0) << whyNot;
  std::string expected;
  for (const ArchiveEntry& entry : entries) {
    if (!bytesKept || entry.utf8Name || isAscii(entry.name)) {
      expected += (entry.shownAs.empty() ? entry.name : entry.shownAs) + "\n";
      continue;
    }
    for (char c : entry.name) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", static_cast<uint8_t>(c));
      expected += static_cast<uint8_t>(c) < 0x80 ? std::string(1, c) : std::string(octal);
    }
    expected += "\n";
  }
  const Bytes listedBytes = readFile("listed.txt");
  std::string listed;
  for (const std::string& line : linesOf(std::string(listedBytes.begin(), listedBytes.end()))) {
    if (line.empty() || line.back() != '/') {  // a directory's own entry
      listed += line + "\n";
    }
  }
  EXPECT_EQ(listed, expected);
  fs::create_directories("out");
  ASSERT_EQ(runPosixCommand("(cd out && " + bsdtar + " -xf '../" + name + "')", whyNot), 0)
      << whyNot;
  for (const ArchiveEntry& entry : entries) {
    const std::string shown = entry.shownAs.empty() || bytesKept ? entry.name : entry.shownAs;
    if (onWindows() && bytesKept && !entry.utf8Name && !isAscii(entry.name)) {
      continue;  // a host name in CP932 bytes, which Wine shows no Windows program
    }
    const bool utf8 = entry.utf8Name || (!entry.shownAs.empty() && !bytesKept);
    EXPECT_EQ(readFile(fs::path("out") / (utf8 ? fs::u8path(shown) : fs::path(shown))), entry.data)
        << shown;
  }
}

// Sound, damaged and non-D88 entries, CP932 and UTF-8 names, a cut D88 file and a directory:
// every mode says of each inner file what it says of the same file in a directory, and the
// archive has one record of its own.
TEST_P(ArchiveFormats, EveryKindOfEntryAsInADirectory) {
  SKIP_UNLESS_ARCHIVES_READ();
  const std::vector<ArchiveEntry> entries = everyKindOfEntry(GetParam());
  const std::string name = archiveName("every");
  MAKE_OR_SKIP(name, entries);
  EXPECT_EQ(expectAsTheDirectory(name, entries), archiveRecord(name));
}

// An archive of sound D88 files and a text file needs no person: exit code 0.
TEST_P(ArchiveFormats, SoundFilesAndNotesExitZero) {
  SKIP_UNLESS_ARCHIVES_READ();
  const std::vector<ArchiveEntry> entries = {{"a.d88", soundDisk(21)},
                                             {"readme.txt", text("Set of two disks.\n", 40)},
                                             {"b.d88", soundDisk(23)}};
  const std::string name = archiveName("sound");
  MAKE_OR_SKIP(name, entries);
  EXPECT_EQ(expectAsTheDirectory(name, entries), archiveRecord(name));
  EXPECT_EQ(runTool({"--check", name}).exitCode, 0);
}

// An archive cut short: each record of what stands before the cut is the whole archive's,
// the rest is one line "cannot read" in libarchive's words on standard error, exit bit 1, and
// the archive's record says it is not complete.
TEST_P(ArchiveFormats, ATruncatedArchiveSaysWhereItStops) {
  SKIP_UNLESS_ARCHIVES_READ();
  const std::vector<ArchiveEntry> entries = everyKindOfEntry(GetParam());
  const std::string whole = archiveName("whole");
  MAKE_OR_SKIP(whole, entries);
  const Bytes bytes = readFile(whole);
  const std::string name = archiveName("cut");
  writeFile(name, cut(bytes, bytes.size() * 3 / 5));
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--check"}, {"--check", "--json"}, {"--list"}}) {
    std::vector<std::string> args = mode;
    args.push_back(whole);
    const ToolRun wholeRun = runTool(args);
    args.back() = name;
    const ToolRun run = runTool(args);
    const std::string words = mode.size() == 1 ? mode[0] : mode[0] + " " + mode[1];
    EXPECT_EQ(run.exitCode & 1, 1) << words;
    const auto asWhole = [&](std::string line) {
      for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        line.replace(at, name.size(), whole);
      }
      return line;
    };
    // Standard error: what the whole archive says of the entries before the cut, then the cut.
    size_t cannotRead = 0;
    for (const std::string& line : linesOf(run.err)) {
      const size_t reason = line.find(": cannot read: ");
      if (reason == std::string::npos) {
        EXPECT_NE(wholeRun.err.find(asWhole(line)), std::string::npos) << words << ": " << line;
        continue;
      }
      ++cannotRead;
      EXPECT_EQ(line.rfind("d88unpack: " + name, 0), 0U) << line;
      EXPECT_GT(line.size(), reason + std::strlen(": cannot read: ")) << line;
    }
    EXPECT_EQ(cannotRead, 1U) << words << ": " << run.err;
    std::string record;
    for (std::string line : linesOf(run.out)) {
      if (line.find("\"record\":\"archive\"") != std::string::npos) {
        record = line;
        continue;
      }
      EXPECT_NE(wholeRun.out.find(asWhole(line)), std::string::npos) << words << ": " << line;
    }
    if (mode.size() == 2) {
      EXPECT_NE(record.find("\"file\":\"" + name + "\""), std::string::npos) << run.out;
      EXPECT_NE(record.find("\"complete\":false}"), std::string::npos) << record;
    }
  }
}

// A cut inside an entry that is no D88 file, which the tool passes over unread, is found as well:
// the archive's entries stand one after another, and passing over one is no reason to stop at
// the end of the file unseen.
TEST_P(ArchiveFormats, ACutInsideAnEntryPassedOverIsFound) {
  SKIP_UNLESS_ARCHIVES_READ();
  const ArchiveMaker maker = GetParam().maker;
  if (maker != ArchiveMaker::kTar && maker != ArchiveMaker::kTarPax &&
      maker != ArchiveMaker::kLzh && maker != ArchiveMaker::kRar4) {
    GTEST_SKIP() << "kept to tar, lzh and the tests' rar, whose entries stand one after another";
  }
  const std::vector<ArchiveEntry> entries = {{"1-sound.d88", soundDisk(1)},
                                             {"2-notes.bin", patternBytes(200000, 7)},
                                             {"3-sound.d88", soundDisk(3)}};
  const std::string whole = archiveName("whole");
  MAKE_OR_SKIP(whole, entries);
  const Bytes bytes = readFile(whole);
  const std::string name = archiveName("cut");
  writeFile(name, cut(bytes, bytes.size() * 3 / 5));
  const ToolRun run = runTool({"--check", "--json", name});
  EXPECT_EQ(run.exitCode & 1, 1);
  const std::vector<std::string> errors = linesOf(run.err);
  ASSERT_EQ(errors.size(), 1U) << run.err;
  EXPECT_EQ(errors[0].rfind("d88unpack: " + name + ": cannot read: ", 0), 0U) << run.err;
  // The records of the file before the cut, none of the one after it, then the archive's.
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(run.out.find("\"file\":\"" + name + "/1-sound.d88\""), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("3-sound.d88"), std::string::npos) << run.out;
  EXPECT_NE(lines.back().find("\"record\":\"archive\""), std::string::npos) << run.out;
  EXPECT_NE(lines.back().find("\"complete\":false}"), std::string::npos) << run.out;
}

}  // namespace

// A format as the tests' names and failures show it.
void PrintTo(const ArchiveMakerInfo& info, std::ostream* out) {
  *out << info.label;
}

namespace {

std::string formatName(const testing::TestParamInfo<ArchiveMakerInfo>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(EachFormat, ArchiveFormats, testing::ValuesIn(archiveMakers()),
                         formatName);

using CompressedFiles = EndToEndTest;

// A D88 file compressed with gzip, xz, bzip2 or zstd reads as the file inside, named
// disk.d88.gz/disk.d88, as a directory of that name holding it reads, with the archive's record
// naming the compression; one cut short is one line "cannot read" in libarchive's words.
TEST_F(CompressedFiles, ReadAsTheFileInside) {
  SKIP_UNLESS_ARCHIVES_READ();
  const Bytes disk = soundDisk(31);
  for (const CompressorInfo& compressor : compressors()) {
    const std::string missing = missingMaker(compressor.command, compressor.package);
    if (!missing.empty()) {
      std::printf("skipped %s: %s\n", compressor.label, missing.c_str());
      continue;
    }
    const std::string name = std::string(kDiskName) + compressor.extension;
    std::string whyNot;
    ASSERT_TRUE(compressFile(compressor, name, disk, whyNot)) << whyNot;
    fs::create_directories(fs::path("same") / name);
    writeFile(fs::path("same") / name / kDiskName, disk);
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--check"}, {"--check", "--json"}, {"--list"}, {"--map"}}) {
      std::vector<std::string> args = mode;
      args.push_back(name);
      const ToolRun packed = runTool(args);
      const ToolRun directory = runIn("same", args);
      const Split out = withoutArchiveLines(packed.out, name);
      EXPECT_EQ(out.rest, directory.out) << compressor.label << " " << mode[0];
      EXPECT_EQ(packed.err, directory.err) << compressor.label;
      EXPECT_EQ(packed.exitCode, directory.exitCode) << compressor.label;
      const std::vector<std::string> own =
          mode.size() == 2
              ? std::vector<std::string>{"{\"format\":1,\"record\":\"archive\",\"file\":\"" + name +
                                         "\",\"archive_format\":\"raw\",\"compression\":\"" +
                                         compressor.label +
                                         "\",\"entries\":1,\"d88_files\":1,\"archives\":0,"
                                         "\"other_entries\":0,\"unread\":0,\"complete\":true}"}
              : std::vector<std::string>{};
      EXPECT_EQ(out.own, own) << compressor.label;
    }
    const Bytes packedBytes = readFile(name);
    const std::string cutName = "cut.d88" + std::string(compressor.extension);
    writeFile(cutName, cut(packedBytes, packedBytes.size() / 2));
    const ToolRun run = runTool({"--check", cutName});
    EXPECT_EQ(run.exitCode, 1) << compressor.label;
    EXPECT_EQ(run.out, "") << compressor.label;
    const std::string head = "d88unpack: " + cutName + ": cannot read: ";
    EXPECT_EQ(run.err.rfind(head, 0), 0U) << compressor.label << ": " << run.err;
    EXPECT_EQ(linesOf(run.err).size(), 1U) << run.err;
  }
}

using NestedArchives = EndToEndTest;

// A zip inside a 7z is read as a directory inside a directory, ARCHIVE/INNER/PATH, each
// archive with its record, the inner one's first; a third level is said and skipped, exit 1.
TEST_F(NestedArchives, TwoLevelsReadTheThirdSaid) {
  SKIP_UNLESS_ARCHIVES_READ();
  std::string whyNot;
  if (!haveCommand("bsdtar", whyNot)) {
    GTEST_SKIP() << whyNot << " (apt-get install libarchive-tools)";
  }
  const std::vector<ArchiveEntry> inner = {{"1-sound.d88", soundDisk(41)},
                                           {"2-damaged.d88", damagedDisk()}};
  ASSERT_TRUE(makeArchive(ArchiveMaker::kZip, "inner.zip", inner, whyNot)) << whyNot;
  const std::vector<ArchiveEntry> outer = {{"a.d88", soundDisk(43)},
                                           {"inner.zip", readFile("inner.zip")}};
  ASSERT_TRUE(makeArchive(ArchiveMaker::kSevenZipLzma2, "outer.7z", outer, whyNot)) << whyNot;
  fs::create_directories("same/outer.7z/inner.zip");
  writeFile("same/outer.7z/a.d88", soundDisk(43));
  writeEntries("same/outer.7z/inner.zip", inner);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--check"}, {"--check", "--json"}, {"--list"}}) {
    std::vector<std::string> args = mode;
    args.push_back("outer.7z");
    const ToolRun archive = runTool(args);
    const ToolRun directory = runIn("same", args);
    const Split out = withoutArchiveLines(archive.out, "outer.7z");
    EXPECT_EQ(out.rest, directory.out) << mode[0];
    EXPECT_EQ(archive.err, directory.err) << mode[0];
    EXPECT_EQ(archive.exitCode, directory.exitCode) << mode[0];
    const std::vector<std::string> own =
        mode.size() == 2
            ? std::vector<std::string>{
                  "{\"format\":1,\"record\":\"archive\",\"file\":\"outer.7z/inner.zip\","
                  "\"archive_format\":\"zip\",\"compression\":null,\"entries\":2,"
                  "\"d88_files\":2,\"archives\":0,\"other_entries\":0,\"unread\":0,"
                  "\"complete\":true}",
                  "{\"format\":1,\"record\":\"archive\",\"file\":\"outer.7z\","
                  "\"archive_format\":\"7z\",\"compression\":null,\"entries\":2,"
                  "\"d88_files\":1,\"archives\":1,\"other_entries\":0,\"unread\":0,"
                  "\"complete\":true}"}
            : std::vector<std::string>{};
    EXPECT_EQ(out.own, own) << mode[0];
  }
  // Three levels: the innermost archive is not opened.
  const std::vector<ArchiveEntry> third = {{"outer.7z", readFile("outer.7z")}};
  ASSERT_TRUE(makeArchive(ArchiveMaker::kZip, "deep.zip", third, whyNot)) << whyNot;
  const ToolRun deep = runTool({"--check", "deep.zip"});
  EXPECT_EQ(deep.exitCode, 1);
  EXPECT_EQ(deep.out, consoleText("deep.zip/outer.7z/a.d88: sound (1 image, 2 members)\n"));
  EXPECT_EQ(deep.err, consoleText("d88unpack: deep.zip/outer.7z/inner.zip: an archive inside an "
                                  "archive inside an archive: not read\n"));
}

using RarNames = EndToEndTest;

// RAR 4 and 5 names that climb out or begin at the root are said and never read, as in any
// other format; the entry beside them is read.
TEST_F(RarNames, ClimbingAndAbsoluteNamesAreSaid) {
  SKIP_UNLESS_ARCHIVES_READ();
  const std::vector<ArchiveEntry> entries = {
      {"../up.d88", soundDisk(61)}, {"/abs.d88", soundDisk(61)}, {"ok.d88", soundDisk(61)}};
  for (const bool five : {false, true}) {
    writeFile("names.rar", five ? storedRar5(entries) : storedRar4(entries));
    const ToolRun run = runTool({"--check", "names.rar"});
    EXPECT_EQ(run.exitCode, 1) << (five ? "RAR 5" : "RAR 4");
    EXPECT_EQ(run.out, consoleText("names.rar/ok.d88: sound (1 image, 2 members)\n"));
    EXPECT_EQ(run.err, consoleText("d88unpack: names.rar/../up.d88: a path with '..': not read\n"
                                   "d88unpack: names.rar//abs.d88: an absolute path: not read\n"))
        << (five ? "RAR 5" : "RAR 4");
    EXPECT_FALSE(fs::exists("up.d88"));
    EXPECT_FALSE(fs::exists("FILES"));
  }
}

using EncryptedEntries = EndToEndTest;

// An encrypted 7z and an encrypted entry of a zip are "cannot read" in libarchive's words, exit
// 1; the zip's other entry is read, and each archive's record counts the entry unread.
TEST_F(EncryptedEntries, CannotReadTheRestRead) {
  SKIP_UNLESS_ARCHIVES_READ();
  std::string whyNot;
  const std::string missing = missingMaker("7z", "7zip");
  if (!missing.empty()) {
    GTEST_SKIP() << missing;
  }
  writeFile("secret.d88", soundDisk(51));
  writeFile("open.d88", soundDisk(53));
  ASSERT_EQ(runPosixCommand("7z a -bd -bso0 -psecret locked.7z secret.d88 && "
                            "7z a -bd -bso0 -tzip -psecret mixed.zip secret.d88 && "
                            "7z a -bd -bso0 -tzip mixed.zip open.d88",
                            whyNot),
            0)
      << whyNot;
  const ToolRun locked = runTool({"--check", "locked.7z"});
  EXPECT_EQ(locked.exitCode, 1);
  EXPECT_EQ(locked.out, "");
  EXPECT_EQ(locked.err, consoleText("d88unpack: locked.7z/secret.d88: cannot read: The file "
                                    "content is encrypted, but currently not supported\n"));
  const ToolRun mixed = runTool({"--check", "--json", "mixed.zip"});
  EXPECT_EQ(mixed.exitCode, 1);
  EXPECT_EQ(mixed.err, consoleText("d88unpack: mixed.zip/secret.d88: cannot read: Passphrase "
                                   "required for this entry\n"));
  const Split out = withoutArchiveLines(mixed.out, "mixed.zip");
  EXPECT_NE(out.rest.find("{\"format\":1,\"record\":\"file\",\"file\":\"mixed.zip/open.d88\","
                          "\"read\":true,\"error\":null,\"size\":11088,\"d88_file\":true,"
                          "\"verdict\":\"sound\""),
            std::string::npos)
      << mixed.out;
  EXPECT_EQ(out.own, std::vector<std::string>{
                         "{\"format\":1,\"record\":\"archive\",\"file\":\"mixed.zip\","
                         "\"archive_format\":\"zip\",\"compression\":null,\"entries\":2,"
                         "\"d88_files\":2,\"archives\":0,\"other_entries\":0,\"unread\":1,"
                         "\"complete\":true}"});
}

}  // namespace
