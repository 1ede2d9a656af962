/*
 * Lists one image's archive, reports its damage and saves its members, and separately copies a
 * chosen run of sectors to a file. extractImage has readArchive fill ArchiveBuffer and run.damage,
 * counts the members by walking the table, then goes through them again, taking extents from the
 * buffer and damage from the ledger. Both entry points overwrite the one ArchiveBuffer, so an
 * image has to be finished with before the next call.
 */
#include "tool/archive_extraction.h"

#include <cerrno>
#include <cstring>

#include "disk/d88_reader.h"

namespace {

const char* bytesWord(int32_t count) {
  return count == 1 ? "byte" : "bytes";
}

void reportDamage(Console& console, const char* subject, const Damage& damage) {
  if (damage.missing > 0) {
    console.say(Line::kAboutInput, "%s: damaged: %d %s missing on the disk, zeros in their place",
                subject, static_cast<int>(damage.missing), bytesWord(damage.missing));
  }
  if (damage.readWithError > 0) {
    console.say(Line::kAboutInput, "%s: damaged: %d %s from sectors recorded as read with an error",
                subject, static_cast<int>(damage.readWithError), bytesWord(damage.readWithError));
  }
}

bool saveMember(UnpackRun& run, int32_t imageIndex, int32_t member, const char* name, int32_t start,
                int32_t size) {
  char earlier[kMemberNameSize] = {};
  // Image 32 has the prefix 'a' and so the twin 0: its "a00" is checked against "A00". The twin
  // counts only if this run saved that member, since just the kSaved case notes it.
  const int32_t twin = upperCaseTwin(imageIndex);
  const bool hasEarlier = twin >= 0 && run.written.has(twin, member);
  if (hasEarlier) {
    formatMemberName(twin, member, earlier);
  }
  const SaveResult saved = saveSlice(name, start, size, run.input, hasEarlier ? earlier : nullptr);
  switch (saved.outcome) {
    case SaveOutcome::kSaved:
      run.written.note(imageIndex, member);
      return true;
    case SaveOutcome::kIsTheInput:
      run.console.say(Line::kAboutInput, "%s: not written: it is the D88 file being read", name);
      return false;
    case SaveOutcome::kSameAsEarlier:
      run.console.say(Line::kAboutInput,
                      "%s: not written: this file system does not tell it from %s", name, earlier);
      return false;
    case SaveOutcome::kFailed:
      run.console.say(Line::kAboutInput, "%s: cannot write: %s", name, std::strerror(saved.error));
      return false;
  }
  return false;
}

}  // namespace

ImageResult extractImage(D88Reader& reader, UnpackRun& run, int32_t imageIndex) {
  // After a failed read the other fields keep these starting values, hasArchive and allWritten
  // among them, so readError has to be looked at first.
  ImageResult result = {0, true, false, true, 0};
  result.readError = readArchive(reader, run.damage);
  if (result.readError != 0) {
    return result;  // what was read is not all the disk holds
  }
  const char prefix = imagePrefix(imageIndex);
  const bool says = run.mode != RunMode::kMap;
  result.hasArchive = run.damage.tableSectorFound();
  if (!result.hasArchive) {
    if (!says) {
      return result;
    }
    run.console.say(Line::kAboutInput, "image %c: no archive (track %d has no %d-byte sector %d)",
                    prefix, static_cast<int>(kArchive.firstTrack),
                    static_cast<int>(kArchive.sectorBytes()),
                    static_cast<int>(kArchive.firstRecord));
    return result;
  }

  int32_t start = 0;
  int32_t size = 0;
  // Entries 16, 90016, 90026 and 0 give two members, of 90000 and 10 bytes; the 0 lies below 90026
  // and ends the walk. The table bytes then checked for damage are 0 to 14.
  while (result.members < kMaxMembers && memberExtent(ArchiveBuffer, result.members, start, size)) {
    ++result.members;
  }
  // The table counts as damaged only where the walk read entries the disk did not supply.
  const Damage tableDamage = run.damage.damageIn(0, memberTableBytesRead(result.members));
  if (tableDamage.any()) {
    result.damaged = true;
    if (says) {
      char subject[] = "image A: member table";
      subject[6] = prefix;
      reportDamage(run.console, subject, tableDamage);
    }
  }

  for (int32_t member = 0; member < result.members; ++member) {
    memberExtent(ArchiveBuffer, member, start, size);
    const Damage damage = run.damage.damageIn(start, size);
    // Noted before the mode is looked at, so that a silent kMap run still returns it.
    result.damaged = result.damaged || damage.any();
    if (!says) {
      continue;
    }
    char name[kMemberNameSize];
    formatMemberName(imageIndex, member, name);
    run.console.say(Line::kListing, "%-s  start:%08x size:%08x\n", name,
                    static_cast<unsigned>(start), static_cast<unsigned>(size));
    reportDamage(run.console, name, damage);
    // The mode is tested first, so a listing run never tries to save. A member that fails does not
    // keep the later ones from being written.
    if (run.mode == RunMode::kUnpack && !saveMember(run, imageIndex, member, name, start, size)) {
      result.allWritten = false;
    }
  }
  return result;
}

SaveResult exportSectorRun(D88Reader& reader, const char* path, int32_t track, int32_t c, int32_t h,
                           int32_t r, int32_t n, int32_t offset, int32_t length) {
  // Subtracting from the buffer size avoids overflow in offset + length. Offset 400000 with length
  // 10000 is refused, as 400000 is above 399600.
  if (offset < 0 || length < 0 || offset > kArchive.bufferBytes() - length) {
    return {SaveOutcome::kFailed, EINVAL};
  }
  const int32_t total = offset + length;
  // Clears what an earlier read left, so that bytes this one does not reach are zeros.
  std::memset(ArchiveBuffer, 0, static_cast<size_t>(total));
  const ReadResult read = reader.fetchSectors(track, c, h, r, n, ArchiveBuffer, total);
  if (read.error != 0) {
    return {SaveOutcome::kFailed, read.error};
  }
  if (read.delivered == 0) {
    return {SaveOutcome::kFailed, ENOENT};
  }
  return saveSlice(path, offset, length, reader.inputIdentity(), nullptr);
}
