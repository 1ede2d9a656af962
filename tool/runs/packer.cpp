#include "tool/runs/packer.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "tool/command/program.h"
#include "tool/reports/verdict_text.h"

namespace {

constexpr char kPackerName[] = "d88pack";
constexpr char kProgramVersion[] = D88UNPACK_VERSION;
// What a forbidden stretch of the file is, where it is no image header.
constexpr int32_t kAnotherRecord = -1;
constexpr int32_t kPastTheImage = -2;

// What the temporary name of OUTPUT carries, where it needs one.
constexpr char kTemporaryTag[] = "d88pack";

constexpr uint64_t kHashStart = 0xcbf29ce484222325ULL;
constexpr uint64_t kHashFactor = 0x100000001b3ULL;
constexpr int kHashShift = 29;

uint64_t mix(uint64_t hash, uint64_t word) {
  hash ^= word;
  hash *= kHashFactor;
  return hash ^ (hash >> kHashShift);
}

// A check sum of an archive and of what the disk supplied of each of its sectors: enough to
// tell an archive that reads back otherwise than it was packed.
uint64_t archiveSum(const ArchiveImage& archive) {
  uint64_t hash = kHashStart;
  for (size_t at = 0; at < sizeof archive.bytes; at += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, archive.bytes + at, sizeof word);
    hash = mix(hash, word);
  }
  const int32_t sectorBytes = kArchive.sectorBytes();
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    const Damage lost = archive.damage.damageIn(sector * sectorBytes, sectorBytes);
    hash = mix(hash, (static_cast<uint64_t>(archive.damage.state(sector)) << 32) |
                         static_cast<uint64_t>(static_cast<uint32_t>(lost.missing)));
  }
  return hash;
}

void fail(PackerRun& run) {
  run.failed = true;
}

void closeMemberFiles(PackerRun& run, int32_t count) {
  for (int32_t member = 0; member < count; ++member) {
    if (run.memberFiles[member].descriptor >= 0) {
      closeDescriptor(run.memberFiles[member].descriptor);
      run.memberFiles[member].descriptor = -1;
    }
  }
}

// Says what is wrong with each member file of an image that has members members, and opens
// those that are there; false where one is missing or can't be read.
bool openMemberFiles(PackerRun& run, int32_t imageIndex, int32_t members) {
  bool allOpen = true;
  for (int32_t member = 0; member < members; ++member) {
    run.memberFiles[member] = {-1, 0, true, 0};
    if (!run.members.has(imageIndex, member)) {
      char last[kMemberNameSize];
      formatMemberName(imageIndex, members - 1, last);
      run.console.say(Line::kAboutRun, "%s: missing: image %c has %d %s, the last %s",
                      run.members.label(imageIndex, member), imagePrefix(imageIndex),
                      static_cast<int>(members), membersWord(members), last);
      allOpen = false;
      continue;
    }
    if (!run.members.pathOf(imageIndex, member)) {
      run.console.say(Line::kAboutRun, "%s: cannot read: %s", run.members.label(imageIndex, member),
                      std::strerror(ENAMETOOLONG));
      allOpen = false;
      continue;
    }
    run.memberFiles[member] = openPlainFile(run.members.path());
    const PlainFile& file = run.memberFiles[member];
    if (!file.plainFile) {
      run.console.say(Line::kAboutRun, "%s: not a plain file", run.members.shown());
      allOpen = false;
    } else if (file.descriptor < 0) {
      run.console.say(Line::kAboutRun, "%s: cannot read: %s", run.members.shown(),
                      std::strerror(file.error));
      allOpen = false;
    }
    run.memberSizes[member] = file.size;
  }
  return allOpen;
}

// Reads the open member files into the packed archive end to end from first on; false where
// one can't be read or has changed its size since it was opened (said).
bool readMemberFiles(PackerRun& run, int32_t imageIndex, int32_t members, int32_t first) {
  bool allRead = true;
  int32_t offset = first;
  for (int32_t member = 0; member < members; ++member) {
    const PlainFile& file = run.memberFiles[member];
    const int32_t size = static_cast<int32_t>(run.memberSizes[member]);
    const ReadResult read = readSome(file.descriptor, run.packed.bytes + offset, size);
    uint8_t probe = 0;
    const ReadResult after = read.error == 0 && read.delivered == size
                                 ? readSome(file.descriptor, &probe, 1)
                                 : ReadResult{0, 0};
    if (read.error != 0 || after.error != 0) {
      run.console.say(Line::kAboutRun, "%s: cannot read: %s", run.members.label(imageIndex, member),
                      std::strerror(read.error != 0 ? read.error : after.error));
      allRead = false;
    } else if (read.delivered != size || after.delivered != 0) {
      run.console.say(Line::kAboutRun, "%s: changed its size while being read",
                      run.members.label(imageIndex, member));
      allRead = false;
    }
    offset += size;
  }
  return allRead;
}

// The member files the image does not have: each one an error, said. False where there is one.
bool reportExtraMembers(PackerRun& run, int32_t imageIndex, int32_t members, bool hasArchive) {
  bool none = true;
  for (int32_t member = members; member < kMemberNameNumbers; ++member) {
    if (!run.members.has(imageIndex, member)) {
      continue;
    }
    if (!hasArchive) {
      run.console.say(Line::kAboutRun, "%s: image %c has no archive, so no member %02d",
                      run.members.label(imageIndex, member), imagePrefix(imageIndex),
                      static_cast<int>(member));
    } else {
      run.console.say(Line::kAboutRun, "%s: image %c has no member %02d",
                      run.members.label(imageIndex, member), imagePrefix(imageIndex),
                      static_cast<int>(member));
    }
    none = false;
  }
  return none;
}

// What a changed byte at archive offset position belongs to, for messages: a member's name, or
// "the member table".
const char* ownerOf(PackerRun& run, int32_t imageIndex, int32_t position, int32_t first,
                    int32_t members, char* name) {
  const int32_t member = memberAt(position, first, run.memberSizes, members);
  if (member < 0) {
    return "the member table";
  }
  formatMemberName(imageIndex, member, name);
  return name;
}

// Where the records of every image run past the image's end, into the bytes of the images that
// follow: found once, the first time a sector changes. Leaves the reader's selection on
// imageIndex. 0 or the errno of a read that failed.
int findSpills(PackerRun& run, int32_t imageIndex) {
  run.spillsKnown = true;
  for (int32_t image = 0; image < run.imageCount; ++image) {
    run.spillStart[image] = 0;
    run.spillEnd[image] = 0;
    const InputStatus selected = run.reader.selectImage(image);
    if (!selected) {
      return selected.error != 0 ? selected.error : EIO;
    }
    const int64_t end = run.reader.selectedImageEnd();
    for (int32_t track = 0; track < kTrackSlots; ++track) {
      const D88Reader::TrackExtent extent = run.reader.trackExtent(track);
      if (extent.error != 0) {
        return extent.error;
      }
      if (extent.end > end && extent.end > run.spillEnd[image]) {
        run.spillStart[image] = end;
        run.spillEnd[image] = extent.end;
      }
    }
  }
  const InputStatus selected = run.reader.selectImage(imageIndex);
  run.reader.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
  run.extentsImage = -1;
  return selected ? 0 : (selected.error != 0 ? selected.error : EIO);
}

// The extents of every track of the selected image. 0 or the errno of a read that failed.
int findExtents(PackerRun& run, int32_t imageIndex) {
  run.extentsImage = imageIndex;
  for (int32_t track = 0; track < kTrackSlots; ++track) {
    run.extents[track] = run.reader.trackExtent(track);
    if (run.extents[track].error != 0) {
      return run.extents[track].error;
    }
  }
  return 0;
}

// A stretch of the file that no archive sector of image imageIndex on track ownTrack may
// write into, and what it is.
struct Forbidden {
  int64_t start;
  int64_t end;
  int32_t headerOf;  // the image whose header it is, kAnotherRecord or kPastTheImage
};

// The index-th stretch that a sector of image imageIndex on ownTrack may not write; false past
// the last one. In turn: every image header, the image's other tracks, other images' records
// that run past their ends, and everything past the image's own end.
bool forbiddenStretch(const PackerRun& run, int32_t imageIndex, int32_t ownTrack, int32_t index,
                      Forbidden& stretch) {
  const int32_t headers = run.imageCount + 1;
  if (index < headers) {
    const int64_t header = run.reader.headerPosition(index);
    stretch = {header, header < 0 ? header : header + kImageHeaderSize, index};
    return true;
  }
  index -= headers;
  if (index < kTrackSlots) {
    const D88Reader::TrackExtent& extent = run.extents[index];
    stretch = index == ownTrack ? Forbidden{0, 0, kAnotherRecord}
                                : Forbidden{extent.start, extent.end, kAnotherRecord};
    return true;
  }
  index -= kTrackSlots;
  if (index < run.imageCount) {
    stretch = index == imageIndex
                  ? Forbidden{0, 0, kAnotherRecord}
                  : Forbidden{run.spillStart[index], run.spillEnd[index], kAnotherRecord};
    return true;
  }
  if (index == run.imageCount) {
    stretch = {run.reader.selectedImageEnd(), INT64_MAX, kPastTheImage};
    return true;
  }
  return false;
}

// Writes the changed bytes [from, to) of a sector whose data start at dataPosition, leaving
// alone every byte in a forbidden stretch: false (said) where a changed byte lies in one. Where
// unchanged bytes between the changed ones lie in one, each run of changed bytes is written on
// its own.
bool checkAndWrite(PackerRun& run, int32_t imageIndex, int32_t sector, int32_t from, int32_t to,
                   bool write, int& writeError) {
  const D88Reader::SectorRead& place = run.places[sector];
  const int32_t track = kArchive.trackOf(sector);
  const size_t at = static_cast<size_t>(kArchive.sectorBytes()) * static_cast<size_t>(sector);
  const uint8_t* packed = run.packed.bytes + at;
  const uint8_t* original = run.original.bytes + at;
  const int64_t spanStart = place.dataPosition + from;
  const int64_t spanEnd = place.dataPosition + to;
  bool split = false;
  Forbidden stretch = {0, 0, kAnotherRecord};
  for (int32_t index = 0; forbiddenStretch(run, imageIndex, track, index, stretch); ++index) {
    if (stretch.end <= spanStart || stretch.start >= spanEnd || stretch.start >= stretch.end) {
      continue;
    }
    const int64_t overlapStart = stretch.start > spanStart ? stretch.start : spanStart;
    const int64_t overlapEnd = stretch.end < spanEnd ? stretch.end : spanEnd;
    for (int64_t position = overlapStart; position < overlapEnd; ++position) {
      const size_t byte = static_cast<size_t>(position - place.dataPosition);
      if (packed[byte] == original[byte]) {
        continue;
      }
      if (stretch.headerOf >= 0) {
        run.console.say(Line::kAboutInput,
                        "image %c: track %d sector %d runs into image %c's header on the disk: "
                        "a changed byte would fall there",
                        imagePrefix(imageIndex), static_cast<int>(track),
                        static_cast<int>(kArchive.recordOf(sector)), imagePrefix(stretch.headerOf));
      } else if (stretch.headerOf == kPastTheImage) {
        run.console.say(Line::kAboutInput,
                        "image %c: track %d sector %d runs past the image's end on the disk: a "
                        "changed byte would fall there",
                        imagePrefix(imageIndex), static_cast<int>(track),
                        static_cast<int>(kArchive.recordOf(sector)));
      } else {
        run.console.say(Line::kAboutInput,
                        "image %c: track %d sector %d runs into another record on the disk: a "
                        "changed byte would fall there",
                        imagePrefix(imageIndex), static_cast<int>(track),
                        static_cast<int>(kArchive.recordOf(sector)));
      }
      return false;
    }
    split = true;
  }
  if (!write) {
    return true;
  }
  int32_t runStart = from;
  while (runStart < to) {
    int32_t runEnd = to;
    if (split) {
      while (runStart < to && packed[runStart] == original[runStart]) {
        ++runStart;
      }
      runEnd = runStart;
      while (runEnd < to && packed[runEnd] != original[runEnd]) {
        ++runEnd;
      }
      if (runStart >= to) {
        break;
      }
    }
    writeError = run.writer.write(place, runStart, packed + runStart, runEnd - runStart);
    if (writeError != 0) {
      return false;
    }
    runStart = runEnd;
  }
  ++run.sectorsWritten;
  return true;
}

// Compares each sector of the new archive, up to end, with the copy's, checks each one that
// changed against what the disk holds and where its bytes lie, and writes its changed bytes
// while nothing has failed. Returns the sectors changed; refused: an error was said; readError
// the errno of a read that failed.
int32_t writeChangedSectors(PackerRun& run, int32_t imageIndex, int32_t first, int32_t members,
                            int32_t end, bool& refused, int& readError) {
  const int32_t sectorBytes = kArchive.sectorBytes();
  const char prefix = imagePrefix(imageIndex);
  int32_t changed = 0;
  // Where the disk's archive tracks end: the sectors from there on are all missing (a disk
  // imaged or formatted with fewer tracks). Members that run into them do not fit.
  int32_t diskEnd = kArchive.sectorsOnDisk();
  while (diskEnd > 0 && run.original.damage.state(diskEnd - 1) == SectorState::kMissing) {
    --diskEnd;
  }
  bool saidDoNotFit = false;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk() && sector * sectorBytes < end;
       ++sector) {
    const size_t at = static_cast<size_t>(sectorBytes) * static_cast<size_t>(sector);
    const uint8_t* packed = run.packed.bytes + at;
    const uint8_t* original = run.original.bytes + at;
    if (std::memcmp(packed, original, static_cast<size_t>(sectorBytes)) == 0) {
      continue;
    }
    int32_t from = 0;
    while (packed[from] == original[from]) {
      ++from;
    }
    int32_t to = sectorBytes;
    while (packed[to - 1] == original[to - 1]) {
      --to;
    }
    ++changed;
    const int32_t track = kArchive.trackOf(sector);
    const int32_t record = kArchive.recordOf(sector);
    const SectorState state = run.original.damage.state(sector);
    const int32_t delivered = run.original.damage.delivered(sector);
    char name[kMemberNameSize];
    if (state == SectorState::kMissing && sector >= diskEnd) {
      if (!saidDoNotFit) {
        const int32_t held = diskEnd * sectorBytes;
        const int32_t member = memberAt(held, first, run.memberSizes, members);
        formatMemberName(imageIndex, member < 0 ? 0 : member, name);
        const int32_t over = end - held;
        char heldCount[kCountSize];
        char overCount[kCountSize];
        run.console.say(Line::kAboutInput,
                        "image %c: the members do not fit: %s is the first that runs past the %s "
                        "bytes of the archive that the disk holds, and they are %s %s over",
                        prefix, name, formatCount(held, heldCount, sizeof heldCount),
                        formatCount(over, overCount, sizeof overCount), bytesWord(over));
        saidDoNotFit = true;
      }
      refused = true;
      continue;
    }
    if (state == SectorState::kMissing) {
      run.console.say(
          Line::kAboutInput,
          "image %c: track %d sector %d is missing on the disk: changed bytes of %s "
          "would fall there",
          prefix, static_cast<int>(track), static_cast<int>(record),
          ownerOf(run, imageIndex, static_cast<int32_t>(at) + from, first, members, name));
      refused = true;
      continue;
    }
    // A short sector takes changes among the bytes it holds, and none past them.
    int32_t past = delivered;
    while (past < to && packed[past] == original[past]) {
      ++past;
    }
    if (past < to) {
      char deliveredCount[kCountSize];
      char sectorCount[kCountSize];
      run.console.say(
          Line::kAboutInput,
          "image %c: track %d sector %d is short on the disk (%s of %s bytes): "
          "changed bytes of %s would fall past them",
          prefix, static_cast<int>(track), static_cast<int>(record),
          formatCount(delivered, deliveredCount, sizeof deliveredCount),
          formatCount(sectorBytes, sectorCount, sizeof sectorCount),
          ownerOf(run, imageIndex, static_cast<int32_t>(at) + past, first, members, name));
      refused = true;
      continue;
    }
    if (state == SectorState::kReadWithError) {
      run.console.say(Line::kAboutInput,
                      "image %c: track %d sector %d is recorded as read with an error: its "
                      "changed bytes are written, and unpacking reports them damaged",
                      prefix, static_cast<int>(track), static_cast<int>(record));
    }
    if (!run.spillsKnown) {
      readError = findSpills(run, imageIndex);
    }
    if (readError == 0 && run.extentsImage != imageIndex) {
      readError = findExtents(run, imageIndex);
    }
    if (readError != 0) {
      return changed;
    }
    int writeError = 0;
    const bool write = run.writing && !run.failed && !refused;
    if (!checkAndWrite(run, imageIndex, sector, from, to, write, writeError)) {
      refused = true;
      if (writeError != 0) {
        run.console.say(Line::kAboutRun, "%s: cannot write: %s", run.request.shownOutput,
                        std::strerror(writeError));
        return changed;
      }
    }
  }
  return changed;
}

// The checks of OUTPUT that come before anything is made: never the template, by name or by
// identity under any spelling; never a directory; an existing file only with -f. False where
// one failed (said).
bool outputMayBeWritten(PackerRun& run) {
  const PackRequest& request = run.request;
  if (std::strcmp(request.outputPath, request.templatePath) == 0) {
    run.console.say(Line::kAboutRun, "%s: is TEMPLATE: the output is a new file",
                    request.shownOutput);
    return false;
  }
  const PathStatus output = statusOf(request.outputPath);
  if (output.error != 0) {
    run.console.say(Line::kAboutRun, "%s: cannot check: %s", request.shownOutput,
                    std::strerror(output.error));
    return false;
  }
  if (!output.exists) {
    return true;
  }
  if (mayBeSameFile(output.entry, request.outputPath, run.templateIdentity, request.templatePath) ||
      mayBeSameFile(output.target, request.outputPath, run.templateIdentity,
                    request.templatePath)) {
    run.console.say(Line::kAboutRun, "%s: is another name of TEMPLATE: the output is a new file",
                    request.shownOutput);
    return false;
  }
  if (output.isDirectory) {
    run.console.say(Line::kAboutRun, "%s: is a directory", request.shownOutput);
    return false;
  }
  if (!request.replace) {
    run.console.say(Line::kAboutRun, "%s: exists (give -f to replace it)", request.shownOutput);
    return false;
  }
  return true;
}

// Opens TEMPLATE: a file or a pipe, read once from its start; never a directory or a device.
// -1 where it can't be (said).
int openTemplate(PackerRun& run) {
  const OpenedFile source = openForReading(run.request.templatePath);
  if (source.descriptor < 0) {
    reportInputFault(run.console, {InputFault::kCannotOpen, source.error}, false);
    return -1;
  }
  const FileKind kind = kindOf(source.descriptor);
  if (kind == FileKind::kDirectory || kind == FileKind::kDevice) {
    closeDescriptor(source.descriptor);
    reportInputFault(run.console,
                     {InputFault::kCannotOpen, kind == FileKind::kDirectory ? EISDIR : ENODEV},
                     false);
    return -1;
  }
  run.templateIdentity = identityOf(source.descriptor);
  return source.descriptor;
}

// Copies the whole template, read once, into the copy; a pipe's as far as its images go, and
// refused where it goes on past that. False where it can't be (said).
bool copyTemplate(PackerRun& run, int source) {
  if (kindOf(source) == FileKind::kStream) {
    const StreamCopy copied = copyD88Stream(source, run.copy, run.copyBuffer,
                                            static_cast<int32_t>(sizeof run.copyBuffer));
    if (copied.readError != 0) {
      reportInputFault(run.console, {InputFault::kReadError, copied.readError}, false);
    } else if (copied.writeError != 0) {
      run.console.say(Line::kAboutRun, "%s: cannot copy TEMPLATE into it: %s",
                      run.request.shownOutput, std::strerror(copied.writeError));
    } else if (copied.cut) {
      char count[kCountSize];
      run.console.say(Line::kAboutInput,
                      "more than %s bytes follow its images: a pipe is read no further",
                      formatCount(kStreamTailLimit, count, sizeof count));
    }
    return copied.readError == 0 && copied.writeError == 0 && !copied.cut;
  }
  for (;;) {
    const ReadResult read =
        readSome(source, run.copyBuffer, static_cast<int32_t>(sizeof run.copyBuffer));
    if (read.error != 0) {
      reportInputFault(run.console, {InputFault::kReadError, read.error}, false);
      return false;
    }
    const int written = writeAll(run.copy, run.copyBuffer, static_cast<size_t>(read.delivered));
    if (written != 0) {
      run.console.say(Line::kAboutRun, "%s: cannot copy TEMPLATE into it: %s",
                      run.request.shownOutput, std::strerror(written));
      return false;
    }
    if (read.delivered < static_cast<int32_t>(sizeof run.copyBuffer)) {
      return true;
    }
  }
}

// Says of every member file whose image the template does not hold that it has no place; false
// where there is one.
bool reportMembersWithoutImage(PackerRun& run) {
  bool none = true;
  for (int32_t image = run.imageCount; image < kMaxImages; ++image) {
    for (int32_t member = 0; member < kMemberNameNumbers; ++member) {
      if (run.members.has(image, member)) {
        run.console.say(Line::kAboutRun, "%s: %s has no image %c", run.members.label(image, member),
                        run.request.shownTemplate, imagePrefix(image));
        none = false;
      }
    }
  }
  return none;
}

// Reads every image of the written copy back: each has to read as it was packed.
bool readsAsPacked(PackerRun& run) {
  const InputStatus opened = run.reader.openDuplicate(run.copy);
  if (!opened || run.reader.imageCount() != run.imageCount) {
    run.console.say(Line::kAboutRun, "%s: the written file does not read back: %s",
                    run.request.shownOutput, std::strerror(opened.error != 0 ? opened.error : EIO));
    run.reader.close();
    return false;
  }
  bool same = true;
  for (int32_t image = 0; image < run.imageCount; ++image) {
    const InputStatus selected = run.reader.selectImage(image);
    const int error = selected ? readArchive(run.reader, run.original) : selected.error;
    if (!selected || error != 0) {
      run.console.say(Line::kAboutRun, "%s: the written file does not read back: %s",
                      run.request.shownOutput, std::strerror(error != 0 ? error : EIO));
      same = false;
      break;
    }
    if (archiveSum(run.original) != run.expected[image]) {
      run.console.say(Line::kAboutInput,
                      "image %c: its records overlap: the sectors written would change how "
                      "other bytes of the image read",
                      imagePrefix(image));
      same = false;
    }
  }
  run.reader.close();
  return same;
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

// Packs every image of the copy in turn.
void packImages(PackerRun& run) {
  for (int32_t image = 0; image < run.imageCount; ++image) {
    const InputStatus selected = run.reader.selectImage(image);
    int readError = selected.fault == InputFault::kReadError ? selected.error : 0;
    if (selected) {
      run.reader.setSectorRange(kArchive.firstRecord, kArchive.lastRecord);
      run.images[image] = packImage(run, image);
      readError = run.images[image].readError;
      if (run.images[image].refused) {
        fail(run);
      }
    } else if (readError == 0) {
      run.console.say(Line::kAboutInput, "image %c: not read: its header is no longer whole",
                      imagePrefix(image));
      fail(run);
    }
    if (readError != 0) {
      reportInputFault(run.console, {InputFault::kReadError, readError}, false);
      fail(run);
      break;
    }
  }
}

}  // namespace

int packFiles(PackerRun& run) {
  // What an earlier call left: a run is made anew from its request.
  run.console.finish();
  run.members = MemberDirectory();
  run.output = PendingOutput();
  run.copy = -1;
  run.writing = false;
  run.failed = false;
  run.imageCount = 0;
  run.sectorsWritten = 0;
  run.spillsKnown = false;
  run.extentsImage = -1;
  const PackRequest& request = run.request;
  run.console.setInput(request.shownTemplate);
  const int source = openTemplate(run);
  if (source < 0) {
    run.console.say(Line::kAboutRun, "%s: not written", request.shownOutput);
    run.console.finish();
    return kExitFailure;
  }
  run.writing = outputMayBeWritten(run);
  if (!run.writing) {
    fail(run);
  }
  const int listed = run.members.list(request.directory, request.shownDirectory);
  if (listed != 0) {
    run.console.say(Line::kAboutRun, "%s: cannot read the directory: %s", request.shownDirectory,
                    std::strerror(listed));
    fail(run);
    run.writing = false;
  }
  // The template is read once, into the file that becomes OUTPUT; where OUTPUT is not to be
  // written, into an unnamed one, so that every error is still found and said.
  if (run.writing) {
    const int created = createPendingOutput(request.outputPath, kTemporaryTag, run.output);
    if (created != 0) {
      run.console.say(Line::kAboutRun, "%s: cannot make a new file beside it: %s",
                      request.shownOutput, std::strerror(created));
      fail(run);
      run.writing = false;
    } else {
      run.copy = run.output.descriptor;
    }
  }
  if (!run.writing && listed == 0) {
    const OpenedFile unnamed = openAnonymousTemporary();
    run.copy = unnamed.descriptor;
    if (unnamed.descriptor < 0) {
      reportInputFault(run.console, {InputFault::kCannotCopy, unnamed.error}, false);
    }
  }
  bool copied = run.copy >= 0 && copyTemplate(run, source);
  closeDescriptor(source);
  if (run.copy >= 0 && !copied) {
    fail(run);
  }
  run.writer = SectorWriter(run.copy);
  if (copied) {
    const InputStatus opened = run.reader.openDuplicate(run.copy);
    if (!opened) {
      reportInputFault(run.console, opened, false);
      fail(run);
      copied = false;
    } else {
      const FileStart start = examineFileStart(run.reader);
      if (start.error != 0) {
        reportInputFault(run.console, {InputFault::kReadError, start.error}, false);
      } else if (!start.isD88File()) {
        reportNotAD88File(run.console, start);
      }
      if (!start.isD88File()) {
        fail(run);
        run.reader.close();
        copied = false;
      }
    }
  }
  if (copied) {
    run.imageCount = run.reader.imageCount();
    if (!reportMembersWithoutImage(run)) {
      fail(run);
    }
    packImages(run);
    run.reader.close();
  }
  if (!run.failed && run.sectorsWritten > 0 && !readsAsPacked(run)) {
    fail(run);
  }
  // What was packed is said before OUTPUT takes its name: a listing that can't be written
  // fails the run, and exit status 1 always means no OUTPUT.
  if (run.writing && !run.failed) {
    sayWhatWasPacked(run);
    if (!run.console.finish()) {
      fail(run);
    }
  }
  if (run.writing && !run.failed) {
    const int published = publishOutput(run.output, request.outputPath, request.replace);
    run.copy = -1;
    if (published == EEXIST) {
      run.console.say(Line::kAboutRun, "%s: exists (give -f to replace it)", request.shownOutput);
      fail(run);
    } else if (published != 0) {
      run.console.say(Line::kAboutRun, "%s: cannot write: %s", request.shownOutput,
                      std::strerror(published));
      fail(run);
    }
  }
  if (run.output.descriptor >= 0 || run.output.temporaryName[0] != '\0') {
    discardOutput(run.output);
  } else if (run.copy >= 0 && !run.writing) {
    closeDescriptor(run.copy);
  }
  run.copy = -1;
  if (run.failed) {
    run.console.say(Line::kAboutRun, "%s: not written", request.shownOutput);
    run.console.finish();
    return kExitFailure;
  }
  return kExitSuccess;
}

PackedImage packImage(PackerRun& run, int32_t imageIndex) {
  PackedImage result = {0, false, false, 0, 0};
  result.readError = readArchive(run.reader, run.original, run.places);
  if (result.readError != 0) {
    return result;
  }
  result.hasArchive = run.original.damage.tableSectorFound();
  if (!result.hasArchive) {
    // Copied as it stands.
    result.refused = !reportExtraMembers(run, imageIndex, 0, false);
    run.expected[imageIndex] = archiveSum(run.original);
    return result;
  }
  const int32_t members = countMembers(run.original.bytes);
  result.members = members;
  result.refused = !reportExtraMembers(run, imageIndex, members, true);
  if (!openMemberFiles(run, imageIndex, members)) {
    closeMemberFiles(run, members);
    result.refused = true;
    return result;
  }

  // The members from the table's first offset on, end to end.
  const int32_t first = memberTableEntry(run.original.bytes, 0);
  const MemberPlacement placement = placeMembers(first, run.memberSizes, members);
  if (!placement.fits) {
    char name[kMemberNameSize];
    formatMemberName(imageIndex, placement.firstOver, name);
    char archiveCount[kCountSize];
    char overCount[kCountSize];
    run.console.say(Line::kAboutInput,
                    "image %c: the members do not fit: %s is the first that runs past the "
                    "archive's %s bytes, and they are %s %s over",
                    imagePrefix(imageIndex), name,
                    formatCount(kArchive.bytesOnDisk(), archiveCount, sizeof archiveCount),
                    formatCount(placement.over, overCount, sizeof overCount),
                    bytesWord(placement.over));
    closeMemberFiles(run, members);
    result.refused = true;
    return result;
  }
  std::memcpy(run.packed.bytes, run.original.bytes, sizeof run.packed.bytes);
  run.packed.damage = run.original.damage;
  const bool allRead = readMemberFiles(run, imageIndex, members, first);
  closeMemberFiles(run, members);
  if (!allRead) {
    result.refused = true;
    return result;
  }
  if (!writeMemberTable(run.packed.bytes, first, run.memberSizes, members)) {
    run.console.say(Line::kAboutInput,
                    "image %c: the new member table does not read back as written: its "
                    "entries (first offset %d) and the members' bytes overlap",
                    imagePrefix(imageIndex), static_cast<int>(first));
    result.refused = true;
    return result;
  }
  // Past the members and the table's closing entry the archive is the template's.
  const int32_t tableEnd = memberTableBytesRead(members);
  const int32_t end = placement.end > tableEnd ? placement.end : tableEnd;
  result.sectorsChanged =
      writeChangedSectors(run, imageIndex, first, members, end, result.refused, result.readError);
  run.expected[imageIndex] = archiveSum(run.packed);
  return result;
}

int runPacker(PackerRun& run, const CommandWords& words, const char* helpText) {
  run.console.setProgram(kPackerName);
  if (!startRun(run.console)) {
    return kExitFailure;
  }
  run.request = readPackCommandLine(words);
  PackRequest& request = run.request;
  if (request.mode == RunMode::kPack) {
    request.shownTemplate =
        escapeName(request.shownTemplate, run.shownTemplate, sizeof run.shownTemplate);
    request.shownOutput = escapeName(request.shownOutput, run.shownOutput, sizeof run.shownOutput);
    request.shownDirectory =
        escapeName(request.shownDirectory, run.shownDirectory, sizeof run.shownDirectory);
  }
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
    case RunMode::kUnpack:
    case RunMode::kList:
    case RunMode::kMap:
    case RunMode::kCheck:
    case RunMode::kMisuse:
      break;
  }
  return sayUsage(run.console, run.request.usage, program, run.request.problem);
}
