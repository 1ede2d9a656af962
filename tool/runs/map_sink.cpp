// The sink of --map: each image's line and, where a person must act, its sector map.
#include "tool/command/program.h"
#include "tool/reports/archive_map.h"
#include "tool/runs/unpacker.h"

namespace {

bool startMap(UnpackerRun& run) {
  run.console.say(Line::kListing, "\n[");
  run.console.sayInputNames();
  run.console.say(Line::kListing, "]\n");
  return true;
}

void mapImage(UnpackerRun& run, const ImageSeen& image) {
  const int32_t index = image.evidence->index;
  // A refused image has no map to draw: this line stands for it, and its note is not repeated
  // here.
  if (image.refused) {
    run.console.say(Line::kListing, "image %c: refused\n", imagePrefix(index));
    return;
  }
  drawArchiveMap(run.console, run.source.archive(), *image.evidence, run.request.drawEvery,
                 image.merge);
  const ImageNote& note = run.notes[index];
  if (note.finding) {
    Text text;
    text.add("image %c: %s", imagePrefix(index), note.text);
    run.console.sayWrapped(text.str());
  }
}

void noMember(UnpackerRun& /*run*/, const ImageSeen& /*image*/, const MemberSeen& /*member*/) {}

void noImageEnd(UnpackerRun& /*run*/, const ImageSeen& /*image*/) {}

void finishMap(UnpackerRun& run) {
  // A file that failed to open, or whose start could not be read, is not called a non-D88 file, as
  // its kind is unknown.
  if (run.file.opened && run.file.start.error == 0 && !run.file.start.isD88File()) {
    reportNotAD88File(run.console, run.file.start);
  }
  // Needs no check here: it says nothing for a file that was not started or not readable, or whose
  // paddingFill is negative.
  sayPadding(run);
}

}  // namespace

RunSink mapSink() {
  // The null stands where unpacking enters its output directory; a map writes no files.
  return {startMap, nullptr, mapImage, noMember, noImageEnd, finishMap, false};
}
