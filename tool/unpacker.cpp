#include "tool/unpacker.h"

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "tool/archive_map.h"
#include "tool/merge_report.h"
#include "tool/program.h"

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
  const SaveResult saved = saveMember(name, run.archive.bytes + start, size, run.inputs,
                                      run.inputCount, hasEarlier ? earlier : nullptr);
  switch (saved.outcome) {
    case SaveOutcome::kSaved:
      run.written.note(imageIndex, member);
      return true;
    case SaveOutcome::kIsTheInput:
      run.console.say(Line::kAboutInput,
                      run.request.merge ? "%s: not written: it is one of the dumps being read"
                                        : "%s: not written: it is the D88 file being read",
                      name);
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

// The member files of the output directory that are no members of this run's disk: an earlier
// disk's.
struct OtherMembers {
  const int32_t* listed;
  int32_t count;
  char first[kMemberNameSize];
  char last[kMemberNameSize];
};

void noteOtherMember(const char* name, void* context) {
  OtherMembers& others = *static_cast<OtherMembers*>(context);
  int32_t image = 0;
  int32_t member = 0;
  if (!parseMemberName(name, image, member) || member < others.listed[image]) {
    return;
  }
  if (others.count == 0 || std::strcmp(name, others.first) < 0) {
    std::memcpy(others.first, name, kMemberNameSize);
  }
  if (others.count == 0 || std::strcmp(name, others.last) > 0) {
    std::memcpy(others.last, name, kMemberNameSize);
  }
  ++others.count;
}

// Says where the output directory holds member files that this run did not write, so that a
// directory that mixes disks is seen to. Nothing is removed.
void reportOtherMembers(UnpackerRun& run, const char* directory) {
  OtherMembers others = {run.listedMembers, 0, {}, {}};
  const int listed = listDirectory(".", noteOtherMember, &others);
  if (listed != 0) {
    run.console.say(Line::kAboutRun, "cannot list %s: %s", directory, std::strerror(listed));
    return;
  }
  if (others.count == 1) {
    run.console.say(Line::kAboutRun, "%s also holds 1 member file that this run did not write: %s",
                    directory, others.first);
  } else if (others.count > 1) {
    run.console.say(Line::kAboutRun,
                    "%s also holds %d member files that this run did not write, %s to %s",
                    directory, static_cast<int>(others.count), others.first, others.last);
  }
}

// What the walk over one file's images found.
struct WalkResult {
  bool readable = true;  // every read of the file succeeded
  bool damaged = false;  // an image without an archive, a damaged table or member, a bad header
  bool allWritten = true;
  // --merge: a dump that holds no such image or is of another disk, or sound copies that
  // differ; and an image refused, of which nothing was given.
  bool findings = false;
  bool refused = false;
};

// Walks every image of the open D88 file in order: unpacks, lists or maps each one.
WalkResult walkImages(UnpackerRun& run) {
  WalkResult walk;
  D88Reader& reader = run.reader;
  const int32_t imageCount = reader.imageCount();
  for (int32_t image = 0; image < imageCount; ++image) {
    const InputStatus selected = reader.selectImage(image);
    if (!selected) {
      if (selected.fault == InputFault::kReadError) {
        reportInputFault(run.console, selected, false);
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
    const ImageResult result = walkArchive(run, image);
    run.listedMembers[image] = result.members;
    if (result.readError != 0) {
      reportInputFault(run.console, {InputFault::kReadError, result.readError}, false);
      walk.readable = false;
      break;
    }
    walk.damaged = walk.damaged || result.damaged || !result.hasArchive;
    walk.allWritten = walk.allWritten && result.allWritten;
    if (run.request.mode == RunMode::kMap) {
      drawArchiveMap(run.console, run.archive, image, result, run.request.drawEvery);
    }
  }
  if (walk.readable && reader.scanStoppedAtNegativeSize()) {
    run.console.say(Line::kAboutInput, "image %c: not read: its disk size is negative",
                    imagePrefix(imageCount));
    walk.damaged = true;
  }
  return walk;
}

// Opens one D88 file into reader and checks that it holds an image; false when it can't be
// read (said). The console names the file.
bool openD88File(Console& console, D88Reader& reader, const char* path) {
  const InputStatus opened =
      namesStandardInput(path) ? reader.openStandardInput() : reader.open(path);
  if (!opened) {
    reportInputFault(console, opened, true);
    return false;
  }
  if (reader.imageCount() == 0 && !reader.scanStoppedAtNegativeSize()) {
    console.say(Line::kAboutInput, "no D88 image in this file");
    reader.close();
    return false;
  }
  return true;
}

bool openD88File(UnpackerRun& run, const char* path) {
  if (!openD88File(run.console, run.reader, path)) {
    return false;
  }
  run.inputs[0].identity = run.reader.inputIdentity();
  run.inputs[0].path = path;
  run.inputCount = 1;
  return true;
}

// Makes and enters FILES unless -d, and says the banner: "\n[NAME] -> FILES\n", NAME being
// what the console names the input by. False where FILES can't be entered (said).
bool startOutput(UnpackerRun& run) {
  if (run.request.intoCurrentDirectory || run.request.mode != RunMode::kUnpack) {
    run.console.say(Line::kListing, "\n[");
    run.console.sayInputNames();
    run.console.say(Line::kListing, "]\n");
    return true;
  }
  // An existing directory, or a link to one, is reused. Anything else stops the run before a
  // member is written, with mkdir's reason where mkdir failed for another reason than that.
  const int made = makeDirectory(kOutputDirectory);
  const int entered = enterDirectory(kOutputDirectory);
  if (entered != 0) {
    const int error = made != 0 && made != EEXIST ? made : entered;
    run.console.say(Line::kAboutRun, "cannot enter %s: %s", kOutputDirectory, std::strerror(error));
    return false;
  }
  run.console.say(Line::kListing, "\n[");
  run.console.sayInputNames();
  run.console.say(Line::kListing, "] -> %s\n", kOutputDirectory);
  return true;
}

int unpack(UnpackerRun& run, const CommandWords& words) {
  const int file = run.request.firstFile;
  run.console.setInput(words.shown[file]);
  for (int word = run.request.firstIgnored; word < run.request.endOfIgnored; ++word) {
    run.console.say(Line::kAboutRun,
                    "%s: ignored: one D88 file is unpacked at a time; --list, --map and --merge "
                    "take several",
                    words.shown[word]);
  }
  if (!openD88File(run, words.args[file])) {
    run.console.finish();
    return kExitFailure;
  }
  if (!startOutput(run)) {
    run.reader.close();
    run.console.finish();
    return kExitFailure;
  }
  const WalkResult walk = walkImages(run);
  run.reader.close();
  reportOtherMembers(run,
                     run.request.intoCurrentDirectory ? "the current directory" : kOutputDirectory);
  const bool outputWritten = run.console.finish();
  return walk.readable && walk.allWritten && outputWritten ? kExitSuccess : kExitFailure;
}

// --merge: the dumps' readers, the first dump's being run.reader.
D88Reader& dumpReader(UnpackerRun& run, int32_t dump) {
  return dump == 0 ? run.reader : run.laterDumps[dump - 1];
}

void closeDumps(UnpackerRun& run, int32_t dumps) {
  for (int32_t dump = 0; dump < dumps; ++dump) {
    dumpReader(run, dump).close();
  }
}

// Selects image in every dump that holds it; readers[dump] is then its reader, nullptr for a
// later dump without it. False where a read failed (said), which ends the walk.
bool selectInEveryDump(UnpackerRun& run, const char* const* names, int32_t dumps, int32_t image,
                       D88Reader** readers) {
  for (int32_t dump = 1; dump < dumps; ++dump) {
    D88Reader& reader = dumpReader(run, dump);
    readers[dump] = nullptr;
    if (image >= reader.imageCount()) {
      continue;
    }
    const InputStatus selected = reader.selectImage(image);
    if (!selected) {
      if (selected.fault == InputFault::kReadError) {
        run.console.setInput(names[dump]);
        reportInputFault(run.console, selected, false);
        run.console.setInputs(names, dumps);
        return false;
      }
      // The file has shrunk since it was opened: it holds no such image now.
      continue;
    }
    reader.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
    readers[dump] = &reader;
  }
  return true;
}

// Walks every image of the first dump, each merged from every dump that holds it.
WalkResult walkMergedImages(UnpackerRun& run, const char* const* names, int32_t dumps) {
  WalkResult walk;
  D88Reader& first = run.reader;
  const int32_t imageCount = first.imageCount();
  for (int32_t image = 0; image < imageCount; ++image) {
    const InputStatus selected = first.selectImage(image);
    if (!selected) {
      run.console.setInput(names[0]);
      if (selected.fault == InputFault::kReadError) {
        reportInputFault(run.console, selected, false);
        walk.readable = false;
        break;
      }
      run.console.say(Line::kAboutInput, "image %c: not read: its header is no longer whole",
                      imagePrefix(image));
      run.console.setInputs(names, dumps);
      walk.damaged = true;
      continue;
    }
    first.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
    D88Reader* readers[kMaxDumps] = {&first};
    if (!selectInEveryDump(run, names, dumps, image, readers)) {
      walk.readable = false;
      break;
    }
    const MergeRead merged = run.merger.merge(readers, dumps, run.archive);
    if (merged.error != 0) {
      run.console.setInput(names[merged.dump]);
      reportInputFault(run.console, {InputFault::kReadError, merged.error}, false);
      walk.readable = false;
      break;
    }
    const MergeAccount& account = run.merger.account();
    sayMergeFindings(run.console, account, names, image);
    walk.findings = walk.findings || mergeHasFindings(account);
    if (account.refused) {
      walk.refused = true;
      if (run.request.mode == RunMode::kMap) {
        run.console.say(Line::kListing, "image %c: refused\n", imagePrefix(image));
      }
      continue;
    }
    const ImageResult result = walkMembers(run, image);
    run.listedMembers[image] = result.members;
    walk.damaged = walk.damaged || result.damaged || !result.hasArchive;
    walk.allWritten = walk.allWritten && result.allWritten;
    if (run.request.mode == RunMode::kMap) {
      drawArchiveMap(run.console, run.archive, image, result, run.request.drawEvery, &account);
    } else if (result.hasArchive) {
      sayMergeAccount(run.console, account, run.archive, result.members, names, image);
    }
  }
  if (!walk.readable) {
    return walk;
  }
  if (first.scanStoppedAtNegativeSize()) {
    run.console.setInput(names[0]);
    run.console.say(Line::kAboutInput, "image %c: not read: its disk size is negative",
                    imagePrefix(imageCount));
    run.console.setInputs(names, dumps);
    walk.damaged = true;
  }
  // The images of later dumps that the first does not hold are no part of the disk it holds.
  for (int32_t dump = 1; dump < dumps; ++dump) {
    const int32_t more = dumpReader(run, dump).imageCount();
    if (more <= imageCount) {
      continue;
    }
    walk.findings = true;
    if (more == imageCount + 1) {
      run.console.say(Line::kAboutInput, "image %c of %s left out: %s holds %d %s",
                      imagePrefix(imageCount), names[dump], names[0], static_cast<int>(imageCount),
                      imageCount == 1 ? "image" : "images");
    } else {
      run.console.say(Line::kAboutInput, "images %c to %c of %s left out: %s holds %d %s",
                      imagePrefix(imageCount), imagePrefix(more - 1), names[dump], names[0],
                      static_cast<int>(imageCount), imageCount == 1 ? "image" : "images");
    }
  }
  return walk;
}

// Opens every dump, each reported on its own, and refuses a dump given twice, by the same word
// or as another name of the same file. False, with nothing left open, where the merge can't go
// on (said).
bool openDumps(UnpackerRun& run, const char* const* paths, const char* const* names,
               int32_t dumps) {
  bool ok = true;
  for (int32_t dump = 1; dump < dumps; ++dump) {
    for (int32_t earlier = 0; earlier < dump; ++earlier) {
      if (std::strcmp(paths[earlier], paths[dump]) == 0) {
        run.console.say(Line::kAboutRun, "%s: given twice: give each dump once", names[dump]);
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    return false;
  }
  run.inputCount = 0;
  for (int32_t dump = 0; dump < dumps; ++dump) {
    run.console.setInput(names[dump]);
    D88Reader& reader = dumpReader(run, dump);
    if (!openD88File(run.console, reader, paths[dump])) {
      ok = false;
      continue;
    }
    run.inputs[dump].identity = reader.inputIdentity();
    run.inputs[dump].path = paths[dump];
  }
  run.console.setInputs(names, dumps);
  // Identities are compared only once every dump has opened: a failed open has none.
  bool duplicate = false;
  for (int32_t dump = 1; dump < dumps && ok; ++dump) {
    for (int32_t earlier = 0; earlier < dump; ++earlier) {
      if (mayBeSameFile(run.inputs[dump].identity, paths[dump], run.inputs[earlier].identity,
                        paths[earlier])) {
        run.console.say(Line::kAboutRun, "%s: is another name of %s: give each dump once",
                        names[dump], names[earlier]);
        duplicate = true;
        break;
      }
    }
  }
  ok = ok && !duplicate;
  if (!ok) {
    closeDumps(run, dumps);
    return false;
  }
  run.inputCount = dumps;
  return true;
}

// --merge: the dumps merged into one disk, image by image, and unpacked, listed or mapped as
// one dump that held every sector taken would be.
int merge(UnpackerRun& run, const CommandWords& words) {
  const int32_t dumps = run.request.endOfFiles - run.request.firstFile;
  const char* const* paths = words.args + run.request.firstFile;
  const char* const* names = words.shown + run.request.firstFile;
  if (!openDumps(run, paths, names, dumps)) {
    run.console.finish();
    return kExitFailure;
  }
  if (!startOutput(run)) {
    closeDumps(run, dumps);
    run.console.finish();
    return kExitFailure;
  }
  const WalkResult walk = walkMergedImages(run, names, dumps);
  closeDumps(run, dumps);
  if (run.request.mode == RunMode::kUnpack) {
    reportOtherMembers(
        run, run.request.intoCurrentDirectory ? "the current directory" : kOutputDirectory);
  }
  const bool outputWritten = run.console.finish();
  if (!walk.readable || walk.refused || !outputWritten) {
    return kExitFailure;
  }
  if (run.request.mode == RunMode::kUnpack) {
    return walk.allWritten ? kExitSuccess : kExitFailure;
  }
  return walk.damaged || walk.findings ? kExitDamaged : kExitSuccess;
}

// --list and --map: every file in turn, each reported on its own, nothing written. A standard
// output that fails ends the run at once: nothing it would say can be read.
int catalogue(UnpackerRun& run, const CommandWords& words) {
  int exitCode = kExitSuccess;
  for (int file = run.request.firstFile; file < run.request.endOfFiles; ++file) {
    if (run.console.outputFailed()) {
      break;
    }
    run.console.setInput(words.shown[file]);
    if (!openD88File(run, words.args[file])) {
      exitCode = kExitFailure;
      continue;
    }
    startOutput(run);
    const WalkResult walk = walkImages(run);
    run.reader.close();
    if (!walk.readable) {
      exitCode = kExitFailure;
    } else if (walk.damaged && exitCode == kExitSuccess) {
      exitCode = kExitDamaged;
    }
  }
  run.console.setInput(nullptr);
  return run.console.finish() ? exitCode : kExitFailure;
}

}  // namespace

ImageResult walkArchive(UnpackerRun& run, int32_t imageIndex) {
  const int readError = readArchive(run.reader, run.archive);
  if (readError != 0) {
    return {readError, true, false, true, 0};  // what was read is not all the disk holds
  }
  return walkMembers(run, imageIndex);
}

ImageResult walkMembers(UnpackerRun& run, int32_t imageIndex) {
  ImageResult result = {0, true, false, true, 0};
  const ArchiveImage& archive = run.archive;
  const char prefix = imagePrefix(imageIndex);
  const bool says = run.request.mode != RunMode::kMap;
  result.hasArchive = archive.damage.tableSectorFound();
  if (!result.hasArchive) {
    if (says) {
      run.console.say(Line::kAboutInput, "image %c: no archive (track %d has no %d-byte sector %d)",
                      prefix, static_cast<int>(kArchive.firstTrack),
                      static_cast<int>(kArchive.sectorBytes()),
                      static_cast<int>(kArchive.firstRecord));
    }
    return result;
  }

  result.members = countMembers(archive.bytes);
  // The table counts as damaged only where the walk read entries the disk did not supply.
  const Damage tableDamage = archive.damage.damageIn(0, memberTableBytesRead(result.members));
  if (tableDamage.any()) {
    result.damaged = true;
    if (says) {
      char subject[] = "image A: member table";
      subject[6] = prefix;
      reportDamage(run.console, subject, tableDamage);
    }
  }

  for (int32_t member = 0; member < result.members; ++member) {
    int32_t start = 0;
    int32_t size = 0;
    memberExtent(archive.bytes, member, start, size);
    const Damage damage = archive.damage.damageIn(start, size);
    result.damaged = result.damaged || damage.any();
    if (!says) {
      continue;
    }
    char name[kMemberNameSize];
    formatMemberName(imageIndex, member, name);
    run.console.say(Line::kListing, "%-s  start:%08x size:%08x\n", name,
                    static_cast<unsigned>(start), static_cast<unsigned>(size));
    reportDamage(run.console, name, damage);
    if (run.request.mode == RunMode::kUnpack &&
        !writeMember(run, imageIndex, member, name, start, size)) {
      result.allWritten = false;
    }
  }
  return result;
}

int runUnpacker(UnpackerRun& run, const CommandWords& words, const char* helpText) {
  run.console.setProgram(kUnpackerName);
  if (!startRun(run.console)) {
    return kExitFailure;
  }
  run.request = readUnpackCommandLine(words);
  const char* program = words.count > 0 ? words.shown[0] : kUnpackerName;
  switch (run.request.mode) {
    case RunMode::kHelp:
      return sayHelp(run.console, helpText);
    case RunMode::kVersion:
      return sayVersion(run.console, kUnpackerName, kProgramVersion);
    case RunMode::kMisuse:
      return sayUsage(run.console, run.request.usage, program, run.request.problem);
    case RunMode::kUnpack:
      return run.request.merge ? merge(run, words) : unpack(run, words);
    case RunMode::kList:
    case RunMode::kMap:
      return run.request.merge ? merge(run, words) : catalogue(run, words);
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
  return saveMember(path, archive.bytes + offset, length, &input, 1, nullptr);
}
