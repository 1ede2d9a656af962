#include "tool/runs/unpacker.h"

#include <cerrno>
#include <cstring>

#include "platform/archive_file.h"
#include "platform/file_system.h"
#include "platform/hashing.h"
#include "platform/threads.h"
#include "tool/command/program.h"
#include "tool/reports/merge_report.h"
#include "tool/runs/archive_walk.h"

namespace {

constexpr char kProgramVersion[] = D88UNPACK_VERSION;
constexpr char kUnpackerName[] = "d88unpack";

// The lines of the file the run is reading name it, or every dump of it.
void nameTheInput(UnpackerRun& run) {
  if (run.file.dumps > 1) {
    run.console.setInputs(run.names, run.file.dumps);
  } else {
    run.console.setInput(run.names[0]);
  }
}

// Says what failed: the one place a failure of reading an input is said. A failure of one dump
// names that dump alone.
void sayFailure(UnpackerRun& run, const SourceFailure& failure) {
  const char* dump = run.names[failure.dump];
  switch (failure.kind) {
    case SourceFailure::Kind::kNone:
      return;
    case SourceFailure::Kind::kGivenTwice:
      run.console.say(Line::kAboutRun, "%s: given twice: give each dump once", dump);
      return;
    case SourceFailure::Kind::kSameFile:
      run.console.say(Line::kAboutRun, "%s: is another name of %s: give each dump once", dump,
                      run.names[failure.earlier]);
      return;
    case SourceFailure::Kind::kInput:
    case SourceFailure::Kind::kNotAD88File:
      break;
  }
  run.console.setInput(dump);
  if (failure.kind == SourceFailure::Kind::kNotAD88File) {
    reportNotAD88File(run.console, failure.start);
  } else {
    reportInputFault(run.console, failure.status, failure.opening);
  }
  nameTheInput(run);
}

void noteFailure(UnpackerRun& run, const SourceFailure& failure) {
  sayFailure(run, failure);
  run.file.readable = false;
  if (run.file.error == 0 && failure.kind == SourceFailure::Kind::kInput) {
    run.file.error = failure.status.error;
  }
}

// Hands one image, and then each of its members, to the sink.
void handImage(UnpackerRun& run, const ImageEvidence& evidence, const SourceImage& image) {
  const ImageNote& note = run.notes[evidence.index];
  run.file.entries = evidence.index + 1;
  run.file.members += evidence.members;
  run.file.needsAPerson = run.file.needsAPerson || note.needsAPerson(evidence);
  run.file.refused = run.file.refused || image.refused;
  const ImageSeen seen = {&evidence, image.archiveRead ? &run.source.archive() : nullptr,
                          image.merge, image.refused, image.digests};
  run.sink.imageSeen(run, seen);
  if (seen.archive != nullptr) {
    for (int32_t member = 0; member < evidence.members; ++member) {
      MemberSeen item = {member, "", 0, 0};
      memberExtent(seen.archive->bytes, member, item.start, item.size);
      char name[kMemberNameSize];
      formatMemberName(evidence.index, member, name);
      item.name = name;
      run.sink.memberSeen(run, seen, item);
    }
  }
  run.sink.imageDone(run, seen);
}

// What a merge found of an image: said in every mode, and noted for the file's answer.
void noteMerge(UnpackerRun& run, const ImageEvidence& evidence, const SourceImage& image) {
  ImageNote& note = run.notes[evidence.index];
  note = ImageNote();
  if (image.merge == nullptr) {
    return;
  }
  sayMergeFindings(run.console, *image.merge, run.names, evidence.index);
  note.refused = image.refused;
  note.finding = mergeNeedsAPerson(*image.merge);
  if (note.finding) {
    Text text;
    addMergeFinding(*image.merge, run.source.archive(), evidence.members, run.names, evidence.index,
                    text);
    std::memcpy(note.text, text.str(),
                text.length() < sizeof note.text ? text.length() + 1 : sizeof note.text);
    note.text[sizeof note.text - 1] = '\0';
  }
}

// The images of later dumps that the first does not hold are no part of the disk it holds.
void sayLeftOut(UnpackerRun& run) {
  const int32_t count = run.source.imageCount();
  for (int32_t dump = 1; dump < run.file.dumps; ++dump) {
    const int32_t more = run.source.imagesOf(dump);
    if (more <= count) {
      continue;
    }
    run.file.leftOut = true;
    run.file.needsAPerson = true;
    const char* const images = count == 1 ? "image" : "images";
    if (more == count + 1) {
      run.console.say(Line::kAboutInput, "image %c of %s left out: %s holds %d %s",
                      imagePrefix(count), run.names[dump], run.names[0], static_cast<int>(count),
                      images);
    } else {
      run.console.say(Line::kAboutInput, "images %c to %c of %s left out: %s holds %d %s",
                      imagePrefix(count), imagePrefix(more - 1), run.names[dump], run.names[0],
                      static_cast<int>(count), images);
    }
  }
}

// The sink's moment before the first image the input takes in. False where it stopped the run.
bool goAhead(UnpackerRun& run) {
  if (run.sink.firstImageAhead == nullptr || run.sink.firstImageAhead(run)) {
    return true;
  }
  run.file.started = false;
  run.totals.stopped = true;
  return false;
}

void walkImages(UnpackerRun& run) {
  const int32_t count = run.source.imageCount();
  run.file.images = count;
  // One D88 file refuses none of its images; a merge may refuse each.
  bool ahead = run.file.dumps == 1;
  if (ahead && !goAhead(run)) {
    return;
  }
  for (int32_t index = 0; index < count; ++index) {
    ImageEvidence& evidence = run.images[index];
    SourceImage image;
    const SourceFailure failure = run.source.read(index, evidence, image);
    if (failure) {
      noteFailure(run, failure);
      return;
    }
    if (!ahead && !image.refused) {
      ahead = true;
      if (!goAhead(run)) {
        return;
      }
    }
    noteMerge(run, evidence, image);
    handImage(run, evidence, image);
  }
  ImageEvidence& end = run.images[count];
  if (run.source.scanEnd(end)) {
    run.notes[count] = ImageNote();
    handImage(run, end, SourceImage());
  }
  sayLeftOut(run);
}

void takeIntoTotals(UnpackerRun& run) {
  const FileReport& file = run.file;
  RunTotals& totals = run.totals;
  totals.failed =
      totals.failed || !file.isD88File() || !file.readable || file.refused || file.hashError != 0;
  totals.needsAPerson = totals.needsAPerson || file.needsAPerson;
  totals.unwritten = totals.unwritten || !file.allWritten;
}

// A file found below a directory is read through the walk's descriptor: the file listed.
bool walkedFile(const DirectoryWalk::WalkedFile& file, void* context) {
  UnpackerRun& run = *static_cast<UnpackerRun*>(context);
  if (hasArchiveExtension(file.path)) {
    walkArchive(run, file.path, file.shown, file.descriptor, file.error);
    return !run.totals.stopped && !run.console.outputFailed();
  }
  const char* const paths[] = {file.path};
  const char* const names[] = {file.shown};
  run.source.takeOpened(file.descriptor, file.error);
  walkInput(run, paths, names, 1);
  return !run.totals.stopped && !run.console.outputFailed();
}

// The D88 files below a directory, each walked as if named.
void walkDirectory(UnpackerRun& run, const char* path, const char* shown) {
  const DirectoryWalk::Outcome walked =
      run.directories.walk(path, shown, run.console, walkedFile, &run);
  run.totals.failed = run.totals.failed || !walked.complete;
  if (walked.files == 0 && walked.complete && !walked.ended) {
    run.console.setInput(shown);
    run.console.say(Line::kAboutInput, "no D88 file below it");
  }
  if (walked.ended) {
    run.totals.stopped = true;
  }
}

// The catalogue's modes read the images of a file of several on the workers that --jobs asks
// for (by default one a processor the process may use, at most kMaxWorkers); unpacking writes
// as it reads, and a merge reads every dump at once, on the walk's thread.
void startWorkers(UnpackerRun& run) {
  const UnpackRequest& request = run.request;
  int32_t jobs = request.jobs > 0 ? request.jobs : usableProcessors();
  jobs = jobs < kMaxWorkers ? jobs : kMaxWorkers;
  if (request.mode == RunMode::kUnpack || request.merge || jobs < 2) {
    return;
  }
  // A SHA-1 begun on a worker must find the system's provider ready (Windows).
  Sha1::stateSizeNeeded();
  run.workers.setJobs(jobs, request.json);
  run.source.setWorkers(&run.workers);
}

// Every file word in turn: with --merge all of them as one input, else each on its own, and
// where the command line lets a word name a directory, the D88 files below it.
int walkFiles(UnpackerRun& run, const CommandWords& words) {
  const UnpackRequest& request = run.request;
  for (int word = request.firstIgnored; word < request.endOfIgnored; ++word) {
    run.console.setInput(escapeName(words.shown[word], run.shown[0], sizeof run.shown[0]));
    run.console.say(Line::kAboutInput,
                    "ignored: one D88 file is unpacked at a time; --check, --list, --map and "
                    "--merge take several");
  }
  const int32_t files = request.endOfFiles - request.firstFile;
  if (request.merge) {
    if (files < 1 || files > kMaxDumps) {
      return kExitFailure;  // the command line gives two to nine
    }
    const char* names[kMaxDumps] = {};
    for (int32_t dump = 0; dump < files; ++dump) {
      names[dump] = escapeName(words.shown[request.firstFile + dump], run.shown[dump],
                               sizeof run.shown[dump]);
    }
    walkInput(run, words.args + request.firstFile, names, files);
  }
  // Only the catalogue's modes take a directory for the D88 files below it.
  const bool directories = request.mode != RunMode::kUnpack;
  for (int word = request.firstFile; word < request.endOfFiles && !request.merge; ++word) {
    const char* path = words.args[word];
    const char* shown = escapeName(words.shown[word], run.shown[0], sizeof run.shown[0]);
    if (directories && !namesStandardInput(path) && statusOf(path).isDirectory) {
      walkDirectory(run, path, shown);
    } else if (!namesStandardInput(path) && namesArchive(path)) {
      walkArchive(run, path, shown, -1, 0);
    } else {
      const char* const paths[] = {path};
      const char* const names[] = {shown};
      walkInput(run, paths, names, 1);
    }
    if (run.totals.stopped || run.console.outputFailed()) {
      break;
    }
  }
  run.console.setInput(nullptr);
  run.workers.stop();
  const bool outputWritten = run.console.finish();
  return exitCodeOf(run.totals, run.sink.writesMembers, outputWritten);
}

}  // namespace

void walkInput(UnpackerRun& run, const char* const* paths, const char* const* names,
               int32_t count) {
  run.file = FileReport();
  run.file.dumps = count;
  for (int32_t dump = 0; dump < count && dump < kMaxDumps; ++dump) {
    run.paths[dump] = paths[dump];
    run.names[dump] = names[dump];
  }
  run.file.path = paths[0];
  run.file.shown = names[0];
  run.file.dumpPaths = run.paths;
  nameTheInput(run);
  SourceFailure failures[kMaxDumps];
  const int32_t failed = run.source.open(paths, count, failures, run.file.start);
  for (int32_t at = 0; at < failed; ++at) {
    noteFailure(run, failures[at]);
  }
  run.file.opened = count > 1 ? failed == 0 : run.source.opened();
  run.file.size = count == 1 && run.source.opened() ? run.source.fileSize() : -1;
  if (failed == 0 && run.file.start.isD88File()) {
    run.file.started = run.sink.fileStarted(run);
    if (run.file.started) {
      walkImages(run);
    } else {
      run.totals.stopped = true;
    }
    run.source.close();
  }
  run.sink.fileDone(run);
  takeIntoTotals(run);
}

int exitCodeOf(const RunTotals& totals, bool writesMembers, bool outputWritten) {
  const bool failed = totals.failed || totals.stopped || !outputWritten;
  if (writesMembers) {
    return failed || totals.unwritten ? kExitFailure : kExitSuccess;
  }
  return (failed ? kExitFailure : 0) | (totals.needsAPerson ? kExitDamaged : 0);
}

int runUnpacker(UnpackerRun& run, const CommandWords& words, const char* helpText) {
  run.console.setProgram(kUnpackerName);
  if (!startRun(run.console)) {
    return kExitFailure;
  }
  run.request = readUnpackCommandLine(words);
  const char* program = words.count > 0
                            ? escapeName(words.shown[0], run.shown[0], sizeof run.shown[0])
                            : kUnpackerName;
  switch (run.request.mode) {
    case RunMode::kHelp:
      return sayHelp(run.console, helpText);
    case RunMode::kVersion:
      // The library that reads archives, on a line of its own, where the build has it.
      if (archivesSupported()) {
        run.console.say(Line::kListing, "%s %s\n", kUnpackerName, kProgramVersion);
        return sayVersion(run.console, "with", archiveLibraryVersion());
      }
      return sayVersion(run.console, kUnpackerName, kProgramVersion);
    case RunMode::kMisuse:
      return sayUsage(run.console, run.request.usage, program, run.request.problem);
    case RunMode::kUnpack:
    case RunMode::kCheck:
    case RunMode::kList:
    case RunMode::kMap:
      run.sink = chooseSink(run.request);
      startWorkers(run);
      return walkFiles(run, words);
    case RunMode::kPack:
      break;
  }
  return kExitFailure;
}
