/*
 * Prints the state of an image's archive sectors as a text picture on the listing output: a
 * verdict line, then a grid with a row per sector record and a column per track, then lines naming
 * the members that damaged sectors touch. The damage account supplies each sector's symbol, and a
 * merge account, where given, replaces the symbol of sound sectors with the number of the dump
 * they came from. The member table in the archive's bytes links sectors to members, so those lines
 * follow only where the image has an archive.
 */
#include "tool/archive_map.h"

#include <cstdio>
#include <cstring>

namespace {

// The picture: a label column, then one column per track.
constexpr int32_t kLabelWidth = 10;
constexpr int32_t kTrackNumberStep = 10;
constexpr int32_t kLineSize = kLabelWidth + 80 + 2;
// The most one "track T sector S:" line lists: every member, each ", A00".
constexpr int32_t kMemberListSize = 64 + kMaxMembers * 5;

char symbolOf(SectorState state) {
  switch (state) {
    case SectorState::kSound:
      return '.';
    case SectorState::kMissing:
      return '-';
    case SectorState::kShort:
      return 's';
    case SectorState::kReadWithError:
      return 'E';
    case SectorState::kDeletedData:
      return 'd';
  }
  return '?';
}

// Deleted data is not counted as damage: it is drawn as 'd' in the grid but gets no line in the
// list of touched members.
bool isDamaged(SectorState state) {
  return state == SectorState::kMissing || state == SectorState::kShort ||
         state == SectorState::kReadWithError;
}

// The header line: each track number whose track is a multiple of ten, and the first and the
// last, above its column.
void drawTrackNumbers(Console& console) {
  char line[kLineSize];
  std::memset(line, ' ', sizeof line);
  std::memcpy(line, "track", 5);
  int32_t end = 0;
  for (int32_t track = kArchive.firstTrack; track <= kArchive.lastTrack; ++track) {
    const bool numbered = track == kArchive.firstTrack || track == kArchive.lastTrack ||
                          track % kTrackNumberStep == 0;
    const int32_t column = kLabelWidth + track - kArchive.firstTrack;
    // Skips a number that would run into the one before it. With tracks 2 to 79, "2" stands in
    // column 10 and sets end to 12, and "10" starts in column 18, so all of them fit.
    if (!numbered || column < end) {
      continue;
    }
    const int written = std::snprintf(line + column, sizeof line - static_cast<size_t>(column),
                                      "%d", static_cast<int>(track));
    end = column + written + 1;
    // snprintf ended the number with a NUL, which would cut the line short there; the space lets
    // the next number follow.
    line[column + written] = ' ';
  }
  line[end > 0 ? end - 1 : 0] = '\0';
  console.say(Line::kListing, "%s\n", line);
}

// Appends ", NAME" (or "NAME" first) to list for every member with a byte in [from, to).
int32_t listMembersIn(const uint8_t* archive, char* list, int32_t length, int32_t imageIndex,
                      int32_t members, int32_t from, int32_t to) {
  // length is a copy, so the caller learns only the number of members found. A length above 0 on
  // entry means the list already holds text, and the first name then gets a comma too.
  int32_t found = 0;
  for (int32_t member = 0; member < members; ++member) {
    if (!memberTouches(archive, member, from, to)) {
      continue;
    }
    char name[kMemberNameSize];
    formatMemberName(imageIndex, member, name);
    length += std::snprintf(list + length, static_cast<size_t>(kMemberListSize - length), "%s%s",
                            length > 0 ? ", " : "", name);
    ++found;
  }
  return found;
}

// Whether a merged image took any sector from a later dump.
bool takesFromLaterDumps(const MergeAccount& merge) {
  // Every sector on the disk is either taken from some dump or sound in none. If the first dump's
  // share and the latter do not add up to all 390, a later dump supplied the rest.
  return merge.dump[0].taken + merge.soundInNone < kArchive.sectorsOnDisk();
}

}  // namespace

void drawArchiveMap(Console& console, const ArchiveImage& archive, int32_t imageIndex,
                    const ImageResult& image, bool drawEvery, const MergeAccount* merge) {
  const char prefix = imagePrefix(imageIndex);
  const char* verdict = !image.hasArchive ? "no archive" : image.damaged ? "damaged" : "sound";
  if (image.hasArchive) {
    console.say(Line::kListing, "image %c: %s, %d %s\n", prefix, verdict,
                static_cast<int>(image.members), image.members == 1 ? "member" : "members");
  } else {
    console.say(Line::kListing, "image %c: %s\n", prefix, verdict);
  }
  // An image without an archive is never counted damaged: it gets its line alone too.
  if (!drawEvery && !image.damaged && (merge == nullptr || !takesFromLaterDumps(*merge))) {
    return;
  }
  drawTrackNumbers(console);
  for (int32_t record = kArchive.firstRecord; record <= kArchive.lastRecord; ++record) {
    char line[kLineSize];
    // "sector " and the padded record number make 10 characters, kLabelWidth, so the symbols line
    // up under the track numbers.
    int32_t length = std::snprintf(line, sizeof line, "sector %-3d", static_cast<int>(record));
    for (int32_t track = kArchive.firstTrack; track <= kArchive.lastTrack; ++track) {
      const int32_t sector = (track - kArchive.firstTrack) * kArchive.sectorsPerTrack() + record -
                             kArchive.firstRecord;
      const bool fromADump = merge != nullptr && archive.damage.sound(sector);
      // Dumps are counted from 0 in source and from 1 in the picture: source 0 is drawn as '1'.
      line[length++] = fromADump ? static_cast<char>('1' + merge->source[sector])
                                 : symbolOf(archive.damage.state(sector));
    }
    line[length] = '\0';
    console.say(Line::kListing, "%s\n", line);
  }
  if (merge != nullptr) {
    console.say(Line::kListing,
                "%*s1 to %d: the dump each sound sector came from  - missing  s short  E read "
                "with an error\n",
                static_cast<int>(kLabelWidth), "", static_cast<int>(merge->dumps));
  } else {
    console.say(Line::kListing,
                "%*s. sound  - missing  s short  E read with an error  d deleted data\n",
                static_cast<int>(kLabelWidth), "");
  }
  if (!image.hasArchive) {
    return;
  }

  // Where the damage lies: each damaged sector that a member or the member table touches.
  const int32_t tableEnd = memberTableBytesRead(image.members);
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    if (!isDamaged(archive.damage.state(sector))) {
      continue;
    }
    // Sector 7, for example, covers bytes 7168 to 8191 and is reported as track 3 sector 3.
    const int32_t from = sector * kArchive.sectorBytes();
    const int32_t to = from + kArchive.sectorBytes();
    char list[kMemberListSize];
    int32_t length = 0;
    list[0] = '\0';
    if (from < tableEnd) {
      length = std::snprintf(list, sizeof list, "member table");
    }
    // The call comes first in the condition because it also fills the list; with the operands
    // swapped, a damaged table sector would be reported without its members.
    if (listMembersIn(archive.bytes, list, length, imageIndex, image.members, from, to) > 0 ||
        length > 0) {
      console.say(Line::kListing, "track %d sector %d: %s\n",
                  static_cast<int>(kArchive.trackOf(sector)),
                  static_cast<int>(kArchive.recordOf(sector)), list);
    }
  }
  char list[kMemberListSize];
  list[0] = '\0';
  // The buffer is two tracks longer than the disk area, so a member's extent can reach into bytes
  // 399360 to 409599, which no sector fills and the loop above does not visit.
  if (listMembersIn(archive.bytes, list, 0, imageIndex, image.members, kArchive.bytesOnDisk(),
                    kArchive.bufferBytes()) > 0) {
    console.say(Line::kListing, "past track %d, where no track holds them: %s\n",
                static_cast<int>(kArchive.lastTrack), list);
  }
}
