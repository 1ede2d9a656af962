// d88pack's command line, and its output: written whole beside OUTPUT and renamed into place,
// never over an existing file without -f, never over a file the run reads by any name, and
// never left in part.
#include <cerrno>
#include <cstring>
#include <functional>

#include "support/pack_fixture.h"

namespace fs = std::filesystem;

namespace {

// The table and the first member must fit in the archive's first 1024-byte sector. With two
// members the table is 16 bytes, so the first lies at 16 to 915 and the second starts at 916. A
// longer first member would make successOut's count of one changed sector wrong.
const std::vector<Bytes> kMembers = {patternBytes(900, 4), patternBytes(5000, 5)};
const Bytes kOld = Bytes(7, 'o');

class PackOutput : public PackTest {
 protected:
  // Writes the template and edited members: packing them changes one sector.
  static Bytes placeEdited() {
    const Bytes d88 = buildD88({archiveImage(packArchive(kMembers), 0, true)});
    writeFile(kDiskName, d88);
    // The new first member keeps its 900 bytes, so the table's offsets and the second member stay
    // as they are. Another size would move the second member and change further sectors.
    writeMembers("FILES", 0, {Bytes(900, 'n'), kMembers[1]});
    return d88;
  }

  // Holds only after placeEdited: image A has 2 members and 1 changed sector. The output name is a
  // parameter because the banner repeats it as given.
  static std::string successOut(const std::string& output = kOutputName) {
    return consoleText(packBanner("FILES", output) + imageLine('A', 2, 1));
  }
};

TEST_F(PackOutput, CommandLine) {
  const std::string usage =
      consoleText("Usage: " + packToolPath() + " [-f] [--] TEMPLATE OUTPUT [DIR]\n");
  // Operand counts on both sides of the accepted two or three: none, one and four. The last two
  // sets show that -f does not count as an operand.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {kDiskName},
                                               {"-f", kDiskName},
                                               {"a", "b", "c", "d"},
                                               {"-f", "a", "b", "c", "d"}}) {
    const ToolRun run = pack(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, usage);
    EXPECT_EQ(run.out, "");
  }
  // The help is compared with this file in full, so the program's text and the file have to change
  // together.
  const Bytes help = readFile(D88PACK_USAGE_FILE);
  for (const char* word : {"--help", "-h"}) {
    const ToolRun run = pack({word});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, consoleText(std::string(help.begin(), help.end())));
    EXPECT_EQ(run.err, "");
  }
  const ToolRun version = pack({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, consoleText(std::string("d88pack ") + D88UNPACK_VERSION + "\n"));
  // The words are the options whatever files there are.
  writeFile("--help", Bytes(3, 'h'));
  EXPECT_EQ(pack({"--help"}).out, consoleText(std::string(help.begin(), help.end())));
  fs::create_directory("FILES");
  // After "--" the word is an operand, so the 3-byte file written above is read as TEMPLATE and
  // found shorter than the 688-byte image header.
  EXPECT_EQ(
      pack({"--", "--help", "x"}).err,
      packSaid("--help: not a D88 file (3 bytes, shorter than an image header)") + notWritten("x"));
}

TEST_F(PackOutput, TemplateThatCannotBeReadIsNamed) {
  ToolRun run = pack({"nope.d88", kOutputName});
  EXPECT_EQ(run.exitCode, 1);
  // The reason is taken from strerror because its wording differs between C libraries.
  EXPECT_EQ(run.err, packSaid("nope.d88: cannot open: " + std::string(std::strerror(ENOENT))) +
                         notWritten());
  writeFile(kDiskName, Bytes(100, 'z'));
  fs::create_directory("FILES");
  run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, aboutTemplate("not a D88 file (100 bytes, shorter than an image header)") +
                         notWritten());
  // Checked once for both runs, since nothing in between removes an output.
  EXPECT_FALSE(fs::exists(kOutputName));
}

TEST_F(PackOutput, ExistingOutputIsReplacedOnlyWithF) {
  const Bytes d88 = placeEdited();
  writeFile(kOutputName, kOld);
  ToolRun run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, packSaid("out.d88: exists (give -f to replace it)") + notWritten());
  EXPECT_EQ(readFile(kOutputName), kOld);

  run = pack({"-f", kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, successOut());
  const Bytes out = readFile(kOutputName);
  EXPECT_EQ(out.size(), d88.size());
  // With the sizes equal, this tells a packed output from a mere copy of the template.
  EXPECT_NE(out, d88);
  EXPECT_EQ(readFile(kDiskName), d88);
  // The whole directory is compared, so a temporary file left under any name fails the test.
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"FILES", kDiskName, kOutputName}));
}

struct SameFileCase {
  const char* what;
  std::function<std::string()> place;  // returns the OUTPUT to give
  std::string err;                     // what d88pack says of it
};

std::string isTemplate(const std::string& output) {
  return output + ": is disk.d88, the template this run reads";
}
std::string isMember(const std::string& output, const std::string& member = "FILES/A00") {
  return output + ": is " + member + ", a member file this run reads";
}

// Not even with -f: the output is never a file the run reads, the template, DIR or a member
// file of DIR, whatever name it is given by; nothing is written, and each file read is as it
// was.
TEST_F(PackOutput, OutputIsNeverAFileTheRunReads) {
  std::vector<SameFileCase> cases = {
      {"the template by its name", [] { return std::string(kDiskName); }, isTemplate(kDiskName)},
      {"the template by a hard link",
       [] {
         fs::create_hard_link(kDiskName, "link.d88");
         return std::string("link.d88");
       },
       isTemplate("link.d88")},
      {"the template by another path", [] { return std::string("./") + kDiskName; },
       isTemplate("./disk.d88")},
      {"a member file by its name", [] { return std::string("FILES/A00"); }, isMember("FILES/A00")},
      {"a member file by another path", [] { return std::string("./FILES/../FILES/A01"); },
       isMember("./FILES/../FILES/A01", "FILES/A01")},
      {"a member file by a hard link",
       [] {
         fs::create_hard_link("FILES/A01", "link.d88");
         return std::string("link.d88");
       },
       isMember("link.d88", "FILES/A01")},
      {"DIR by its name", [] { return std::string("FILES"); },
       "FILES: is FILES, the directory this run reads"},
      {"DIR by another path", [] { return std::string("./FILES/"); },
       "./FILES/: is FILES, the directory this run reads"},
  };
  if (!onWindows()) {
    cases.push_back({"the template by a symbolic link",
                     [] {
                       fs::create_symlink(kDiskName, "symlink.d88");
                       return std::string("symlink.d88");
                     },
                     isTemplate("symlink.d88")});
    cases.push_back({"a member file by a symbolic link",
                     [] {
                       fs::create_symlink("FILES/A00", "symlink.d88");
                       return std::string("symlink.d88");
                     },
                     isMember("symlink.d88")});
    cases.push_back({"DIR by a symbolic link",
                     [] {
                       fs::create_symlink("FILES", "symlink.d88");
                       return std::string("symlink.d88");
                     },
                     "symlink.d88: is FILES, the directory this run reads"});
  }
  for (const char* replace : {"-f", ""}) {
    for (const SameFileCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (*replace != '\0' ? ", with -f" : ""));
      fs::remove("link.d88");
      fs::remove("symlink.d88");
      const Bytes d88 = placeEdited();
      const std::string output = c.place();
      const std::vector<std::string> before = directoryEntries(".");
      std::vector<std::string> args = {kDiskName, output};
      if (*replace != '\0') {
        args.insert(args.begin(), replace);
      }
      const ToolRun run = pack(args);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, packSaid(c.err) + notWritten(output));
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(readFile(kDiskName), d88);
      EXPECT_EQ(readFile("FILES/A00"), Bytes(900, 'n'));
      EXPECT_EQ(readFile("FILES/A01"), kMembers[1]);
      EXPECT_EQ(directoryEntries("."), before);
      EXPECT_EQ(directoryEntries("FILES"), (std::vector<std::string>{"A00", "A01"}));
    }
  }
}

// A file of DIR that the run does not read as a member may be OUTPUT.
TEST_F(PackOutput, OtherFilesOfTheDirectoryMayBeTheOutput) {
  placeEdited();
  writeFile("FILES/notes.txt", kOld);
  const ToolRun run = pack({"-f", kDiskName, "FILES/notes.txt"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile("FILES/notes.txt").size(), readFile(kDiskName).size());
}

TEST_F(PackOutput, OutputThatCannotBeMadeIsNamed) {
  placeEdited();
  fs::create_directory("adir");
  ToolRun run = pack({"-f", kDiskName, "adir"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, packSaid("adir: is a directory") + notWritten("adir"));
  run = pack({kDiskName, "nodir/out.d88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, packSaid("nodir/out.d88: cannot make a new file beside it: " +
                              std::string(std::strerror(ENOENT))) +
                         notWritten("nodir/out.d88"));
  // Nor may the temporary file have been put inside the directory that was named as OUTPUT.
  EXPECT_TRUE(directoryEntries("adir").empty());
}

// The temporary file is made in OUTPUT's own directory, so that it takes OUTPUT's name there.
TEST_F(PackOutput, OutputInAnotherDirectoryIsWrittenThere) {
  placeEdited();
  fs::create_directory("sub");
  const ToolRun run = pack({kDiskName, "sub/new.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, successOut("sub/new.d88"));
  EXPECT_EQ(directoryEntries("sub"), std::vector<std::string>{"new.d88"});
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"FILES", kDiskName, "sub"}));
}

// A full disk (here a file size limit, which fails writes as one would): reported, and no
// partial file left.
TEST_F(PackOutput, OutputNotWrittenWholeLeavesNothing) {
  if (onWindows()) {
    GTEST_SKIP() << "needs the shell's file size limit";
  }
  placeEdited();
  writeFile(kOutputName, kOld);
  RunOptions options;
  options.prefix = "ulimit -f 100; ";  // 51,200 bytes at most: the template is larger
  const ToolRun run = pack({"-f", kDiskName, kOutputName}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, packSaid("out.d88: cannot copy disk.d88 into it: " +
                              std::string(std::strerror(EFBIG))) +
                         notWritten());
  EXPECT_EQ(readFile(kOutputName), kOld);
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"FILES", kDiskName, kOutputName}));
}

// Exit status 1 always means no OUTPUT: a listing that can't be written fails the run before
// the new file takes its name.
TEST_F(PackOutput, ListingThatCannotBeWrittenLeavesNoOutput) {
  if (onWindows()) {
    GTEST_SKIP() << "needs /dev/full";
  }
  placeEdited();
  RunOptions options;
  // Each write to /dev/full fails with ENOSPC, as on a full disk, while the output's own directory
  // still has room.
  options.outputRedirection = ">/dev/full";
  ToolRun run = pack({kDiskName, kOutputName}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            packSaid("standard output: cannot write: " + std::string(std::strerror(ENOSPC))) +
                notWritten());
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"FILES", kDiskName}));
  options.outputRedirection.clear();
  // With descriptor 1 closed, the next file opened could be given that number and receive the
  // listing. Expecting EBADF rules that out.
  options.standardOutputClosed = true;
  run = pack({kDiskName, kOutputName}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            packSaid("standard output: cannot write: " + std::string(std::strerror(EBADF))) +
                notWritten());
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"FILES", kDiskName}));
}

}  // namespace
