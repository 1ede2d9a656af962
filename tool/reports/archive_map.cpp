#include "tool/reports/archive_map.h"

#include <cstdio>
#include <cstring>

#include "tool/reports/verdict_text.h"

namespace {

// The picture: a label column, then one column per cylinder of the archive.
constexpr int32_t kFirstCylinder = kArchive.firstTrack >> 1;
constexpr int32_t kLastCylinder = kArchive.lastTrack >> 1;
constexpr int32_t kSides = 2;
constexpr int32_t kLabelWidth = 17;  // "side 0 sector 1  "
constexpr int32_t kCylinderNumberStep = 10;
constexpr int32_t kLineSize = kLabelWidth + (kLastCylinder - kFirstCylinder + 1) + 2;
static_assert(kArchive.firstTrack % kSides == 0 && kArchive.lastTrack % kSides == 1,
              "the archive fills whole cylinders");
static_assert(kLineSize <= 80, "the picture fits 80 columns");
// The most one "cylinder C side S sector R:" line lists: every member, each ", A00".
constexpr int32_t kMemberListSize = 64 + kMaxMembers * 5;
// The most the line of what to image again says: every cylinder on its own.
constexpr int32_t kImageAgainSize = 64 + (kLastCylinder - kFirstCylinder + 1) * 32;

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

bool isDamaged(SectorState state) {
  return state == SectorState::kMissing || state == SectorState::kShort ||
         state == SectorState::kReadWithError;
}

int32_t sectorOf(int32_t cylinder, int32_t side, int32_t record) {
  const int32_t track = cylinder * kSides + side;
  return (track - kArchive.firstTrack) * kArchive.sectorsPerTrack() + record - kArchive.firstRecord;
}

// The header line: each cylinder number that is a multiple of ten, and the first and the
// last, above its column.
void drawCylinderNumbers(Console& console) {
  char line[kLineSize];
  std::memset(line, ' ', sizeof line);
  std::memcpy(line, "cylinder", 8);
  int32_t end = 0;
  for (int32_t cylinder = kFirstCylinder; cylinder <= kLastCylinder; ++cylinder) {
    const bool numbered = cylinder == kFirstCylinder || cylinder == kLastCylinder ||
                          cylinder % kCylinderNumberStep == 0;
    const int32_t column = kLabelWidth + cylinder - kFirstCylinder;
    if (!numbered || column < end) {
      continue;
    }
    const int written = std::snprintf(line + column, sizeof line - static_cast<size_t>(column),
                                      "%d", static_cast<int>(cylinder));
    end = column + written + 1;
    line[column + written] = ' ';
  }
  line[end > 0 ? end - 1 : 0] = '\0';
  console.say(Line::kListing, "%s\n", line);
}

// Appends ", NAME" (or "NAME" first) to list for every member with a byte in [from, to).
int32_t listMembersIn(const uint8_t* archive, char* list, int32_t length, int32_t imageIndex,
                      int32_t members, int32_t from, int32_t to) {
  int32_t found = 0;
  for (int32_t member = 0; member < members; ++member) {
    int32_t start = 0;
    int32_t size = 0;
    memberExtent(archive, member, start, size);
    if (size == 0 || start >= to || start + size <= from) {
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
  return merge.dump[0].taken + merge.soundInNone < kArchive.sectorsOnDisk();
}

// The image's line: its letter, its disk name, its verdict, its members where its table lists
// any, and what the picture does not show of its verdict.
void drawImageLine(Console& console, const ImageEvidence& image) {
  char name[4 * (kNameLength + 1)];
  escapeName(image.name, name, sizeof name);
  Text text;
  text.add("image %c", imagePrefix(image.index));
  if (name[0] != '\0') {
    text.add(" \"%s\"", name);
  }
  text.add(": %s", verdictWord(image.verdict));
  if (image.table == TableState::kMembers) {
    text.add(", %d %s", static_cast<int>(image.members), membersWord(image.members));
  }
  const bool inPicture = image.verdict == Verdict::kDamaged && damageInMembers(image);
  if (image.needsAPerson() && !inPicture) {
    text.add(": ");
    addEvidence(image, false, text);
  }
  console.say(Line::kListing, "%s\n", text.str());
}

// Appends one run of cylinders with the same damaged sides to what to image again.
void addRun(char* line, int32_t& length, int32_t first, int32_t last, int32_t sides) {
  const char* side = sides == 3 ? "both sides" : sides == 1 ? "side 0" : "side 1";
  const char* comma = length > 0 ? ", " : "";
  const size_t room = static_cast<size_t>(kImageAgainSize - length);
  length += first == last ? std::snprintf(line + length, room, "%scylinder %d %s", comma,
                                          static_cast<int>(first), side)
                          : std::snprintf(line + length, room, "%scylinders %d-%d %s", comma,
                                          static_cast<int>(first), static_cast<int>(last), side);
}

// The cylinders and sides that hold a damaged sector with bytes of the archive, in the words
// of the person at the drive.
void drawImageAgain(Console& console, const ArchiveImage& archive, const ImageEvidence& image) {
  char line[kImageAgainSize];
  int32_t length = 0;
  line[0] = '\0';
  int32_t runFirst = 0;
  int32_t runSides = 0;
  for (int32_t cylinder = kFirstCylinder; cylinder <= kLastCylinder + 1; ++cylinder) {
    int32_t sides = 0;
    for (int32_t side = 0; side < kSides && cylinder <= kLastCylinder; ++side) {
      for (int32_t record = kArchive.firstRecord; record <= kArchive.lastRecord; ++record) {
        const int32_t sector = sectorOf(cylinder, side, record);
        if (isDamaged(archive.damage.state(sector)) &&
            sectorHoldsArchiveBytes(archive, image, sector)) {
          sides |= 1 << side;
        }
      }
    }
    if (sides != runSides) {
      if (runSides != 0) {
        addRun(line, length, runFirst, cylinder - 1, runSides);
      }
      runFirst = cylinder;
      runSides = sides;
    }
  }
  if (length == 0) {
    console.say(Line::kListing,
                "image again: nothing: every sector that holds the archive reads whole\n");
    return;
  }
  console.say(Line::kListing, "image again: %s\n", line);
}

}  // namespace

void drawArchiveMap(Console& console, const ArchiveImage& archive, const ImageEvidence& image,
                    bool drawEvery, const MergeAccount* merge) {
  drawImageLine(console, image);
  const bool read = image.counted && image.table != TableState::kNotRead &&
                    image.verdict != Verdict::kNotADiskImage;
  const bool fromLaterDumps = merge != nullptr && takesFromLaterDumps(*merge);
  if (!read && image.verdict == Verdict::kCutShort) {
    // No archive shows before the cut: there is nothing to picture but the part past it.
    Text again;
    addPastTheCut(image, again);
    console.say(Line::kListing, "image again: %s\n", again.str());
    return;
  }
  if (!read || (!drawEvery && !image.needsAPerson() && !fromLaterDumps)) {
    return;
  }
  drawCylinderNumbers(console);
  for (int32_t side = 0; side < kSides; ++side) {
    for (int32_t record = kArchive.firstRecord; record <= kArchive.lastRecord; ++record) {
      char line[kLineSize];
      int32_t length = std::snprintf(line, sizeof line, "side %d sector %-3d",
                                     static_cast<int>(side), static_cast<int>(record));
      for (int32_t cylinder = kFirstCylinder; cylinder <= kLastCylinder; ++cylinder) {
        const int32_t sector = sectorOf(cylinder, side, record);
        // Merged, each sound sector shows the dump it came from.
        const bool fromADump = merge != nullptr && archive.damage.sound(sector);
        line[length++] = fromADump ? static_cast<char>('1' + merge->source[sector])
                                   : symbolOf(archive.damage.state(sector));
      }
      line[length] = '\0';
      console.say(Line::kListing, "%s\n", line);
    }
  }
  if (merge != nullptr) {
    console.say(Line::kListing,
                "1-%d the dump a sound sector came from  - missing  s short  E read with an "
                "error\n",
                static_cast<int>(merge->dumps));
  } else {
    console.say(Line::kListing,
                ". sound  - missing  s short  E read with an error  d deleted data\n");
  }
  if (image.table == TableState::kMembers) {
    // Where the damage lies: each damaged sector that a member or the member table touches.
    const int32_t tableEnd = memberTableBytesRead(image.members);
    for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
      if (!isDamaged(archive.damage.state(sector))) {
        continue;
      }
      const int32_t from = sector * kArchive.sectorBytes();
      const int32_t to = from + kArchive.sectorBytes();
      char list[kMemberListSize];
      int32_t length = 0;
      list[0] = '\0';
      if (from < tableEnd) {
        length = std::snprintf(list, sizeof list, "member table");
      }
      if (listMembersIn(archive.bytes, list, length, image.index, image.members, from, to) > 0 ||
          length > 0) {
        const int32_t track = kArchive.trackOf(sector);
        console.say(Line::kListing, "cylinder %d side %d sector %d: %s\n",
                    static_cast<int>(track >> 1), static_cast<int>(track & 1),
                    static_cast<int>(kArchive.recordOf(sector)), list);
      }
    }
    char list[kMemberListSize];
    list[0] = '\0';
    if (listMembersIn(archive.bytes, list, 0, image.index, image.members, kArchive.bytesOnDisk(),
                      kArchive.bufferBytes()) > 0) {
      console.say(Line::kListing, "past cylinder %d side 1, where no track holds them: %s\n",
                  static_cast<int>(kLastCylinder), list);
    }
  }
  if (image.needsAPerson()) {
    drawImageAgain(console, archive, image);
  }
}
