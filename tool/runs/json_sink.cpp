// The sink of --json, in every mode: the records of each image, its members and its file.
#include <cstring>

#include "tool/command/program.h"
#include "tool/reports/json_report.h"
#include "tool/runs/unpacker.h"

namespace {

bool startRecords(UnpackerRun& /*run*/) {
  return true;  // no banner: every record names its file
}

void noteHashError(UnpackerRun& run, int error) {
  run.file.hashError = run.file.hashError != 0 ? run.file.hashError : error;
}

void imageRecords(UnpackerRun& run, const ImageSeen& image) {
  const ImageEvidence& evidence = *image.evidence;
  if (image.merge != nullptr) {
    writeMergeRecord(run.json, run.file, evidence.index, *image.merge,
                     image.refused ? nullptr : image.archive, run.notes[evidence.index]);
  }
  if (image.refused) {
    return;
  }
  noteHashError(run,
                writeImageRecord(run.json, run.file.path, evidence, image.archive, image.digests));
}

void memberRecord(UnpackerRun& run, const ImageSeen& image, const MemberSeen& member) {
  noteHashError(run, writeMemberRecord(run.json, run.file.path, *image.evidence, *image.archive,
                                       member.member, image.digests));
}

void noImageEnd(UnpackerRun& /*run*/, const ImageSeen& /*image*/) {}

// --json: the file's record, after its images'; a digest that could not be made is said.
void fileRecord(UnpackerRun& run, bool saysNotAD88File) {
  const FileReport& file = run.file;
  if (saysNotAD88File && file.opened && file.start.error == 0 && !file.start.isD88File()) {
    reportNotAD88File(run.console, file.start);
  }
  if (file.hashError != 0) {
    run.console.say(Line::kAboutInput, "cannot compute a SHA-1: %s", std::strerror(file.hashError));
  }
  writeFileRecord(run.json, file, run.images, run.notes);
}

// --check's records stand for its lines; the other modes say a file that is none on standard
// error too, as their lines do.
void checkFileRecord(UnpackerRun& run) {
  fileRecord(run, false);
}

void otherFileRecord(UnpackerRun& run) {
  fileRecord(run, true);
}

void archiveRecord(UnpackerRun& run, const ArchiveReport& report) {
  writeArchiveRecord(run.json, report);
}

}  // namespace

RunSink jsonSink(RunMode mode) {
  return {startRecords, nullptr,      imageRecords,
          memberRecord, noImageEnd,   mode == RunMode::kCheck ? checkFileRecord : otherFileRecord,
          false,        archiveRecord};
}
