// d88pack's command line, and its output: written whole beside OUTPUT and renamed into place,
// never over an existing file without -f, never over the template by any name, and never left
// in part.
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
  // A function, because a link can be made only once placeEdited has written the template, which
  // happens inside the loop.
  std::function<std::string()> place;  // returns the OUTPUT to give
  std::string err;
};

// Not even with -f: the template is never the output, whatever name it is given by.
TEST_F(PackOutput, OutputIsNeverTheTemplate) {
  // Two wordings are expected: one for the template's name as typed, one for any other name that
  // leads to the same file. "./disk.d88" differs from "disk.d88" as text, so comparing the
  // arguments would not find it.
  std::vector<SameFileCase> cases = {
      {"by its name", [] { return std::string(kDiskName); },
       packSaid("disk.d88: is TEMPLATE: the output is a new file")},
      {"a hard link",
       [] {
         // A hard link has no target to resolve: it is found by asking whether both names are the
         // same file, not by comparing paths.
         fs::create_hard_link(kDiskName, "link.d88");
         return std::string("link.d88");
       },
       packSaid("link.d88: is another name of TEMPLATE: the output is a new file")},
      {"by another path", [] { return std::string("./") + kDiskName; },
       packSaid("./disk.d88: is another name of TEMPLATE: the output is a new file")},
  };
  // Making a symbolic link on Windows can need a privilege that the test's user lacks.
  if (!onWindows()) {
    cases.push_back({"a symbolic link",
                     [] {
                       fs::create_symlink(kDiskName, "symlink.d88");
                       return std::string("symlink.d88");
                     },
                     packSaid("symlink.d88: is another name of TEMPLATE: the output is a new "
                              "file")});
  }
  for (const SameFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("link.d88");
    fs::remove("symlink.d88");
    const Bytes d88 = placeEdited();
    const std::string output = c.place();
    // Taken after place(), so that the link it made counts as expected.
    const std::vector<std::string> before = directoryEntries(".");
    // With -f, so that the refusal cannot be the one for an existing file.
    const ToolRun run = pack({"-f", kDiskName, output});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err + notWritten(output));
    EXPECT_EQ(readFile(kDiskName), d88);
    EXPECT_EQ(directoryEntries("."), before);
  }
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
  // Passing the limit also raises SIGXFSZ, which ends a process by default. Exit code 1 with this
  // message requires that the signal does not kill d88pack, so that the write returns EFBIG.
  EXPECT_EQ(run.err, packSaid("out.d88: cannot copy TEMPLATE into it: " +
                              std::string(std::strerror(EFBIG))) +
                         notWritten());
  // The old output survives even with -f, because the copy fails before anything takes its name.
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
