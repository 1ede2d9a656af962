#include "tool/unpacker.h"

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "tool/archive_map.h"
#include "tool/program.h"
#include "tool/verdict_text.h"

namespace {

constexpr char kProgramVersion[] = D88UNPACK_VERSION;
constexpr char kOutputDirectory[] = "FILES";
constexpr char kUnpackerName[] = "d88unpack";

const char* bytesWord(int32_t count) {
  return count == 1 ? "byte" : "bytes";
}

void reportDamage(Console& console, const char* subject, const Damage& damage) {
  if (damage.missing > 0) {
    console.say(Line::kAboutInput, "%s: damaged: %d %s missing on the disk, zeros in their place",
                subject, static_cast<int>(damage.missing), bytesWord(damage.missing));
  }
  if (damage.readWithError > 0) {
    console.say(Line::kAboutInput, "%s: damaged: %d %s from sectors recorded as read with an error",
                subject, static_cast<int>(damage.readWithError), bytesWord(damage.readWithError));
  }
}

bool writeMember(UnpackerRun& run, int32_t imageIndex, int32_t member, const char* name,
                 int32_t start, int32_t size) {
  char earlier[kMemberNameSize] = {};
  const int32_t twin = upperCaseTwin(imageIndex);
  const bool hasEarlier = twin >= 0 && run.written.has(twin, member);
  if (hasEarlier) {
    formatMemberName(twin, member, earlier);
  }
  const SaveResult saved =
      saveMember(name, run.archive.bytes + start, size, run.input, hasEarlier ? earlier : nullptr);
  switch (saved.outcome) {
    case SaveOutcome::kSaved:
      run.written.note(imageIndex, member);
      return true;
    case SaveOutcome::kIsTheInput:
      run.console.say(Line::kAboutInput, "%s: not written: it is the D88 file being read", name);
      return false;
    case SaveOutcome::kSameAsEarlier:
      run.console.say(Line::kAboutInput,
                      "%s: not written: this file system does not tell it from %s", name, earlier);
      return false;
    case SaveOutcome::kFailed:
      run.console.say(Line::kAboutInput, "%s: cannot write: %s", name, std::strerror(saved.error));
      if (saved.removeError != 0) {
        run.console.say(Line::kAboutInput, "%s: cannot remove what was written of it: %s", name,
                        std::strerror(saved.removeError));
      }
      return false;
  }
  return false;
}

// Whether the run says each image and its members as it walks them: unpacking and --list.
bool saysImages(const UnpackerRun& run) {
  return run.request.mode == RunMode::kUnpack || run.request.mode == RunMode::kList;
}

// The line of an image that unpacking and --list say beside its members: why it holds none,
// or what is wrong with it as a whole. Nothing for a sound image, or one whose damage its
// member lines say.
void sayImageLine(UnpackerRun& run, const ImageEvidence& image) {
  const char prefix = imagePrefix(image.index);
  Text text;
  switch (image.verdict) {
    case Verdict::kNotADiskImage:
    case Verdict::kCutShort:
      addEvidence(image, false, text);
      break;
    case Verdict::kDamaged:
      if (damageInMembers(image)) {
        return;
      }
      addEvidence(image, false, text);
      break;
    case Verdict::kEmpty:
    case Verdict::kNoArchive:
      addReason(image, text);
      run.console.say(Line::kAboutInput, "image %c: %s (%s)", prefix, verdictWord(image.verdict),
                      text.str());
      return;
    case Verdict::kSound:
      return;
  }
  run.console.say(Line::kAboutInput, "image %c: %s: %s", prefix, verdictWord(image.verdict),
                  text.str());
}

// Notes an image's evidence in the file's report.
void noteImage(UnpackerRun& run, const ImageEvidence& image) {
  run.file.entries = image.index + 1;
  run.file.members += image.members;
  run.file.needsAPerson = run.file.needsAPerson || image.needsAPerson();
  if (run.request.mode == RunMode::kMap) {
    drawArchiveMap(run.console, run.archive, image, run.request.drawEvery);
  }
}

// Walks every image of the open D88 file in order: unpacks, lists, maps or checks each one.
void walkImages(UnpackerRun& run) {
  D88Reader& reader = run.reader;
  const int32_t imageCount = reader.imageCount();
  run.file.images = imageCount;
  for (int32_t image = 0; image < imageCount; ++image) {
    const InputStatus selected = reader.selectImage(image);
    if (!selected) {
      if (selected.fault == InputFault::kReadError) {
        reportInputFault(run.console, selected, false);
        run.file.readable = false;
        return;
      }
      // The file has shrunk since it was opened.
      describeLostImage(reader, image, run.images[image]);
      if (saysImages(run)) {
        sayImageLine(run, run.images[image]);
      }
      noteImage(run, run.images[image]);
      continue;
    }
    // The sector range of runs across the archive's tracks (exportSectorRun).
    reader.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
    const int readError = walkArchive(run, image);
    if (readError != 0) {
      reportInputFault(run.console, {InputFault::kReadError, readError}, false);
      run.file.readable = false;
      return;
    }
    noteImage(run, run.images[image]);
  }
  ImageEvidence& end = run.images[imageCount];
  if (describeScanEnd(reader, end)) {
    if (saysImages(run)) {
      sayImageLine(run, end);
    }
    noteImage(run, end);
  }
}

// The line of --check for a file that is not a D88 file, and the line of the other modes.
void sayNotD88(UnpackerRun& run) {
  Text reason;
  addFileReason(run.file.start, reason);
  if (run.request.mode == RunMode::kCheck) {
    run.console.say(Line::kListing, "%s: not a D88 file (%s)\n", run.file.shown, reason.str());
  } else {
    reportNotAD88File(run.console, run.file.start);
  }
}

// Opens one D88 file and checks that it is one; false when it can't be read or is none (said).
bool openD88File(UnpackerRun& run, const char* path, const char* shown) {
  run.file = FileReport();
  run.file.shown = shown;
  run.console.setInput(shown);
  const InputStatus opened =
      namesStandardInput(path) ? run.reader.openStandardInput() : run.reader.open(path);
  if (!opened) {
    reportInputFault(run.console, opened, true);
    run.file.readable = false;
    return false;
  }
  run.file.opened = true;
  run.file.start = examineFileStart(run.reader);
  if (run.file.start.error != 0) {
    reportInputFault(run.console, {InputFault::kReadError, run.file.start.error}, false);
    run.file.readable = false;
    run.reader.close();
    return false;
  }
  if (!run.file.start.isD88File()) {
    sayNotD88(run);
    run.reader.close();
    return false;
  }
  run.input.identity = run.reader.inputIdentity();
  run.input.path = path;
  return true;
}

int unpack(UnpackerRun& run, const CommandWords& words) {
  const int file = run.request.firstFile;
  for (int word = run.request.firstIgnored; word < run.request.endOfIgnored; ++word) {
    run.console.setInput(escapeName(words.shown[word], run.shown, sizeof run.shown));
    run.console.say(Line::kAboutInput,
                    "ignored: one D88 file is unpacked at a time; --check and --list take "
                    "several");
  }
  const char* shownPath = escapeName(words.shown[file], run.shown, sizeof run.shown);
  if (!openD88File(run, words.args[file], shownPath)) {
    run.console.finish();
    return kExitFailure;
  }
  if (!run.request.intoCurrentDirectory) {
    // An existing directory, or a link to one, is reused. Anything else stops the run before a
    // member is written, with mkdir's reason where mkdir failed for another reason than that.
    const int made = makeDirectory(kOutputDirectory);
    const int entered = enterDirectory(kOutputDirectory);
    if (entered != 0) {
      const int error = made != 0 && made != EEXIST ? made : entered;
      run.console.say(Line::kAboutRun, "cannot enter %s: %s", kOutputDirectory,
                      std::strerror(error));
      run.console.finish();
      return kExitFailure;
    }
    run.console.say(Line::kListing, "\n[%s] -> %s\n", shownPath, kOutputDirectory);
  } else {
    run.console.say(Line::kListing, "\n[%s]\n", shownPath);
  }
  walkImages(run);
  run.reader.close();
  const bool outputWritten = run.console.finish();
  return run.file.readable && run.file.allWritten && outputWritten ? kExitSuccess : kExitFailure;
}

// --check: one line for the file where its images share one verdict that needs no evidence of
// each (or where it has one image); else one line for each image. With --quiet only the lines
// that need a person.
void sayCheckLines(UnpackerRun& run) {
  const FileReport& file = run.file;
  const bool quiet = run.request.quiet;
  const Verdict first = run.images[0].verdict;
  bool shared = true;
  for (int32_t entry = 1; entry < file.entries; ++entry) {
    shared = shared && run.images[entry].verdict == first;
  }
  const bool plain =
      first == Verdict::kSound || first == Verdict::kEmpty || first == Verdict::kNoArchive;
  if (shared && (plain || file.entries == 1)) {
    if (quiet && plain) {
      return;
    }
    Text text;
    if (first == Verdict::kSound) {
      text.add(" (%d %s, %lld %s)", static_cast<int>(file.entries), imagesWord(file.entries),
               static_cast<long long>(file.members), membersWord(file.members));
    } else if (plain && file.entries > 1) {
      text.add(" (%d images)", static_cast<int>(file.entries));
    } else if (!plain) {
      text.add(": ");
      addEvidence(run.images[0], true, text);
    }
    run.console.say(Line::kListing, "%s: %s%s\n", file.shown, verdictWord(first), text.str());
    return;
  }
  for (int32_t entry = 0; entry < file.entries; ++entry) {
    const ImageEvidence& image = run.images[entry];
    if (quiet && !image.needsAPerson()) {
      continue;
    }
    Text text;
    if (image.verdict == Verdict::kSound) {
      text.add(" (%d %s)", static_cast<int>(image.members), membersWord(image.members));
    } else if (image.needsAPerson()) {
      text.add(": ");
      addEvidence(image, true, text);
    }
    run.console.say(Line::kListing, "%s: image %c: %s%s\n", file.shown, imagePrefix(image.index),
                    verdictWord(image.verdict), text.str());
  }
}

// One file of --check, --list or --map: read, reported on its own, its exit code taken into the
// run's (1, a file that can't be read or is no D88 file, wins over 2). False where standard
// output has failed: nothing the run would say can be read.
bool catalogueFile(UnpackerRun& run, const char* path, const char* shown) {
  if (run.console.outputFailed()) {
    return false;
  }
  if (!openD88File(run, path, shown)) {
    run.exitCode = kExitFailure;
    return true;
  }
  if (run.request.mode != RunMode::kCheck) {
    run.console.say(Line::kListing, "\n[%s]\n", shown);
  }
  walkImages(run);
  run.reader.close();
  if (!run.file.readable) {
    run.exitCode = kExitFailure;
    return true;
  }
  if (run.request.mode == RunMode::kCheck) {
    sayCheckLines(run);
  }
  if (run.file.needsAPerson && run.exitCode == kExitSuccess) {
    run.exitCode = kExitDamaged;
  }
  return !run.console.outputFailed();
}

bool catalogueWalkedFile(const char* path, const char* shown, void* context) {
  return catalogueFile(*static_cast<UnpackerRun*>(context), path, shown);
}

// --check, --list and --map: every file in turn, and the D88 files below every directory, each
// reported on its own, nothing written.
int catalogue(UnpackerRun& run, const CommandWords& words) {
  run.exitCode = kExitSuccess;
  for (int word = run.request.firstFile; word < run.request.endOfFiles; ++word) {
    const char* path = words.args[word];
    const char* shown = escapeName(words.shown[word], run.shown, sizeof run.shown);
    const bool standardInput = namesStandardInput(path);
    if (!standardInput && statusOf(path).isDirectory) {
      const DirectoryWalk::Outcome walked =
          run.directories.walk(path, shown, run.console, catalogueWalkedFile, &run);
      if (!walked.complete) {
        run.exitCode = kExitFailure;
      }
      if (walked.ended) {
        break;
      }
      if (walked.files == 0 && walked.complete) {
        run.console.setInput(shown);
        run.console.say(Line::kAboutInput, "no D88 file below it");
      }
      continue;
    }
    if (!catalogueFile(run, path, shown)) {
      break;
    }
  }
  run.console.setInput(nullptr);
  return run.console.finish() ? run.exitCode : kExitFailure;
}

}  // namespace

int walkArchive(UnpackerRun& run, int32_t imageIndex) {
  ArchiveImage& archive = run.archive;
  ImageEvidence& image = run.images[imageIndex];
  describeImage(run.reader, imageIndex, image);
  int error = readArchive(run.reader, archive);
  if (error == 0) {
    error = examineArchive(run.reader, archive, image);
  }
  if (error != 0) {
    return error;  // what was read is not all the disk holds
  }
  if (!saysImages(run)) {
    return 0;
  }
  sayImageLine(run, image);
  if (image.tableDamage.any()) {
    char subject[] = "image A: member table";
    subject[6] = imagePrefix(imageIndex);
    reportDamage(run.console, subject, image.tableDamage);
  }
  for (int32_t member = 0; member < image.members; ++member) {
    int32_t start = 0;
    int32_t size = 0;
    memberExtent(archive.bytes, member, start, size);
    char name[kMemberNameSize];
    formatMemberName(imageIndex, member, name);
    run.console.say(Line::kListing, "%-s  start:%08x size:%08x\n", name,
                    static_cast<unsigned>(start), static_cast<unsigned>(size));
    reportDamage(run.console, name, image.memberDamage[member]);
    if (run.request.mode == RunMode::kUnpack &&
        !writeMember(run, imageIndex, member, name, start, size)) {
      run.file.allWritten = false;
    }
  }
  return 0;
}

int runUnpacker(UnpackerRun& run, const CommandWords& words, const char* helpText) {
  run.console.setProgram(kUnpackerName);
  if (!startRun(run.console)) {
    return kExitFailure;
  }
  run.request = readUnpackCommandLine(words);
  const char* program =
      words.count > 0 ? escapeName(words.shown[0], run.shown, sizeof run.shown) : kUnpackerName;
  switch (run.request.mode) {
    case RunMode::kHelp:
      return sayHelp(run.console, helpText);
    case RunMode::kVersion:
      return sayVersion(run.console, kUnpackerName, kProgramVersion);
    case RunMode::kMisuse:
      return sayUsage(run.console, run.request.usage, program, run.request.problem);
    case RunMode::kUnpack:
      return unpack(run, words);
    case RunMode::kList:
    case RunMode::kMap:
    case RunMode::kCheck:
      return catalogue(run, words);
    case RunMode::kPack:
      break;
  }
  return kExitFailure;
}

SaveResult exportSectorRun(D88Reader& reader, ArchiveImage& archive, const char* path,
                           int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                           int32_t offset, int32_t length) {
  if (offset < 0 || length < 0 || offset > kArchive.bufferBytes() - length) {
    return {SaveOutcome::kFailed, EINVAL, 0};
  }
  const int32_t total = offset + length;
  std::memset(archive.bytes, 0, static_cast<size_t>(total));
  const ReadResult read = reader.fetchSectors(track, c, h, r, n, archive.bytes, total);
  if (read.error != 0) {
    return {SaveOutcome::kFailed, read.error, 0};
  }
  if (read.delivered == 0) {
    return {SaveOutcome::kFailed, ENOENT, 0};
  }
  InputFileName input;
  input.identity = reader.inputIdentity();
  return saveMember(path, archive.bytes + offset, length, input, nullptr);
}
