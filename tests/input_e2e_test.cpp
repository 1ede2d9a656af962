// The D88 file however it comes: through a pipe, or from a file whose reads fail.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

// Three images, each well beyond the read window, so that reading one takes reads of its own.
Bytes threeImageDisk() {
  std::vector<ImageSpec> images;
  for (uint32_t image = 0; image < 3; ++image) {
    images.push_back(archiveImage(packArchive({patternBytes(90000, image), Bytes(10, 'z')})));
  }
  return buildD88(images);
}

class Input : public EndToEndTest {
 protected:
  // The name the tool reads a pipe by: Windows has no /dev/stdin, and reads "-".
  static std::string pipePath() { return onWindows() ? "-" : "/dev/stdin"; }

  // Where the temporary copy of a pipe goes: TMPDIR, or TMP and TEMP on Windows.
  static std::vector<std::string> temporaryDirectory(const fs::path& directory) {
    const std::string path = fs::absolute(directory).string();
    if (onWindows()) {
      return {"TMP=" + path, "TEMP=" + path};
    }
    return {"TMPDIR=" + path};
  }

  // Runs the tool on a pipe from the three-image disk, with these environment settings.
  static ToolRun unpackFromPipe(const std::vector<std::string>& environment = {}) {
    const Bytes disk = threeImageDisk();
    writeFile(kDiskName, disk);
    RunOptions options;
    options.pipeInput = true;
    options.input.assign(disk.begin(), disk.end());
    options.environment = environment;
    return runTool({pipePath()}, options);
  }

  static std::string threeImageListing() {
    std::string listing;
    for (const char* prefix : {"A", "B", "C"}) {
      listing += listingLine(std::string(prefix) + "00", 16, 90000);
      listing += listingLine(std::string(prefix) + "01", 16 + 90000, 10);
    }
    return listing;
  }
};

// strace runs the tool under ptrace, where a sanitizer build's leak check can't run.
const std::string kStrace = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace ";

bool haveCommand(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A pipe can't be seeked: it is read all the same, with the same result as the file. Its copy
// goes to the temporary directory and is gone after the run.
TEST_F(Input, PipeGivesWhatTheFileGives) {
  fs::create_directory("temporary");
  const ToolRun run = unpackFromPipe(temporaryDirectory("temporary"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(banner(pipePath()) + threeImageListing()));
  EXPECT_EQ(readFile("FILES/C00"), patternBytes(90000, 2));
  EXPECT_EQ(readFile("FILES/C01"), Bytes(10, 'z'));
  EXPECT_EQ(directoryEntries("FILES").size(), 6U);
  EXPECT_EQ(directoryEntries("temporary"), std::vector<std::string>{});
}

// "-" is standard input, as Unix tools have it, whatever files there are: a pipe or a
// redirection from a file (on Windows, a pipe of the test's own: Wine's cmd makes its pipes of
// temporary files, and its type reads the file as text). A file named "-" is given as "./-".
TEST_F(Input, DashIsStandardInputWhateverFilesThereAre) {
  const Bytes disk = threeImageDisk();
  writeFile(kDiskName, disk);
  RunOptions piped;
  piped.pipeInput = true;
  piped.input.assign(disk.begin(), disk.end());
  RunOptions redirected;
  redirected.suffix = std::string(" <") + kDiskName;
  writeFile("-", buildD88({archiveImage(packArchive({Bytes(10, 'f')}))}));
  for (const RunOptions& options : {piped, redirected}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-"}, std::vector<std::string>{"--", "-"}}) {
      SCOPED_TRACE(std::string(options.pipeInput ? "a pipe" : "a redirection") + ", " +
                   args.front());
      fs::remove_all("FILES");
      const ToolRun run = runTool(args, options);
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, consoleText(banner("-") + threeImageListing()));
      EXPECT_EQ(readFile("FILES/B00"), patternBytes(90000, 1));
      EXPECT_EQ(readFile("FILES/C01"), Bytes(10, 'z'));
      EXPECT_EQ(directoryEntries("FILES").size(), 6U);
    }
  }

  fs::remove_all("FILES");
  const ToolRun run = runTool({"./-"}, piped);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText(banner("./-") + listingLine("A00", 12, 10)));
  EXPECT_EQ(directoryEntries("FILES"), std::vector<std::string>{"A00"});
}

// Standard input and output closed, the D88 file a pipe on another descriptor: the streams'
// numbers are taken before the input and its temporary copy are opened, so the listing (which
// goes nowhere, and says so) never lands in the copy and is never read back as disk bytes.
TEST_F(Input, ClosedStandardStreamsAreNeverTakenByTheInput) {
  if (onWindows()) {
    GTEST_SKIP() << "needs the POSIX shell's descriptors";
  }
  // Image A has a damaged member, so the listing goes out before image B is read; image B's
  // member runs past the end of the file, where a listing appended to the copy would be read.
  ImageSpec first = archiveImage(packArchive({patternBytes(6000, 1)}));
  first.tracks[2].erase(first.tracks[2].begin() + 2);
  const Bytes member = patternBytes(5120 - 12, 2);  // to the end of its track, and of the file
  ImageSpec second = archiveImage(packArchive({member}));
  Bytes d88 = buildD88({first, second});
  d88.resize(d88.size() - 200);
  writeFile(kDiskName, d88);
  RunOptions options;
  options.prefix = std::string("cat ") + kDiskName + " | { exec 3<&0 0<&-; ";
  options.standardOutputClosed = true;
  options.suffix = "; }";
  const ToolRun run = runTool({"/dev/fd/3"}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, damageLine("A00", 1024, "/dev/fd/3") +
                         said("image B: cut short: the file ends 5,688 bytes into this image's "
                              "5,888",
                              "/dev/fd/3") +
                         damageLine("B00", 200, "/dev/fd/3") +
                         "d88unpack: standard output: cannot write: " + std::strerror(EBADF) +
                         "\n");
  Bytes expected = member;
  std::fill(expected.end() - 200, expected.end(), 0);
  EXPECT_EQ(readFile("FILES/B00"), expected);
}

// Where a closed standard stream can't be given a descriptor of its own (no /dev/null here: a
// private /dev), any file opened could take its number: the run stops before opening one.
TEST_F(Input, UnreservableStandardStreamStopsTheRun) {
  if (onWindows() || !runningAsRoot() || std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and a mount namespace of its own (unshare -m)";
  }
  writeFile(kDiskName, threeImageDisk());
  RunOptions options;
  options.prefix = "unshare -m sh -c 'mount -t tmpfs none /dev && exec \"$@\"' sh ";
  options.standardOutputClosed = true;
  const ToolRun run = runTool({kDiskName}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, std::string("d88unpack: a closed standard stream can't be reopened: ") +
                         std::strerror(ENOENT) + "\n");
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
}

// Where no temporary copy can be made, the run ends before anything is made.
TEST_F(Input, PipeThatCannotBeCopiedIsReported) {
  const ToolRun run = unpackFromPipe(temporaryDirectory("missing-directory"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText(said(
                         std::string("cannot copy to a temporary file: ") + std::strerror(ENOENT),
                         pipePath())));
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
}

// A read that fails is no end of the file: it is reported, what was written before stays, and
// nothing is written from what could not be read.
TEST_F(Input, ReadErrorIsReportedAndEndsTheRun) {
  if (onWindows() || !haveCommand("strace")) {
    GTEST_SKIP() << "needs strace to make a read fail";
  }
  writeFile(kDiskName, threeImageDisk());
  // How many reads a whole run makes, and how many of them load the program before the D88 file
  // is opened. The last one is made to fail, inside image C.
  RunOptions counting;
  counting.prefix = kStrace + "-o reads.txt -e trace=openat,pread64 ";
  ASSERT_EQ(runTool({kDiskName}, counting).exitCode, 0);
  std::ifstream trace("reads.txt");
  int reads = 0;
  int loadingReads = -1;
  for (std::string line; std::getline(trace, line);) {
    reads += line.rfind("pread64(", 0) == 0 ? 1 : 0;
    if (line.find(std::string("\"") + kDiskName + "\"") != std::string::npos) {
      loadingReads = reads;
    }
  }
  ASSERT_GE(loadingReads, 0);
  ASSERT_GT(reads, loadingReads + 3);
  trace.close();
  fs::remove("reads.txt");
  fs::remove_all("FILES");

  RunOptions failing;
  failing.prefix = kStrace + "-o /dev/null -e trace=pread64 -e inject=pread64:error=EIO:when=" +
                   std::to_string(reads) + " ";
  const ToolRun run = runTool({kDiskName}, failing);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, said(std::string("read error: ") + std::strerror(EIO)));
  const std::string listing = threeImageListing();
  EXPECT_EQ(run.out, banner() + listing.substr(0, listing.size() / 3 * 2));
  EXPECT_EQ(directoryEntries("FILES"), (std::vector<std::string>{"A00", "A01", "B00", "B01"}));
  EXPECT_EQ(readFile("FILES/B00"), patternBytes(90000, 1));

  // A read that fails while the images are being found: nothing is made.
  fs::remove_all("FILES");
  failing.prefix = kStrace + "-o /dev/null -e trace=pread64 -e inject=pread64:error=EIO:when=" +
                   std::to_string(loadingReads + 2) + " ";
  const ToolRun early = runTool({kDiskName}, failing);
  EXPECT_EQ(early.exitCode, 1);
  EXPECT_EQ(early.out, "");
  EXPECT_EQ(early.err, said(std::string("read error: ") + std::strerror(EIO)));
  EXPECT_FALSE(fs::exists("FILES"));
}

}  // namespace
