// What differs from platform to platform: names outside the console's code page, files past
// 4 GiB, Windows device names, and file systems that do not tell letter case apart.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/e2e_fixture.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fs = std::filesystem;

namespace {

using Platform = EndToEndTest;

Bytes oneMemberDisk() {
  return buildD88({archiveImage(packArchive({Bytes(10, 'j')}))});
}

// Japanese names are common among D88 collections. On Windows the path is shown in the console's
// ANSI code page: Shift_JIS under code page 932, '?' for each character a Western code page
// lacks.
TEST_F(Platform, FileNameOutsideTheCodePageOpens) {
  const std::string name =
      "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF"
      "1.d88";  // ディスク1.d88
  writeFile(fs::u8path(name), oneMemberDisk());
  const ToolRun run = runTool({name});
  std::string shown = name;
  if (ansiCodePage() == 932) {
    shown =
        "\x83\x66\x83\x42\x83\x58\x83\x4E"
        "1.d88";
  } else if (ansiCodePage() != 0) {
    shown = "????1.d88";
  }
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(banner(shown) + listingLine("A00", 12, 10)));
  EXPECT_EQ(readFile("FILES/A00"), Bytes(10, 'j'));
}

// Four images, each at the start of a disk size of nearly 2 GiB: the last two lie past 4 GiB.
// The file is sparse: only the images' first bytes are written.
TEST_F(Platform, ImagesPastFourGiBAreRead) {
  constexpr uint64_t kDiskSize = 0x7FFFFFF0;
  const fs::space_info before = fs::space(".");
  {
    std::FILE* file = std::fopen(kDiskName, "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  fs::resize_file(kDiskName, 4 * kDiskSize);
  const fs::space_info after = fs::space(".");
  // Other tests write and remove files meanwhile: only a gigabyte or more tells.
  const uintmax_t taken =
      before.available > after.available ? before.available - after.available : 0;
  if (taken > (uintmax_t{1} << 30)) {
    fs::remove(kDiskName);
    GTEST_SKIP() << "the build directory's file system keeps no sparse files: " << taken
                 << " bytes taken";
  }
  std::string listing = banner();
  for (uint32_t image = 0; image < 4; ++image) {
    ImageSpec layout =
        archiveImage(packArchive({Bytes(100, static_cast<uint8_t>(image)), Bytes(5, 'e')}));
    layout.diskSize = static_cast<uint32_t>(kDiskSize);
    const Bytes bytes = buildImage(layout);
    std::FILE* file = std::fopen(kDiskName, "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseeko64(file, static_cast<int64_t>(image * kDiskSize), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
    const std::string prefix(1, static_cast<char>('A' + image));
    listing += listingLine(prefix + "00", 16, 100) + listingLine(prefix + "01", 116, 5);
  }
  const ToolRun run = runTool({kDiskName});
  fs::remove(kDiskName);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(listing));
  EXPECT_EQ(readFile("FILES/D00"), Bytes(100, 3));
  EXPECT_EQ(directoryEntries("FILES").size(), 8U);
}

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
TEST_F(Platform, WindowsDeviceNamesAreRefusedNotWaitedOn) {
  if (!onWindows()) {
    GTEST_SKIP() << "Windows device names";
  }
  const DeviceCase cases[] = {
      {"AUX", {"AUX"}, "", ""},
      {"COM1", {"COM1"}, "", ""},
      {"CON", {"CON"}, "", ""},
      {"NUL", {"NUL"}, "", said("not a D88 file (0 bytes, shorter than an image header)", "NUL")},
      {"NUL into -",
       {"-"},
       " <NUL",
       said("not a D88 file (0 bytes, shorter than an image header)", "-")},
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

// A real FAT volume, which does not tell letter case apart and may give one file another inode
// number under each name: image 33's a00 must not replace image 1's A00. The volume is
// mounted by the kernel where it can, through FUSE where it can't.
class CaseInsensitiveVolume : public Platform {
 protected:
  void TearDown() override {
    fs::current_path(scratch.path());
    if (mounted_) {
      EXPECT_EQ(std::system("umount vol >/dev/null 2>&1 || fusermount -u vol >/dev/null 2>&1"), 0)
          << "vol is still mounted";
    }
  }

  // Mounts a fresh FAT volume at vol; the reason why not, or "".
  std::string mount() {
    if (std::system("command -v mkfs.vfat >/dev/null 2>&1") != 0) {
      return "mkfs.vfat (dosfstools) is missing";
    }
    fs::create_directory("vol");
    if (std::system("truncate -s 16M fat.img && mkfs.vfat fat.img >/dev/null 2>&1") != 0) {
      return "mkfs.vfat failed";
    }
    mounted_ = std::system("mount -o loop fat.img vol >/dev/null 2>&1") == 0 ||
               std::system("fusefat -o rw+ fat.img vol >/dev/null 2>&1") == 0;
    return mounted_ ? "" : "neither a loop mount nor fusefat could mount a FAT volume here";
  }

  bool mounted_ = false;
};

TEST_F(CaseInsensitiveVolume, LaterMemberOfTheOtherCaseIsNotWritten) {
  if (onWindows()) {
    GTEST_SKIP() << "the Windows file system is tested as it is";
  }
  const std::string whyNot = mount();
  if (!whyNot.empty()) {
    GTEST_SKIP() << whyNot;
  }
  std::vector<ImageSpec> specs;
  for (uint8_t image = 0; image <= 32; ++image) {
    specs.push_back(archiveImage(packArchive({Bytes(1, image)})));
  }
  writeFile(kDiskName, buildD88(specs));
  const std::string input = fs::absolute(kDiskName).string();
  fs::current_path("vol");
  const ToolRun run = runTool({input});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, said("a00: not written: this file system does not tell it from A00", input));
  EXPECT_EQ(readFile("FILES/A00"), Bytes(1, 0));
  EXPECT_EQ(directoryEntries("FILES").size(), 32U);
}

// On a volume that gives each spelling of a name its own inode number, the D88 file under
// another spelling is still the D88 file: never replaced by a member, never by OUTPUT; nor is
// d88pack's member file.
TEST_F(CaseInsensitiveVolume, TheInputUnderAnotherSpellingIsNeverWritten) {
  if (onWindows()) {
    GTEST_SKIP() << "the Windows file system is tested as it is";
  }
  const std::string whyNot = mount();
  if (!whyNot.empty()) {
    GTEST_SKIP() << whyNot;
  }
  const Bytes d88 = buildD88({archiveImage(packArchive({Bytes(5, 'a'), Bytes(6, 'b')}))});
  fs::current_path("vol");
  fs::create_directory("FILES");
  writeFile("FILES/A01", d88);
  ToolRun run = runTool({"FILES/a01"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, said("A01: not written: it is the D88 file being read", "FILES/a01"));
  EXPECT_EQ(readFile("FILES/A01"), d88);
  EXPECT_EQ(readFile("FILES/A00"), Bytes(5, 'a'));

  writeFile("game.d88", d88);
  run = runPackTool({"-f", "game.d88", "GAME.D88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("d88pack: GAME.D88: is game.d88, the template this run reads\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(readFile("game.d88"), d88);

  // A member file under another spelling is a member file: never OUTPUT.
  const Bytes member = readFile("FILES/A00");
  run = runPackTool({"-f", "game.d88", "files/a00"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "d88pack: files/a00: is FILES/A00, a member file this run reads\n"
            "d88pack: files/a00: not written\n");
  EXPECT_EQ(readFile("FILES/A00"), member);
}

}  // namespace
