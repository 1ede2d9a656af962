#include "tool/reports/archive_map.h"

#include <cstdio>
#include <cstring>

#include "tool/text/shift_jis.h"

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
static_assert(kArchive.sectorsPerTrack() < 32, "a track's sectors fit a mask");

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

// Appends the members marked in touched as runs, "A00, A02 to A05".
void addMemberRuns(int32_t imageIndex, const bool* touched, int32_t members, bool any, Text& text) {
  constexpr int32_t kShortestRun = 3;
  int32_t member = 0;
  while (member < members) {
    if (!touched[member]) {
      ++member;
      continue;
    }
    int32_t last = member;
    while (last + 1 < members && touched[last + 1]) {
      ++last;
    }
    char name[kMemberNameSize];
    if (last - member + 1 >= kShortestRun) {
      char lastName[kMemberNameSize];
      formatMemberName(imageIndex, member, name);
      formatMemberName(imageIndex, last, lastName);
      text.add("%s%s to %s", any ? ", " : "", name, lastName);
      any = true;
    } else {
      for (int32_t each = member; each <= last; ++each) {
        formatMemberName(imageIndex, each, name);
        text.add("%s%s", any ? ", " : "", name);
        any = true;
      }
    }
    member = last + 1;
  }
}

// Marks in touched each member with a byte in [from, to); how many.
int32_t markMembersIn(const uint8_t* archive, int32_t members, int32_t from, int32_t to,
                      bool* touched) {
  int32_t found = 0;
  for (int32_t member = 0; member < members; ++member) {
    if (memberTouches(archive, member, from, to)) {
      touched[member] = true;
      ++found;
    }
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
  // The name decoded or as it is, each byte shown as at most four ("\x1b", half of "\xc2\x9b").
  char shown[4 * kDecodedNameSize];
  if (console.takesUtf8()) {
    char decoded[kDecodedNameSize];
    decodeDiskName(image.name, decoded);
    escapeName(decoded, shown, sizeof shown);
  } else {
    escapeName(image.name, shown, sizeof shown);
  }
  Text text;
  text.add("image %c", imagePrefix(image.index));
  if (shown[0] != '\0') {
    text.add(" \"%s\"", shown);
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
  console.sayWrapped(text.str());
}

// Appends one run of cylinders with the same damaged sides to what to image again.
void addCylinderRun(int32_t first, int32_t last, int32_t sides, bool& any, Text& text) {
  const char* side = sides == 3 ? "both sides" : sides == 1 ? "side 0" : "side 1";
  const char* comma = any ? ", " : "";
  if (first == last) {
    text.add("%scylinder %d %s", comma, static_cast<int>(first), side);
  } else {
    text.add("%scylinders %d-%d %s", comma, static_cast<int>(first), static_cast<int>(last), side);
  }
  any = true;
}

// The cylinders and sides that hold a damaged sector with bytes of the archive, in the words
// of the person at the drive.
void drawImageAgain(Console& console, const ArchiveImage& archive, const ImageEvidence& image) {
  bool again[kArchive.sectorsOnDisk()] = {};
  bool any = false;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    again[sector] =
        isDamaged(archive.damage.state(sector)) && sectorHoldsArchiveBytes(archive, image, sector);
    any = any || again[sector];
  }
  if (!any) {
    console.say(Line::kListing,
                "image again: nothing: every sector that holds the archive reads whole\n");
    return;
  }
  Text text;
  text.add("image again: ");
  addCylindersOf(again, text);
  console.sayWrapped(text.str());
}

// Where the damage lies: the runs of damaged sectors that the member table or a member
// touches, each with what it touches, and the members that lie past the tracks.
void drawDamagedMembers(Console& console, const ArchiveImage& archive, const ImageEvidence& image) {
  bool chosen[kArchive.sectorsOnDisk()] = {};
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    chosen[sector] =
        isDamaged(archive.damage.state(sector)) && sectorHoldsArchiveBytes(archive, image, sector);
  }
  SectorRun runs[kMaxSectorRuns];
  const int32_t count = findSectorRuns(chosen, runs);
  for (int32_t at = 0; at < count; ++at) {
    Text text;
    addSectorRun(runs[at], text);
    text.add(": ");
    addMembersInRun(archive.bytes, image.index, image.members, runs[at], text);
    console.sayWrapped(text.str());
  }
  bool past[kMaxMembers] = {};
  if (markMembersIn(archive.bytes, image.members, kArchive.bytesOnDisk(), kArchive.bufferBytes(),
                    past) > 0) {
    Text text;
    text.add("past cylinder %d side 1, where no track holds them: ",
             static_cast<int>(kLastCylinder));
    addMemberRuns(image.index, past, image.members, false, text);
    console.sayWrapped(text.str());
  }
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
    again.add("image again: ");
    addPastTheCut(image, again);
    console.sayWrapped(again.str());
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
    drawDamagedMembers(console, archive, image);
  }
  if (image.needsAPerson()) {
    drawImageAgain(console, archive, image);
  }
}

int32_t findSectorRuns(const bool* chosen, SectorRun runs[kMaxSectorRuns]) {
  // Each side's runs: cylinders in a row whose side holds the same chosen sectors.
  SectorRun bySide[kSides][kLastCylinder - kFirstCylinder + 1];
  int32_t counts[kSides] = {};
  for (int32_t side = 0; side < kSides; ++side) {
    uint32_t open = 0;
    for (int32_t cylinder = kFirstCylinder; cylinder <= kLastCylinder + 1; ++cylinder) {
      uint32_t records = 0;
      for (int32_t record = kArchive.firstRecord;
           record <= kArchive.lastRecord && cylinder <= kLastCylinder; ++record) {
        if (chosen[sectorOf(cylinder, side, record)]) {
          records |= 1U << static_cast<uint32_t>(record - kArchive.firstRecord);
        }
      }
      if (records == open) {
        continue;
      }
      if (open != 0) {
        bySide[side][counts[side] - 1].lastCylinder = cylinder - 1;
      }
      if (records != 0) {
        bySide[side][counts[side]++] = {cylinder, cylinder, 1 << side, records};
      }
      open = records;
    }
  }
  // Side 1's runs that side 0 has too go with it; then both in the order of their cylinders.
  int32_t count = 0;
  int32_t next = 0;
  for (int32_t at = 0; at < counts[0]; ++at) {
    SectorRun run = bySide[0][at];
    while (next < counts[1] && bySide[1][next].firstCylinder < run.firstCylinder) {
      runs[count++] = bySide[1][next++];
    }
    for (int32_t other = next; other < counts[1]; ++other) {
      SectorRun& twin = bySide[1][other];
      if (twin.sides != 0 && twin.firstCylinder == run.firstCylinder &&
          twin.lastCylinder == run.lastCylinder && twin.records == run.records) {
        run.sides = 3;
        twin.sides = 0;  // said with side 0
      }
    }
    runs[count++] = run;
  }
  while (next < counts[1]) {
    runs[count++] = bySide[1][next++];
  }
  // Drop the side 1 runs said with side 0's.
  int32_t kept = 0;
  for (int32_t at = 0; at < count; ++at) {
    if (runs[at].sides != 0) {
      runs[kept++] = runs[at];
    }
  }
  return kept;
}

void addSectorRun(const SectorRun& run, Text& text) {
  if (run.firstCylinder == run.lastCylinder) {
    text.add("cylinder %d", static_cast<int>(run.firstCylinder));
  } else {
    text.add("cylinders %d-%d", static_cast<int>(run.firstCylinder),
             static_cast<int>(run.lastCylinder));
  }
  // The sectors as runs of records: "sector 3", "sectors 1-5", "sectors 1, 3 and 5".
  int32_t pieces = 0;
  int32_t sectors = 0;
  for (int32_t record = kArchive.firstRecord; record <= kArchive.lastRecord; ++record) {
    const uint32_t bit = 1U << static_cast<uint32_t>(record - kArchive.firstRecord);
    if ((run.records & bit) != 0) {
      ++sectors;
      pieces += (run.records & (bit >> 1U)) == 0 ? 1 : 0;
    }
  }
  // One sector is named as a place is, "cylinder 6 side 0 sector 4"; more after a comma.
  const bool one = sectors == 1 && run.sides != 3 && run.firstCylinder == run.lastCylinder;
  text.add(" %s%s",
           run.sides == 3   ? "both sides"
           : run.sides == 1 ? "side 0"
                            : "side 1",
           one ? " " : ", ");
  text.add(sectors == 1 ? "sector " : "sectors ");
  int32_t said = 0;
  int32_t record = kArchive.firstRecord;
  while (record <= kArchive.lastRecord) {
    const auto has = [&run](int32_t r) {
      return r <= kArchive.lastRecord &&
             (run.records & (1U << static_cast<uint32_t>(r - kArchive.firstRecord))) != 0;
    };
    if (!has(record)) {
      ++record;
      continue;
    }
    int32_t last = record;
    while (has(last + 1)) {
      ++last;
    }
    ++said;
    const char* joint = said == 1 ? "" : said == pieces ? " and " : ", ";
    if (last > record) {
      text.add("%s%d-%d", joint, static_cast<int>(record), static_cast<int>(last));
    } else {
      text.add("%s%d", joint, static_cast<int>(record));
    }
    record = last + 1;
  }
}

void addMembersInRun(const uint8_t* archive, int32_t imageIndex, int32_t members,
                     const SectorRun& run, Text& text) {
  const int32_t tableEnd = memberTableBytesRead(members);
  bool table = false;
  bool touched[kMaxMembers] = {};
  for (int32_t cylinder = run.firstCylinder; cylinder <= run.lastCylinder; ++cylinder) {
    for (int32_t side = 0; side < kSides; ++side) {
      if ((run.sides & (1 << side)) == 0) {
        continue;
      }
      for (int32_t record = kArchive.firstRecord; record <= kArchive.lastRecord; ++record) {
        if ((run.records & (1U << static_cast<uint32_t>(record - kArchive.firstRecord))) == 0) {
          continue;
        }
        const int32_t from = sectorOf(cylinder, side, record) * kArchive.sectorBytes();
        table = table || from < tableEnd;
        markMembersIn(archive, members, from, from + kArchive.sectorBytes(), touched);
      }
    }
  }
  if (table) {
    text.add("member table");
  }
  addMemberRuns(imageIndex, touched, members, table, text);
}

void addCylindersOf(const bool* chosen, Text& text) {
  bool any = false;
  int32_t runFirst = 0;
  int32_t runSides = 0;
  for (int32_t cylinder = kFirstCylinder; cylinder <= kLastCylinder + 1; ++cylinder) {
    int32_t sides = 0;
    for (int32_t side = 0; side < kSides && cylinder <= kLastCylinder; ++side) {
      for (int32_t record = kArchive.firstRecord; record <= kArchive.lastRecord; ++record) {
        if (chosen[sectorOf(cylinder, side, record)]) {
          sides |= 1 << side;
        }
      }
    }
    if (sides != runSides) {
      if (runSides != 0) {
        addCylinderRun(runFirst, cylinder - 1, runSides, any, text);
      }
      runFirst = cylinder;
      runSides = sides;
    }
  }
}
