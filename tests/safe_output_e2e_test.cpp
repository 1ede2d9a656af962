// Whatever an earlier run, another user or an attacker left in the output directory, the tool
// writes each member into a new regular file there and changes nothing else; and every failure
// to write its output reaches standard error and the exit code.
#include <cerrno>
#include <cstring>
#include <functional>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

const Bytes kMember = patternBytes(3000, 11);
const Bytes kOutside = Bytes(5, 'o');

Bytes oneMemberDisk() {
  return buildD88({archiveImage(packArchive({kMember}))});
}

bool isRegularFile(const fs::path& path) {
  return fs::is_regular_file(fs::symlink_status(path));
}

using SafeOutput = EndToEndTest;

struct PlantedCase {
  const char* what;
  bool intoFiles;  // false: with -d, into the current directory
  bool onWindows;  // the case can be planted on Windows too
  // Plants the entry at member; the reason why it can't be planted here, or "".
  std::function<std::string(const fs::path& member)> plant;
  std::function<void()> checkOutside;
};

// A link whose target is relative to the member's directory, so that Wine's POSIX link and a
// Windows one alike point to the file outside.
std::string plantLink(const std::string& target, const fs::path& member) {
  std::string whyNot;
  return makeSymbolicLink(target, member, whyNot) ? std::string() : whyNot;
}

// Under Wine a POSIX link looks like the file it points to, and deleting it deletes that file:
// the link cases run there too.
TEST_F(SafeOutput, WhateverStandsAtAMemberNameIsReplacedNotWrittenThrough) {
  fs::create_directory("outside");
  const PlantedCase cases[] = {
      {"a link to a file outside", true, true,
       [](const fs::path& member) {
         writeFile("outside/file", kOutside);
         return plantLink("../outside/file", member);
       },
       [] { EXPECT_EQ(readFile("outside/file"), kOutside); }},
      {"a dangling link", true, true,
       [](const fs::path& member) { return plantLink("../outside/new", member); },
       [] { EXPECT_FALSE(fs::exists("outside/new")); }},
      {"a hard link", true, false,
       [](const fs::path& member) {
         writeFile("outside/file", kOutside);
         fs::create_hard_link("outside/file", member);
         return std::string();
       },
       [] { EXPECT_EQ(readFile("outside/file"), kOutside); }},
      {"a FIFO", true, false,
       [](const fs::path& member) {
         return makeFifo(member) ? std::string() : std::string("no FIFO");
       },
       [] {}},
      {"a read-only member of an earlier run", true, false,
       [](const fs::path& member) {
         writeFile(member, Bytes(50000, 'e'));
         fs::permissions(member, fs::perms::owner_read);
         return std::string();
       },
       [] {}},
      {"a link to a file outside, with -d", false, true,
       [](const fs::path& member) {
         writeFile("outside/file", kOutside);
         return plantLink("outside/file", member);
       },
       [] { EXPECT_EQ(readFile("outside/file"), kOutside); }},
  };
  std::string notPlanted;
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (onWindows() && !c.onWindows) {
      continue;  // a POSIX file system entry
    }
    fs::remove_all("FILES");
    fs::remove("A00");
    fs::remove_all("outside");
    fs::create_directory("outside");
    const fs::path directory = c.intoFiles ? "FILES" : ".";
    fs::create_directories(directory);
    const std::string whyNot = c.plant(directory / "A00");
    if (!whyNot.empty()) {
      ASSERT_TRUE(onWindows()) << whyNot;
      notPlanted += std::string(" ") + c.what + ": " + whyNot + ";";
      continue;
    }
    RunOptions options;
    options.timeLimitSeconds = 20;  // a FIFO opened for writing would wait for ever
    writeFile(kDiskName, oneMemberDisk());
    const ToolRun run = runTool(c.intoFiles ? std::vector<std::string>{kDiskName}
                                            : std::vector<std::string>{kDiskName, "-d"},
                                options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // Reading a FIFO left in place would wait for ever.
    ASSERT_TRUE(isRegularFile(directory / "A00"));
    EXPECT_EQ(readFile(directory / "A00"), kMember);
    c.checkOutside();
    EXPECT_EQ(directoryEntries("outside").size(), fs::exists("outside/file") ? 1U : 0U);
  }
  if (!notPlanted.empty()) {
    GTEST_SKIP() << "not planted:" << notPlanted;
  }
}

// Windows keeps a read-only file from being removed: the member is reported and the file kept.
// (A POSIX system removes it, as any other, in the table above.)
TEST_F(SafeOutput, ReadOnlyMemberIsKeptOnWindows) {
  if (!onWindows()) {
    GTEST_SKIP() << "Windows' read-only attribute";
  }
  fs::create_directory("FILES");
  writeFile("FILES/A00", kOutside);
  fs::permissions("FILES/A00", fs::perms::owner_read);
  const ToolRun run = unpack(oneMemberDisk());
  fs::permissions("FILES/A00", fs::perms::owner_all);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, consoleText(said("A00: cannot write: " + std::string(std::strerror(EACCES)))));
  EXPECT_EQ(readFile("FILES/A00"), kOutside);
}

// FILES that is a link to a directory is entered, as tar enters one: a user may put the
// output on another disk so. The members in it are still new files, never written through a
// link that stands at a member's name.
TEST_F(SafeOutput, FilesThatIsALinkToADirectoryIsEntered) {
  fs::create_directories("elsewhere/disk");
  fs::create_directory("outside");
  writeFile("outside/file", kOutside);
  const std::string whyNot =
      plantLink("elsewhere/disk", "FILES") + plantLink("../../outside/file", "elsewhere/disk/A00");
  if (!whyNot.empty()) {
    ASSERT_TRUE(onWindows()) << whyNot;
    GTEST_SKIP() << whyNot;
  }
  const ToolRun run = unpack(oneMemberDisk());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(banner() + listingLine("A00", 12, 3000)));
  EXPECT_TRUE(isRegularFile("elsewhere/disk/A00"));
  EXPECT_EQ(readFile("elsewhere/disk/A00"), kMember);
  EXPECT_EQ(readFile("outside/file"), kOutside);
}

// Two images, the second beyond the first 64 KiB, so that the input is still being read when
// the member of the first one is written.
Bytes twoImageDisk() {
  return buildD88({archiveImage(packArchive({patternBytes(70000, 1), Bytes(20, 'b')})),
                   archiveImage(packArchive({Bytes(30, 'c')}))});
}

struct InputAsMemberCase {
  const char* what;
  std::function<std::string()> place;  // puts the D88 file in place, returns the path to give
};

TEST_F(SafeOutput, TheInputIsNeverAMemberFile) {
  const InputAsMemberCase cases[] = {
      {"the input named as its own member",
       [] {
         fs::create_directory("FILES");
         writeFile("FILES/A00", twoImageDisk());
         return std::string("FILES/A00");
       }},
      {"a hard link to the input at the member's name",
       [] {
         writeFile(kDiskName, twoImageDisk());
         fs::create_directory("FILES");
         fs::create_hard_link(kDiskName, "FILES/A00");
         return std::string(kDiskName);
       }},
  };
  for (const InputAsMemberCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    fs::remove(kDiskName);
    const std::string path = c.place();
    if (onWindows() && path == kDiskName) {
      continue;  // no hard links there
    }
    const ToolRun run = runTool({path});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, consoleText(said("A00: not written: it is the D88 file being read", path)));
    EXPECT_EQ(readFile("FILES/A00"), twoImageDisk());
    EXPECT_EQ(readFile("FILES/A01"), Bytes(20, 'b'));
    EXPECT_EQ(readFile("FILES/B00"), Bytes(30, 'c'));
  }
}

struct OutputFailureCase {
  const char* what;
  RunOptions options;
  int error;
};

TEST_F(SafeOutput, StandardOutputFailureIsReported) {
  RunOptions fullDevice;
  fullDevice.outputRedirection = ">/dev/full";
  RunOptions closed;
  closed.standardOutputClosed = true;
  std::vector<OutputFailureCase> cases = {{"a closed stream", closed, EBADF}};
  if (!onWindows() && fs::exists("/dev/full")) {
    cases.push_back({"a full device", fullDevice, ENOSPC});
  }
  for (const OutputFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    writeFile(kDiskName, oneMemberDisk());
    const ToolRun run = runTool({kDiskName}, c.options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, consoleText("d88unpack: standard output: cannot write: " +
                                   std::string(std::strerror(c.error)) + "\n"));
    // No member file took the place of the missing stream.
    EXPECT_EQ(readFile("FILES/A00"), kMember);
  }
}

// mkdir's reason, not chdir's: the directory could not be made. The run stops there, and
// nothing is written into the current directory instead.
TEST_F(SafeOutput, UnwritableWorkingDirectoryGivesTheRealReason) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX permissions";
  }
  writeFile(kDiskName, oneMemberDisk());
  RunOptions options;
  if (runningAsRoot()) {
    // Permissions deny root nothing: run the tool as nobody.
    options.prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  } else {
    fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
  }
  const ToolRun run = runTool({kDiskName}, options);
  fs::permissions(".", fs::perms::owner_all);
  const std::string denied = std::strerror(EACCES);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "d88unpack: cannot enter FILES: " + denied + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{kDiskName});
}

}  // namespace
