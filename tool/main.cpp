// d88unpack [d88file] [-d]: unpacks the archive of every image of a D88 file into member files.
// The command line, the output directory, the walk over the images and the exit code.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/d88_reader.h"
#include "tool/archive_extraction.h"
#include "tool/command.h"
#include "tool/platform.h"
#include "usage_text.h"

namespace {

constexpr char kOutputDirectory[] = "FILES";
constexpr char kParentDirectory[] = "..";
constexpr char kIntoCurrentDirectoryFlag[] = "-d";
constexpr char kProgramName[] = "d88unpack";
constexpr char kLinkNotFollowed[] = "a link, not followed";
// "ファイルをオープンできません" (the file cannot be opened), in Shift_JIS for the Japanese
// Windows console.
constexpr char kOpenFailureMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82"
    "\xdc\x82\xb9\x82\xf1\n";

// Process-wide: its destructor closes the D88 file at exit.
D88Reader reader;

// The help and version words, where no file of that name exists: a file of that name is
// unpacked like any other.
bool answersHelpOrVersion(const char* word) {
  const bool help = std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
  const bool version = std::strcmp(word, "--version") == 0;
  if (!help && !version) {
    return false;
  }
  if (reader.open(word) || reader.inputFault() != InputFault::kCannotOpen ||
      reader.inputError() != ENOENT) {
    reader.close();
    return false;
  }
  if (help) {
    std::fputs(kUsageText, stdout);
  } else {
    std::printf("%s %s\n", kProgramName, D88UNPACK_VERSION);
  }
  return true;
}

// Reports why the D88 file can't be read; the open failure also in the console's Japanese.
void reportInputFault(const char* path) {
  const char* reason = std::strerror(reader.inputError());
  switch (reader.inputFault()) {
    case InputFault::kCannotOpen:
      std::fputs(kOpenFailureMessage, stderr);
      std::fprintf(stderr, "%s: cannot open '%s': %s\n", kProgramName, path, reason);
      break;
    case InputFault::kCannotCopy:
      std::fprintf(stderr, "%s: cannot copy to a temporary file: %s\n", path, reason);
      break;
    case InputFault::kReadError:
    case InputFault::kNone:
      std::fprintf(stderr, "%s: read error: %s\n", path, reason);
      break;
  }
}

// Ends the run: what standard output could not take is reported too.
int finish(bool succeeded) {
  if (std::fflush(stdout) != 0) {
    setStandardOutputError(errno);
  }
  checkStandardOutput();
  if (standardOutputError() != 0) {
    std::fprintf(stderr, "standard output: cannot write: %s\n",
                 std::strerror(standardOutputError()));
    return 1;
  }
  return succeeded ? 0 : 1;
}

}  // namespace

int runCommand(int argc, const char* const* args, const char* const* shownArgs) {
  if (!reserveStandardStreams()) {
    setStandardOutputError(EBADF);
  }
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s [d88file] [-d]\n", argc > 0 ? shownArgs[0] : kProgramName);
    return 1;
  }
  const char* path = args[1];
  const char* shownPath = shownArgs[1];
  if (answersHelpOrVersion(path)) {
    return finish(true);
  }
  const bool intoOutputDirectory =
      !(argc > 2 && std::strcmp(args[2], kIntoCurrentDirectoryFlag) == 0);

  if (!reader.open(path) || reader.inputFault() != InputFault::kNone) {
    reportInputFault(shownPath);
    return 1;
  }
  const int32_t imageCount = reader.imageCount();

  bool enteredOutputDirectory = false;
  if (intoOutputDirectory) {
    // An existing directory is reused; anything else shows when it can't be entered, with
    // mkdir's reason where mkdir failed for another reason than that.
    const int makeError = makeDirectory(kOutputDirectory) ? 0 : errno;
    enteredOutputDirectory = enterDirectory(kOutputDirectory);
    if (!enteredOutputDirectory) {
      const int error = makeError != 0 && makeError != EEXIST ? makeError : errno;
      std::fprintf(stderr, "cannot enter %s (%s): writing into the current directory\n",
                   kOutputDirectory, error == ELOOP ? kLinkNotFollowed : std::strerror(error));
    }
    std::printf("\n[%s] -> %s\n", shownPath, kOutputDirectory);
  } else {
    std::printf("\n[%s]\n", shownPath);
  }
  checkStandardOutput();

  startRun();
  bool allWritten = true;
  for (int32_t image = 0; image < imageCount; ++image) {
    // An image that can't be selected reads no sector, so it yields no member.
    reader.selectImage(image);
    reader.setSectorRange(kArchiveFirstRecord, kArchiveLastRecord);
    if (!extractImage(reader, image)) {
      allWritten = false;
    }
    if (reader.inputFault() != InputFault::kNone) {
      reportInputFault(shownPath);
      break;
    }
  }

  if (enteredOutputDirectory) {
    changeDirectory(kParentDirectory);
  }
  return finish(allWritten);
}
