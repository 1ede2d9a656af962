// d88pack [-f] TEMPLATE OUTPUT [DIR]: writes OUTPUT, a copy of the D88 file TEMPLATE whose
// images' archives hold the member files in DIR. The command line, the checks of the output,
// the temporary file that becomes OUTPUT only when whole, and the exit code.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "disk/d88_reader.h"
#include "disk/sector_writer.h"
#include "pack_usage_text.h"
#include "tool/archive_packing.h"
#include "tool/command.h"
#include "tool/command_line.h"
#include "tool/console.h"
#include "tool/pack_command.h"
#include "tool/platform.h"

namespace {

constexpr char kPackProgramName[] = "d88pack";
constexpr char kMemberDirectory[] = "FILES";
constexpr char kReplaceFlag[] = "-f";
constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr size_t kMaxPath = 4096;

// Process-wide: its destructor closes the file at exit. It reads the template, then the
// written output back.
D88Reader reader;
char temporaryName[kMaxPath];
int32_t membersOf[kMaxImages];
int32_t changedIn[kMaxImages];
bool archiveIn[kMaxImages];

void printUsage(Console& console, const char* program) {
  console.say(Line::kExact, "Usage: %s [-f] TEMPLATE OUTPUT [DIR]", program);
}

void reportTemplateFault(Console& console, const InputStatus& status) {
  switch (status.fault) {
    case InputFault::kCannotOpen:
      console.say(Line::kAboutInput, "cannot open: %s", std::strerror(status.error));
      break;
    case InputFault::kCannotCopy:
    case InputFault::kReadError:
    case InputFault::kNoSuchImage:
    case InputFault::kNone:
      console.say(Line::kAboutInput, "read error: %s", std::strerror(status.error));
      break;
  }
}

// The checks of OUTPUT that come before anything is made: never the template, by name or by
// identity; never a directory; an existing file only with -f. False where one failed (said).
bool outputMayBeWritten(PackRun& run, const PackRequest& request, const FileIdentity& input) {
  if (isWord(request.outputPath, request.templatePath)) {
    run.console.say(Line::kAboutRun, "%s: is TEMPLATE: the output is a new file",
                    request.shownOutput);
    return false;
  }
  const PathStatus output = statusOf(request.outputPath);
  if (output.error != 0) {
    run.console.say(Line::kAboutRun, "%s: cannot check: %s", request.shownOutput,
                    std::strerror(output.error));
    return false;
  }
  if (!output.exists) {
    return true;
  }
  if (sameFile(output.entry, input) || sameFile(output.target, input)) {
    run.console.say(Line::kAboutRun, "%s: is another name of TEMPLATE: the output is a new file",
                    request.shownOutput);
    return false;
  }
  if (output.isDirectory) {
    run.console.say(Line::kAboutRun, "%s: is a directory", request.shownOutput);
    return false;
  }
  if (!request.replace) {
    run.console.say(Line::kAboutRun, "%s: exists (give -f to replace it)", request.shownOutput);
    return false;
  }
  return true;
}

// Copies the whole template into the new file; 0 or the errno of what failed. notAFile: the
// template is no file that can be read again from its start (a pipe), or no longer the one read.
int copyTemplate(const char* path, const FileIdentity& input, int output, bool& notAFile) {
  notAFile = false;
  const OpenedFile source = openForReading(path);
  if (source.descriptor < 0) {
    return source.error;
  }
  int error = 0;
  if (kindOf(source.descriptor) != FileKind::kSeekable ||
      !sameFile(identityOf(source.descriptor), input)) {
    notAFile = true;
  } else {
    // The archives are read only after the copy: their buffer carries it.
    for (;;) {
      const ReadResult read =
          readSome(source.descriptor, ArchiveBuffer, static_cast<int32_t>(sizeof ArchiveBuffer));
      if (read.delivered > 0) {
        error = writeAll(output, ArchiveBuffer, static_cast<size_t>(read.delivered));
      }
      if (error == 0) {
        error = read.error;
      }
      if (error != 0 || read.delivered < static_cast<int32_t>(sizeof ArchiveBuffer)) {
        break;
      }
    }
  }
  closeDescriptor(source.descriptor);
  return error;
}

// Says of every member file whose image the template does not hold that it has no place.
void reportMembersWithoutImage(PackRun& run, int32_t imageCount, const char* shownTemplate) {
  for (int32_t image = imageCount; image < kMaxImages; ++image) {
    for (int32_t member = 0; member < kMemberNumbers; ++member) {
      if (run.members.has(image, member)) {
        run.console.say(Line::kAboutRun, "%s: %s has no image %c", memberLabel(run, image, member),
                        shownTemplate, imagePrefix(image));
        run.failed = true;
      }
    }
  }
}

// Reads every image of the written output back: each has to read as it was packed.
bool outputReadsAsPacked(PackRun& run, const PackRequest& request, int32_t imageCount) {
  const InputStatus opened = reader.open(temporaryName);
  if (!opened || reader.imageCount() != imageCount) {
    run.console.say(Line::kAboutRun, "%s: the written file does not read back: %s",
                    request.shownOutput, std::strerror(opened.error != 0 ? opened.error : EIO));
    reader.close();
    return false;
  }
  bool same = true;
  for (int32_t image = 0; image < imageCount; ++image) {
    int error = 0;
    const InputStatus selected = reader.selectImage(image);
    if (!selected || !readsAsPacked(reader, run, image, error)) {
      if (!selected || error != 0) {
        run.console.say(Line::kAboutRun, "%s: the written file does not read back: %s",
                        request.shownOutput,
                        std::strerror(error != 0            ? error
                                      : selected.error != 0 ? selected.error
                                                            : EIO));
        same = false;
        break;
      }
      run.console.say(Line::kAboutInput,
                      "image %c: its records overlap: the sectors written would change how "
                      "other bytes of the image read",
                      imagePrefix(image));
      same = false;
    }
  }
  reader.close();
  return same;
}

// The listing of a run whose output is whole: the banner and a line per image.
void sayWhatWasPacked(PackRun& run, const PackRequest& request, int32_t imageCount) {
  run.console.say(Line::kListing, "\n[%s] + %s -> %s\n", request.shownTemplate, run.shownDirectory,
                  request.shownOutput);
  for (int32_t image = 0; image < imageCount; ++image) {
    if (!archiveIn[image]) {
      run.console.say(Line::kListing, "image %c: no archive, copied as it is\n",
                      imagePrefix(image));
    } else {
      run.console.say(Line::kListing, "image %c: %d members, %d of %d sectors changed\n",
                      imagePrefix(image), static_cast<int>(membersOf[image]),
                      static_cast<int>(changedIn[image]),
                      static_cast<int>(kArchive.sectorsOnDisk()));
    }
  }
}

}  // namespace

int packFiles(PackRun& run, const PackRequest& request) {
  temporaryName[0] = '\0';
  run.console.setInput(request.shownTemplate);
  const InputStatus opened = reader.open(request.templatePath);
  if (!opened) {
    reportTemplateFault(run.console, opened);
    run.console.say(Line::kAboutRun, "%s: not written", request.shownOutput);
    run.console.finish();
    return kExitFailed;
  }
  const FileIdentity input = reader.inputIdentity();
  const int32_t imageCount = reader.imageCount();
  if (imageCount == 0) {
    run.console.say(Line::kAboutInput, "no D88 image in this file");
    run.failed = true;
  }
  if (!outputMayBeWritten(run, request, input)) {
    run.failed = true;
  }
  const int listed = run.members.list(run.directory);
  if (listed != 0) {
    run.console.say(Line::kAboutRun, "%s: cannot read the directory: %s", run.shownDirectory,
                    std::strerror(listed));
    run.failed = true;
  }
  reportMembersWithoutImage(run, imageCount, request.shownTemplate);

  int output = -1;
  if (!run.failed) {
    const CreatedFile created =
        createTemporaryBeside(request.outputPath, temporaryName, sizeof temporaryName);
    if (created.outcome != CreateOutcome::kCreated) {
      run.console.say(Line::kAboutRun, "%s: cannot make a new file beside it: %s",
                      request.shownOutput, std::strerror(created.error));
      run.failed = true;
    } else {
      output = created.descriptor;
      bool notAFile = false;
      const int copied = copyTemplate(request.templatePath, input, output, notAFile);
      if (notAFile) {
        run.console.say(Line::kAboutInput, "not a file that can be read again from its start");
        run.failed = true;
      } else if (copied != 0) {
        run.console.say(Line::kAboutRun, "%s: cannot copy TEMPLATE into it: %s",
                        request.shownOutput, std::strerror(copied));
        run.failed = true;
      }
    }
  }
  SectorWriter writer(output);
  run.writer = output >= 0 ? &writer : nullptr;

  // Without the directory's listing every member would be said missing.
  for (int32_t image = 0; listed == 0 && image < imageCount; ++image) {
    const InputStatus selected = reader.selectImage(image);
    int readError = selected.fault == InputFault::kReadError ? selected.error : 0;
    if (selected) {
      const ImagePack packed = packImage(reader, run, image);
      readError = packed.readError;
      membersOf[image] = packed.members;
      changedIn[image] = packed.sectorsChanged;
      archiveIn[image] = packed.hasArchive;
    } else if (readError == 0) {
      run.console.say(Line::kAboutInput, "image %c: not read: its header is no longer whole",
                      imagePrefix(image));
      run.failed = true;
    }
    if (readError != 0) {
      run.console.say(Line::kAboutInput, "read error: %s", std::strerror(readError));
      run.failed = true;
      break;
    }
  }
  reader.close();

  if (!run.failed && writer.sectorsWritten() > 0 &&
      !outputReadsAsPacked(run, request, imageCount)) {
    run.failed = true;
  }
  // What was packed is said before OUTPUT takes its name: a listing that can't be written
  // fails the run, and exit status 1 always means no OUTPUT.
  if (output >= 0 && !run.failed) {
    sayWhatWasPacked(run, request, imageCount);
    run.failed = !run.console.finish();
  }
  if (output >= 0 && !run.failed) {
    const int synced = syncFile(output);
    const int closed = closeMemberFile(output);
    output = -1;
    const int error = synced != 0 ? synced : closed;
    const int moved =
        error != 0 ? error : moveIntoPlace(temporaryName, request.outputPath, request.replace);
    if (moved == EEXIST) {
      run.console.say(Line::kAboutRun, "%s: exists (give -f to replace it)", request.shownOutput);
      run.failed = true;
    } else if (moved != 0) {
      run.console.say(Line::kAboutRun, "%s: cannot write: %s", request.shownOutput,
                      std::strerror(moved));
      run.failed = true;
    }
  }
  if (output >= 0) {
    closeMemberFile(output);
  }
  if (run.failed) {
    if (temporaryName[0] != '\0') {
      removeMemberFile(temporaryName);
    }
    run.console.say(Line::kAboutRun, "%s: not written", request.shownOutput);
    run.console.finish();
    return kExitFailed;
  }
  return kExitWritten;
}

int runCommand(int argc, const char* const* args, const char* const* shownArgs) {
  PackRun run;
  run.console.setProgram(kPackProgramName);
  if (!startRun(run.console)) {
    return kExitFailed;
  }
  const char* program = argc > 0 ? shownArgs[0] : kPackProgramName;
  if (argc == 2 && (isOptionWord(args[1], "--help") || isOptionWord(args[1], "-h"))) {
    run.console.say(Line::kListing, "%s", kPackUsageText);
    return run.console.finish() ? kExitWritten : kExitFailed;
  }
  if (argc == 2 && isOptionWord(args[1], "--version")) {
    run.console.say(Line::kListing, "%s %s\n", kPackProgramName, D88UNPACK_VERSION);
    return run.console.finish() ? kExitWritten : kExitFailed;
  }
  int first = 1;
  const bool replace = argc > 1 && isWord(args[1], kReplaceFlag);
  if (replace) {
    first = 2;
  }
  const int words = argc - first;
  if (words < 2 || words > 3) {
    printUsage(run.console, program);
    return kExitFailed;
  }
  run.directory = words == 3 ? args[first + 2] : kMemberDirectory;
  run.shownDirectory = words == 3 ? shownArgs[first + 2] : kMemberDirectory;
  const PackRequest request = {replace, args[first], shownArgs[first], args[first + 1],
                               shownArgs[first + 1]};
  return packFiles(run, request);
}
