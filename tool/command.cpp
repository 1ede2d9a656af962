// d88unpack [d88file] [-d]: unpacks the archive of every image of a D88 file into member files.
// Also --list and --map, which read D88 files as unpacking does and write nothing. The command
// line, the output directory, the walk over the images and the exit code.
#include "tool/command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/d88_reader.h"
#include "tool/archive_extraction.h"
#include "tool/archive_map.h"
#include "tool/command_line.h"
#include "tool/console.h"
#include "tool/platform.h"
#include "usage_text.h"

namespace {

constexpr char kOutputDirectory[] = "FILES";
constexpr char kIntoCurrentDirectoryFlag[] = "-d";
constexpr char kStandardInput[] = "-";
// "ファイルをオープンできません" (the file cannot be opened), in Shift_JIS for the Japanese
// Windows console.
constexpr char kOpenFailureMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82"
    "\xdc\x82\xb9\x82\xf1";

// Exit codes of the catalogue words: every image readable and sound; something damaged or an
// image without an archive; a file that could not be read or holds no image.
constexpr int kExitSound = 0;
constexpr int kExitFailed = 1;
constexpr int kExitDamaged = 2;

// Process-wide: its destructor closes the D88 file at exit.
D88Reader reader;

// Opens path, or standard input for "-" where no file has that name.
InputStatus openInput(const char* path) {
  if (isOptionWord(path, kStandardInput)) {
    return reader.openStandardInput();
  }
  return reader.open(path);
}

void reportInputFault(Console& console, const InputStatus& status) {
  const char* reason = std::strerror(status.error);
  switch (status.fault) {
    case InputFault::kCannotOpen:
      console.say(Line::kExact, "%s", kOpenFailureMessage);
      console.say(Line::kAboutInput, "cannot open: %s", reason);
      break;
    case InputFault::kCannotCopy:
      console.say(Line::kAboutInput, "cannot copy to a temporary file: %s", reason);
      break;
    case InputFault::kReadError:
    case InputFault::kNoSuchImage:
    case InputFault::kNone:
      console.say(Line::kAboutInput, "read error: %s", reason);
      break;
  }
}

// What the walk over one file's images found.
struct WalkResult {
  bool readable = true;  // every read of the file succeeded
  bool damaged = false;  // an image without an archive, a damaged table or member, a bad header
  bool allWritten = true;
};

// Walks every image of the open D88 file in order: unpacks, lists or maps each one.
WalkResult walkImages(UnpackRun& run, bool mapEvery) {
  WalkResult walk;
  const int32_t imageCount = reader.imageCount();
  for (int32_t image = 0; image < imageCount; ++image) {
    const InputStatus selected = reader.selectImage(image);
    if (!selected) {
      if (selected.fault == InputFault::kReadError) {
        reportInputFault(run.console, selected);
        walk.readable = false;
        break;
      }
      // The file has shrunk since it was opened.
      run.console.say(Line::kAboutInput, "image %c: not read: its header is no longer whole",
                      imagePrefix(image));
      walk.damaged = true;
      continue;
    }
    // The sector range of runs across the archive's tracks (exportSectorRun).
    reader.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
    const ImageResult result = extractImage(reader, run, image);
    if (result.readError != 0) {
      reportInputFault(run.console, {InputFault::kReadError, result.readError});
      walk.readable = false;
      break;
    }
    walk.damaged = walk.damaged || result.damaged || !result.hasArchive;
    walk.allWritten = walk.allWritten && result.allWritten;
    if (run.mode == RunMode::kMap) {
      drawArchiveMap(run, image, result, mapEvery);
    }
  }
  if (walk.readable && reader.scanStoppedAtNegativeSize()) {
    run.console.say(Line::kAboutInput, "image %c: not read: its disk size is negative",
                    imagePrefix(imageCount));
    walk.damaged = true;
  }
  return walk;
}

// Opens one D88 file and checks that it holds an image; false when it can't be read (said).
bool openD88File(UnpackRun& run, const char* path) {
  const InputStatus opened = openInput(path);
  if (!opened) {
    reportInputFault(run.console, opened);
    return false;
  }
  if (reader.imageCount() == 0 && !reader.scanStoppedAtNegativeSize()) {
    run.console.say(Line::kAboutInput, "no D88 image in this file");
    reader.close();
    return false;
  }
  run.input = reader.inputIdentity();
  return true;
}

int unpack(UnpackRun& run, const char* path, const char* shownPath, bool intoOutputDirectory) {
  run.console.setInput(shownPath);
  if (!openD88File(run, path)) {
    run.console.finish();
    return kExitFailed;
  }
  if (intoOutputDirectory) {
    // An existing directory, or a link to one, is reused. Anything else stops the run before a
    // member is written, with mkdir's reason where mkdir failed for another reason than that.
    const int made = makeDirectory(kOutputDirectory);
    const int entered = enterDirectory(kOutputDirectory);
    if (entered != 0) {
      const int error = made != 0 && made != EEXIST ? made : entered;
      run.console.say(Line::kAboutRun, "cannot enter %s: %s", kOutputDirectory,
                      std::strerror(error));
      run.console.finish();
      return kExitFailed;
    }
    run.console.say(Line::kListing, "\n[%s] -> %s\n", shownPath, kOutputDirectory);
  } else {
    run.console.say(Line::kListing, "\n[%s]\n", shownPath);
  }
  const WalkResult walk = walkImages(run, false);
  reader.close();
  const bool outputWritten = run.console.finish();
  return walk.readable && walk.allWritten && outputWritten ? 0 : kExitFailed;
}

// --list and --map: every file in turn, each reported on its own, nothing written.
int catalogue(UnpackRun& run, int argc, const char* const* args, const char* const* shownArgs,
              int first, bool mapEvery) {
  int exitCode = kExitSound;
  for (int i = first; i < argc; ++i) {
    run.console.setInput(shownArgs[i]);
    if (!openD88File(run, args[i])) {
      exitCode = kExitFailed;
      continue;
    }
    run.console.say(Line::kListing, "\n[%s]\n", shownArgs[i]);
    const WalkResult walk = walkImages(run, mapEvery);
    reader.close();
    if (!walk.readable) {
      exitCode = kExitFailed;
    } else if (walk.damaged && exitCode == kExitSound) {
      exitCode = kExitDamaged;
    }
  }
  run.console.setInput(nullptr);
  return run.console.finish() ? exitCode : kExitFailed;
}

void printUsage(Console& console, const char* program) {
  console.say(Line::kExact, "Usage: %s [d88file] [-d]", program);
}

}  // namespace

int runCommand(int argc, const char* const* args, const char* const* shownArgs) {
  UnpackRun run;
  if (!startRun(run.console)) {
    return kExitFailed;
  }
  const char* program = argc > 0 ? shownArgs[0] : kProgramName;
  if (argc < 2) {
    printUsage(run.console, program);
    return kExitFailed;
  }
  const char* word = args[1];
  if (isOptionWord(word, "--help") || isOptionWord(word, "-h")) {
    run.console.say(Line::kListing, "%s", kUsageText);
    return run.console.finish() ? 0 : kExitFailed;
  }
  if (isOptionWord(word, "--version")) {
    run.console.say(Line::kListing, "%s %s\n", kProgramName, D88UNPACK_VERSION);
    return run.console.finish() ? 0 : kExitFailed;
  }
  const bool list = isOptionWord(word, "--list");
  const bool map = !list && isOptionWord(word, "--map");
  if (list || map) {
    int first = 2;
    const bool mapEvery = map && argc > 2 && isOptionWord(args[2], "--all");
    if (mapEvery) {
      first = 3;
    }
    if (first >= argc) {
      printUsage(run.console, program);
      return kExitFailed;
    }
    run.mode = list ? RunMode::kList : RunMode::kMap;
    return catalogue(run, argc, args, shownArgs, first, mapEvery);
  }
  const bool intoOutputDirectory = !(argc > 2 && isWord(args[2], kIntoCurrentDirectoryFlag));
  return unpack(run, word, shownArgs[1], intoOutputDirectory);
}
