#include "tool/archive_packing.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "disk/d88_reader.h"
#include "tool/platform.h"

namespace {

constexpr size_t kMaxPath = 4096;
constexpr uint64_t kHashStart = 0xcbf29ce484222325ULL;
constexpr uint64_t kHashFactor = 0x100000001b3ULL;
constexpr int kHashShift = 29;

char memberPath[kMaxPath];
char shownPath[kMaxPath];
uint8_t sectorScratch[kArchive.sectorBytes()];
// The member files of the image being packed, open while its archive is built.
MemberInput memberInputs[kMaxMembers];

int32_t imageOfPrefix(char prefix) {
  for (int32_t image = 0; image < kMaxImages; ++image) {
    if (imagePrefix(image) == prefix) {
      return image;
    }
  }
  return -1;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

void visitEntry(const char* name, void* context) {
  static_cast<MemberDirectory*>(context)->note(name);
}

// Builds DIR/NAME for the system and for the console; false where it does not fit.
bool formatMemberPath(const PackRun& run, int32_t imageIndex, int32_t member) {
  char name[kMemberNameSize];
  formatMemberName(imageIndex, member, name);
  const int length = std::snprintf(memberPath, sizeof memberPath, "%s/%s", run.directory, name);
  const int shownLength =
      std::snprintf(shownPath, sizeof shownPath, "%s/%s", run.shownDirectory, name);
  return length > 0 && static_cast<size_t>(length) < sizeof memberPath && shownLength > 0 &&
         static_cast<size_t>(shownLength) < sizeof shownPath;
}

void putOffset(uint8_t* archive, int32_t entry, int32_t offset) {
  uint8_t* bytes = archive + static_cast<ptrdiff_t>(kMemberEntrySize) * entry;
  bytes[0] = static_cast<uint8_t>(offset & 0xFF);
  bytes[1] = static_cast<uint8_t>((offset >> 8) & 0xFF);
  bytes[2] = static_cast<uint8_t>((offset >> 16) & 0xFF);
}

int32_t countMembers(const uint8_t* archive) {
  int32_t members = 0;
  int32_t start = 0;
  int32_t size = 0;
  while (members < kMaxMembers && memberExtent(archive, members, start, size)) {
    ++members;
  }
  return members;
}

uint64_t mix(uint64_t hash, uint64_t word) {
  hash ^= word;
  hash *= kHashFactor;
  return hash ^ (hash >> kHashShift);
}

// A check sum of an archive and of what the disk supplied of each of its sectors: enough to
// tell an archive that reads back otherwise than it was packed.
uint64_t archiveSum(const uint8_t* archive, const DamageLedger& damage) {
  uint64_t hash = kHashStart;
  for (size_t at = 0; at < sizeof ArchiveBuffer; at += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, archive + at, sizeof word);
    hash = mix(hash, word);
  }
  const int32_t sectorBytes = kArchive.sectorBytes();
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    const Damage lost = damage.damageIn(sector * sectorBytes, sectorBytes);
    hash = mix(hash, (static_cast<uint64_t>(damage.state(sector)) << 32) |
                         static_cast<uint64_t>(static_cast<uint32_t>(lost.missing)));
  }
  return hash;
}

void closeMemberInputs(int32_t count) {
  for (int32_t member = 0; member < count; ++member) {
    if (memberInputs[member].descriptor >= 0) {
      closeDescriptor(memberInputs[member].descriptor);
      memberInputs[member].descriptor = -1;
    }
  }
}

// Says what is wrong with each member file of an image that has members members, and opens
// those that are there; false where one is missing or can't be read.
bool openMembers(PackRun& run, int32_t imageIndex, int32_t members) {
  bool allOpen = true;
  for (int32_t member = 0; member < members; ++member) {
    memberInputs[member] = {-1, 0, true, 0};
    if (!run.members.has(imageIndex, member)) {
      char name[kMemberNameSize];
      formatMemberName(imageIndex, members - 1, name);
      run.console.say(Line::kAboutRun, "%s: missing: image %c has %d members, the last %s",
                      memberLabel(run, imageIndex, member), imagePrefix(imageIndex),
                      static_cast<int>(members), name);
      run.failed = true;
      allOpen = false;
      continue;
    }
    if (!formatMemberPath(run, imageIndex, member)) {
      run.console.say(Line::kAboutRun, "%s: cannot read: %s", memberLabel(run, imageIndex, member),
                      std::strerror(ENAMETOOLONG));
      run.failed = true;
      allOpen = false;
      continue;
    }
    memberInputs[member] = openMemberForReading(memberPath);
    const MemberInput& input = memberInputs[member];
    if (!input.plainFile) {
      run.console.say(Line::kAboutRun, "%s: not a plain file",
                      memberLabel(run, imageIndex, member));
      run.failed = true;
      allOpen = false;
    } else if (input.descriptor < 0) {
      run.console.say(Line::kAboutRun, "%s: cannot read: %s", memberLabel(run, imageIndex, member),
                      std::strerror(input.error));
      run.failed = true;
      allOpen = false;
    }
  }
  return allOpen;
}

// Reads the open member files into ArchiveBuffer end to end from first on; false where one can't
// be read or has changed its size since it was opened (said).
bool readMembers(PackRun& run, int32_t imageIndex, int32_t members, int32_t first) {
  bool allRead = true;
  int32_t offset = first;
  for (int32_t member = 0; member < members; ++member) {
    const MemberInput& input = memberInputs[member];
    const int32_t size = static_cast<int32_t>(input.size);
    const ReadResult read = readSome(input.descriptor, ArchiveBuffer + offset, size);
    uint8_t probe = 0;
    const ReadResult after = read.error == 0 && read.delivered == size
                                 ? readSome(input.descriptor, &probe, 1)
                                 : ReadResult{0, 0};
    if (read.error != 0 || after.error != 0) {
      run.console.say(Line::kAboutRun, "%s: cannot read: %s", memberLabel(run, imageIndex, member),
                      std::strerror(read.error != 0 ? read.error : after.error));
      run.failed = true;
      allRead = false;
    } else if (read.delivered != size || after.delivered != 0) {
      run.console.say(Line::kAboutRun, "%s: changed its size while being read",
                      memberLabel(run, imageIndex, member));
      run.failed = true;
      allRead = false;
    }
    offset += size;
  }
  return allRead;
}

// The member files the image does not have: each one an error.
void reportExtraMembers(PackRun& run, int32_t imageIndex, int32_t members, bool hasArchive) {
  for (int32_t member = members; member < kMemberNumbers; ++member) {
    if (!run.members.has(imageIndex, member)) {
      continue;
    }
    if (!hasArchive) {
      run.console.say(Line::kAboutRun, "%s: image %c has no archive, so no member %02d",
                      memberLabel(run, imageIndex, member), imagePrefix(imageIndex),
                      static_cast<int>(member));
      run.failed = true;
    } else {
      run.console.say(Line::kAboutRun, "%s: image %c has no member %02d",
                      memberLabel(run, imageIndex, member), imagePrefix(imageIndex),
                      static_cast<int>(member));
      run.failed = true;
    }
  }
}

// Compares each sector of the new archive, up to end, with the template's, read again, checks
// each one that changed against what the template's disk holds, and writes it while nothing has
// failed. Returns the sectors changed; readError the errno of a read that failed.
int32_t writeChangedSectors(D88Reader& reader, PackRun& run, int32_t imageIndex, int32_t end,
                            int& readError) {
  const int32_t sectorBytes = kArchive.sectorBytes();
  const char prefix = imagePrefix(imageIndex);
  int32_t changed = 0;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk() && sector * sectorBytes < end;
       ++sector) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(sectorBytes) * sector;
    const int32_t track = kArchive.trackOf(sector);
    const int32_t record = kArchive.recordOf(sector);
    const D88Reader::SectorRead found = reader.fetchSector(
        track, track >> 1, track & 1, record, kArchive.sizeCode, sectorScratch, sectorBytes);
    if (found.error != 0) {
      readError = found.error;
      return changed;
    }
    // As readArchive left it: what the disk did not deliver reads as zeros.
    std::memset(sectorScratch + found.delivered, 0,
                static_cast<size_t>(sectorBytes - found.delivered));
    if (std::memcmp(ArchiveBuffer + at, sectorScratch, static_cast<size_t>(sectorBytes)) == 0) {
      continue;
    }
    ++changed;
    const SectorState state = run.damage.state(sector);
    const Damage lost = run.damage.damageIn(static_cast<int32_t>(at), sectorBytes);
    if (state == SectorState::kMissing) {
      run.console.say(Line::kAboutInput,
                      "image %c: track %d sector %d is missing on the disk: a changed byte "
                      "would fall there",
                      prefix, static_cast<int>(track), static_cast<int>(record));
      run.failed = true;
      continue;
    }
    if (lost.missing > 0) {
      run.console.say(Line::kAboutInput,
                      "image %c: track %d sector %d is short on the disk (%d of %d bytes): a "
                      "changed byte would fall there",
                      prefix, static_cast<int>(track), static_cast<int>(record),
                      static_cast<int>(sectorBytes - lost.missing), static_cast<int>(sectorBytes));
      run.failed = true;
      continue;
    }
    if (state == SectorState::kReadWithError) {
      run.console.say(Line::kAboutInput,
                      "image %c: track %d sector %d is recorded as read with an error: its "
                      "changed bytes are written, and unpacking reports them damaged",
                      prefix, static_cast<int>(track), static_cast<int>(record));
    }
    // A sector written before an error found later is no loss: the output is then removed.
    if (run.failed || run.writer == nullptr) {
      continue;
    }
    const int error = run.writer->write(found, ArchiveBuffer + at, sectorBytes);
    if (error != 0) {
      run.console.say(Line::kAboutRun, "cannot write the output: %s", std::strerror(error));
      run.failed = true;
      return changed;
    }
  }
  return changed;
}

}  // namespace

int MemberDirectory::list(const char* path) {
  return listDirectory(path, visitEntry, this);
}

void MemberDirectory::note(const char* name) {
  if (name[0] == '\0' || !isDigit(name[1]) || !isDigit(name[2]) || name[3] != '\0') {
    return;
  }
  const int32_t image = imageOfPrefix(name[0]);
  if (image >= 0) {
    present_[image][(name[1] - '0') * 10 + (name[2] - '0')] = true;
  }
}

bool MemberDirectory::has(int32_t image, int32_t member) const {
  return image >= 0 && image < kMaxImages && member >= 0 && member < kMemberNumbers &&
         present_[image][member];
}

const char* memberLabel(const PackRun& run, int32_t imageIndex, int32_t member) {
  static char label[kMaxPath];
  char name[kMemberNameSize];
  formatMemberName(imageIndex, member, name);
  std::snprintf(label, sizeof label, "%s/%s", run.shownDirectory, name);
  return label;
}

ImagePack packImage(D88Reader& reader, PackRun& run, int32_t imageIndex) {
  ImagePack result = {0, false, 0, 0};
  result.readError = readArchive(reader, run.damage);
  if (result.readError != 0) {
    return result;
  }
  result.hasArchive = run.damage.tableSectorFound();
  if (!result.hasArchive) {
    // Copied as it stands.
    reportExtraMembers(run, imageIndex, 0, false);
    run.expected[imageIndex] = archiveSum(ArchiveBuffer, run.damage);
    return result;
  }
  const int32_t members = countMembers(ArchiveBuffer);
  result.members = members;
  reportExtraMembers(run, imageIndex, members, true);
  const bool allOpen = openMembers(run, imageIndex, members);
  if (!allOpen) {
    closeMemberInputs(members);
    return result;
  }

  // The members from the table's first offset on, end to end.
  const int32_t first = memberTableEntry(ArchiveBuffer, 0);
  int64_t needed = first;
  for (int32_t member = 0; member < members; ++member) {
    needed += memberInputs[member].size;
  }
  if (needed > kArchive.bytesOnDisk()) {
    run.console.say(Line::kAboutInput,
                    "image %c: the members do not fit: from the start of the archive they need "
                    "%lld bytes, and there are %d",
                    imagePrefix(imageIndex), static_cast<long long>(needed),
                    static_cast<int>(kArchive.bytesOnDisk()));
    run.failed = true;
    closeMemberInputs(members);
    return result;
  }
  int32_t offset = first;
  for (int32_t member = 0; member < members; ++member) {
    offset += static_cast<int32_t>(memberInputs[member].size);
    putOffset(ArchiveBuffer, member + 1, offset);
  }
  // The entry after the last member's end stops the walk: 0 where it lies in the table, before
  // the members' bytes. Where it does not, what the members put there has to stop it.
  const int32_t closing = members + 1;
  if (members < kMaxMembers && kMemberEntrySize * closing + kMemberOffsetBytes <= first) {
    putOffset(ArchiveBuffer, closing, 0);
  }
  const bool allRead = readMembers(run, imageIndex, members, first);
  closeMemberInputs(members);
  if (!allRead) {
    return result;
  }
  // The table has to read back as it was written, member by member, and end where it did.
  bool readsBack = countMembers(ArchiveBuffer) == members;
  offset = first;
  for (int32_t member = 0; readsBack && member < members; ++member) {
    int32_t start = 0;
    int32_t size = 0;
    memberExtent(ArchiveBuffer, member, start, size);
    readsBack = start == offset && size == static_cast<int32_t>(memberInputs[member].size);
    offset += size;
  }
  if (!readsBack) {
    run.console.say(Line::kAboutInput,
                    "image %c: the new member table does not read back as written: its "
                    "entries (first offset %d) and the members' bytes overlap",
                    imagePrefix(imageIndex), static_cast<int>(first));
    run.failed = true;
    return result;
  }
  // Past the members and the table's closing entry the archive is the template's.
  const int32_t tableEnd = kMemberEntrySize * closing + kMemberOffsetBytes;
  const int32_t end = offset > tableEnd ? offset : tableEnd;
  result.sectorsChanged = writeChangedSectors(reader, run, imageIndex, end, result.readError);
  run.expected[imageIndex] = archiveSum(ArchiveBuffer, run.damage);
  return result;
}

bool readsAsPacked(D88Reader& output, PackRun& run, int32_t imageIndex, int& error) {
  error = readArchive(output, run.damage);
  return error == 0 && archiveSum(ArchiveBuffer, run.damage) == run.expected[imageIndex];
}
