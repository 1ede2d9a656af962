// --jobs: the images of a file read on several threads give, byte for byte, what one thread
// gives, in the same order, with the same exit code; a read that fails on a worker, an output
// that fails and an interrupt while the workers run end the run as they do on one thread.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/archive_file.h"
#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Images of every kind the walk tells apart: sound, cut short by the file's end, damaged (a
// sector missing, one read with an error), of another kind, and blank.
Bytes mixedDisk(uint32_t seed, int images, bool allTracks = false) {
  std::vector<ImageSpec> disks;
  for (int image = 0; image < images; ++image) {
    std::vector<Bytes> members;
    for (int member = 0; member < 12 + image % 5; ++member) {
      members.push_back(patternBytes(300 + 911 * static_cast<size_t>(member),
                                     seed + static_cast<uint32_t>(image * 100 + member)));
    }
    ImageSpec disk =
        archiveImage(packArchive(members), seed + static_cast<uint32_t>(image), allTracks);
    disk.name = "IMAGE " + std::to_string(image);
    switch (image % 6) {
      case 1:
        disk.tracks[3].erase(disk.tracks[3].begin());  // a sector missing
        break;
      case 2:
        disk.tracks[2].back().status = 0xB0;  // read with an error
        break;
      case 3:
        disk.tracks.clear();  // no archive at all
        break;
      default:
        break;
    }
    disks.push_back(disk);
  }
  Bytes d88 = buildD88(disks);
  if (seed % 2 == 1) {
    d88.resize(d88.size() - 7000);  // the last image cut short
  }
  return d88;
}

bool haveCommand(const std::string& command) {
  std::string whyNot;
  return runPosixCommand("command -v " + command + " >/dev/null 2>&1", whyNot) == 0;
}

class Jobs : public EndToEndTest {
 protected:
  void writeCollection() {
    fs::create_directories("collection/sub");
    writeFile("collection/a.d88", mixedDisk(10, 9));
    writeFile("collection/b.d88", mixedDisk(11, 12));
    writeFile("collection/sub/c.d88", mixedDisk(12, 1));
    writeFile("collection/sub/d.d88", mixedDisk(13, 64));
    writeFile("collection/e.d88", Bytes(100, 'x'));  // no D88 file
  }
};

TEST_F(Jobs, EveryModeGivesAtEightJobsWhatItGivesAtOne) {
  writeCollection();
  std::vector<std::string> inputs = {"collection"};
  for (const fs::path& file : corpusFiles()) {
    inputs.push_back(file.string());
  }
  // D88 files of several images inside an archive, read where they lie in memory.
  std::string whyNot;
  if (archivesSupported() &&
      runPosixCommand("python3 -c \"import zipfile; z = zipfile.ZipFile('set.zip', 'w'); "
                      "[z.write('collection/' + n, n) for n in ('a.d88', 'b.d88', 'e.d88')]\"",
                      whyNot) == 0) {
    inputs.push_back("set.zip");
  }
  const std::vector<std::vector<std::string>> modes = {
      {"--check"}, {"--check", "--quiet"}, {"--check", "--json"}, {"--list"}, {"--list", "--json"},
      {"--map"},   {"--map", "--all"}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode.size() > 1 ? mode[0] + " " + mode[1] : mode[0]);
    std::vector<std::string> one = mode;
    one.insert(one.end(), {"-j", "1"});
    one.insert(one.end(), inputs.begin(), inputs.end());
    std::vector<std::string> eight = mode;
    eight.insert(eight.end(), {"--jobs", "8"});
    eight.insert(eight.end(), inputs.begin(), inputs.end());
    const ToolRun alone = runTool(one);
    EXPECT_GT(alone.out.size(), 1000U);
    for (int again = 0; again < 3; ++again) {
      const ToolRun run = runTool(eight);
      EXPECT_EQ(run.exitCode, alone.exitCode);
      EXPECT_TRUE(run.out == alone.out) << "standard output differs";
      EXPECT_EQ(run.err, alone.err);
    }
  }
  // Unpacking takes -j, and writes as it reads.
  const ToolRun unpacked = runTool({"collection/b.d88", "-j", "4"});
  EXPECT_EQ(unpacked.exitCode, runTool({"collection/b.d88", "-C", "again"}).exitCode);
  EXPECT_EQ(directoryEntries("FILES"), directoryEntries("again"));
}

// The number of jobs is a number from 1 up.
TEST_F(Jobs, ANumberOfJobsThatIsNoneIsRefused) {
  writeFile(kDiskName, mixedDisk(20, 2));
  for (const std::string word : {"0", "x", "-1", ""}) {
    const ToolRun run = runTool({"--check", "--jobs=" + word, kDiskName});
    EXPECT_EQ(run.exitCode, 1) << word;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(word.empty() ? "--jobs needs a number" : "takes a number from 1 up"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(runTool({"--check", "-j", "64", kDiskName}).out,
            runTool({"--check", "-j", "1", kDiskName}).out);
}

// A read that fails on a worker ends the file there, as it does on one thread: the images
// before it are said in order, then the failure, and the exit code says it.
TEST_F(Jobs, AWorkersReadFailureEndsTheFileInOrder) {
  if (onWindows() || !haveCommand("strace")) {
    GTEST_SKIP() << "needs strace to make a read fail";
  }
  // Every track present: a worker reads some 80 times a file of 24 images, the walk's thread
  // (the scan) some 30. strace counts each thread's reads apart, so from the 40th each
  // worker's fail, and the walk's none.
  writeFile(kDiskName, mixedDisk(30, 24, true));
  const ToolRun whole = runTool({"--list", "-j", "1", kDiskName});
  ASSERT_EQ(whole.exitCode & 1, 0);
  for (const int when : {40, 60}) {
    SCOPED_TRACE(when);
    RunOptions failing;
    failing.prefix =
        "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -o /dev/null "
        "-e trace=pread64 -e inject=pread64:error=EIO:when=" +
        std::to_string(when) + "+ ";
    const ToolRun run = runTool({"--list", "-j", "2", kDiskName}, failing);
    EXPECT_EQ(run.exitCode & 1, 1);
    EXPECT_NE(run.err.find(std::string(kDiskName) + ": read error: " + std::strerror(EIO)),
              std::string::npos)
        << run.err;
    // What was listed is the whole run's listing as far as it goes.
    const size_t listed = run.out.rfind('\n') + 1;
    EXPECT_EQ(run.out.substr(0, listed), whole.out.substr(0, listed));
    EXPECT_LT(listed, whole.out.size());
  }
}

// An output that fails while the workers read ends the run at once, with exit 1.
TEST_F(Jobs, AnOutputThatFailsWhileWorkersReadEndsTheRun) {
  if (onWindows() || !fs::exists("/dev/full")) {
    GTEST_SKIP() << "needs /dev/full";
  }
  writeCollection();
  RunOptions full;
  full.outputRedirection = ">/dev/full";
  full.timeLimitSeconds = 60;
  const ToolRun run = runTool({"--check", "--json", "-j", "8", "collection"}, full);
  EXPECT_EQ(run.exitCode, runTool({"--check", "--json", "-j", "1", "collection"}, full).exitCode);
  EXPECT_EQ(run.exitCode & 1, 1);
  EXPECT_EQ(run.err, std::string("d88unpack: standard output: cannot write: ") +
                         std::strerror(ENOSPC) + "\n");
  RunOptions closed;
  closed.standardOutputClosed = true;
  closed.timeLimitSeconds = 60;
  const ToolRun shut = runTool({"--list", "-j", "8", "collection"}, closed);
  EXPECT_EQ(shut.exitCode & 1, 1);
  EXPECT_NE(shut.err.find("standard output"), std::string::npos) << shut.err;
}

// An interrupt while the workers read ends the run as the signal does, and leaves nothing:
// not the copy of standard input either.
TEST_F(Jobs, AnInterruptWhileWorkersReadLeavesNothing) {
  if (onWindows() || !makeFifo("out.fifo")) {
    GTEST_SKIP() << "POSIX signals and FIFOs";
  }
  writeFile(kDiskName, mixedDisk(40, 64));
  fs::create_directory("temporary");
  // The output is a FIFO that is opened and not read until the interrupt: the run fills it
  // and waits with its workers' slots full.
  RunOptions options;
  options.prefix = "TMPDIR=temporary /bin/sh -c 'echo $$ >tool.pid; exec \"$0\" \"$@\"' ";
  options.outputRedirection = ">out.fifo";
  options.timeLimitSeconds = 60;
  options.pipeInput = true;
  options.input = std::string(reinterpret_cast<const char*>(readFile(kDiskName).data()),
                              readFile(kDiskName).size());
  ToolRun run;
  std::thread tool([&] { run = runTool({"--check", "--json", "-j", "8", "-"}, options); });
  std::ifstream reader("out.fifo", std::ios::binary);  // opens once the tool has
  std::string pid;
  for (int wait = 0; wait < 300 && pid.empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = slurp("tool.pid");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_FALSE(pid.empty());
  std::system(("kill -INT " + pid).c_str());
  std::string drained((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  tool.join();
  EXPECT_EQ(run.exitCode, 128 + SIGINT);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(directoryEntries("temporary"), std::vector<std::string>{});
}

}  // namespace
