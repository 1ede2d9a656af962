// Runs in parallel into one pipe (xargs -P), as a collection is checked on many cores without
// --jobs: every record and every line arrives whole, as the system's writes show.
#include <fstream>
#include <map>
#include <sstream>

#include "support/e2e_fixture.h"
#include "tool/reports/console.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool haveCommands(const std::string& commands) {
  std::string whyNot;
  // Every one of them: a loop's status is only its last command's.
  return runPosixCommand(
             "for c in " + commands + "; do command -v $c >/dev/null 2>&1 || exit 1; done",
             whyNot) == 0;
}

class ParallelOutput : public EndToEndTest {
 protected:
  // Disks of 60 members each, every one's records several times the pipe's atomic size, one
  // of them damaged so that it says something on standard error too.
  void writeCollection(int files) {
    for (int file = 0; file < files; ++file) {
      std::vector<Bytes> members;
      for (int member = 0; member < 60; ++member) {
        members.push_back(
            patternBytes(100 + 37 * member, static_cast<uint32_t>(file * 100 + member)));
      }
      Bytes area = packArchive(members);
      if (file == 3) {
        area.resize(area.size() / 2);  // the rest missing on the disk
      }
      writeFile("disk" + std::to_string(file) + ".d88", buildD88({archiveImage(area)}));
    }
  }
};

// Each write of standard output ends a line and holds at most 4,096 bytes (or a longer line
// alone); each write of standard error is one line.
TEST_F(ParallelOutput, EachLineAndRecordLeavesWholeInOneWrite) {
  if (onWindows() || !haveCommands("strace python3")) {
    GTEST_SKIP() << "needs strace and python3";
  }
  writeCollection(6);
  // A name longer than the atomic size, shown escaped: a record and a line past it.
  const std::string controls(240, '\x01');
  fs::create_directories(controls + "/" + controls);
  const std::string longName = controls + "/" + controls + "/" + controls + ".d88";
  fs::copy_file("disk0.d88", longName);
  for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{
           {"--check", "--json"}, {"--list"}, {"--check"}, {"--map", "--all"}, {}}) {
    std::vector<std::string> args = mode;
    for (int file = 0; file < 6; ++file) {
      args.push_back("disk" + std::to_string(file) + ".d88");
    }
    args.push_back(longName);
    const ToolRun plain = runTool(args);
    fs::remove_all("FILES");
    RunOptions traced;
    traced.prefix =
        "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -o writes.txt "
        "-e trace=write -e abbrev=none -xx -s 1000000 ";
    const ToolRun run = runTool(args, traced);
    fs::remove_all("FILES");
    EXPECT_EQ(run.exitCode, plain.exitCode);
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(run.err, plain.err);
    // Each write, as strace shows it in hexadecimal: its stream, bytes, lines, and whether it
    // ends a line.
    std::ofstream("sizes.py")
        << "import re\n"
           "for l in open('writes.txt'):\n"
           "  m = re.match(r'write\\(([12]), \"((?:\\\\x..)*)\", \\d+\\)', l)\n"
           "  if m:\n"
           "    b = bytes.fromhex(m.group(2).replace('\\\\x', ''))\n"
           "    print(m.group(1), len(b), b.count(10), b.endswith(b'\\n'))\n";
    std::string whyNot;
    ASSERT_EQ(runPosixCommand("python3 sizes.py >sizes.txt", whyNot), 0) << whyNot;
    std::istringstream sizes(slurp("sizes.txt"));
    int stream = 0;
    size_t bytes = 0;
    size_t lines = 0;
    std::string endsLine;
    size_t outputBytes = 0;
    size_t longest = 0;
    while (sizes >> stream >> bytes >> lines >> endsLine) {
      SCOPED_TRACE(mode.empty() ? "unpacking" : mode[0]);
      EXPECT_EQ(endsLine, "True") << stream << ": " << bytes << " bytes";
      if (stream == 2) {
        EXPECT_EQ(lines, 1U);
      } else {
        EXPECT_TRUE(bytes <= kAtomicWriteSize || lines == 1) << bytes << " bytes, " << lines;
        outputBytes += bytes;
        longest = std::max(longest, bytes);
      }
    }
    EXPECT_EQ(outputBytes, run.out.size());
    if (mode.size() == 2 && mode[1] == "--json") {
      EXPECT_GT(run.out.size(), 4 * kAtomicWriteSize) << "too little output to tell";
      EXPECT_GT(longest, kAtomicWriteSize) << "no record past the atomic size";
    }
  }
}

// Eight runs at once into one pipe, a file each: every line as the runs one at a time give it.
TEST_F(ParallelOutput, RunsInParallelIntoOnePipeKeepEveryLineWhole) {
  if (onWindows() || !haveCommands("xargs cat")) {
    GTEST_SKIP() << "needs xargs";
  }
  writeCollection(24);
  for (const std::string mode : {"--check --json", "--list", "--map --all"}) {
    std::string whyNot;
    const std::string runs = " -n 1 '" + toolPath() + "' " + mode + " 2>&1 | cat >";
    ASSERT_NE(runPosixCommand("ls disk*.d88 | xargs -P 8" + runs + "parallel.txt", whyNot), -1)
        << whyNot;
    ASSERT_NE(runPosixCommand("ls disk*.d88 | xargs -P 1" + runs + "serial.txt", whyNot), -1)
        << whyNot;
    const std::string serial = slurp("serial.txt");
    EXPECT_GT(serial.size(), 4 * kAtomicWriteSize) << mode;
    EXPECT_TRUE(sortedLines(slurp("parallel.txt")) == sortedLines(serial)) << mode;
  }
}

}  // namespace
