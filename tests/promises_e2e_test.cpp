// What both programs promise whatever happens around them: the template is read once, a read
// or close that fails is said and fails the run, a member that changes while it is read is no
// member, nothing that stands beside the member files changes the result, and a directory
// that mixes disks is said to.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/pack_fixture.h"

namespace fs = std::filesystem;

namespace {

// strace runs the tool under ptrace, where a sanitizer build's leak check can't run.
const std::string kStrace = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace ";

const std::vector<Bytes> kMembers = {patternBytes(900, 4), patternBytes(5000, 5)};

bool haveCommand(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// The 1-based number of the call that a strace log of trace=NAME shows first with text in its
// line after the line that holds after; 0 where none does.
int callNumber(const fs::path& log, const std::string& name, const std::string& after,
               const std::string& text) {
  std::ifstream trace(log);
  int calls = 0;
  bool seen = after.empty();
  for (std::string line; std::getline(trace, line);) {
    if (line.find(after) != std::string::npos) {
      seen = true;
    }
    if (line.rfind(name + "(", 0) == 0) {
      ++calls;
      if (seen && line.find(text) != std::string::npos) {
        return calls;
      }
    }
  }
  return 0;
}

class Promises : public PackTest {
 protected:
  static Bytes twoMemberDisk() { return buildD88({archiveImage(packArchive(kMembers), 0, true)}); }
};

// The template is read once, into the new file: rewritten after that, it changes nothing of
// the output, which is built from the template as it was.
TEST_F(Promises, TemplateRewrittenMidRunChangesNothing) {
  if (onWindows()) {
    GTEST_SKIP() << "strace";
  }
  if (!haveCommand("strace")) {
    GTEST_SKIP() << "needs strace to hold the run after the template's copy";
  }
  const Bytes original = twoMemberDisk();
  writeFile(kDiskName, original);
  writeFile("other.d88", buildD88({archiveImage(packArchive({Bytes(3, 'o')}), 0, true)}));
  writeMembers("FILES", 0, {Bytes(900, 'n'), kMembers[1]});
  writeMembers("expected", 0, {Bytes(900, 'n'), kMembers[1]});
  // The copy is read through a descriptor of its own, made by fcntl once the template is
  // closed: that call waits, while the template is rewritten in place.
  RunOptions counting;
  counting.prefix = kStrace + "-o calls.txt -e trace=fcntl ";
  ASSERT_EQ(pack({kDiskName, "probe.d88"}, counting).exitCode, 0);
  const int duplicate = callNumber("calls.txt", "fcntl", "", "F_DUPFD_CLOEXEC");
  ASSERT_GT(duplicate, 0);
  fs::remove("probe.d88");

  RunOptions held;
  held.prefix = "(sleep 1; cat other.d88 > " + std::string(kDiskName) + ") & " + kStrace +
                "-o /dev/null -e trace=fcntl -e inject=fcntl:delay_enter=3000000:when=" +
                std::to_string(duplicate) + " ";
  const ToolRun run = pack({kDiskName, kOutputName}, held);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, consoleText(packBanner() + imageLine('A', 2, 1)));
  // What packing the template as it was gives, run again on that very template.
  writeFile("was.d88", original);
  const ToolRun again = pack({"was.d88", "again.d88", "expected"});
  ASSERT_EQ(again.exitCode, 0);
  EXPECT_EQ(readFile(kOutputName), readFile("again.d88"));
}

// A read of the template that fails is no end of it: the run fails, and nothing is left.
TEST_F(Promises, TemplateReadErrorFailsTheRun) {
  if (onWindows()) {
    GTEST_SKIP() << "strace";
  }
  if (!haveCommand("strace")) {
    GTEST_SKIP() << "needs strace to make a read fail";
  }
  writeFile(kDiskName, twoMemberDisk());
  writeMembers("FILES", 0, kMembers);
  RunOptions counting;
  counting.prefix = kStrace + "-o calls.txt -e trace=openat,read ";
  ASSERT_EQ(pack({kDiskName, "probe.d88"}, counting).exitCode, 0);
  const int templateRead =
      callNumber("calls.txt", "read", std::string("\"") + kDiskName + "\"", "read(");
  ASSERT_GT(templateRead, 0);
  fs::remove("probe.d88");

  RunOptions failing;
  failing.prefix = kStrace + "-o /dev/null -e trace=read -e inject=read:error=EIO:when=" +
                   std::to_string(templateRead) + " ";
  const ToolRun run = pack({kDiskName, kOutputName}, failing);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            aboutTemplate(std::string("read error: ") + std::strerror(EIO)) + notWritten());
  EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{"FILES", "calls.txt", kDiskName}));
}

// A member file whose size is not what its bytes are (a file that grows while it is read, as
// /proc's files do) is refused: its end can't be known.
TEST_F(Promises, MemberThatChangesItsSizeWhileReadIsRefused) {
  if (onWindows()) {
    GTEST_SKIP() << "/proc";
  }
  if (!fs::exists("/proc/version")) {
    GTEST_SKIP() << "no /proc/version";
  }
  writeFile(kDiskName, twoMemberDisk());
  writeMembers("FILES", 0, kMembers);
  fs::remove("FILES/A01");
  fs::create_symlink("/proc/version", "FILES/A01");
  const ToolRun run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, packSaid("FILES/A01: changed its size while being read") + notWritten());
  EXPECT_FALSE(fs::exists(kOutputName));
}

// A member file whose close fails may not hold its bytes: it is said, and removed.
TEST_F(Promises, MemberFileCloseErrorIsSaid) {
  if (onWindows()) {
    GTEST_SKIP() << "strace";
  }
  if (!haveCommand("strace")) {
    GTEST_SKIP() << "needs strace to make a close fail";
  }
  writeFile(kDiskName, twoMemberDisk());
  RunOptions counting;
  counting.prefix = kStrace + "-o calls.txt -e trace=openat,close ";
  ASSERT_EQ(runTool({kDiskName}, counting).exitCode, 0);
  const int memberClose = callNumber("calls.txt", "close", "\"A00\"", "close(");
  ASSERT_GT(memberClose, 0);
  fs::remove_all("FILES");

  RunOptions failing;
  failing.prefix = kStrace + "-o /dev/null -e trace=close -e inject=close:error=EIO:when=" +
                   std::to_string(memberClose) + " ";
  const ToolRun run = runTool({kDiskName}, failing);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, said(std::string("A00: cannot write: ") + std::strerror(EIO)));
  EXPECT_EQ(directoryEntries("FILES"), std::vector<std::string>{"A01"});
}

// Files beside the members that are not named as members change nothing.
TEST_F(Promises, FilesBesideTheMembersChangeNothing) {
  const Bytes d88 = twoMemberDisk();
  writeFile(kDiskName, d88);
  writeMembers("FILES", 0, kMembers);
  for (const char* name : {"A01.bak", "a01x", "A1", "A001", "notes.txt", ".A00"}) {
    writeFile(fs::path("FILES") / name, Bytes(5, 'z'));
  }
  const ToolRun run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(kOutputName), d88);
}

// A link to the D88 file at a member's name is replaced by the member; the D88 file stays.
TEST_F(Promises, LinkToTheInputAtAMemberNameIsReplaced) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX links";
  }
  const Bytes d88 = twoMemberDisk();
  writeFile(kDiskName, d88);
  fs::create_directory("FILES");
  fs::create_symlink("../disk.d88", "FILES/A00");
  const ToolRun run = runTool({kDiskName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::is_symlink("FILES/A00"));
  EXPECT_EQ(readFile("FILES/A00"), kMembers[0]);
  EXPECT_EQ(readFile(kDiskName), d88);
}

// A listing that can't be written fails the run at once.
TEST_F(Promises, ListingIntoAFullDeviceFails) {
  if (onWindows()) {
    GTEST_SKIP() << "/dev/full";
  }
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  writeFile(kDiskName, twoMemberDisk());
  RunOptions full;
  full.outputRedirection = ">/dev/full";
  for (const char* mode : {"--list", "--map"}) {
    SCOPED_TRACE(mode);
    const ToolRun run = runTool({mode, kDiskName, kDiskName}, full);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "d88unpack: standard output: cannot write: " +
                           std::string(std::strerror(ENOSPC)) + "\n");
  }
  EXPECT_FALSE(fs::exists("FILES"));
}

// An empty TMPDIR is no directory: a pipe is still copied, to /tmp.
TEST_F(Promises, EmptyTemporaryDirectorySettingStillReadsAPipe) {
  if (onWindows()) {
    GTEST_SKIP() << "TMPDIR, which Windows does not take";
  }
  const Bytes d88 = twoMemberDisk();
  RunOptions options;
  options.pipeInput = true;
  options.input.assign(d88.begin(), d88.end());
  options.environment = {"TMPDIR="};
  const ToolRun run = runTool({"/dev/stdin"}, options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile("FILES/A01"), kMembers[1]);
}

// FILES used again for another disk: the members this run did not write are counted and
// named, so that the person sees that the directory mixes disks. Nothing is removed.
TEST_F(Promises, ReusedFilesSaysWhatItHoldsOfAnotherDisk) {
  std::vector<Bytes> many;
  for (uint32_t k = 0; k < 76; ++k) {
    many.push_back(patternBytes(10, k));
  }
  ASSERT_EQ(unpack(buildD88({archiveImage(packArchive(many))})).exitCode, 0);
  std::vector<Bytes> few(many.begin(), many.begin() + 4);
  ToolRun run = unpack(buildD88({archiveImage(packArchive(few))}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            consoleText("d88unpack: FILES also holds 72 member files that this run did not "
                        "write, A04 to A75\n"));
  EXPECT_EQ(directoryEntries("FILES").size(), 76U);

  fs::remove_all("FILES");
  fs::create_directory("FILES");
  writeFile("FILES/B00", Bytes(1, 'b'));
  writeFile("FILES/notes.txt", Bytes(1, 'n'));
  run = unpack(buildD88({archiveImage(packArchive(few))}));
  EXPECT_EQ(
      run.err,
      consoleText("d88unpack: FILES also holds 1 member file that this run did not write: B00\n"));
  run = unpack(buildD88({archiveImage(packArchive(few))}), {"-d"});
  EXPECT_EQ(run.err, "");
}

// A FILES that the run made holds nothing but what it wrote: it is not listed after writing.
// One made earlier is, whether it holds another disk's members or not.
TEST_F(Promises, OnlyAFilesTheRunDidNotMakeIsListed) {
  if (onWindows() || !haveCommand("strace")) {
    GTEST_SKIP() << "needs strace to count the listings";
  }
  writeFile(kDiskName, twoMemberDisk());
  RunOptions tracing;
  tracing.prefix = kStrace + "-o listings.txt -e trace=getdents64 ";
  const auto listings = [] {
    std::ifstream trace("listings.txt");
    int count = 0;
    for (std::string line; std::getline(trace, line);) {
      count += line.rfind("getdents64(", 0) == 0 ? 1 : 0;
    }
    return count;
  };
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "made by the run" : "made before it");
    const ToolRun run = runTool({kDiskName}, tracing);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(listings() == 0, fresh);
    fs::remove("listings.txt");
    EXPECT_EQ(directoryEntries("FILES"), (std::vector<std::string>{"A00", "A01"}));
  }
}

// A record whose data hold another track's record header: a change of that header's status
// byte alone is refused, as any change there is.
TEST_F(Promises, ChangeOfAnotherRecordsStatusByteIsRefused) {
  constexpr size_t kTableBytes = 12;
  constexpr size_t kSectorFive = 4 * 1024;
  Bytes member = patternBytes(5500, 21);
  Bytes header(kSectorHeaderSize, 0);
  header[kSectorCOffset] = 1;
  header[kSectorCOffset + 1] = 1;
  header[kSectorCOffset + 2] = 1;
  header[kSectorCOffset + 3] = 3;
  header[kSectorCountOffset] = 1;
  header[kDataSizeOffset + 1] = 0x04;
  const size_t at = kSectorFive - kTableBytes;
  std::copy(header.begin(), header.end(), member.begin() + static_cast<std::ptrdiff_t>(at));
  ImageSpec image = archiveImage(packArchive({member}), 0, true);
  image.trackOffsets[3] =
      static_cast<uint32_t>(kImageHeaderSize + 5 * kSectorHeaderSize + 4 * 1024);
  writeFile(kDiskName, buildD88({image}));
  ASSERT_EQ(unpack(readFile(kDiskName)).exitCode, 0);
  Bytes edited = readFile("FILES/A00");
  edited[at + kSectorStatusOffset] = 0xB0;  // track 3 sector 1 would read with an error
  writeFile("FILES/A00", edited);
  const ToolRun run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            aboutTemplate("image A: cylinder 1 side 0 sector 5 runs into another record on the "
                          "disk: a changed byte would fall there") +
                notWritten());
}

// A sector whose data run past its image's end: changes among its own image's bytes are
// written; one in the next image's header, or past that header in its records, is refused.
TEST_F(Promises, SectorRunningPastItsImageTakesChangesOnlyWithinIt) {
  const size_t archiveBytes = kArchive.bytesOnDisk();
  const Bytes member = patternBytes(archiveBytes - 12, 3);
  ImageSpec a = archiveImage(packArchive({member}), 0, true);
  Bytes first = buildImage(a);
  // The last record stored is track 79's sector 5: the image ends 200 bytes into its data.
  const size_t lastData = first.size() - 1024;
  const uint32_t cut = static_cast<uint32_t>(lastData + 200);
  a.diskSize = cut;
  first = buildImage(a);
  first.resize(cut);
  ImageSpec b;
  b.name = "NEXT";
  b.tracks[0] = {trackSector(0, 1, Bytes(256, 'n'), 1)};
  const Bytes second = buildImage(b);
  Bytes d88 = first;
  d88.insert(d88.end(), second.begin(), second.end());
  writeFile(kDiskName, d88);
  ASSERT_EQ(unpack(d88).exitCode, 0);
  const Bytes unpacked = readFile("FILES/A00");
  const size_t sectorInMember = archiveBytes - 1024 - 12;  // the sector's first byte in A00
  struct Edit {
    const char* what;
    size_t at;  // in the sector
    std::string err;
  };
  const Edit edits[] = {
      {"within the image", 100, ""},
      {"in the next image's header", 300,
       aboutTemplate(
           "image A: cylinder 39 side 1 sector 5 runs into image B's header on the disk: a "
           "changed byte would fall there") +
           notWritten()},
      {"in the next image's records", 1023,
       aboutTemplate(
           "image A: cylinder 39 side 1 sector 5 runs past the image's end on the disk: a "
           "changed byte would fall there") +
           notWritten()},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    fs::remove(kOutputName);
    Bytes edited = unpacked;
    edited[sectorInMember + edit.at] ^= 0x55;
    writeFile("FILES/A00", edited);
    const ToolRun run = pack({kDiskName, kOutputName});
    EXPECT_EQ(run.err, edit.err);
    EXPECT_EQ(run.exitCode, edit.err.empty() ? 0 : 1);
    if (edit.err.empty()) {
      Bytes expected = d88;
      expected[lastData + edit.at] ^= 0x55;
      EXPECT_EQ(readFile(kOutputName), expected);
    } else {
      EXPECT_FALSE(fs::exists(kOutputName));
    }
  }
}

// A device is no D88 file: /dev/zero never ends, a FIFO that nobody writes into is empty at
// once. Neither keeps the run waiting, and nothing is created.
TEST_F(Promises, DevicesAndWriterlessFifosAreNoInput) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX devices and FIFOs";
  }
  RunOptions limited;
  limited.timeLimitSeconds = 20;
  ToolRun run = runTool({"/dev/zero"}, limited);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(
      run.err.find("d88unpack: /dev/zero: cannot open: " + std::string(std::strerror(ENODEV))),
      std::string::npos)
      << run.err;
  ASSERT_TRUE(makeFifo("fifo.d88"));
  run = runTool({"fifo.d88"}, limited);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, said("not a D88 file (0 bytes, shorter than an image header)", "fifo.d88"));
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{"fifo.d88"});
}

// A member grown past the tracks a small disk holds does not fit, and is named with how far
// the members run over.
TEST_F(Promises, MemberGrownPastASmallDisksTracksDoesNotFit) {
  writeFile(kDiskName, buildD88({archiveImage(packArchive({Bytes(3000, 'a'), Bytes(10, 'b')}))}));
  writeMembers("FILES", 0, {Bytes(6000, 'a'), Bytes(10, 'b')});
  const ToolRun run = pack({kDiskName, kOutputName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, aboutTemplate("image A: the members do not fit: A00 is the first that runs "
                                   "past the 5,120 bytes of the archive that the disk holds, and "
                                   "they are 906 bytes over") +
                         notWritten());
  EXPECT_FALSE(fs::exists(kOutputName));
}

}  // namespace
