// The sink of --check: one line of verdict for a file whose images agree, else one for each
// image; with --quiet only the lines that need a person. A merge's findings are part of the
// verdict's line.
#include "tool/reports/verdict_text.h"
#include "tool/runs/unpacker.h"

namespace {

bool startCheck(UnpackerRun& /*run*/) {
  return true;  // no banner: the lines name their file
}

void noImage(UnpackerRun& /*run*/, const ImageSeen& /*image*/) {}

void noMember(UnpackerRun& /*run*/, const ImageSeen& /*image*/, const MemberSeen& /*member*/) {}

// Says one line of --check: the name it begins with, the file's, or with --merge every dump's
// joined by " + " as the banner joins them, then ": ", what, the verdict's word and the text
// after it. One file's line in one call: a catalogue says one per file.
void sayCheckLine(UnpackerRun& run, const char* what, const ImageEvidence& image,
                  const Text& text) {
  if (run.file.dumps == 1) {
    run.console.say(Line::kListing, "%s: %s%s%s\n", run.names[0], what, verdictWord(image.verdict),
                    text.str());
    return;
  }
  run.console.sayInputNames();
  run.console.say(Line::kListing, ": %s%s%s\n", what, verdictWord(image.verdict), text.str());
}

// Whether an image needs no evidence after its verdict's word: its line gives counts instead.
bool plainImage(const ImageEvidence& image, const ImageNote& note) {
  return !image.needsAPerson() && !note.finding;
}

// What follows the verdict's word of an image that is not plain: its evidence, where it needs a
// person, and what a merge found in it. A plain image's counts are added by the caller,
// formatted once, straight into the line.
void addFindings(const ImageEvidence& image, const ImageNote& note, Text& text) {
  if (note.finding) {
    if (image.needsAPerson()) {
      text.add(": ");
      addEvidence(image, true, text);
      text.add("; %s", note.text);
    } else {
      text.add(", but %s", note.text);
    }
  } else if (image.needsAPerson()) {
    text.add(": ");
    addEvidence(image, true, text);
  }
}

// Whether the file gets one line: its images share one verdict that needs no evidence of each
// (or it has one image), and no merge found anything in them.
bool oneLine(const UnpackerRun& run) {
  const FileReport& file = run.file;
  if (file.entries == 0) {
    return false;
  }
  const Verdict first = run.images[0].verdict;
  bool shared = true;
  for (int32_t entry = 0; entry < file.entries; ++entry) {
    const ImageNote& note = run.notes[entry];
    shared = shared && run.images[entry].verdict == first && !note.refused &&
             (!note.finding || file.entries == 1);
  }
  const bool plain =
      first == Verdict::kSound || first == Verdict::kEmpty || first == Verdict::kNoArchive;
  return shared && (plain || file.entries == 1);
}

void sayFileLine(UnpackerRun& run) {
  const FileReport& file = run.file;
  const ImageEvidence& image = run.images[0];
  const ImageNote& note = run.notes[0];
  const bool plain = plainImage(image, note);
  if (run.request.quiet && plain) {
    return;
  }
  Text text;
  if (!plain) {
    addFindings(image, note, text);
  } else if (image.verdict == Verdict::kSound) {
    char members[kCountSize];
    text.add(" (%d %s, %s %s)", static_cast<int>(file.entries), imagesWord(file.entries),
             formatCount(file.members, members, sizeof members), membersWord(file.members));
  } else if (file.entries > 1) {
    text.add(" (%d images)", static_cast<int>(file.entries));
  }
  if (file.start.paddingFill >= 0) {
    text.add(", ");
    addPadding(file.start, text);
  }
  sayCheckLine(run, "", image, text);
}

void sayImageLines(UnpackerRun& run) {
  for (int32_t entry = 0; entry < run.file.entries; ++entry) {
    const ImageEvidence& image = run.images[entry];
    const ImageNote& note = run.notes[entry];
    if (note.refused) {
      run.console.sayInputNames();
      run.console.say(Line::kListing, ": image %c: refused\n", imagePrefix(entry));
      continue;
    }
    if (run.request.quiet && !note.needsAPerson(image)) {
      continue;
    }
    Text text;
    if (!plainImage(image, note)) {
      addFindings(image, note, text);
    } else if (image.verdict == Verdict::kSound) {
      text.add(" (%d %s)", static_cast<int>(image.members), membersWord(image.members));
    }
    char what[] = "image A: ";
    what[6] = imagePrefix(image.index);
    sayCheckLine(run, what, image, text);
  }
  if (!run.request.quiet && run.file.start.paddingFill >= 0) {
    Text padding;
    addPadding(run.file.start, padding);
    run.console.sayInputNames();
    run.console.say(Line::kListing, ": %s\n", padding.str());
  }
}

void finishCheck(UnpackerRun& run) {
  const FileReport& file = run.file;
  if (!file.opened || !file.readable) {
    return;  // said where it failed
  }
  if (!file.start.isD88File()) {
    Text reason;
    addFileReason(file.start, reason);
    run.console.say(Line::kListing, "%s: not a D88 file (%s)\n", file.shown, reason.str());
    return;
  }
  if (oneLine(run)) {
    sayFileLine(run);
  } else {
    sayImageLines(run);
  }
}

}  // namespace

RunSink checkSink() {
  return {startCheck, nullptr, noImage, noMember, noImage, finishCheck, false};
}
