// d88unpack [d88file] [-d]: unpacks the archive of every image of a D88 file into member files.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/d88_reader.h"
#include "tool/archive_extraction.h"
#include "tool/directories.h"

namespace {

constexpr char kOutputDirectory[] = "FILES";
constexpr char kParentDirectory[] = "..";
constexpr char kIntoCurrentDirectoryFlag[] = "-d";
constexpr char kProgramName[] = "d88unpack";
// "ファイルをオープンできません" (the file cannot be opened), in Shift_JIS for the Japanese
// Windows console.
constexpr char kOpenFailureMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82"
    "\xdc\x82\xb9\x82\xf1\n";

// Process-wide: its destructor closes the D88 file at exit.
D88Reader reader;

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s [d88file] [-d]\n", argc > 0 ? argv[0] : kProgramName);
    return 1;
  }
  const char* path = argv[1];
  const bool intoOutputDirectory =
      !(argc > 2 && std::strcmp(argv[2], kIntoCurrentDirectoryFlag) == 0);

  if (!reader.open(path)) {
    std::fputs(kOpenFailureMessage, stderr);
    return 1;
  }
  const int32_t imageCount = reader.imageCount();

  bool enteredOutputDirectory = false;
  if (intoOutputDirectory) {
    // An existing directory is reused; anything else shows when it can't be entered.
    makeDirectory(kOutputDirectory);
    enteredOutputDirectory = changeDirectory(kOutputDirectory);
    if (!enteredOutputDirectory) {
      std::fprintf(stderr, "cannot enter %s (%s): writing into the current directory\n",
                   kOutputDirectory, std::strerror(errno));
    }
    std::printf("\n[%s] -> %s\n", path, kOutputDirectory);
  } else {
    std::printf("\n[%s]\n", path);
  }

  bool allWritten = true;
  for (int32_t image = 0; image < imageCount; ++image) {
    // An image that can't be selected reads no sector, so it yields no member.
    reader.selectImage(image);
    reader.setSectorRange(kArchiveFirstRecord, kArchiveLastRecord);
    if (!extractImage(reader, image)) {
      allWritten = false;
    }
  }

  if (enteredOutputDirectory) {
    changeDirectory(kParentDirectory);
  }
  return allWritten ? 0 : 1;
}
