#include <cerrno>
#include <cstring>

#include "platform/archive_file.h"
#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

// The open failure: the console's Japanese line, then the path and the reason in English.
std::string openFailure(const std::string& path, int error) {
  return kOpenFailure + "d88unpack: " + path + ": cannot open: " + std::strerror(error) + "\n";
}

const std::string kNoArchive =
    "d88unpack: disk.d88: image A: no archive (cylinder 1 side 0 has no 1024-byte sector 1)\n";

// The usage line of unpacking, which a command line with no file gets.
std::string usageLine() {
  return "Usage: " + toolPath() + " [d88file] [-d | -C DIR]\n";
}

Bytes oneMemberDisk() {
  return buildD88({archiveImage(packArchive({Bytes(10, 'x')}))});
}

using CommandLine = EndToEndTest;

TEST_F(CommandLine, NoArgumentsPrintsUsage) {
  const ToolRun run = runTool({});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText(usageLine()));
  EXPECT_TRUE(directoryEntries(".").empty());
}

TEST_F(CommandLine, UnopenableFileIsReportedInShiftJis) {
  const ToolRun run = runTool({"missing.d88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText(openFailure("missing.d88", ENOENT)));
  EXPECT_FALSE(fs::exists("FILES"));
}

// The Japanese line is in the console's own encoding: UTF-8 where the locale's character set
// is UTF-8, the Shift_JIS bytes under any other locale, one not installed included.
TEST_F(CommandLine, JapaneseLineIsInTheLocalesEncoding) {
  if (onWindows()) {
    GTEST_SKIP() << "the Windows console shows its ANSI code page: Shift_JIS under 932";
  }
  const std::string utf8 =
      "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe3\x82\x92\xe3\x82\xaa\xe3\x83\xbc"
      "\xe3\x83\x97\xe3\x83\xb3\xe3\x81\xa7\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\n";
  const std::pair<const char*, std::string> cases[] = {
      {"LC_ALL=C.UTF-8", utf8},
      {"LC_ALL=C", kOpenFailure},
      {"LC_ALL=POSIX", kOpenFailure},
      {"LC_ALL=ja_JP.SJIS", kOpenFailure},
      {"LC_ALL=xx_YY.UTF-8", kOpenFailure},
  };
  for (const auto& [setting, line] : cases) {
    SCOPED_TRACE(setting);
    RunOptions options;
    options.environment = {setting};
    const ToolRun run = runTool({"missing.d88"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              line + "d88unpack: missing.d88: cannot open: " + std::strerror(ENOENT) + "\n");
  }
}

struct WordCase {
  const char* word;
  bool help;  // false: the version
};

// What --version says: the version, and the library that reads archives where the build has
// one.
std::string versionText() {
  std::string text = std::string("d88unpack ") + D88UNPACK_VERSION + "\n";
  if (archivesSupported()) {
    text += std::string("with ") + archiveLibraryVersion() + "\n";
  }
  return text;
}

// The help and version words are always the options; a file of that name is given as ./NAME
// or after "--".
TEST_F(CommandLine, HelpAndVersionWhateverFilesThereAre) {
  const std::string usage = [] {
    const Bytes text = readFile(D88UNPACK_USAGE_FILE);
    return std::string(text.begin(), text.end());
  }();
  // The help begins with the usage line that a missing d88file gives.
  ASSERT_EQ(usage.rfind("Usage: d88unpack [d88file] [-d | -C DIR]\n", 0), 0U);
  const WordCase cases[] = {{"--help", true}, {"-h", true}, {"--version", false}};
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.word);
    fs::remove_all("FILES");
    ToolRun run = runTool({c.word});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, consoleText(c.help ? usage : versionText()));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(directoryEntries(".").empty());

    writeFile(c.word, oneMemberDisk());
    run = runTool({c.word});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, consoleText(c.help ? usage : versionText()));
    EXPECT_FALSE(fs::exists("FILES"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{std::string("./") + c.word},
          std::vector<std::string>{"--", c.word}}) {
      fs::remove_all("FILES");
      run = runTool(args);
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, consoleText(banner(args.back()) + listingLine("A00", 12, 10)));
      EXPECT_EQ(readFile("FILES/A00"), Bytes(10, 'x'));
    }
    fs::remove(c.word);
    fs::remove_all("FILES");
  }
}

// Only a file is an input: a directory would give the banner and an empty FILES.
TEST_F(CommandLine, DirectoryIsNoInput) {
  fs::create_directory("disks");
  const ToolRun run = runTool({"disks"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText(openFailure("disks", onWindows() ? EACCES : EISDIR)));
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{"disks"});
}

// -d is always the option: alone it asks for a D88 file; a file named -d is ./-d or follows
// "--", as is any file whose name begins with a dash.
TEST_F(CommandLine, DashDIsTheOptionAndDashedFilesFollowDoubleDash) {
  ToolRun run = runTool({"-d"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText(usageLine()));

  writeFile("-d", oneMemberDisk());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"./-d"}, std::vector<std::string>{"--", "-d"}}) {
    SCOPED_TRACE(args.front());
    fs::remove_all("FILES");
    run = runTool(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, consoleText(banner(args.back()) + listingLine("A00", 12, 10)));
    EXPECT_EQ(readFile("FILES/A00"), Bytes(10, 'x'));
  }
  // -d and -- before the file, or -d after it: into the current directory.
  const std::pair<std::vector<std::string>, std::string> intoCurrent[] = {
      {{"-d", "--", "-d"}, "-d"}, {{"./-d", "-d"}, "./-d"}};
  for (const auto& [args, file] : intoCurrent) {
    SCOPED_TRACE(file);
    fs::remove_all("FILES");
    fs::remove("A00");
    run = runTool(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, consoleText("\n[" + file + "]\n" + listingLine("A00", 12, 10)));
    EXPECT_EQ(readFile("A00"), Bytes(10, 'x'));
    EXPECT_FALSE(fs::exists("FILES"));
  }

  fs::remove("A00");
  writeFile("-x", oneMemberDisk());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"./-x"}, std::vector<std::string>{"--", "-x"}}) {
    SCOPED_TRACE(args.front());
    fs::remove_all("FILES");
    run = runTool(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, consoleText(banner(args.back()) + listingLine("A00", 12, 10)));
    EXPECT_EQ(readFile("FILES/A00"), Bytes(10, 'x'));
  }
}

struct NotD88Case {
  const char* what;
  Bytes bytes;
  std::string reason;
};

// Nothing the user asked for can be done with a file that is no D88 file: it says so, and why,
// and makes nothing.
TEST_F(CommandLine, FileWithoutAWholeImageSaysSoAndMakesNothing) {
  const Bytes readme = {'#', ' ', 'R', 'E', 'A', 'D', 'M', 'E', '\n'};
  ImageSpec noSize = archiveImage(packArchive({Bytes(10, 'x')}));
  noSize.diskSize = 0;
  ImageSpec negative = noSize;
  negative.diskSize = 0x80000000u;
  ImageSpec small = noSize;
  small.diskSize = 687;
  ImageSpec otherKind;
  otherKind.mediaType = 0x11;
  otherKind.tracks[0] = {trackSector(0, 1, Bytes(256, 0xE5), 1)};
  const NotD88Case cases[] = {
      {"an empty file", {}, "0 bytes, shorter than an image header"},
      {"one byte short of a header", Bytes(687, 0), "687 bytes, shorter than an image header"},
      {"a short text file", readme, "9 bytes, shorter than an image header"},
      {"a disk size of 0", buildD88({noSize}),
       "its first header's disk size is 0, less than a "
       "header"},
      {"a disk size of 687", buildD88({small}),
       "its first header's disk size is 687, less than "
       "a header"},
      {"a negative disk size", buildD88({negative}), "its first header's disk size is negative"},
      {"another media type, and no archive sector",
       buildD88({otherKind, archiveImage(packArchive({Bytes(10, 'x')}))}),
       "its first header's media type is 11 hex and no archive sector stands on its image"},
  };
  for (const NotD88Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = unpack(c.bytes);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, consoleText(said("not a D88 file (" + c.reason + ")")));
    EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
  }
}

// In a log that takes both streams, each message follows the listing line it is about.
TEST_F(CommandLine, StreamsKeepTheirOrderInASharedLog) {
  ImageSpec damaged = archiveImage(packArchive({Bytes(3000, 'a')}));
  damaged.tracks[2].erase(damaged.tracks[2].begin() + 1);
  writeFile(kDiskName, buildD88({damaged, archiveImage(packArchive({Bytes(20, 'b')}))}));
  RunOptions options;
  options.sharedLog = true;
  const ToolRun run = runTool({kDiskName}, options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText(banner() + listingLine("A00", 12, 3000) + damageLine("A00", 1024) +
                                 listingLine("B00", 12, 20)));
}

// A whole header whose disk size is negative is no disk image's: it says so, and the images
// before it are unpacked.
TEST_F(CommandLine, HeaderWithANegativeDiskSizeIsNamed) {
  ImageSpec negative = archiveImage(packArchive({Bytes(5, 'n')}));
  negative.diskSize = 0x80000000u;
  const ToolRun run = unpack(buildD88({archiveImage(packArchive({Bytes(10, 'x')})), negative}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText(banner() + listingLine("A00", 12, 10)));
  EXPECT_EQ(run.err, consoleText(said("image B: not a disk image: its disk size is negative")));
  EXPECT_EQ(directoryEntries("FILES"), std::vector<std::string>{"A00"});
}

struct DirectoryCase {
  const char* what;
  std::vector<std::string> moreArgs;
  bool intoFiles;
  std::vector<std::string> ignored;  // each said, the writing unchanged
};

// -d wherever it stands before "--"; every file word after the first is ignored, and said.
TEST_F(CommandLine, DashDAnywhereWritesIntoTheCurrentDirectory) {
  const DirectoryCase cases[] = {
      {"no flag", {}, true, {}},
      {"-d", {"-d"}, false, {}},
      {"-d with more arguments after it", {"-d", "x"}, false, {"x"}},
      {"-d as the third argument", {"x", "-d"}, false, {"x"}},
      {"-d after --", {"--", "-d"}, true, {"-d"}},
      {"a second D88 file", {"b.d88"}, true, {"b.d88"}},
      {"two more, and -d between them", {"b.d88", "-d", "c.d88"}, false, {"b.d88", "c.d88"}},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    fs::remove("A00");
    const ToolRun run = unpack(oneMemberDisk(), c.moreArgs);
    EXPECT_EQ(run.exitCode, 0);
    std::string ignored;
    for (const std::string& word : c.ignored) {
      ignored += "d88unpack: " + word +
                 ": ignored: one D88 file is unpacked at a time; --check, --list, --map and "
                 "--merge take several\n";
    }
    EXPECT_EQ(run.err, consoleText(ignored));
    const std::string expectedBanner = c.intoFiles ? banner() : "\n[disk.d88]\n";
    EXPECT_EQ(run.out, consoleText(expectedBanner + listingLine("A00", 12, 10)));
    EXPECT_EQ(fs::exists("FILES"), c.intoFiles);
    EXPECT_EQ(readFile(c.intoFiles ? "FILES/A00" : "A00"), Bytes(10, 'x'));
  }
}

TEST_F(CommandLine, ExistingFilesDirectoryIsReused) {
  fs::create_directory("FILES");
  writeFile("FILES/keep.txt", Bytes(3, 'k'));
  const ToolRun run = unpack(oneMemberDisk());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(directoryEntries("FILES"), (std::vector<std::string>{"A00", "keep.txt"}));
}

// A FILES that can't be entered stops the run before any member is written: the current
// directory's own A00 stays.
TEST_F(CommandLine, FilesThatIsNoDirectoryStopsTheRun) {
  writeFile("FILES", Bytes(3, 'f'));
  writeFile("A00", Bytes(4, 'u'));
  const ToolRun run = unpack(oneMemberDisk());
  EXPECT_EQ(run.exitCode, 1);
  const std::string reason = std::strerror(onWindows() ? EINVAL : ENOTDIR);
  EXPECT_EQ(run.err, consoleText("d88unpack: cannot enter FILES: " + reason + "\n"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(readFile("FILES"), Bytes(3, 'f'));
  EXPECT_EQ(readFile("A00"), Bytes(4, 'u'));
}

// Formatted disks made by other tools hold no archive: each image says so, and nothing is
// unpacked from them.
TEST_F(CommandLine, RealFormattedDisksHoldNoMembers) {
  const fs::path samples = D88UNPACK_SAMPLES_DIR;
  if (!fs::is_directory(samples)) {
    GTEST_SKIP() << "no sample images at " << samples;
  }
  int tried = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(samples)) {
    if (entry.path().extension() != ".d88") {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    ++tried;
    fs::remove_all("FILES");
    const ToolRun run = unpack(readFile(entry.path()));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, consoleText(banner()));
    EXPECT_EQ(run.err, consoleText(kNoArchive));
    EXPECT_TRUE(directoryEntries("FILES").empty());
  }
  EXPECT_GT(tried, 0);
}

}  // namespace
