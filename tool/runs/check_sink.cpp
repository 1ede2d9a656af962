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

// The name that --check's lines begin with: the file's, or with --merge every dump's, joined by
// " + " as the banner joins them.
void sayCheckName(UnpackerRun& run) {
  run.console.sayInputNames();
}

// What follows the verdict's word: the counts of a sound image or file, the evidence of one
// that needs a person, and a merge's finding.
void addAfterVerdict(const ImageEvidence& image, const ImageNote& note, const char* counts,
                     Text& text) {
  if (note.finding) {
    if (image.needsAPerson()) {
      text.add(": ");
      addEvidence(image, true, text);
      text.add("; %s", note.text);
    } else {
      text.add(", but %s", note.text);
    }
    return;
  }
  if (image.needsAPerson()) {
    text.add(": ");
    addEvidence(image, true, text);
  } else {
    text.add("%s", counts);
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
  const bool plain = !image.needsAPerson() && !note.finding;
  if (run.request.quiet && plain) {
    return;
  }
  Text counts;
  if (image.verdict == Verdict::kSound) {
    char members[kCountSize];
    counts.add(" (%d %s, %s %s)", static_cast<int>(file.entries), imagesWord(file.entries),
               formatCount(file.members, members, sizeof members), membersWord(file.members));
  } else if (plain && file.entries > 1) {
    counts.add(" (%d images)", static_cast<int>(file.entries));
  }
  Text text;
  addAfterVerdict(image, note, counts.str(), text);
  if (file.start.paddingFill >= 0) {
    text.add(", ");
    addPadding(file.start, text);
  }
  sayCheckName(run);
  run.console.say(Line::kListing, ": %s%s\n", verdictWord(image.verdict), text.str());
}

void sayImageLines(UnpackerRun& run) {
  for (int32_t entry = 0; entry < run.file.entries; ++entry) {
    const ImageEvidence& image = run.images[entry];
    const ImageNote& note = run.notes[entry];
    if (note.refused) {
      sayCheckName(run);
      run.console.say(Line::kListing, ": image %c: refused\n", imagePrefix(entry));
      continue;
    }
    if (run.request.quiet && !note.needsAPerson(image)) {
      continue;
    }
    Text counts;
    if (image.verdict == Verdict::kSound) {
      counts.add(" (%d %s)", static_cast<int>(image.members), membersWord(image.members));
    }
    Text text;
    addAfterVerdict(image, note, counts.str(), text);
    sayCheckName(run);
    run.console.say(Line::kListing, ": image %c: %s%s\n", imagePrefix(image.index),
                    verdictWord(image.verdict), text.str());
  }
  if (!run.request.quiet && run.file.start.paddingFill >= 0) {
    Text padding;
    addPadding(run.file.start, padding);
    sayCheckName(run);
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
  return {startCheck, noImage, noMember, noImage, finishCheck, false};
}
