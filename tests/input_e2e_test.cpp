// The D88 file however it comes: through a pipe, or from a file whose reads fail.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "disk/input_file.h"
#include "support/pack_fixture.h"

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

// A read that fails at the file's start: its record says the file was not read, and why; where
// the failure came while the images were being found, not even its size is known.
TEST_F(Input, ReadErrorAtTheStartIsTheFileRecord) {
  if (onWindows() || !haveCommand("strace")) {
    GTEST_SKIP() << "needs strace to make a read fail";
  }
  writeFile(kDiskName, threeImageDisk());
  const std::vector<std::string> args = {"--check", "--json", kDiskName};
  // The reads of the D88 file, by their number among all the run's reads, and their offsets.
  RunOptions counting;
  counting.prefix = kStrace + "-o reads.txt -e trace=openat,pread64 ";
  ASSERT_EQ(runTool(args, counting).exitCode, 0);
  std::ifstream trace("reads.txt");
  int reads = 0;
  bool opened = false;
  std::vector<std::pair<int, std::string>> fileReads;
  for (std::string line; std::getline(trace, line);) {
    if (line.find(std::string("\"") + kDiskName + "\"") != std::string::npos) {
      opened = true;
    }
    if (line.rfind("pread64(", 0) != 0) {
      continue;
    }
    ++reads;
    const size_t end = line.rfind(") = ");
    const size_t start = line.rfind(", ", end) + 2;
    if (opened) {
      fileReads.emplace_back(reads, line.substr(start, end - start));
    }
  }
  trace.close();
  fs::remove("reads.txt");
  // The scan reads from offset 0 first; the file's start is read again once it is known.
  ASSERT_GE(fileReads.size(), 3U);
  ASSERT_EQ(fileReads[0].second, "0");
  int startRead = 0;
  for (size_t at = 1; at < fileReads.size() && startRead == 0; ++at) {
    startRead = fileReads[at].second == "0" ? fileReads[at].first : 0;
  }
  ASSERT_GT(startRead, 0);

  const auto record = [](const std::string& size) {
    return "{\"format\":1,\"record\":\"file\",\"file\":\"disk.d88\",\"read\":false,\"error\":\"" +
           std::string(std::strerror(EIO)) + "\",\"size\":" + size +
           ",\"d88_file\":false,\"verdict\":null,\"evidence\":null,\"images\":0,\"members\":0,"
           "\"padding\":null,\"needs_a_person\":true}\n";
  };
  const std::pair<int, std::string> cases[] = {
      {fileReads[0].first, "null"},
      {startRead, std::to_string(threeImageDisk().size())},
  };
  for (const auto& [when, size] : cases) {
    SCOPED_TRACE(when);
    RunOptions failing;
    failing.prefix = kStrace + "-o /dev/null -e trace=pread64 -e inject=pread64:error=EIO:when=" +
                     std::to_string(when) + " ";
    const ToolRun run = runTool(args, failing);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, record(size));
    EXPECT_EQ(run.err, said(std::string("read error: ") + std::strerror(EIO)));
  }
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
}

// A stream is read only as far as its images go, and what the tool then says is what it says of
// a file holding the bytes it read: each case's pipe against that file, in every mode.

// One small archive image.
Bytes smallImage(uint32_t seed = 1) {
  return buildD88({archiveImage(packArchive({patternBytes(3000, seed), Bytes(10, 'z')}))});
}

Bytes joined(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// A header whose disk size is size: the scan ends at it where size is below a header's.
Bytes headerWithDiskSize(uint32_t size, uint8_t fill = 0) {
  Bytes header(kImageHeaderSize, fill);
  for (int32_t at = 0; at < 4; ++at) {
    header[kDiskSizeOffset + at] = static_cast<uint8_t>(size >> (8 * at));
  }
  return header;
}

// The catalogue modes and unpacking; for unpacking the member files are compared too.
const std::vector<std::vector<std::string>> kModes = {
    {"--check"}, {"--check", "--json"}, {"--list"}, {"--map"}, {}};

class BoundedInput : public Input {
 protected:
  // POSIX shell words end to end: a pipe into the tool's "-" and, where rest is given, what the
  // tool left unread of it, kept in rest.bin. Under a file-size limit, with its temporary copy
  // in the directory "temporary".
  static ToolRun fromShell(const std::string& feed, std::vector<std::string> args, bool keepRest) {
    fs::create_directories("temporary");
    RunOptions options;
    options.prefix = "ulimit -f " + std::to_string(kFileSizeBlocks) + "; " + feed + " | { ";
    options.environment = temporaryDirectory("temporary");
    options.timeLimitSeconds = 60;
    options.suffix = keepRest ? "; code=$?; cat >rest.bin; exit $code; }" : "; }";
    args.push_back("-");
    return runTool(args, options);
  }

  // The same run with the bytes as a file: standard input redirected from it, so that the
  // tool names it "-" as well.
  static ToolRun fromFile(const Bytes& bytes, std::vector<std::string> args) {
    writeFile("as-file.d88", bytes);
    RunOptions options;
    options.suffix = " <as-file.d88";
    args.push_back("-");
    return runTool(args, options);
  }

  // What is said of the file of the bytes read, as said of a stream that went on past them:
  // its padding is "at least" so many bytes, where the stream was read no further.
  static std::string asCutStream(const std::string& text) {
    std::string said =
        std::regex_replace(text, std::regex("followed by ([0-9,]+ bytes? of [0-9A-F]{2})"),
                           "followed by at least $1, where the stream was read no further");
    return std::regex_replace(said, std::regex("(\"fill\":\"[0-9a-f]{2}\",\"read_whole\":)true"),
                              "$1false");
  }

  // Runs every mode on the stream and on the file of expected bytes, and compares them; the
  // member files of unpacking as well. cut: the stream went on past the bytes read.
  static void expectSameAsFile(const std::string& feed, const Bytes& asFile, bool keepRest,
                               size_t restSize, bool cut) {
    for (const std::vector<std::string>& mode : kModes) {
      SCOPED_TRACE(mode.empty() ? "unpacking" : mode[0] + (mode.size() > 1 ? " " + mode[1] : ""));
      fs::remove_all("FILES");
      const ToolRun fromPipe = fromShell(feed, mode, keepRest);
      const std::vector<std::string> pipeFiles =
          fs::exists("FILES") ? directoryEntries("FILES") : std::vector<std::string>{};
      std::vector<Bytes> pipeMembers;
      for (const std::string& name : pipeFiles) {
        pipeMembers.push_back(readFile(fs::path("FILES") / name));
      }
      fs::remove_all("FILES");
      const ToolRun fromAFile = fromFile(asFile, mode);
      EXPECT_EQ(fromPipe.exitCode, fromAFile.exitCode);
      EXPECT_EQ(fromPipe.out, cut ? asCutStream(fromAFile.out) : fromAFile.out);
      EXPECT_EQ(fromPipe.err, cut ? asCutStream(fromAFile.err) : fromAFile.err);
      const std::vector<std::string> fileFiles =
          fs::exists("FILES") ? directoryEntries("FILES") : std::vector<std::string>{};
      EXPECT_EQ(pipeFiles, fileFiles);
      for (size_t k = 0; k < pipeFiles.size() && k < fileFiles.size(); ++k) {
        EXPECT_EQ(pipeMembers[k], readFile(fs::path("FILES") / fileFiles[k])) << pipeFiles[k];
      }
      EXPECT_EQ(directoryEntries("temporary"), std::vector<std::string>{});
      if (keepRest) {
        EXPECT_EQ(fs::file_size("rest.bin"), restSize);
      }
    }
  }

  // 8 MiB in the 512-byte blocks of POSIX sh: room for every copy below, none for an unbounded one.
  static constexpr int kFileSizeBlocks = 16384;
};

// What is read of a stream, and what the tool says of it: exactly the answer for a file of the
// bytes read, and nothing read past them (but the one byte that tells a stream that goes on).
TEST_F(BoundedInput, StreamIsReadAsFarAsItsImagesGo) {
  if (onWindows()) {
    GTEST_SKIP() << "needs the POSIX shell's pipes";
  }
  const Bytes image = smallImage();
  const auto tail = static_cast<size_t>(kStreamTailLimit);
  const Bytes header = headerWithDiskSize(100, 'x');
  Bytes cutShort = image;
  cutShort.resize(image.size() - 1500);
  std::vector<Bytes> images;
  for (uint32_t k = 0; k < kMaxImages; ++k) {
    images.push_back(buildD88({archiveImage(packArchive({Bytes(5 + k, 'm')}))}));
  }
  const Bytes sixtyFour = joined(images);
  struct Case {
    const char* what;
    Bytes stream;
    size_t taken;  // bytes read of it, the one that tells it goes on included
    size_t copied;
  };
  const std::vector<Case> cases = {
      {"zeros: no D88 file", Bytes(5000, 0), kImageHeaderSize, kImageHeaderSize},
      {"a negative disk size first", joined({headerWithDiskSize(0xFFFFFFF0U), Bytes(9000, 7)}),
       kImageHeaderSize, kImageHeaderSize},
      {"fewer bytes than a header", Bytes(300, 0), 300, 300},
      {"nothing", Bytes(), 0, 0},
      {"an image, then zeros past the limit", joined({image, Bytes(tail + 5000, 0)}),
       image.size() + tail + 1, image.size() + tail},
      {"an image, then zeros up to the limit", joined({image, Bytes(tail, 0)}), image.size() + tail,
       image.size() + tail},
      {"an image, then a few zeros", joined({image, Bytes(3000, 0)}), image.size() + 3000,
       image.size() + 3000},
      {"an image, then a header of no image and more", joined({image, header, Bytes(tail, 'y')}),
       image.size() + tail + 1, image.size() + tail},
      {"an image cut short", cutShort, cutShort.size(), cutShort.size()},
      {"64 images, then more", joined({sixtyFour, Bytes(tail + 100, 0xE5)}),
       sixtyFour.size() + tail + 1, sixtyFour.size() + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("stream.bin", c.stream);
    const Bytes asFile(c.stream.begin(), c.stream.begin() + static_cast<ptrdiff_t>(c.copied));
    expectSameAsFile("cat stream.bin", asFile, true, c.stream.size() - c.taken, c.taken > c.copied);
  }
}

// A stream that never ends: zeros, or an image and then zeros. The run ends with the answer of
// a file cut where the reading stopped; no copy outgrows the file-size limit, and none is left.
TEST_F(BoundedInput, EndlessStreamEndsTheReading) {
  if (onWindows() || !fs::exists("/dev/zero")) {
    GTEST_SKIP() << "needs the POSIX shell's pipes and /dev/zero";
  }
  const Bytes image = smallImage();
  writeFile("image.d88", image);
  expectSameAsFile("cat /dev/zero", Bytes(kImageHeaderSize, 0), false, 0, true);
  const ToolRun run = fromShell("cat /dev/zero", {"--check"}, false);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "-: not a D88 file (its first header's disk size is 0, less than a header)\n");
  EXPECT_EQ(run.err, "");
  expectSameAsFile("{ cat image.d88; cat /dev/zero; }",
                   joined({image, Bytes(static_cast<size_t>(kStreamTailLimit), 0)}), false, 0,
                   true);
}

// A FIFO named as the D88 file is read the same way: its writer sends an image and then zeros
// without end; the answer is that of the file cut where the reading stopped, under the same name.
TEST_F(BoundedInput, FifoIsReadAsFarAsItsImagesGo) {
  if (onWindows() || !fs::exists("/dev/zero")) {
    GTEST_SKIP() << "needs POSIX FIFOs and /dev/zero";
  }
  const Bytes image = smallImage(3);
  writeFile("image.d88", image);
  fs::create_directories("temporary");
  for (const std::vector<std::string>& mode : kModes) {
    SCOPED_TRACE(mode.empty() ? "unpacking" : mode[0]);
    fs::remove_all("FILES");
    fs::remove("fifo.d88");
    ASSERT_TRUE(makeFifo("fifo.d88"));
    RunOptions options;
    // The shell holds the FIFO open before the tool starts: a FIFO that has no writer yet
    // reads as empty, however soon the writer comes.
    options.prefix = "ulimit -f " + std::to_string(kFileSizeBlocks) +
                     "; exec 3<>fifo.d88; timeout 60 sh -c '{ cat image.d88; cat /dev/zero; } "
                     ">fifo.d88' & ";
    options.environment = temporaryDirectory("temporary");
    options.timeLimitSeconds = 60;
    std::vector<std::string> args = mode;
    args.push_back("fifo.d88");
    const ToolRun fromFifo = runTool(args, options);
    const size_t members = fs::exists("FILES") ? directoryEntries("FILES").size() : 0;
    fs::remove_all("FILES");
    fs::remove("fifo.d88");
    writeFile("fifo.d88", joined({image, Bytes(static_cast<size_t>(kStreamTailLimit), 0)}));
    const ToolRun fromAFile = runTool(args);
    EXPECT_EQ(fromFifo.exitCode, fromAFile.exitCode);
    EXPECT_EQ(fromFifo.out, asCutStream(fromAFile.out));
    EXPECT_EQ(fromFifo.err, asCutStream(fromAFile.err));
    EXPECT_EQ(members, fs::exists("FILES") ? directoryEntries("FILES").size() : 0);
    EXPECT_EQ(directoryEntries("temporary"), std::vector<std::string>{});
  }
}

// Windows' pipes too: an image and zeros past the limit read as the file cut at the limit.
TEST_F(BoundedInput, PipeOfAnyPlatformEndsAtTheLimit) {
  const Bytes image = smallImage(5);
  const Bytes cut = joined({image, Bytes(static_cast<size_t>(kStreamTailLimit), 0)});
  for (const std::vector<std::string>& mode : kModes) {
    SCOPED_TRACE(mode.empty() ? "unpacking" : mode[0]);
    fs::remove_all("FILES");
    RunOptions piped;
    piped.pipeInput = true;
    const Bytes stream = joined({cut, Bytes(70000, 0)});
    piped.input.assign(stream.begin(), stream.end());
    std::vector<std::string> args = mode;
    args.push_back("-");
    const ToolRun fromPipe = runTool(args, piped);
    fs::remove_all("FILES");
    const ToolRun fromAFile = fromFile(cut, mode);
    EXPECT_EQ(fromPipe.exitCode, fromAFile.exitCode);
    EXPECT_EQ(fromPipe.out, asCutStream(fromAFile.out));
    EXPECT_EQ(fromPipe.err, asCutStream(fromAFile.err));
  }
}

class BoundedTemplate : public PackTest {
 protected:
  // d88pack reading its template from a pipe into /dev/stdin, under the file-size limit.
  static ToolRun packFromShell(const std::string& feed) {
    RunOptions options;
    options.prefix = "ulimit -f 16384; " + feed + " | ";
    options.timeLimitSeconds = 60;
    return runPackTool({"/dev/stdin", kOutputName}, options);
  }
  static ToolRun packFromFile(const Bytes& bytes) {
    writeFile("as-file.d88", bytes);
    RunOptions options;
    options.suffix = " <as-file.d88";
    return runPackTool({"/dev/stdin", kOutputName}, options);
  }
};

// d88pack's template from a pipe: what is no D88 file is said after one header, and an image
// with padding packs as the file does; one that goes on past the limit is refused, since its
// output would lack what followed.
TEST_F(BoundedTemplate, PipeTemplateIsReadAsFarAsItsImagesGo) {
  if (onWindows() || !fs::exists("/dev/zero")) {
    GTEST_SKIP() << "needs the POSIX shell's pipes and /dev/zero";
  }
  const Bytes image = smallImage();
  writeFile("image.d88", image);
  writeMembers("FILES", 0, {patternBytes(3000, 9), Bytes(12, 'q')});
  const auto tail = static_cast<size_t>(kStreamTailLimit);

  const ToolRun zeros = packFromShell("cat /dev/zero");
  const ToolRun zerosFile = packFromFile(Bytes(kImageHeaderSize, 0));
  EXPECT_EQ(zeros.exitCode, 1);
  EXPECT_EQ(zeros.out, zerosFile.out);
  EXPECT_EQ(zeros.err, zerosFile.err);
  EXPECT_NE(zeros.err.find("not a D88 file"), std::string::npos) << zeros.err;
  EXPECT_FALSE(fs::exists(kOutputName));

  for (const size_t padding : {size_t{3000}, tail}) {
    SCOPED_TRACE(padding);
    const Bytes padded = joined({image, Bytes(padding, 0)});
    writeFile("padded.d88", padded);
    const ToolRun piped = packFromShell("cat padded.d88");
    ASSERT_TRUE(fs::exists(kOutputName));
    const Bytes pipedOutput = readFile(kOutputName);
    fs::remove(kOutputName);
    const ToolRun fromAFile = packFromFile(padded);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.exitCode, fromAFile.exitCode);
    EXPECT_EQ(piped.out, fromAFile.out);
    EXPECT_EQ(piped.err, fromAFile.err);
    EXPECT_EQ(pipedOutput, readFile(kOutputName));
    EXPECT_EQ(pipedOutput.size(), padded.size());
    fs::remove(kOutputName);
  }

  const ToolRun endless = packFromShell("{ cat image.d88; cat /dev/zero; }");
  EXPECT_EQ(endless.exitCode, 1);
  EXPECT_EQ(endless.out, "");
  EXPECT_EQ(endless.err,
            packSaid("/dev/stdin: more than 2,097,152 bytes follow its images: a pipe is read no "
                     "further") +
                notWritten());
  EXPECT_FALSE(fs::exists(kOutputName));
  EXPECT_EQ(directoryEntries("."),
            (std::vector<std::string>{"FILES", "as-file.d88", "image.d88", "padded.d88"}));
}

}  // namespace
