// What only Windows has: device names that look like files, cmd's pipes and redirections into
// "-", and the user's temporary directory (TMP, TEMP) for the copy of a pipe.
#include <cerrno>
#include <cstring>

#include "support/e2e_fixture.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82"
    "\xdc\x82\xb9\x82\xf1\n";

// Long enough that reading an image takes reads of its own, and that the copy of a pipe takes
// more than one.
Bytes threeImageDisk() {
  std::vector<ImageSpec> images;
  for (uint32_t image = 0; image < 3; ++image) {
    images.push_back(archiveImage(packArchive({patternBytes(90000, image), Bytes(10, 'z')})));
  }
  return buildD88(images);
}

class Windows : public EndToEndTest {
 protected:
  void SetUp() override {
    if (!onWindows()) {
      GTEST_SKIP() << "Windows devices and cmd; the POSIX cases are in the Input tests";
    }
  }

  static std::string threeImageListing() {
    std::string listing;
    for (const char* prefix : {"A", "B", "C"}) {
      listing += listingLine(std::string(prefix) + "00", 16, 90000);
      listing += listingLine(std::string(prefix) + "01", 16 + 90000, 10);
    }
    return listing;
  }

  static void expectThreeImageMembers() {
    EXPECT_EQ(directoryEntries("FILES").size(), 6U);
    for (uint32_t image = 0; image < 3; ++image) {
      const std::string prefix(1, static_cast<char>('A' + image));
      EXPECT_EQ(readFile("FILES/" + prefix + "00"), patternBytes(90000, image));
      EXPECT_EQ(readFile("FILES/" + prefix + "01"), Bytes(10, 'z'));
    }
  }
};

// Why this test process can't open the device, or 0 where it can: the tool's reason for
// refusing is then that it is a device.
int openFailureOf(const std::string& device) {
#ifdef _WIN32
  const int descriptor = _open(device.c_str(), _O_RDONLY);
  if (descriptor < 0) {
    return errno;
  }
  _close(descriptor);
#else
  static_cast<void>(device);
#endif
  return 0;
}

struct DeviceCase {
  const char* what;
  std::vector<std::string> args;
  std::string suffix;  // a redirection into the tool
  std::string err;     // "": the open failure of the device args[0]
};

// A serial line or the console would keep the run waiting for bytes that never come: such a
// device is no input, refused with the open failure. NUL gives nothing, as /dev/null does.
TEST_F(Windows, DeviceNamesAreRefusedNotWaitedOn) {
  const DeviceCase cases[] = {
      {"AUX", {"AUX"}, "", ""},
      {"COM1", {"COM1"}, "", ""},
      {"CON", {"CON"}, "", ""},
      {"NUL", {"NUL"}, "", said("no D88 image in this file", "NUL")},
      {"NUL into -", {"-"}, " <NUL", said("no D88 image in this file", "-")},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err = c.err;
    if (err.empty()) {
      const int failure = openFailureOf(c.args[0]);
      err = kOpenFailure +
            said(std::string("cannot open: ") + std::strerror(failure != 0 ? failure : ENODEV),
                 c.args[0]);
    }
    RunOptions options;
    options.suffix = c.suffix;
    options.timeLimitSeconds = 20;
    const ToolRun run = runTool(c.args, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, consoleText(err));
    EXPECT_EQ(directoryEntries("."), std::vector<std::string>{});
  }
}

struct StandardInputCase {
  const char* what;
  RunOptions options;
};

// Windows has no /dev/stdin: "-" is the way to read a pipe or a redirection. (Wine's cmd makes
// its pipes of temporary files and its type reads the file as text, so the pipe comes from the
// test itself.)
TEST_F(Windows, DashReadsAPipeOrARedirection) {
  const Bytes disk = threeImageDisk();
  writeFile(kDiskName, disk);
  RunOptions pipe;
  pipe.pipeInput = true;
  pipe.input.assign(disk.begin(), disk.end());
  RunOptions redirection;
  redirection.suffix = std::string(" <") + kDiskName;
  const StandardInputCase cases[] = {{"a pipe", pipe},
                                     {"cmd's redirection from the file", redirection}};
  for (const StandardInputCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    const ToolRun run = runTool({"-"}, c.options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, consoleText(banner("-") + threeImageListing()));
    expectThreeImageMembers();
  }
}

// The copy of a pipe goes where TMP and TEMP say, and is gone after the run; where they name
// no directory, the run ends with the reason before anything is made.
TEST_F(Windows, PipeCopyIsMadeInTheTemporaryDirectory) {
  const Bytes disk = threeImageDisk();
  fs::create_directory("temporary");
  const auto pipedWithTemporaryDirectory = [&disk](const fs::path& directory) {
    const std::string path = fs::absolute(directory).string();
    RunOptions options;
    options.pipeInput = true;
    options.input.assign(disk.begin(), disk.end());
    options.environment = {"TMP=" + path, "TEMP=" + path};
    return runTool({"-"}, options);
  };

  const ToolRun run = pipedWithTemporaryDirectory("temporary");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(banner("-") + threeImageListing()));
  expectThreeImageMembers();
  EXPECT_EQ(directoryEntries("temporary"), std::vector<std::string>{});

  fs::remove_all("FILES");
  const ToolRun missing = pipedWithTemporaryDirectory("missing");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            consoleText(said(
                std::string("cannot copy to a temporary file: ") + std::strerror(ENOENT), "-")));
  EXPECT_EQ(directoryEntries("."), std::vector<std::string>{"temporary"});
}

}  // namespace
