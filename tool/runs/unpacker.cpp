#include "tool/runs/unpacker.h"

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "tool/command/program.h"
#include "tool/reports/archive_map.h"
#include "tool/reports/json_report.h"
#include "tool/reports/merge_report.h"
#include "tool/reports/verdict_text.h"

namespace {

constexpr char kProgramVersion[] = D88UNPACK_VERSION;
constexpr char kOutputDirectory[] = "FILES";
constexpr char kUnpackerName[] = "d88unpack";

void reportDamage(Console& console, const char* subject, const Damage& damage) {
  char count[kCountSize];
  if (damage.missing > 0) {
    console.say(Line::kAboutInput, "%s: damaged: %s %s missing on the disk, zeros in their place",
                subject, formatCount(damage.missing, count, sizeof count),
                bytesWord(damage.missing));
  }
  if (damage.readWithError > 0) {
    console.say(Line::kAboutInput, "%s: damaged: %s %s from sectors recorded as read with an error",
                subject, formatCount(damage.readWithError, count, sizeof count),
                bytesWord(damage.readWithError));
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

// The members that the run listed of an image, written or not.
int32_t membersListed(const UnpackerRun& run, int32_t image) {
  const ImageEvidence& evidence = run.images[image];
  return image < run.file.entries && evidence.counted ? evidence.members : 0;
}

// The member files of the output directory that are no members of this run's disk: an earlier
// disk's.
struct OtherMembers {
  const UnpackerRun* run;
  int32_t count;
  char first[kMemberNameSize];
  char last[kMemberNameSize];
};

void noteOtherMember(const char* name, void* context) {
  OtherMembers& others = *static_cast<OtherMembers*>(context);
  int32_t image = 0;
  int32_t member = 0;
  if (!parseMemberName(name, image, member) || member < membersListed(*others.run, image)) {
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
  OtherMembers others = {&run, 0, {}, {}};
  const int listed = listDirectory(".", noteOtherMember, &others);
  if (listed != 0) {
    run.console.say(Line::kAboutRun, "cannot list %s: %s", directory, std::strerror(listed));
    return;
  }
  if (others.count == 1) {
    run.console.say(Line::kAboutRun, "%s also holds 1 member file that this run did not write: %s",
                    directory, others.first);
  } else if (others.count > 1) {
    char count[kCountSize];
    run.console.say(
        Line::kAboutRun, "%s also holds %s member files that this run did not write, %s to %s",
        directory, formatCount(others.count, count, sizeof count), others.first, others.last);
  }
}

// Whether the run says each image and its members as it walks them: unpacking and --list.
bool saysImages(const UnpackerRun& run) {
  return !run.request.json &&
         (run.request.mode == RunMode::kUnpack || run.request.mode == RunMode::kList);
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

// Notes an image's evidence in the file's report; with --json, its records (archiveRead: the
// run's archive holds the image's, as read; merge: how it was merged from the dumps).
void noteImage(UnpackerRun& run, const ImageEvidence& image, bool archiveRead,
               const MergeAccount* merge = nullptr) {
  run.file.entries = image.index + 1;
  run.file.members += image.members;
  run.file.needsAPerson = run.file.needsAPerson || image.needsAPerson();
  if (run.request.mode == RunMode::kMap) {
    drawArchiveMap(run.console, run.archive, image, run.request.drawEvery, merge);
  }
  if (run.request.json) {
    if (merge != nullptr) {
      writeMergeRecord(run.json, run.mergedPaths, image.index, *merge, &run.archive);
    }
    const int error =
        writeImageRecords(run.json, run.file.path, image, archiveRead ? &run.archive : nullptr);
    run.file.hashError = run.file.hashError != 0 ? run.file.hashError : error;
  }
}

// An image whose archive is not read (a header that the file no longer holds, or what follows
// the last image and is no image): its line where the run says images, and its note.
void noteUnreadImage(UnpackerRun& run, const ImageEvidence& image) {
  if (saysImages(run)) {
    sayImageLine(run, image);
  }
  noteImage(run, image, false);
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
        run.file.error = selected.error;
        return;
      }
      // The file has shrunk since it was opened.
      describeLostImage(reader, image, run.images[image]);
      noteUnreadImage(run, run.images[image]);
      continue;
    }
    // The sector range of runs across the archive's tracks (exportSectorRun).
    reader.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
    const int readError = walkArchive(run, image);
    if (readError != 0) {
      reportInputFault(run.console, {InputFault::kReadError, readError}, false);
      run.file.readable = false;
      run.file.error = readError;
      return;
    }
    noteImage(run, run.images[image], true);
  }
  ImageEvidence& end = run.images[imageCount];
  if (describeScanEnd(reader, end)) {
    noteUnreadImage(run, end);
  }
}

// The line of --check for a file that is not a D88 file, and the line of the other modes.
void sayNotD88(UnpackerRun& run) {
  Text reason;
  addFileReason(run.file.start, reason);
  if (run.request.mode == RunMode::kCheck) {
    if (!run.request.json) {
      run.console.say(Line::kListing, "%s: not a D88 file (%s)\n", run.file.shown, reason.str());
    }
  } else {
    reportNotAD88File(run.console, run.file.start);
  }
}

// Opens one D88 file and checks that it is one; false when it can't be read or is none (said).
bool openD88File(UnpackerRun& run, const char* path, const char* shown) {
  run.file = FileReport();
  run.file.path = path;
  run.file.shown = shown;
  run.console.setInput(shown);
  const InputStatus opened =
      namesStandardInput(path) ? run.reader.openStandardInput() : run.reader.open(path);
  if (!opened) {
    reportInputFault(run.console, opened, true);
    run.file.readable = false;
    run.file.error = opened.error;
    return false;
  }
  run.file.opened = true;
  run.file.size = run.reader.fileSize();
  run.file.start = examineFileStart(run.reader);
  if (run.file.start.error != 0) {
    reportInputFault(run.console, {InputFault::kReadError, run.file.start.error}, false);
    run.file.readable = false;
    run.file.error = run.file.start.error;
    run.reader.close();
    return false;
  }
  if (!run.file.start.isD88File()) {
    sayNotD88(run);
    run.reader.close();
    return false;
  }
  run.inputs[0].identity = run.reader.inputIdentity();
  run.inputs[0].path = path;
  run.inputCount = 1;
  return true;
}

int unpack(UnpackerRun& run, const CommandWords& words) {
  const int file = run.request.firstFile;
  for (int word = run.request.firstIgnored; word < run.request.endOfIgnored; ++word) {
    run.console.setInput(escapeName(words.shown[word], run.shown, sizeof run.shown));
    run.console.say(Line::kAboutInput,
                    "ignored: one D88 file is unpacked at a time; --check, --list, --map and "
                    "--merge take several");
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
  reportOtherMembers(run,
                     run.request.intoCurrentDirectory ? "the current directory" : kOutputDirectory);
  const bool outputWritten = run.console.finish();
  return run.file.readable && run.file.allWritten && outputWritten ? kExitSuccess : kExitFailure;
}

// The name that --check's lines begin with: the file's, or with --merge every dump's, joined by
// " + " as the banner joins them.
void sayCheckName(UnpackerRun& run) {
  if (run.request.merge) {
    run.console.sayInputNames();
  } else {
    run.console.say(Line::kListing, "%s", run.file.shown);
  }
}

// --check: one line for the file where its images share one verdict that needs no evidence of
// each (or where it has one image); else one line for each image. With --quiet only the lines
// that need a person.
void sayCheckLines(UnpackerRun& run) {
  const FileReport& file = run.file;
  const bool quiet = run.request.quiet;
  const Verdict first = run.images[0].verdict;
  bool shared = file.entries > 0 && !run.refused[0];
  for (int32_t entry = 1; entry < file.entries; ++entry) {
    shared = shared && run.images[entry].verdict == first && !run.refused[entry];
  }
  const bool plain =
      first == Verdict::kSound || first == Verdict::kEmpty || first == Verdict::kNoArchive;
  if (shared && (plain || file.entries == 1)) {
    if (quiet && plain) {
      return;
    }
    Text text;
    if (first == Verdict::kSound) {
      char members[kCountSize];
      text.add(" (%d %s, %s %s)", static_cast<int>(file.entries), imagesWord(file.entries),
               formatCount(file.members, members, sizeof members), membersWord(file.members));
    } else if (plain && file.entries > 1) {
      text.add(" (%d images)", static_cast<int>(file.entries));
    } else if (!plain) {
      text.add(": ");
      addEvidence(run.images[0], true, text);
    }
    sayCheckName(run);
    run.console.say(Line::kListing, ": %s%s\n", verdictWord(first), text.str());
    return;
  }
  for (int32_t entry = 0; entry < file.entries; ++entry) {
    const ImageEvidence& image = run.images[entry];
    if (run.refused[entry]) {
      sayCheckName(run);
      run.console.say(Line::kListing, ": image %c: refused\n", imagePrefix(entry));
      continue;
    }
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
    sayCheckName(run);
    run.console.say(Line::kListing, ": image %c: %s%s\n", imagePrefix(image.index),
                    verdictWord(image.verdict), text.str());
  }
}

// --json: the file's record, after its images'; a digest that could not be made is said.
void writeFileJson(UnpackerRun& run) {
  const FileReport& report = run.file;
  if (report.hashError != 0) {
    run.console.say(Line::kAboutInput, "cannot compute a SHA-1: %s",
                    std::strerror(report.hashError));
  }
  writeFileRecord(run.json, report, run.images, run.request.merge ? run.refused : nullptr);
}

// One file of --check, --list or --map: read, reported on its own, its exit code taken into the
// run's (1, a file that can't be read or is no D88 file, wins over 2). False where standard
// output has failed: nothing the run would say can be read.
bool catalogueFile(UnpackerRun& run, const char* path, const char* shown) {
  if (run.console.outputFailed()) {
    return false;
  }
  const bool opened = openD88File(run, path, shown);
  if (opened) {
    if (run.request.mode != RunMode::kCheck && !run.request.json) {
      run.console.say(Line::kListing, "\n[%s]\n", shown);
    }
    walkImages(run);
    run.reader.close();
  }
  if (run.request.json) {
    writeFileJson(run);
  }
  if (!opened || !run.file.readable || run.file.hashError != 0) {
    run.exitCode = kExitFailure;
    return !run.console.outputFailed();
  }
  if (run.request.mode == RunMode::kCheck && !run.request.json) {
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

// What the walk over the merged images found beyond the file's report (every read of every
// dump, the images that need a person).
struct MergeWalk {
  bool findings = false;  // dumps set aside, sound copies that differ, images left out
  bool refused = false;   // an image had no dump left to merge with
};

// --merge: the dumps' readers, the first dump's being run.reader.
D88Reader& dumpReader(UnpackerRun& run, int32_t dump) {
  return dump == 0 ? run.reader : run.laterDumps[dump - 1];
}

void closeDumps(UnpackerRun& run, int32_t dumps) {
  for (int32_t dump = 0; dump < dumps; ++dump) {
    dumpReader(run, dump).close();
  }
}

// Makes and enters FILES unless -d or a mode that writes nothing, and says the banner,
// "\n[NAMES] -> FILES\n", NAMES being what the console names the dumps by. False where FILES
// can't be entered (said).
bool startMergedOutput(UnpackerRun& run) {
  if (run.request.mode == RunMode::kCheck || run.request.json) {
    return true;  // no banner: lines of verdict, or records
  }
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

// Opens one dump into reader and checks that it is a D88 file; false where it can't be read or
// is none (said). The console names the dump.
bool openDump(Console& console, D88Reader& reader, const char* path) {
  const InputStatus opened =
      namesStandardInput(path) ? reader.openStandardInput() : reader.open(path);
  if (!opened) {
    reportInputFault(console, opened, true);
    return false;
  }
  const FileStart start = examineFileStart(reader);
  if (start.error != 0) {
    reportInputFault(console, {InputFault::kReadError, start.error}, false);
    reader.close();
    return false;
  }
  if (!start.isD88File()) {
    reportNotAD88File(console, start);
    reader.close();
    return false;
  }
  return true;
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
MergeWalk walkMergedImages(UnpackerRun& run, const char* const* names, int32_t dumps) {
  MergeWalk walk;
  D88Reader& first = run.reader;
  const int32_t imageCount = first.imageCount();
  run.file.images = imageCount;
  for (int32_t image = 0; image < imageCount; ++image) {
    const InputStatus selected = first.selectImage(image);
    if (!selected) {
      run.console.setInput(names[0]);
      if (selected.fault == InputFault::kReadError) {
        reportInputFault(run.console, selected, false);
        run.file.readable = false;
        break;
      }
      // The file has shrunk since it was opened.
      describeLostImage(first, image, run.images[image]);
      noteUnreadImage(run, run.images[image]);
      run.console.setInputs(names, dumps);
      continue;
    }
    first.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
    D88Reader* readers[kMaxDumps] = {&first};
    if (!selectInEveryDump(run, names, dumps, image, readers)) {
      run.file.readable = false;
      break;
    }
    describeImage(first, image, run.images[image]);
    const MergeRead merged = run.merger.merge(readers, dumps, run.archive);
    if (merged.error != 0) {
      run.console.setInput(names[merged.dump]);
      reportInputFault(run.console, {InputFault::kReadError, merged.error}, false);
      run.file.readable = false;
      break;
    }
    const MergeAccount& account = run.merger.account();
    sayMergeFindings(run.console, account, names, image);
    walk.findings = walk.findings || mergeHasFindings(account);
    if (account.refused) {
      walk.refused = true;
      run.refused[image] = true;
      run.file.entries = image + 1;
      if (run.request.mode == RunMode::kMap) {
        run.console.say(Line::kListing, "image %c: refused\n", imagePrefix(image));
      }
      if (run.request.json) {
        writeMergeRecord(run.json, run.mergedPaths, image, account, nullptr);
      }
      continue;
    }
    const int error = walkMembers(run, image);
    if (error != 0) {
      run.console.setInput(names[0]);
      reportInputFault(run.console, {InputFault::kReadError, error}, false);
      run.file.readable = false;
      break;
    }
    const ImageEvidence& evidence = run.images[image];
    noteImage(run, evidence, true, &account);
    if (saysImages(run) && evidence.table == TableState::kMembers) {
      sayMergeAccount(run.console, account, run.archive, evidence.members, names, image);
    }
  }
  if (!run.file.readable) {
    return walk;
  }
  ImageEvidence& end = run.images[imageCount];
  if (describeScanEnd(first, end)) {
    run.console.setInput(names[0]);
    noteUnreadImage(run, end);
    run.console.setInputs(names, dumps);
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
    if (!openDump(run.console, reader, paths[dump])) {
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
  const char* names[kMaxDumps] = {};
  if (dumps < 1 || dumps > kMaxDumps) {
    return kExitFailure;  // the command line gives two to nine
  }
  for (int32_t dump = 0; dump < dumps; ++dump) {
    names[dump] = escapeName(words.shown[run.request.firstFile + dump], run.shownDumps[dump],
                             sizeof run.shownDumps[dump]);
  }
  run.file = FileReport();
  run.file.path = paths[0];
  run.file.shown = names[0];
  run.mergedPaths = paths;
  for (bool& refused : run.refused) {
    refused = false;
  }
  if (!openDumps(run, paths, names, dumps)) {
    run.console.finish();
    return kExitFailure;
  }
  if (!startMergedOutput(run)) {
    closeDumps(run, dumps);
    run.console.finish();
    return kExitFailure;
  }
  run.file.opened = true;
  run.file.size = run.reader.fileSize();
  const MergeWalk walk = walkMergedImages(run, names, dumps);
  closeDumps(run, dumps);
  if (run.request.json) {
    writeFileJson(run);
  } else if (run.request.mode == RunMode::kCheck && run.file.readable) {
    sayCheckLines(run);
  }
  if (run.request.mode == RunMode::kUnpack) {
    reportOtherMembers(
        run, run.request.intoCurrentDirectory ? "the current directory" : kOutputDirectory);
  }
  const bool outputWritten = run.console.finish();
  if (!run.file.readable || walk.refused || run.file.hashError != 0 || !outputWritten) {
    return kExitFailure;
  }
  if (run.request.mode == RunMode::kUnpack) {
    return run.file.allWritten ? kExitSuccess : kExitFailure;
  }
  return run.file.needsAPerson || walk.findings ? kExitDamaged : kExitSuccess;
}

}  // namespace

int walkArchive(UnpackerRun& run, int32_t imageIndex) {
  describeImage(run.reader, imageIndex, run.images[imageIndex]);
  const int error = readArchive(run.reader, run.archive);
  if (error != 0) {
    return error;  // what was read is not all the disk holds
  }
  return walkMembers(run, imageIndex);
}

int walkMembers(UnpackerRun& run, int32_t imageIndex) {
  ArchiveImage& archive = run.archive;
  ImageEvidence& image = run.images[imageIndex];
  const int error = examineArchive(run.reader, archive, image);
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
      return run.request.merge ? merge(run, words) : unpack(run, words);
    case RunMode::kCheck:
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
