// The walk of a directory given to --check, --list or --map: every file below it read once,
// whatever the number of entries, the length of their names or the depth, in byte order of the
// paths; nothing read through a directory swapped for a link during the walk; and on Windows
// names kept as the directory holds them (trailing dots, device names).
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kEmpty = ": not a D88 file (0 bytes, shorter than an image header)\n";
const std::string kSound = ": sound (1 image, 2 members)\n";

Bytes soundDisk() {
  return buildD88({archiveImage(packArchive({patternBytes(3000, 1), patternBytes(500, 2)}))});
}

Bytes damagedDisk() {
  ImageSpec image = archiveImage(packArchive({patternBytes(3000, 1), patternBytes(500, 2)}));
  image.tracks[2].erase(image.tracks[2].begin() + 1);
  return buildD88({image});
}

// A name of length characters that ends in number and the extension.
std::string longName(size_t length, int number) {
  const std::string end = "-" + std::to_string(number) + ".d88";
  return std::string(length - end.size(), 'n') + end;
}

// The lines --check gives for empty files at these paths, in byte order of the paths.
std::string emptyLines(std::vector<std::string> paths, const std::string& before = "") {
  std::sort(paths.begin(), paths.end());
  std::string lines;
  for (const std::string& path : paths) {
    lines += before + path + kEmpty;
  }
  return lines;
}

using FileWalk = EndToEndTest;

// Thousands of files with long names, in directories of more entries than any batch of names a
// fixed store would take, the tree's paths in byte order across its levels.
TEST_F(FileWalk, ThousandsOfFilesWithLongNamesAreEachReadOnce) {
  // Windows' paths of 260 units at most for the tests' own file calls.
  const size_t nameLength = onWindows() ? 72 : 124;
  std::vector<std::string> paths;
  for (const char* directory : {"tree", "tree/sub", "tree/sub-more", "tree/sub/deeper"}) {
    fs::create_directories(directory);
  }
  const char* directories[] = {"tree", "tree/sub", "tree/sub-more", "tree/sub/deeper"};
  for (int i = 0; i < 1500; ++i) {
    // Most in one directory: more names than 64 KiB holds.
    const char* directory = i < 1200 ? "tree/sub" : directories[i % 4];
    const std::string path = std::string(directory) + "/" + longName(nameLength, i);
    writeFile(path, Bytes());
    paths.push_back(path);
  }
  const ToolRun run = runTool({"--check", "tree"});
  EXPECT_EQ(run.exitCode, 1);  // not D88 files: the walk itself left nothing out
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(emptyLines(paths)));
}

// One flat directory of 3,000 files, more than a batch of 1,024 entries or 64 KiB of names.
TEST_F(FileWalk, FlatDirectoryOfMoreThanABatchIsReadWhole) {
  fs::create_directory("flat");
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i) {
    const std::string path = "flat/" + longName(72, (i * 7919) % 3000);
    writeFile(path, Bytes());
    paths.push_back(path);
  }
  ToolRun run = runTool({"--check", "flat"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(emptyLines(paths)));
  // --list and --map read the same files, each once.
  for (const char* mode : {"--list", "--map"}) {
    run = runTool({mode, "flat"});
    EXPECT_EQ(run.out, "") << mode;
    EXPECT_EQ(run.err, consoleText(emptyLines(paths, "d88unpack: "))) << mode;
  }
}

// A deep tree: a file at each level, all read down to where the paths pass the longest a
// path call takes (4,095 bytes), where the directory left unread is said and the exit code is 1.
TEST_F(FileWalk, DeepTreeIsReadToItsBottom) {
  // Windows: the tests' own file calls take paths of 260 units at most.
  const int depth = onWindows() ? 60 : 2100;
  constexpr size_t kLongestPath = 4095;
  // Each level's directory comes before its file ("d/" before "f.d88"): what can't be read is
  // said from the bottom up.
  std::string directory = "deep";
  std::vector<std::string> paths;
  std::vector<std::string> said;
  for (int level = 0; level < depth && directory.size() <= kLongestPath; ++level) {
    const std::string file = directory + "/f.d88";
    (file.size() <= kLongestPath ? paths : said).push_back(file);
    directory += "/d";
    if (directory.size() > kLongestPath) {
      said.push_back(directory);
    }
  }
  std::string err;
  for (auto path = said.rbegin(); path != said.rend(); ++path) {
    err += "d88unpack: " + *path + ": not read: its path is too long\n";
  }
  {
    // Made one level at a time from inside, as no single path call takes so long a path.
    const fs::path start = fs::current_path();
    fs::create_directory("deep");
    fs::current_path("deep");
    for (int level = 0; level < depth; ++level) {
      writeFile("f.d88", Bytes());
      fs::create_directory("d");
      fs::current_path("d");
    }
    fs::current_path(start);
  }
  const ToolRun run = runTool({"--check", "deep"});
  EXPECT_EQ(run.exitCode, 1);  // not D88 files, and paths too long
  EXPECT_EQ(run.err, consoleText(err));
  EXPECT_EQ(run.out, consoleText(emptyLines(paths)));
}

// A link named as a D88 file that leads to a directory is not followed, nor said: the
// directory holds no D88 file.
TEST_F(FileWalk, LinkNamedAsADiskThatLeadsToADirectoryIsNotFollowed) {
  if (underWine()) {
    GTEST_SKIP() << "Wine shows a POSIX link to a directory as the directory";
  }
  fs::create_directories("coll");
  fs::create_directories("outside");
  writeFile("outside/far.d88", soundDisk());
  std::string whyNot;
  if (!makeSymbolicLink("../outside", "coll/disk.d88", whyNot)) {
    GTEST_SKIP() << "no symbolic links here: " << whyNot;
  }
  const ToolRun run = runTool({"--check", "coll"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText("d88unpack: coll: no D88 file below it\n"));
}

// A FIFO alone in a walk: said, not opened (nothing waits for a writer), and exit 1 for it
// alone.
TEST_F(FileWalk, FifoAloneInAWalkIsSaidAndFailsTheRun) {
  fs::create_directory("coll");
  if (!makeFifo("coll/only.d88")) {
    GTEST_SKIP() << "no FIFOs here";
  }
  RunOptions options;
  options.timeLimitSeconds = 60;
  for (const char* mode : {"--check", "--list", "--map"}) {
    const ToolRun run = runTool({mode, "coll"}, options);
    EXPECT_EQ(run.exitCode, 1) << mode;
    EXPECT_EQ(run.out, "") << mode;
    EXPECT_EQ(run.err, "d88unpack: coll/only.d88: not read: it is no regular file\n") << mode;
  }
}

// Names as the directory holds them: a directory "sub." beside "sub" is its own, and files
// named as devices are files. The tree is made through the POSIX shell, as Windows' own calls
// would take the dot off and open the devices.
TEST_F(FileWalk, TrailingDotsAndDeviceNamesAreTheEntriesThemselves) {
  if (onWindows() && !underWine()) {
    GTEST_SKIP() << "the tree needs names that Windows' own calls can't make";
  }
  writeFile("sound.bin", soundDisk());
  writeFile("damaged.bin", damagedDisk());
  std::string whyNot;
  const int made = runPosixCommand(
      "mkdir -p coll/sub coll/sub. 'coll/space ' && cp sound.bin coll/sub/good.d88 && "
      "cp damaged.bin coll/sub./bad.d88 && cp sound.bin 'coll/space /in.d88' && "
      "cp sound.bin coll/NUL.d88 && cp sound.bin coll/CON.d88 && cp damaged.bin coll/aux.d88 && "
      "cp sound.bin coll/dot.d88.",
      whyNot);
  if (made != 0) {
    GTEST_SKIP() << "the tree could not be made: " << whyNot;
  }
  RunOptions options;
  options.timeLimitSeconds = 60;  // a device opened would wait
  const ToolRun run = runTool({"--check", "coll"}, options);
  const std::string damaged = ": damaged: A00 (1,024 bytes)\n";
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText("coll/CON.d88" + kSound + "coll/NUL.d88" + kSound +
                                 "coll/aux.d88" + damaged + "coll/space /in.d88" + kSound +
                                 "coll/sub./bad.d88" + damaged + "coll/sub/good.d88" + kSound));
}

#ifndef _WIN32
// Starts the tool with standard output into a pipe of one page that nobody reads, and
// standard error into a file; waits until the pipe is full, so that the tool blocks on it.
struct BlockedRun {
  pid_t pid = -1;
  int out = -1;
};

BlockedRun startBlocked(const std::vector<std::string>& args, const char* errFile) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return {};
  }
  fcntl(pipeEnds[0], F_SETPIPE_SZ, 4096);
  const int capacity = fcntl(pipeEnds[0], F_GETPIPE_SZ);
  const std::string tool = toolPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(pipeEnds[1], 1);
    dup2(err, 2);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  for (int waited = 0; waited < 3000; ++waited) {
    int held = 0;
    if (ioctl(pipeEnds[0], FIONREAD, &held) == 0 && held >= capacity) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {pid, pipeEnds[0]};
}

// Reads the rest of the output, and the exit code.
int finishBlocked(const BlockedRun& run, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(run.out, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  close(run.out);
  int status = 0;
  waitpid(run.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

// While the walk blocks on its output, the directory it is reading is moved away and a link
// to another put in its place, and so is the directory it reads next: the rest of the first is
// read from the directory that was listed, and the second is said, not followed. No file of
// the other directories is read.
TEST_F(FileWalk, DirectorySwappedForALinkDuringTheWalkIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "a pipe that blocks, and links, as POSIX systems have them";
#else
  for (const char* directory : {"coll/a", "coll/b", "outside"}) {
    fs::create_directories(directory);
  }
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "f" + std::to_string(10000 + i) + ".d88";
    writeFile("coll/a/" + name, Bytes());
    writeFile("outside/" + name, Bytes(10, 0));  // what a walk through the link would read
    paths.push_back("coll/a/" + name);
  }
  writeFile("coll/b/inner.d88", Bytes());
  writeFile("outside/inner.d88", Bytes(10, 0));
  const BlockedRun blocked = startBlocked({"--check", "coll"}, "walk-err.txt");
  ASSERT_GT(blocked.pid, 0);
  fs::rename("coll/a", "moved-a");
  fs::rename("coll/b", "moved-b");
  std::string whyNot;
  ASSERT_TRUE(makeSymbolicLink("../outside", "coll/a", whyNot)) << whyNot;
  ASSERT_TRUE(makeSymbolicLink("../outside", "coll/b", whyNot)) << whyNot;
  std::string out;
  const int exitCode = finishBlocked(blocked, out);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(out, emptyLines(paths));
  const Bytes err = readFile("walk-err.txt");
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "d88unpack: coll/b: not read: a link stands there now, not the directory listed\n");
#endif
}

}  // namespace
