// The sinks of unpacking and of --list: the banner, each image's line where it needs one, each
// member's listing line with its damage, and, unpacking, each member written to a file of its
// own in the output directory, which is entered here and nowhere else.
#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "tool/command/program.h"
#include "tool/reports/merge_report.h"
#include "tool/reports/verdict_text.h"
#include "tool/runs/unpacker.h"

namespace {

constexpr char kDefaultOutputDirectory[] = "FILES";

const char* outputDirectory(const UnpackerRun& run) {
  return run.request.outputDirectory != nullptr ? run.request.outputDirectory
                                                : kDefaultOutputDirectory;
}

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

// "\n[NAMES]" with the names the console gives the input by (every dump's, joined by " + ").
void sayBannerStart(UnpackerRun& run) {
  run.console.say(Line::kListing, "\n[");
  run.console.sayInputNames();
  run.console.say(Line::kListing, "]");
}

// With -d the banner at once, as nothing is made; else it waits for the output directory.
bool startUnpacking(UnpackerRun& run) {
  run.outputReady = run.request.intoCurrentDirectory;
  run.outputMade = false;
  if (run.outputReady) {
    sayBannerStart(run);
    run.console.say(Line::kListing, "\n");
  }
  return true;
}

// Makes and enters the output directory, and says the banner that names it: only once an image
// is to be unpacked, so that a merge refused whole makes nothing. False where the directory
// can't be entered (said).
bool enterOutput(UnpackerRun& run) {
  if (run.outputReady) {
    return true;
  }
  // An existing directory, or a link to one, is reused. Anything else stops the run before a
  // member is written, with mkdir's reason where mkdir failed for another reason than that.
  const char* directory = outputDirectory(run);
  const char* given =
      run.request.outputDirectory != nullptr ? run.request.shownOutputDirectory : directory;
  const char* shown = escapeName(given, run.shownOutput, sizeof run.shownOutput);
  const int made = makeDirectory(directory);
  const int entered = enterDirectory(directory);
  if (entered != 0) {
    const int error = made != 0 && made != EEXIST ? made : entered;
    run.console.say(Line::kAboutRun, "cannot enter %s: %s", shown, std::strerror(error));
    return false;
  }
  run.outputReady = true;
  run.outputMade = made == 0;
  sayBannerStart(run);
  run.console.say(Line::kListing, " -> %s\n", shown);
  return true;
}

bool startListing(UnpackerRun& run) {
  sayBannerStart(run);
  run.console.say(Line::kListing, "\n");
  return true;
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

void listImage(UnpackerRun& run, const ImageSeen& image) {
  if (image.refused) {
    return;  // the merge's findings said it
  }
  const ImageEvidence& evidence = *image.evidence;
  sayImageLine(run, evidence);
  if (evidence.tableDamage.any()) {
    char subject[] = "image A: member table";
    subject[6] = imagePrefix(evidence.index);
    reportDamage(run.console, subject, evidence.tableDamage);
  }
}

void listMember(UnpackerRun& run, const ImageSeen& image, const MemberSeen& member) {
  run.console.say(Line::kListing, "%-s  start:%08x size:%08x\n", member.name,
                  static_cast<unsigned>(member.start), static_cast<unsigned>(member.size));
  reportDamage(run.console, member.name, image.evidence->memberDamage[member.member]);
}

bool writeMember(UnpackerRun& run, int32_t imageIndex, const MemberSeen& member,
                 const uint8_t* bytes) {
  char earlier[kMemberNameSize] = {};
  const int32_t twin = upperCaseTwin(imageIndex);
  const bool hasEarlier = twin >= 0 && run.written.has(twin, member.member);
  if (hasEarlier) {
    formatMemberName(twin, member.member, earlier);
  }
  const SaveResult saved =
      saveMember(member.name, bytes + member.start, member.size, run.source.inputs(),
                 run.source.inputCount(), hasEarlier ? earlier : nullptr);
  const char* name = member.name;
  switch (saved.outcome) {
    case SaveOutcome::kSaved:
      run.written.note(imageIndex, member.member);
      return true;
    case SaveOutcome::kIsTheInput:
      run.console.say(Line::kAboutInput,
                      run.file.dumps > 1 ? "%s: not written: it is one of the dumps being read"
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

void unpackMember(UnpackerRun& run, const ImageSeen& image, const MemberSeen& member) {
  listMember(run, image, member);
  if (!writeMember(run, image.evidence->index, member, image.archive->bytes)) {
    run.file.allWritten = false;
  }
}

// A merged image's account, after its members: every image the merge made an archive of.
void sayAccount(UnpackerRun& run, const ImageSeen& image) {
  const ImageEvidence& evidence = *image.evidence;
  if (image.merge == nullptr || image.refused || image.archive == nullptr ||
      evidence.verdict == Verdict::kNoArchive || evidence.verdict == Verdict::kNotADiskImage) {
    return;
  }
  sayMergeAccount(run.console, *image.merge, *image.archive, evidence.members, run.names,
                  evidence.index);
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
// directory that mixes disks is seen to. Nothing is removed. A directory the run made holds
// none, and is not listed.
void reportOtherMembers(UnpackerRun& run) {
  if (run.outputMade) {
    return;
  }
  const char* directory =
      run.request.intoCurrentDirectory ? "the current directory" : run.shownOutput;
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

// A file that opened and is none: said here, as the catalogue's --check says it its own way.
void sayIfNotAD88File(UnpackerRun& run) {
  if (run.file.opened && run.file.start.error == 0 && !run.file.start.isD88File()) {
    reportNotAD88File(run.console, run.file.start);
  }
}

void finishListing(UnpackerRun& run) {
  sayIfNotAD88File(run);
  sayPadding(run);
}

void finishUnpacking(UnpackerRun& run) {
  finishListing(run);
  if (!run.file.started) {
    return;
  }
  if (run.outputReady) {
    reportOtherMembers(run);
    return;
  }
  // A merge that took in no image: its banner names no directory, as none was made.
  sayBannerStart(run);
  run.console.say(Line::kListing, "\n");
}

}  // namespace

void sayPadding(UnpackerRun& run) {
  if (!run.file.started || !run.file.readable || run.file.start.paddingFill < 0) {
    return;
  }
  Text text;
  addPadding(run.file.start, text);
  run.console.say(Line::kAboutInput, "%s", text.str());
}

RunSink unpackSink() {
  return {startUnpacking, enterOutput, listImage, unpackMember, sayAccount, finishUnpacking, true};
}

RunSink listSink() {
  return {startListing, nullptr, listImage, listMember, sayAccount, finishListing, false};
}

// The walk's sinks for the modes that a word of the command line chose.
RunSink chooseSink(const UnpackRequest& request) {
  if (request.json) {
    return jsonSink(request.mode);
  }
  switch (request.mode) {
    case RunMode::kUnpack:
      return unpackSink();
    case RunMode::kList:
      return listSink();
    case RunMode::kMap:
      return mapSink();
    case RunMode::kCheck:
      return checkSink();
    case RunMode::kPack:
    case RunMode::kHelp:
    case RunMode::kVersion:
    case RunMode::kMisuse:
      break;
  }
  return checkSink();
}
