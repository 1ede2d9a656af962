/*
 * Builds a new D88 file from a template and a directory of member files, and gives it OUTPUT's
 * name when no step was refused. packFiles runs the steps: open the template, list DIR, check
 * OUTPUT, copy the template, plan and write the images, read the result back, publish. The steps
 * share one PackerRun and put their failures into run.account instead of printing them; sayAccount
 * turns those records into messages. A refusal stops the writing but not the planning, so one run
 * can report several problems. The changes go into the copy, and the template itself is only read.
 */
#include "tool/runs/packer.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "tool/command/program.h"
#include "tool/reports/verdict_text.h"
#include "tool/runs/archive_walk.h"

namespace {

constexpr char kPackerName[] = "d88pack";
constexpr char kProgramVersion[] = D88UNPACK_VERSION;

// What the temporary name of OUTPUT carries, where it needs one.
constexpr char kTemporaryTag[] = "d88pack";

constexpr uint64_t kHashStart = 0xcbf29ce484222325ULL;
constexpr uint64_t kHashFactor = 0x100000001b3ULL;
constexpr int kHashShift = 29;

// Folds one word into the sum. The xor, the multiplication by an odd factor and the xor with the
// shifted hash can each be undone, so two inputs that differ in a single word can't end in the
// same sum. The shift brings high bits down, since a product carries differences upward only.
uint64_t mix(uint64_t hash, uint64_t word) {
  hash ^= word;
  hash *= kHashFactor;
  return hash ^ (hash >> kHashShift);
}

// ---------------------------------------------------------------------------------------------
// The steps of a run, in order. Each gives what it found to the account.

// Opens TEMPLATE: a file or a pipe, read once from its start; never a directory or a device.
// -1 where it can't be.
int openTemplate(PackerRun& run) {
  const InnerFile inner = openInnerFile(run.request.templatePath);
  const OpenedFile source =
      inner.inArchive ? inner.opened : openForReading(run.request.templatePath);
  // The strict comparison leaves room for the terminator written below. whatOutputIs takes a
  // templateArchive that isn't empty as the sign that there is an archive to compare OUTPUT with.
  if (inner.inArchive && inner.archiveLength < sizeof run.templateArchive) {
    // The archive is a file this run reads too: OUTPUT may not replace it.
    std::memcpy(run.templateArchive, run.request.templatePath, inner.archiveLength);
    run.templateArchive[inner.archiveLength] = '\0';
    run.archiveIdentity = statusOf(run.templateArchive).target;
  }
  if (source.descriptor < 0) {
    run.account.add(PackEvent::kCannotOpenTemplate, -1, -1, source.error);
    return -1;
  }
  // The kind is asked of the open descriptor, not of the path, so it belongs to the very file that
  // will be read.
  const FileKind kind = kindOf(source.descriptor);
  if (kind == FileKind::kDirectory || kind == FileKind::kDevice) {
    closeDescriptor(source.descriptor);
    // No system call failed here, so the error code is chosen by hand. sayRecord reports this
    // event through the same message as a failed open, which needs a code to explain itself.
    run.account.add(PackEvent::kTemplateNotInput, -1, -1,
                    kind == FileKind::kDirectory ? EISDIR : ENODEV);
    return -1;
  }
  // Kept for whatOutputIs, which compares OUTPUT with it; this is why the template is opened
  // before OUTPUT is checked.
  run.templateIdentity = identityOf(source.descriptor);
  return source.descriptor;
}

// What OUTPUT may not be, for an OUTPUT that stands: the template, DIR or a member file of
// DIR, under any name; then a directory, or a file that is not to be replaced. kPlan where it
// is none of these.
PackEvent whatOutputIs(PackerRun& run, const PathStatus& output, bool directoryListed,
                       int32_t& image, int32_t& member, int& error) {
  const PackRequest& request = run.request;
  // The entry and the target of OUTPUT are compared separately, and a match of either one is
  // enough to refuse it. The same pair of tests follows for the archive and for DIR.
  if (mayBeSameFile(output.entry, request.outputPath, run.templateIdentity, request.templatePath) ||
      mayBeSameFile(output.target, request.outputPath, run.templateIdentity,
                    request.templatePath)) {
    return PackEvent::kOutputIsTemplate;
  }
  if (run.templateArchive[0] != '\0' &&
      (mayBeSameFile(output.entry, request.outputPath, run.archiveIdentity, run.templateArchive) ||
       mayBeSameFile(output.target, request.outputPath, run.archiveIdentity,
                     run.templateArchive))) {
    return PackEvent::kOutputIsTemplateArchive;
  }
  const PathStatus directory = statusOf(request.directory);
  if (directory.exists &&
      (mayBeSameFile(output.entry, request.outputPath, directory.target, request.directory) ||
       mayBeSameFile(output.target, request.outputPath, directory.target, request.directory))) {
    return PackEvent::kOutputIsDirectoryRead;
  }
  // holdsFileOf also answers true where it could not tell, and then sets error; so error is looked
  // at first, and an OUTPUT that can't be checked is refused. Where DIR could not be listed there
  // is nothing to compare with, and packFiles refuses the run for that anyway.
  if (directoryListed &&
      run.members.holdsFileOf(output, request.outputPath, image, member, error)) {
    return error != 0 ? PackEvent::kOutputCannotBeChecked : PackEvent::kOutputIsMemberFile;
  }
  // Tested after DIR itself, so that an OUTPUT naming the directory being read gets the more exact
  // message.
  if (output.isDirectory) {
    return PackEvent::kOutputIsADirectory;
  }
  // Only here does -f count: none of the refusals above can be overridden by it. kPlan means
  // "nothing found" as a result of this method, while in the account it marks a finding of the
  // plan.
  return request.replace ? PackEvent::kPlan : PackEvent::kOutputExists;
}

// The checks of OUTPUT that come before anything is made: never a file this run reads, by
// name or by identity under any spelling; never a directory; an existing file only with -f.
// False where one failed.
bool outputMayBeWritten(PackerRun& run, bool directoryListed) {
  const PackRequest& request = run.request;
  // Equal names are refused before the file system is asked, so this holds even where the status
  // of the path can't be had.
  if (std::strcmp(request.outputPath, request.templatePath) == 0) {
    run.account.add(PackEvent::kOutputIsTemplate);
    return false;
  }
  const PathStatus output = statusOf(request.outputPath);
  if (output.error != 0) {
    run.account.add(PackEvent::kOutputCannotBeChecked, -1, -1, output.error);
    return false;
  }
  // A name that doesn't exist can't be one of the files read. Should a file appear there later,
  // publishOutput's EEXIST is what reports it.
  if (!output.exists) {
    return true;
  }
  int32_t image = -1;
  int32_t member = -1;
  int error = 0;
  const PackEvent found = whatOutputIs(run, output, directoryListed, image, member, error);
  if (found == PackEvent::kPlan) {
    return true;
  }
  run.account.add(found, image, member, error);
  return false;
}

// The file the template is read into: OUTPUT's pending file where OUTPUT is to be written,
// else an unnamed one, so that every error is still found. -1 where none could be made.
int makeCopy(PackerRun& run, bool publishing) {
  if (publishing) {
    const int created = createPendingOutput(run.request.outputPath, kTemporaryTag, run.output);
    if (created == 0) {
      return run.output.descriptor;
    }
    // This refusal keeps packImages from writing and publish from giving a name. The run still
    // goes on with an unnamed copy, to find what else is wrong.
    run.account.add(PackEvent::kCannotMakeOutput, -1, -1, created);
  }
  const OpenedFile unnamed = openAnonymousTemporary();
  if (unnamed.descriptor < 0) {
    run.account.add(PackEvent::kCannotCopy, -1, -1, unnamed.error);
  }
  return unnamed.descriptor;
}

// Copies the whole template, read once, into the copy; a pipe's as far as its images go, and
// refused where it goes on past that. False where it can't be.
bool copyTemplate(PackerRun& run, int source, int copy) {
  // A pipe has its own copier, which stops on its own when too much follows the images. At most
  // one of its outcomes is recorded, a read error before a write error before a cut, and any of
  // them ends the run's work on the images.
  if (kindOf(source) == FileKind::kStream) {
    const StreamCopy copied =
        copyD88Stream(source, copy, run.copyBuffer, static_cast<int32_t>(sizeof run.copyBuffer));
    if (copied.readError != 0) {
      run.account.add(PackEvent::kTemplateReadError, -1, -1, copied.readError);
    } else if (copied.writeError != 0) {
      run.account.add(PackEvent::kCannotCopyInto, -1, -1, copied.writeError);
    } else if (copied.cut) {
      run.account.add(PackEvent::kStreamGoesOn);
    }
    return copied.readError == 0 && copied.writeError == 0 && !copied.cut;
  }
  for (;;) {
    const ReadResult read =
        readSome(source, run.copyBuffer, static_cast<int32_t>(sizeof run.copyBuffer));
    if (read.error != 0) {
      run.account.add(PackEvent::kTemplateReadError, -1, -1, read.error);
      return false;
    }
    const int written = writeAll(copy, run.copyBuffer, static_cast<size_t>(read.delivered));
    if (written != 0) {
      run.account.add(PackEvent::kCannotCopyInto, -1, -1, written);
      return false;
    }
    // A block shorter than the buffer is taken for the end of the file, so readSome has to fill
    // the buffer wherever more bytes remain. With a template of exactly two buffers, the third
    // read delivers 0 bytes and ends the loop.
    if (read.delivered < static_cast<int32_t>(sizeof run.copyBuffer)) {
      return true;
    }
  }
}

// Opens the copy with the reader: true where it is a D88 file.
bool openCopy(PackerRun& run, int copy) {
  const InputStatus opened = run.reader.openDuplicate(copy);
  if (!opened) {
    // The fault travels in the record's member field, for want of a field of its own; sayRecord
    // casts it back to InputFault for this event.
    run.account.add(PackEvent::kCopyUnreadable, -1, static_cast<int32_t>(opened.fault),
                    opened.error);
    return false;
  }
  run.fileStart = examineFileStart(run.reader);
  if (!run.fileStart.isD88File()) {
    run.account.add(PackEvent::kNotAD88File);
    // packInto returns at once when this method fails, so the reader has to be closed here.
    run.reader.close();
    return false;
  }
  run.imageCount = run.reader.imageCount();
  return true;
}

// Every member file whose image the template does not hold.
void noteMembersWithoutImage(PackerRun& run) {
  // Starts at the first image index the template lacks: with 2 images, indexes 0 and 1 exist and a
  // member file of index 2 is recorded. Each one is a refusal.
  for (int32_t image = run.imageCount; image < kMaxImages; ++image) {
    for (int32_t member = 0; member < kMemberNameNumbers; ++member) {
      if (run.members.has(image, member)) {
        run.account.add(PackEvent::kMemberWithoutImage, image, member);
      }
    }
  }
}

// Reads the member file open at descriptor, size bytes, into dest: what it gave.
MemberFile readMemberFile(int descriptor, int64_t size, uint8_t* dest) {
  // The cast can't lose anything because gatherMemberFiles calls this only when the sizes together
  // fit in the archive.
  const auto length = static_cast<int32_t>(size);
  const ReadResult read = readSome(descriptor, dest, length);
  uint8_t probe = 0;
  // Reads one byte more than expected to notice a file that grew after it was opened. For a size
  // of 300, 300 bytes and then 0 give kRead; 299 bytes, or 300 and then 1, give kChangedSize. The
  // size returned is the one noted at opening in every case, which the caller's offsets rely on.
  const ReadResult after = read.error == 0 && read.delivered == length
                               ? readSome(descriptor, &probe, 1)
                               : ReadResult{0, 0};
  if (read.error != 0 || after.error != 0) {
    return {MemberFileState::kCannotRead, read.error != 0 ? read.error : after.error, size};
  }
  if (read.delivered != length || after.delivered != 0) {
    return {MemberFileState::kChangedSize, 0, size};
  }
  return {MemberFileState::kRead, 0, size};
}

// Finds in DIR the member files that the image's archive asks for, and reads them, where all
// open and fit, into the plan's archive where they go.
void gatherMemberFiles(PackerRun& run, int32_t image, const ArchiveDemand& demand) {
  MemberFileSet& set = run.memberFiles;
  // Marks files numbered past the archive's last member: where the archive lists 5 members, 0 to
  // 4, a file numbered 7 sets extra[7]. The others are set to false, which clears the marks of the
  // image before.
  for (int32_t member = 0; member < kMemberNameNumbers; ++member) {
    set.extra[member] = member >= demand.members && run.members.has(image, member);
  }
  int descriptors[kMaxMembers];
  bool allOpen = true;
  int64_t total = 0;
  for (int32_t member = 0; member < demand.members; ++member) {
    descriptors[member] = -1;
    MemberFile& file = set.files[member];
    // kNotRead at the end of this loop's pass means that the file opened well and waits to be
    // read. It keeps that state if another file did not open or if the files together don't fit.
    file = {MemberFileState::kNotRead, EIO, 0};
    if (!run.members.has(image, member)) {
      file.state = MemberFileState::kMissing;
    } else if (!run.members.pathOf(image, member)) {
      file = {MemberFileState::kCannotOpen, ENAMETOOLONG, 0};
    } else {
      // path() gives what the pathOf call just above composed, so the two have to stay together
      // and in this order.
      const PlainFile opened = openPlainFile(run.members.path());
      descriptors[member] = opened.descriptor;
      file.size = opened.size;
      // Asked before the descriptor, so that something that isn't a plain file is reported as such
      // even where it has no descriptor. If it has one, the second loop closes it.
      if (!opened.plainFile) {
        file.state = MemberFileState::kNotPlainFile;
      } else if (opened.descriptor < 0) {
        file = {MemberFileState::kCannotOpen, opened.error, opened.size};
      }
    }
    allOpen = allOpen && file.state == MemberFileState::kNotRead;
    total += file.size;
  }
  // The members start at demand.first, so only the rest of the archive is theirs: with 1000 bytes
  // on disk and a first offset of 100, a total of 900 fits and 901 does not. This check is what
  // keeps the reads below inside plan.packed; the 64-bit total keeps the sum from overflowing.
  const bool fits = total <= kArchive.bytesOnDisk() - demand.first;
  int64_t offset = 0;
  for (int32_t member = 0; member < demand.members; ++member) {
    // The members are laid end to end: with a first offset of 100 and sizes of 30 and 50, they go
    // to 100 and 130. The offset moves on by the noted size even after a failed read.
    if (allOpen && fits) {
      set.files[member] = readMemberFile(descriptors[member], set.files[member].size,
                                         run.plan.packed.bytes + demand.first + offset);
      offset += set.files[member].size;
    }
    // Outside the test above, because files that were opened but not read have to be closed too.
    if (descriptors[member] >= 0) {
      closeDescriptor(descriptors[member]);
    }
  }
}

// Writes the plan's changes into the copy: false where a write failed.
bool writePlan(PackerRun& run, SectorWriter& writer) {
  // A change names its sector by its index in the archive, which serves both for its place on the
  // disk and for its offset in the two byte arrays: if sectors have 256 bytes, sector 3 starts at
  // 768. The writer gets the old and the new bytes together with the range that changed.
  for (int32_t index = 0; index < run.plan.changeCount; ++index) {
    const SectorChange& change = run.plan.changes[index];
    const size_t at =
        static_cast<size_t>(kArchive.sectorBytes()) * static_cast<size_t>(change.sector);
    const int written =
        writer.writeChanges(run.places[change.sector], run.original.bytes + at,
                            run.plan.packed.bytes + at, change.from, change.to, change.split);
    if (written != 0) {
      run.account.add(PackEvent::kCannotWrite, -1, -1, written);
      return false;
    }
    // Counts sectors written without error; packInto reads the copy back only where this is above
    // 0.
    ++run.sectorsWritten;
  }
  return true;
}

// Plans every image of the copy in turn, and writes each plan while nothing has been refused.
void packImages(PackerRun& run, int copy) {
  SectorWriter writer(copy);
  run.layout.open(copy);
  for (int32_t image = 0; image < run.imageCount; ++image) {
    const InputStatus selected = run.reader.selectImage(image);
    // An image that can't be selected for another reason than a read error is recorded and
    // skipped, and the later images are still planned. A read error goes on into error and ends
    // the loop below.
    if (!selected && selected.fault != InputFault::kReadError) {
      run.account.add(PackEvent::kHeaderNoLongerWhole, image);
      continue;
    }
    int error = selected ? readArchive(run.reader, run.original, run.places) : selected.error;
    if (error == 0) {
      // The order matters: gatherMemberFiles puts the members' bytes into run.plan.packed, and
      // planImage then works on that same plan. Nothing may reset the plan between the two calls.
      gatherMemberFiles(run, image, demandOf(run.original));
      planImage(run.original, run.memberFiles, run.plan);
      // Where the records lie matters only where a sector changes.
      error = run.plan.changeCount > 0 ? run.layout.surveyThrough(image) : 0;
    }
    if (error != 0) {
      run.account.add(PackEvent::kTemplateReadError, -1, -1, error);
      break;
    }
    checkPlacement(run.original, run.places, run.layout, run.plan);
    // clean() speaks for the earlier steps and images, plan.refused for this image; hence
    // checkPlacement has to come first. Images written before a refusal stay changed in the copy,
    // which doesn't matter because packFiles then discards it.
    const bool write = run.account.clean() && !run.plan.refused;
    for (int32_t index = 0; index < run.plan.findingCount; ++index) {
      run.account.addFinding(image, run.plan.findings[index]);
    }
    const ArchiveDemand& demand = run.plan.demand;
    // Stored for refused plans as well, since sayFinding and findOtherDisk need the member counts
    // to word the failures.
    run.images[image] = {demand.hasArchive, demand.members, run.plan.sectorsChanged};
    // The sum that readBack must find: of the new archive, or of the old one where the image has
    // none and is left alone. An image skipped above gets no sum, but its refusal also keeps
    // readBack from running.
    run.expected[image] = archiveSum(demand.hasArchive ? run.plan.packed : run.original);
    if (write) {
      // The result can be ignored: a failed write is a refusal in the account, so the later images
      // are planned but not written.
      writePlan(run, writer);
    }
  }
  run.layout.close();
}

// ---------------------------------------------------------------------------------------------
// Saying the account.

// What a changed byte at archive offset position belongs to, for messages: a member's name, or
// "the member table".
const char* ownerName(int32_t image, int32_t member, char* name) {
  // A negative member stands for the table. The result is either a literal or the caller's buffer,
  // so that buffer has to live until the message is said.
  if (member < 0) {
    return "the member table";
  }
  formatMemberName(image, member, name);
  return name;
}

// Says the findings that concern a place on the disk. finding.number changes its meaning with the
// problem: the bytes present for kSectorShort, the index of the image whose header is hit for
// kIntoImageHeader.
void saySectorFinding(Console& console, int32_t image, const PackFinding& finding) {
  const char prefix = imagePrefix(image);
  const int track = kArchive.trackOf(finding.sector);
  // A track number holds the side in its lowest bit: track 5 is cylinder 2, side 1.
  const int cylinder = track >> 1;
  const int side = track & 1;
  const int record = kArchive.recordOf(finding.sector);
  char name[kMemberNameSize];
  const char* where = nullptr;
  switch (finding.problem) {
    case PackProblem::kSectorMissing:
      console.say(
          Line::kAboutInput,
          "image %c: cylinder %d side %d sector %d is missing on the disk: changed bytes of %s "
          "would fall there",
          prefix, cylinder, side, record, ownerName(image, finding.member, name));
      return;
    case PackProblem::kSectorShort: {
      char deliveredCount[kCountSize];
      char sectorCount[kCountSize];
      console.say(
          Line::kAboutInput,
          "image %c: cylinder %d side %d sector %d is short on the disk (%s of %s bytes): changed "
          "bytes of %s would fall past them",
          prefix, cylinder, side, record,
          formatCount(finding.number, deliveredCount, sizeof deliveredCount),
          formatCount(kArchive.sectorBytes(), sectorCount, sizeof sectorCount),
          ownerName(image, finding.member, name));
      return;
    }
    case PackProblem::kSectorReadWithError:
      console.say(
          Line::kAboutInput,
          "image %c: cylinder %d side %d sector %d is recorded as read with an error: its changed "
          "bytes are written, and unpacking reports them damaged",
          prefix, cylinder, side, record);
      return;
    case PackProblem::kIntoImageHeader:
      console.say(
          Line::kAboutInput,
          "image %c: cylinder %d side %d sector %d runs into image %c's header on the disk: a "
          "changed byte would fall there",
          prefix, cylinder, side, record, imagePrefix(finding.number));
      return;
    case PackProblem::kPastTheImage:
      where = "runs past the image's end";
      break;
    // sayFinding sends every problem it has no case for to this method, so a new PackProblem
    // without a case in either switch would be said with this text.
    default:
      where = "runs into another record";
      break;
  }
  console.say(
      Line::kAboutInput,
      "image %c: cylinder %d side %d sector %d %s on the disk: a changed byte would fall there",
      prefix, cylinder, side, record, where);
}

void sayFinding(PackerRun& run, int32_t image, const PackFinding& finding) {
  Console& console = run.console;
  const char prefix = imagePrefix(image);
  const int member = finding.member;
  // Findings about the member table have a negative member, for which there is no file to label.
  const char* label = member >= 0 ? run.members.label(image, member) : "";
  char name[kMemberNameSize];
  switch (finding.problem) {
    case PackProblem::kMemberOfNoArchive:
      console.say(Line::kAboutRun, "%s: image %c has no archive, so no member %02d", label, prefix,
                  member);
      return;
    case PackProblem::kExtraMember:
      console.say(Line::kAboutRun, "%s: image %c has no member %02d", label, prefix, member);
      return;
    case PackProblem::kMemberMissing: {
      // At least 1 here, since a member can only be missing where the archive lists one; the last
      // member has the index members - 1.
      const int32_t members = run.images[image].members;
      formatMemberName(image, members - 1, name);
      console.say(Line::kAboutRun, "%s: missing: image %c has %d %s, the last %s", label, prefix,
                  static_cast<int>(members), membersWord(members), name);
      return;
    }
    case PackProblem::kMemberNotPlainFile:
      console.say(Line::kAboutRun, "%s: not a plain file", label);
      return;
    case PackProblem::kMemberCannotRead:
      console.say(Line::kAboutRun, "%s: cannot read: %s", label, std::strerror(finding.error));
      return;
    case PackProblem::kMemberChangedSize:
      console.say(Line::kAboutRun, "%s: changed its size while being read", label);
      return;
    case PackProblem::kMembersDoNotFit: {
      formatMemberName(image, member, name);
      char archiveCount[kCountSize];
      char overCount[kCountSize];
      console.say(
          Line::kAboutInput,
          "image %c: the members do not fit: %s is the first that runs past the "
          "archive's %s bytes, and they are %s %s over",
          prefix, name, formatCount(kArchive.bytesOnDisk(), archiveCount, sizeof archiveCount),
          formatCount(finding.count, overCount, sizeof overCount), bytesWord(finding.count));
      return;
    }
    case PackProblem::kTableDoesNotReadBack:
      console.say(Line::kAboutInput,
                  "image %c: the new member table does not read back as written: its entries "
                  "(first offset %d) and the members' bytes overlap",
                  prefix, static_cast<int>(finding.number));
      return;
    case PackProblem::kMembersPastTheDisk: {
      formatMemberName(image, member, name);
      char heldCount[kCountSize];
      char overCount[kCountSize];
      console.say(Line::kAboutInput,
                  "image %c: the members do not fit: %s is the first that runs past the %s "
                  "bytes of the archive that the disk holds, and they are %s %s over",
                  prefix, name, formatCount(finding.number, heldCount, sizeof heldCount),
                  formatCount(finding.count, overCount, sizeof overCount),
                  bytesWord(finding.count));
      return;
    }
    default:
      saySectorFinding(console, image, finding);
      return;
  }
}

// Member files that the template places nowhere: the sign of a DIR from another disk.
bool isOtherMember(const PackRecord& record) {
  // The event is tested before the finding because only addFinding fills that field; the records
  // made by add leave it empty.
  return record.event == PackEvent::kMemberWithoutImage ||
         (record.event == PackEvent::kPlan &&
          (record.finding.problem == PackProblem::kExtraMember ||
           record.finding.problem == PackProblem::kMemberOfNoArchive));
}

// Where every member an image lists is missing and DIR holds member files the template places
// nowhere, DIR is another disk's: one line says so for such an image, in place of a line for
// each of those files. Which images these are, among the records [from, to).
struct OtherDisk {
  bool image[kMaxImages];
  bool any;
  int32_t others;
  int32_t first;  // the first and last other member file, as image * 100 + member
  int32_t last;
};

OtherDisk findOtherDisk(const PackerRun& run, int32_t from, int32_t to) {
  // The starting values make the first file found set both ends. A file of image 1 and member 7
  // counts as 107, so comparing these numbers orders the files by image and then by member.
  OtherDisk found = {{}, false, 0, INT32_MAX, -1};
  int32_t missing[kMaxImages] = {};
  for (int32_t index = from; index < to; ++index) {
    const PackRecord& record = run.account.records[index];
    if (isOtherMember(record)) {
      const int32_t at = record.image * kMemberNameNumbers + record.member;
      ++found.others;
      found.first = at < found.first ? at : found.first;
      found.last = at > found.last ? at : found.last;
    } else if (record.event == PackEvent::kPlan &&
               record.finding.problem == PackProblem::kMemberMissing) {
      ++missing[record.image];
    }
  }
  // Without any other member file no image is marked: missing members alone don't show that DIR
  // belongs to another disk.
  for (int32_t image = 0; image < run.imageCount && found.others > 0; ++image) {
    const PackedImage& packed = run.images[image];
    // An image that lists 5 members is marked with 5 missing but not with 4, because one file
    // found speaks against another disk. An image that lists none is not marked, though 0 would
    // equal 0.
    found.image[image] =
        packed.hasArchive && packed.members > 0 && missing[image] == packed.members;
    found.any = found.any || found.image[image];
  }
  return found;
}

// Once any image is marked, the records of all the other member files are replaced, whichever
// image they name. Missing members are replaced only for marked images; in the rest each keeps its
// own line.
bool replacedByOtherDisk(const OtherDisk& other, const PackRecord& record) {
  return other.any &&
         (isOtherMember(record) ||
          (record.event == PackEvent::kPlan &&
           record.finding.problem == PackProblem::kMemberMissing && other.image[record.image]));
}

void sayOtherDisk(PackerRun& run, const OtherDisk& other) {
  char firstOther[kMemberNameSize];
  char lastOther[kMemberNameSize];
  // Takes the combined number apart again: 107 gives image 1 and member 7. Both ends are set here,
  // as an image is marked only where at least one other file was found.
  formatMemberName(other.first / kMemberNameNumbers, other.first % kMemberNameNumbers, firstOther);
  formatMemberName(other.last / kMemberNameNumbers, other.last % kMemberNameNumbers, lastOther);
  for (int32_t image = 0; image < run.imageCount; ++image) {
    if (!other.image[image]) {
      continue;
    }
    const int32_t members = run.images[image].members;
    char first[kMemberNameSize];
    char last[kMemberNameSize];
    formatMemberName(image, 0, first);
    formatMemberName(image, members - 1, last);
    const char* dir = run.request.shownDirectory;
    run.console.startLine(Line::kAboutRun);
    run.console.addToLine("%s holds the members of another disk: image %c of %s has %d %s, %s", dir,
                          imagePrefix(image), run.request.shownTemplate, static_cast<int>(members),
                          membersWord(members), first);
    if (members > 1) {
      run.console.addToLine(" to %s", last);
    }
    char others[kCountSize];
    // The count is of files really found, while first and last are just the ends, so the range
    // said may have gaps and span several images.
    run.console.addToLine("; %s has none of them, and %s %s, %s", dir,
                          formatCount(other.others, others, sizeof others),
                          other.others == 1 ? "other" : "others", firstOther);
    if (other.last != other.first) {
      run.console.addToLine(" to %s", lastOther);
    }
    run.console.endLine();
  }
}

void sayRecord(PackerRun& run, const PackRecord& record) {
  Console& console = run.console;
  const PackRequest& request = run.request;
  const char* output = request.shownOutput;
  const char* error = std::strerror(record.error);
  // The switch has no default and lists every event, so that a compiler can warn when a new event
  // gets no message.
  switch (record.event) {
    case PackEvent::kCannotOpenTemplate:
    case PackEvent::kTemplateNotInput:
      reportInputFault(console, {InputFault::kCannotOpen, record.error}, false);
      return;
    case PackEvent::kOutputIsTemplate:
      console.say(Line::kAboutRun, "%s: is %s, the template this run reads", output,
                  request.shownTemplate);
      return;
    case PackEvent::kOutputIsTemplateArchive:
      console.say(Line::kAboutRun, "%s: is the archive that holds %s, the template this run reads",
                  output, request.shownTemplate);
      return;
    case PackEvent::kOutputCannotBeChecked:
      console.say(Line::kAboutRun, "%s: cannot check: %s", output, error);
      return;
    case PackEvent::kOutputIsDirectoryRead:
      console.say(Line::kAboutRun, "%s: is %s, the directory this run reads", output,
                  request.shownDirectory);
      return;
    case PackEvent::kOutputIsMemberFile:
      console.say(Line::kAboutRun, "%s: is %s, a member file this run reads", output,
                  run.members.label(record.image, record.member));
      return;
    case PackEvent::kOutputIsADirectory:
      console.say(Line::kAboutRun, "%s: is a directory", output);
      return;
    case PackEvent::kOutputExists:
      console.say(Line::kAboutRun, "%s: exists (give -f to replace it)", output);
      return;
    case PackEvent::kDirectoryUnreadable:
      console.say(Line::kAboutRun, "%s: cannot read the directory: %s", request.shownDirectory,
                  error);
      return;
    case PackEvent::kCannotMakeOutput:
      console.say(Line::kAboutRun, "%s: cannot make a new file beside it: %s", output, error);
      return;
    case PackEvent::kCannotCopy:
      reportInputFault(console, {InputFault::kCannotCopy, record.error}, false);
      return;
    case PackEvent::kTemplateReadError:
      reportInputFault(console, {InputFault::kReadError, record.error}, false);
      return;
    case PackEvent::kCopyUnreadable:
      reportInputFault(console, {static_cast<InputFault>(record.member), record.error}, false);
      return;
    case PackEvent::kCannotCopyInto:
      console.say(Line::kAboutRun, "%s: cannot copy %s into it: %s", output, request.shownTemplate,
                  error);
      return;
    case PackEvent::kStreamGoesOn: {
      char count[kCountSize];
      console.say(Line::kAboutInput,
                  "more than %s bytes follow its images: a pipe is read no further",
                  formatCount(kStreamTailLimit, count, sizeof count));
      return;
    }
    case PackEvent::kNotAD88File:
      // The start of the file could not be read, which is a different failure from having read it
      // and found something else than a D88 file.
      if (run.fileStart.error != 0) {
        reportInputFault(console, {InputFault::kReadError, run.fileStart.error}, false);
      } else {
        reportNotAD88File(console, run.fileStart);
      }
      return;
    case PackEvent::kMemberWithoutImage:
      console.say(Line::kAboutRun, "%s: %s has no image %c",
                  run.members.label(record.image, record.member), request.shownTemplate,
                  imagePrefix(record.image));
      return;
    case PackEvent::kHeaderNoLongerWhole:
      console.say(Line::kAboutInput, "image %c: not read: its header is no longer whole",
                  imagePrefix(record.image));
      return;
    case PackEvent::kPlan:
      sayFinding(run, record.image, record.finding);
      return;
    case PackEvent::kCannotWrite:
      console.say(Line::kAboutRun, "%s: cannot write: %s", output, error);
      return;
    case PackEvent::kDoesNotReadBack:
      console.say(Line::kAboutRun, "%s: the written file does not read back: %s", output, error);
      return;
    case PackEvent::kRecordsOverlap:
      console.say(Line::kAboutInput,
                  "image %c: its records overlap: the sectors written would change how other "
                  "bytes of the image read",
                  imagePrefix(record.image));
      return;
    case PackEvent::kListingNotWritten:
      return;  // the console has said why
  }
}

// Says the records of the account not said yet: the one place a run's failures are said.
void sayAccount(PackerRun& run) {
  PackAccount& account = run.account;
  // Looks at the unsaid records alone, so the judgement about another disk is made on the same
  // batch that is said below.
  const OtherDisk other = findOtherDisk(run, account.said, account.count);
  bool saidOther = false;
  // said moves on with each record, which makes repeated calls harmless: publish says what is
  // known before the listing, and the call at the end of packFiles says what publish added.
  for (; account.said < account.count; ++account.said) {
    const PackRecord& record = account.records[account.said];
    if (!replacedByOtherDisk(other, record)) {
      sayRecord(run, record);
    } else if (!saidOther) {
      // The lines about the other disk take the place of the first record they replace; the
      // further ones are passed over.
      sayOtherDisk(run, other);
      saidOther = true;
    }
  }
}

// The listing of a run whose output is whole: the banner and a line per image.
void sayWhatWasPacked(PackerRun& run) {
  run.console.say(Line::kListing, "\n[%s] + %s -> %s\n", run.request.shownTemplate,
                  run.request.shownDirectory, run.request.shownOutput);
  for (int32_t image = 0; image < run.imageCount; ++image) {
    const PackedImage& packed = run.images[image];
    if (!packed.hasArchive) {
      run.console.say(Line::kListing, "image %c: no archive, copied as it is\n",
                      imagePrefix(image));
    } else {
      run.console.say(Line::kListing, "image %c: %d %s, %d of %d sectors changed\n",
                      imagePrefix(image), static_cast<int>(packed.members),
                      membersWord(packed.members), static_cast<int>(packed.sectorsChanged),
                      static_cast<int>(kArchive.sectorsOnDisk()));
    }
  }
}

// Packs the template read from source into copy, a new file: every image planned, and written
// while nothing is refused, then read back.
void packInto(PackerRun& run, int source, int copy) {
  // A copy of -1 stops here, so openCopy never gets it. The source is closed on either path,
  // because from here on the run works with the copy and nobody else closes it.
  const bool copied = copy >= 0 && copyTemplate(run, source, copy);
  closeDescriptor(source);
  if (!copied || !openCopy(run, copy)) {
    return;
  }
  // Recorded before any image is planned, so a member file without an image keeps the whole run
  // from writing.
  noteMembersWithoutImage(run);
  packImages(run, copy);
  run.reader.close();
  // With no sector written the copy still holds just the template's bytes, and there is nothing to
  // verify.
  if (run.account.clean() && run.sectorsWritten > 0) {
    readBack(run, copy);
  }
}

// Gives OUTPUT its name, where nothing was refused: what was packed is said first, so that a
// listing that can't be written fails the run, and exit status 1 always means no OUTPUT.
void publish(PackerRun& run) {
  sayAccount(run);
  if (!run.account.clean()) {
    return;
  }
  sayWhatWasPacked(run);
  // Finished before the name is given, so that output the console could not write is still noticed
  // while there is no OUTPUT.
  if (!run.console.finish()) {
    run.account.add(PackEvent::kListingNotWritten);
    return;
  }
  // A clean account implies that OUTPUT passed its checks and that the copy is its pending file,
  // since every step that leaves this path adds a refusal. run.output is therefore set here.
  const int published = publishOutput(run.output, run.request.outputPath, run.request.replace);
  // A file has appeared at OUTPUT since outputMayBeWritten looked; it is reported like one that
  // had been there from the start.
  if (published == EEXIST) {
    run.account.add(PackEvent::kOutputExists);
  } else if (published != 0) {
    run.account.add(PackEvent::kCannotWrite, -1, -1, published);
  }
}

}  // namespace

// Sums the bytes and the damage of an archive, so that two archives with equal bytes but different
// sector states still differ.
uint64_t archiveSum(const ArchiveImage& archive) {
  uint64_t hash = kHashStart;
  // Takes 8 bytes at a time, so the size of the array has to be a multiple of 8, or the last copy
  // would read past its end. memcpy is used because the bytes need not be aligned for a 64-bit
  // word.
  for (size_t at = 0; at < sizeof archive.bytes; at += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, archive.bytes + at, sizeof word);
    hash = mix(hash, word);
  }
  const int32_t sectorBytes = kArchive.sectorBytes();
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    const Damage lost = archive.damage.damageIn(sector * sectorBytes, sectorBytes);
    // The state fills the upper half of the word and the missing count the lower: state 2 with 16
    // missing gives 0x0000000200000010. The step through uint32_t keeps a negative count from
    // spreading its sign into the state.
    hash = mix(hash, (static_cast<uint64_t>(archive.damage.state(sector)) << 32) |
                         static_cast<uint64_t>(static_cast<uint32_t>(lost.missing)));
  }
  return hash;
}

// Reads the written copy as a new input and compares each image with the sum packImages expected.
// This finds sectors that share bytes on the disk, where writing one changed how another reads. It
// overwrites run.original, so it has to come after the last plan is written.
void readBack(PackerRun& run, int copy) {
  const InputStatus opened = run.reader.openDuplicate(copy);
  if (!opened || run.reader.imageCount() != run.imageCount) {
    // A wrong number of images comes without an error code, and EIO stands in so that the message
    // has a reason to give.
    run.account.add(PackEvent::kDoesNotReadBack, -1, -1, opened.error != 0 ? opened.error : EIO);
    run.reader.close();
    return;
  }
  for (int32_t image = 0; image < run.imageCount; ++image) {
    const InputStatus selected = run.reader.selectImage(image);
    const int error = selected ? readArchive(run.reader, run.original) : selected.error;
    if (!selected || error != 0) {
      run.account.add(PackEvent::kDoesNotReadBack, -1, -1, error != 0 ? error : EIO);
      break;
    }
    // A mismatch does not end the loop, unlike a read error, so that each image concerned gets its
    // own record.
    if (archiveSum(run.original) != run.expected[image]) {
      run.account.add(PackEvent::kRecordsOverlap, image);
    }
  }
  run.reader.close();
}

// Every event added here counts as a refusal. The count goes on when the list is full: the text of
// a further failure is lost, but not the fact that there was one.
void PackAccount::add(PackEvent event, int32_t image, int32_t member, int error) {
  if (count < kCapacity) {
    records[count++] = {event, image, member, error, {}};
  }
  ++refusals;
}

void PackAccount::addFinding(int32_t image, const PackFinding& finding) {
  if (count < kCapacity) {
    records[count++] = {PackEvent::kPlan, image, finding.member, 0, finding};
  }
  // A sector recorded as read with an error is a warning: it is said to the user, but the image is
  // written and OUTPUT gets its name.
  if (finding.problem != PackProblem::kSectorReadWithError) {
    ++refusals;
  }
}

int packFiles(PackerRun& run) {
  // What an earlier call left: a run is made anew from its request.
  run.console.finish();
  run.members = MemberDirectory();
  run.output = PendingOutput();
  run.account.count = 0;
  run.account.said = 0;
  run.account.refusals = 0;
  run.imageCount = 0;
  run.sectorsWritten = 0;
  // An image the loop in packImages doesn't reach has to show no members, not the counts of an
  // earlier call.
  for (PackedImage& image : run.images) {
    image = {false, 0, 0};
  }
  const PackRequest& request = run.request;
  run.console.setInput(request.shownTemplate);
  const int source = openTemplate(run);
  if (source >= 0) {
    // DIR is listed before OUTPUT is checked, because the check compares OUTPUT with the member
    // files. The check also runs after a failed listing, so that both problems are reported.
    const int listed = run.members.list(request.directory, request.shownDirectory);
    const bool outputFree = outputMayBeWritten(run, listed == 0);
    if (listed != 0) {
      run.account.add(PackEvent::kDirectoryUnreadable, -1, -1, listed);
    }
    // Without a listing there is nothing to pack: packInto then just closes the source.
    const int copy = listed == 0 ? makeCopy(run, outputFree) : -1;
    // Settled before publish, which works on run.output and may leave another descriptor in it. A
    // copy that was the pending file belongs to run.output, so below only an unnamed one is closed
    // by its number; otherwise a descriptor could be closed twice.
    const bool named = copy >= 0 && copy == run.output.descriptor;
    packInto(run, source, copy);
    publish(run);
    if (run.output.descriptor >= 0 || run.output.temporaryName[0] != '\0') {
      discardOutput(run.output);
    } else if (copy >= 0 && !named) {
      closeDescriptor(copy);
    }
  }
  // Says what publish added, or everything for a template that didn't open, as publish was not
  // reached then.
  sayAccount(run);
  if (!run.account.clean()) {
    run.console.say(Line::kAboutRun, "%s: not written", request.shownOutput);
    run.console.finish();
    return kExitFailure;
  }
  return kExitSuccess;
}

int runPacker(PackerRun& run, const CommandWords& words, const char* helpText) {
  run.console.setProgram(kPackerName);
  if (!startRun(run.console)) {
    return kExitFailure;
  }
  run.request = readPackCommandLine(words);
  PackRequest& request = run.request;
  if (request.mode == RunMode::kPack) {
    // The shown names are replaced by escaped ones for messages, while templatePath, outputPath
    // and directory stay as they were given and are used for the files. The escaped text gets
    // buffers of run, which outlive this call's use of them.
    request.shownTemplate =
        escapeName(request.shownTemplate, run.shownTemplate, sizeof run.shownTemplate);
    request.shownOutput = escapeName(request.shownOutput, run.shownOutput, sizeof run.shownOutput);
    request.shownDirectory =
        escapeName(request.shownDirectory, run.shownDirectory, sizeof run.shownDirectory);
  }
  // An empty command line has no program word to show, so the usage text falls back on the
  // built-in name.
  const char* program = words.count > 0
                            ? escapeName(words.shown[0], run.shownProgram, sizeof run.shownProgram)
                            : kPackerName;
  switch (run.request.mode) {
    case RunMode::kHelp:
      return sayHelp(run.console, helpText);
    case RunMode::kVersion:
      return sayVersion(run.console, kPackerName, kProgramVersion);
    case RunMode::kPack:
      return packFiles(run);
    // These modes have no action in this program and end in the usage text, like a misused command
    // line.
    case RunMode::kUnpack:
    case RunMode::kList:
    case RunMode::kMap:
    case RunMode::kCheck:
    case RunMode::kMisuse:
      break;
  }
  return sayUsage(run.console, run.request.usage, program, run.request.problem);
}
