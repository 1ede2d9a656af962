/*
 * Turns the evidence gathered about a disk image, or about the start of a file, into short English
 * phrases. Each phrase is appended to a caller's Text, a fixed buffer that keeps its own length,
 * so callers can put a lead-in or a separator before or after it. addEvidence chooses by verdict
 * and hands the wording to the helpers in the unnamed namespace or to addDamagedMembers, while
 * addReason goes by the state of the member table and addFileReason by why the file was turned
 * down. Where there is nothing to say, the text is left as it was.
 */
#include "tool/reports/verdict_text.h"

#include <cstdarg>
#include <cstdio>

#include "tool/reports/console.h"

void Text::add(const char* format, ...) {  // NOLINT(cert-dcl50-cpp): printf checks the calls
  // One byte stays reserved for the terminator, so the text is full at kSize - 1 characters and
  // later calls add nothing.
  if (length_ + 1 >= kSize) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const int written = std::vsnprintf(bytes_ + length_, kSize - length_, format, arguments);
  va_end(arguments);
  // A negative result is a formatting error and leaves length_ alone, so the next call writes over
  // whatever this one left.
  if (written > 0) {
    length_ += static_cast<size_t>(written);
    // vsnprintf returns the length the whole output would have had, not what fitted. With length_
    // at 1000, a 50-character piece gives 1050, which is brought back to 1023, where the
    // terminator stands. Without this, length() would count bytes never written.
    if (length_ >= kSize) {
      length_ = kSize - 1;
    }
  }
}

const char* verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::kNotADiskImage:
      return "not a disk image";
    case Verdict::kCutShort:
      return "cut short";
    case Verdict::kDamaged:
      return "damaged";
    case Verdict::kEmpty:
      return "empty";
    case Verdict::kSound:
      return "sound";
    // Leaves the switch for the final return, which also gives words to a value outside the
    // enumerators.
    case Verdict::kNoArchive:
      break;
  }
  return "no archive";
}

// Exactly 1 takes the singular, so zero reads "0 members"; the two functions below follow the same
// rule.
const char* membersWord(int64_t count) {
  return count == 1 ? "member" : "members";
}

const char* imagesWord(int64_t count) {
  return count == 1 ? "image" : "images";
}

const char* bytesWord(int64_t count) {
  return count == 1 ? "byte" : "bytes";
}

namespace {

void addNotAnImage(const ImageEvidence& evidence, Text& text) {
  char count[kCountSize];
  switch (evidence.notAnImage) {
    case NotAnImage::kNegativeDiskSize:
      text.add("its disk size is negative");
      break;
    case NotAnImage::kSmallDiskSize:
      text.add("its disk size is %s, less than a header",
               formatCount(evidence.diskSize, count, sizeof count));
      break;
    case NotAnImage::kFewBytes:
      // Noun and verb both follow the count: "only 1 byte follows the last image", but "only 5
      // bytes follow the last image".
      text.add("only %s %s %s the last image",
               formatCount(evidence.headerBytes, count, sizeof count),
               bytesWord(evidence.headerBytes), evidence.headerBytes == 1 ? "follows" : "follow");
      break;
    case NotAnImage::kMediaType:
      text.add("its media type is %02X hex and no archive sector stands on it",
               static_cast<unsigned>(evidence.mediaType));
      break;
    case NotAnImage::kPastTheLimit:
      text.add("its %s %s follow image %d, the last a D88 file holds, and are not read",
               formatCount(evidence.bytesInFile, count, sizeof count),
               bytesWord(evidence.bytesInFile), static_cast<int>(kMaxImages));
      break;
    case NotAnImage::kNone:
      break;
  }
}

void addCutShort(const ImageEvidence& evidence, Text& text) {
  if (evidence.headerLost) {
    text.add("its header is no longer whole");
    return;
  }
  // Two buffers, because both counts are arguments of one call and must still hold their text when
  // it is formatted.
  char into[kCountSize];
  char size[kCountSize];
  text.add("the file ends %s bytes into this image's %s",
           formatCount(evidence.bytesInFile, into, sizeof into),
           formatCount(evidence.diskSize, size, sizeof size));
}

// Appends name, or a range "A05-A09" for a run of members, to a list.
void addRun(int32_t index, int32_t first, int32_t last, bool& any, Text& text) {
  char firstName[kMemberNameSize];
  formatMemberName(index, first, firstName);
  text.add("%s%s", any ? ", " : "", firstName);
  // A run of one member is its name alone; a longer one gets a dash and its last name.
  if (last > first) {
    char lastName[kMemberNameSize];
    formatMemberName(index, last, lastName);
    text.add("-%s", lastName);
  }
  // Set for the caller, so that the next run is preceded by ", ".
  any = true;
}

// The sector a blank member table was read from, where it did not come whole.
void addBlankTableSector(const ImageEvidence& evidence, Text& text) {
  const int32_t track = kArchive.firstTrack;
  // Tracks are numbered with the two sides of a cylinder in turn: the upper bits are the cylinder
  // and the lowest bit the side.
  text.add("its member table reads blank from cylinder %d side %d sector %d, ",
           static_cast<int>(track >> 1), static_cast<int>(track & 1),
           static_cast<int>(kArchive.firstRecord));
  if (evidence.tableSector == SectorState::kReadWithError) {
    text.add("which was read with an error");
    return;
  }
  char delivered[kCountSize];
  char size[kCountSize];
  text.add("which holds only %s of its %s bytes",
           formatCount(evidence.tableDelivered, delivered, sizeof delivered),
           formatCount(kArchive.sectorBytes(), size, sizeof size));
}

}  // namespace

bool damageInMembers(const ImageEvidence& evidence) {
  // A blank table has no members: its sector's damage is all there is to say.
  return evidence.damagedBytes > 0 && evidence.table != TableState::kBlank;
}

void addPastTheCut(const ImageEvidence& evidence, Text& text) {
  // The header is settled first: cutTrack is consulted only for an image that was counted and kept
  // its header.
  if (!evidence.counted || evidence.headerLost) {
    text.add("the whole disk: the file ends inside its header");
  } else if (evidence.cutTrack < 0) {
    text.add("nothing: every track its header gives lies whole in the file");
  } else {
    // A cutTrack of 41 gives cylinder 20 (41 >> 1) side 1 (41 & 1).
    text.add("cylinder %d side %d and every track after it: the file ends there",
             static_cast<int>(evidence.cutTrack >> 1), static_cast<int>(evidence.cutTrack & 1));
  }
}

void addPadding(const FileStart& start, Text& text) {
  // Negative means no padding. Zero is a real fill value, written "00", so the test must not take
  // it for none.
  if (start.paddingFill < 0) {
    return;
  }
  char count[kCountSize];
  // When the stream was not read to its end the count is a lower bound, hence "at least" here and
  // the clause added below.
  text.add("followed by %s%s %s of %02X", start.paddingCut ? "at least " : "",
           formatCount(start.paddingBytes, count, sizeof count), bytesWord(start.paddingBytes),
           static_cast<unsigned>(start.paddingFill));
  if (start.paddingCut) {
    text.add(", where the stream was read no further");
  }
}

void addDamagedMembers(const ImageEvidence& evidence, Text& text) {
  bool any = false;
  if (evidence.tableDamage.any()) {
    text.add("member table");
    any = true;
  }
  int32_t runStart = -1;
  // Runs one step past the last member so that a run reaching the end is closed too. With 5
  // members and damage in 2, 3 and 4, the run opens at 2 and step 5 writes it as 2 to 4.
  for (int32_t member = 0; member <= evidence.members; ++member) {
    // The bound is tested first, so the extra step counts as undamaged without reading
    // memberDamage past the members.
    const bool damaged = member < evidence.members && evidence.memberDamage[member].any();
    if (damaged && runStart < 0) {
      runStart = member;
    } else if (!damaged && runStart >= 0) {
      addRun(evidence.index, runStart, member - 1, any, text);
      runStart = -1;
    }
  }
  char count[kCountSize];
  text.add(" (%s %s)", formatCount(evidence.damagedBytes, count, sizeof count),
           bytesWord(evidence.damagedBytes));
}

void addEvidence(const ImageEvidence& evidence, bool withMembers, Text& text) {
  switch (evidence.verdict) {
    case Verdict::kNotADiskImage:
      addNotAnImage(evidence, text);
      return;
    case Verdict::kCutShort:
      addCutShort(evidence, text);
      // Asked first so that "; damaged: " is not written with no damaged bytes to report.
      if (withMembers && damageInMembers(evidence)) {
        text.add("; damaged: ");
        addDamagedMembers(evidence, text);
      }
      return;
    case Verdict::kDamaged:
      if (evidence.table == TableState::kMissing) {
        text.add(
            "cylinder %d side %d has no %d-byte sector %d, yet %d of the %d archive tracks after "
            "it have the archive's layout",
            static_cast<int>(kArchive.firstTrack >> 1), static_cast<int>(kArchive.firstTrack & 1),
            static_cast<int>(kArchive.sectorBytes()), static_cast<int>(kArchive.firstRecord),
            static_cast<int>(evidence.layoutTracks), static_cast<int>(kLayoutTracks));
      } else if (blankTableDamaged(evidence)) {
        addBlankTableSector(evidence, text);
      } else if (evidence.table == TableState::kBlank) {
        text.add("its member table is blank, yet the archive tracks hold data");
      } else {
        addDamagedMembers(evidence, text);
      }
      return;
    // These verdicts add nothing here; addReason has the words for a missing, blank or closed
    // table.
    case Verdict::kEmpty:
    case Verdict::kSound:
    case Verdict::kNoArchive:
      break;
  }
}

void addReason(const ImageEvidence& evidence, Text& text) {
  switch (evidence.table) {
    case TableState::kMissing:
      // Tells a disk that has the archive's tracks but lacks the table's sector from one where
      // those tracks are absent.
      if (evidence.tracksPresent) {
        text.add("cylinder %d side %d has no %d-byte sector %d",
                 static_cast<int>(kArchive.firstTrack >> 1),
                 static_cast<int>(kArchive.firstTrack & 1),
                 static_cast<int>(kArchive.sectorBytes()), static_cast<int>(kArchive.firstRecord));
      } else {
        text.add("cylinders %d to %d are absent", static_cast<int>(kArchive.firstTrack >> 1),
                 static_cast<int>(kArchive.lastTrack >> 1));
      }
      break;
    case TableState::kNoTable:
      // Padded to six hex digits, so 1F00 reads 001F00.
      text.add("its member table's first entry, %06X hex, lies past the archive",
               static_cast<unsigned>(evidence.firstEntry));
      break;
    case TableState::kBlank:
      text.add("its member table is blank");
      break;
    case TableState::kClosed:
      text.add("its member table lists no member");
      break;
    case TableState::kNotRead:
    case TableState::kMembers:
      break;
  }
}

// Close to addNotAnImage, but worded for the file's first header, since here the whole file is
// refused and not one image in it.
void addFileReason(const FileStart& start, Text& text) {
  char count[kCountSize];
  switch (start.reason) {
    case NotAD88File::kShort:
      text.add("%s %s, shorter than an image header", formatCount(start.size, count, sizeof count),
               bytesWord(start.size));
      break;
    case NotAD88File::kNegativeDiskSize:
      text.add("its first header's disk size is negative");
      break;
    case NotAD88File::kSmallDiskSize:
      text.add("its first header's disk size is %s, less than a header",
               formatCount(start.diskSize, count, sizeof count));
      break;
    case NotAD88File::kMediaType:
      text.add(
          "its first header's media type is %02X hex and no archive sector stands on its image",
          static_cast<unsigned>(start.mediaType));
      break;
    case NotAD88File::kNone:
      break;
  }
}
