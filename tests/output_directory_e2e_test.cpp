// -C DIR and --output DIR: the members go into DIR, made where missing, by the same rules as
// FILES: one level, a link to a directory followed, anything else at its name refused; and a
// refused run makes no DIR.
#include <cerrno>
#include <cstring>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

const Bytes kMember(3000, 'm');

Bytes oneMemberDisk() {
  return buildD88({archiveImage(packArchive({kMember}))});
}

class OutputDirectory : public EndToEndTest {
 protected:
  static std::string intoBanner(const std::string& directory,
                                const std::string& input = kDiskName) {
    return "\n[" + input + "] -> " + directory + "\n";
  }
  static std::string listing() { return listingLine("A00", 12, 3000); }
};

// Each spelling, before the file or after it: DIR is made, and holds the members; no FILES.
TEST_F(OutputDirectory, EachSpellingWritesIntoDir) {
  writeFile(kDiskName, oneMemberDisk());
  for (const Args& args : {Args{"-C", "out", kDiskName}, Args{kDiskName, "-C", "out"},
                           Args{"--output", "out", kDiskName}, Args{kDiskName, "--output=out"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    fs::remove_all("out");
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, consoleText(intoBanner("out") + listing()));
    EXPECT_EQ(directoryEntries("out"), std::vector<std::string>{"A00"});
    EXPECT_EQ(readFile("out/A00"), kMember);
    EXPECT_EQ(directoryEntries("."), (std::vector<std::string>{kDiskName, "out"}));
  }
}

// An existing DIR is reused, its other files kept; DIR may lie anywhere, its parent existing.
TEST_F(OutputDirectory, ExistingDirIsReusedAndDirMayLieElsewhere) {
  writeFile(kDiskName, oneMemberDisk());
  fs::create_directories("work/edited");
  writeFile("work/edited/keep.txt", Bytes(3, 'k'));
  ToolRun run = runTool({kDiskName, "-C", "work/edited"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(intoBanner("work/edited") + listing()));
  EXPECT_EQ(directoryEntries("work/edited"), (std::vector<std::string>{"A00", "keep.txt"}));
  EXPECT_EQ(readFile("work/edited/keep.txt"), Bytes(3, 'k'));

  run = runTool({"-C", "work/new", kDiskName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFile("work/new/A00"), kMember);
  EXPECT_FALSE(fs::exists("FILES"));
}

// A link to a directory at DIR's name is followed, as FILES's is.
TEST_F(OutputDirectory, LinkToADirectoryIsFollowed) {
  writeFile(kDiskName, oneMemberDisk());
  fs::create_directories("elsewhere/disk");
  std::string whyNot;
  if (!makeSymbolicLink("elsewhere/disk", "out", whyNot)) {
    ASSERT_TRUE(onWindows()) << whyNot;
    GTEST_SKIP() << whyNot;
  }
  const ToolRun run = runTool({"-C", "out", kDiskName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(intoBanner("out") + listing()));
  EXPECT_EQ(readFile("elsewhere/disk/A00"), kMember);
  // Wine shows a POSIX link as what it leads to.
  EXPECT_TRUE(onWindows() || fs::is_symlink("out"));
}

struct RefusedDirCase {
  const char* what;
  const char* directory;
  std::string reason;
};

// Anything else at DIR's name, and a DIR whose parent is missing, stop the run before a member
// is written: the file stays as it was, and nothing is made (no parent, nothing through a
// link that leads nowhere, no FILES).
TEST_F(OutputDirectory, FileAtItsNameOrMissingParentIsRefused) {
  writeFile(kDiskName, oneMemberDisk());
  writeFile("a-file", Bytes(3, 'f'));
  writeFile("A00", Bytes(4, 'u'));
  std::string whyNot;
  const bool linked = makeSymbolicLink("nowhere", "dangling", whyNot);
  if (!linked) {
    ASSERT_TRUE(onWindows()) << whyNot;
  }
  const auto before = directoryEntries(".");
  std::vector<RefusedDirCase> cases = {
      {"a file", "a-file", std::strerror(onWindows() ? EINVAL : ENOTDIR)},
      {"a missing parent", "missing/out", std::strerror(ENOENT)},
  };
  if (!onWindows()) {
    cases.push_back({"a path through a file", "a-file/out", std::strerror(ENOTDIR)});
    cases.push_back({"a link that leads nowhere", "dangling", std::strerror(ENOENT)});
  }
  for (const RefusedDirCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = runTool({kDiskName, "-C", c.directory});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, consoleText("d88unpack: cannot enter " + std::string(c.directory) + ": " +
                                   c.reason + "\n"));
    EXPECT_EQ(directoryEntries("."), before);
    EXPECT_EQ(readFile("a-file"), Bytes(3, 'f'));
    EXPECT_EQ(readFile("A00"), Bytes(4, 'u'));
    EXPECT_FALSE(fs::exists("nowhere"));
  }
}

// --merge writes the merged disk's members into DIR too.
TEST_F(OutputDirectory, MergeWritesIntoDir) {
  ImageSpec damaged = archiveImage(packArchive({kMember}));
  damaged.tracks[2].erase(damaged.tracks[2].begin() + 1);
  writeFile("a.d88", buildD88({damaged}));
  writeFile("b.d88", oneMemberDisk());
  const ToolRun run = runTool({"--merge", "a.d88", "b.d88", "--output", "out"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind(consoleText(intoBanner("out", "a.d88 + b.d88")), 0), 0U) << run.out;
  EXPECT_EQ(readFile("out/A00"), kMember);
  EXPECT_FALSE(fs::exists("FILES"));
}

// A run refused for its input makes no DIR, as it makes no FILES.
TEST_F(OutputDirectory, RefusedInputMakesNoDir) {
  writeFile("notes.txt", Bytes(9, 'n'));
  const std::pair<Args, std::string> cases[] = {
      {{"-C", "out", "missing.d88"},
       kOpenFailure + "d88unpack: missing.d88: cannot open: " + std::strerror(ENOENT) + "\n"},
      {{"notes.txt", "--output", "out"},
       "d88unpack: notes.txt: not a D88 file (9 bytes, shorter than an image header)\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(args.front());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, consoleText(err));
    EXPECT_EQ(directoryEntries("."), std::vector<std::string>{"notes.txt"});
  }
}

// A disk with no archive is no refusal: its directory is made, and holds nothing.
TEST_F(OutputDirectory, ADiskWithNoArchiveStillMakesDir) {
  ImageSpec formatted;
  for (int32_t track = 0; track < 4; ++track) {
    formatted.tracks[track] = {trackSector(track, 1, Bytes(256, 0xE5), 1)};
  }
  writeFile(kDiskName, buildD88({formatted}));
  for (const Args& args : {Args{kDiskName}, Args{"-C", "out", kDiskName}}) {
    SCOPED_TRACE(args.front());
    const std::string directory = args.size() > 1 ? "out" : "FILES";
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, consoleText(intoBanner(directory)));
    EXPECT_EQ(
        run.err,
        consoleText(said("image A: no archive (cylinder 1 side 0 has no 1024-byte sector 1)")));
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_TRUE(directoryEntries(directory).empty());
  }
}

}  // namespace
