/*
 * Puts the account of a merge into words, as whole console lines and as text that a caller adds to
 * its own line. The functions read the account without changing it, and names must list the dumps
 * in the account's order, because one index serves both. The dump at index 0 is the one the others
 * are measured against, so the loops that look for findings start at 1. Sector numbers become
 * cylinder, side and sector for the reader, and become byte ranges to find the members they hold.
 */
#include "tool/reports/merge_report.h"

#include "tool/reports/archive_map.h"
#include "tool/reports/verdict_text.h"

namespace {

// Two tracks make a cylinder, one for each side: track 13 is cylinder 6, side 1.
int cylinderOf(int32_t sector) {
  return static_cast<int>(kArchive.trackOf(sector) >> 1);
}

int sideOf(int32_t sector) {
  return static_cast<int>(kArchive.trackOf(sector) & 1);
}

int recordOf(int32_t sector) {
  return static_cast<int>(kArchive.recordOf(sector));
}

// The table and the members with a byte in a sector, "member table, A00", into text; false
// where none has.
bool addMembersIn(const ArchiveImage& archive, int32_t members, int32_t imageIndex, int32_t sector,
                  Text& text) {
  // The range runs from the sector's first byte up to, but not including, the first byte of the
  // next sector.
  const int32_t from = sector * kArchive.sectorBytes();
  const int32_t to = from + kArchive.sectorBytes();
  bool named = false;
  // The table lies at the start of the archive, so a sector holds part of it exactly when the
  // sector begins before the table's end.
  if (from < memberTableBytesRead(members)) {
    text.add("member table");
    named = true;
  }
  for (int32_t member = 0; member < members; ++member) {
    if (!memberTouches(archive.bytes, member, from, to)) {
      continue;
    }
    char name[kMemberNameSize];
    formatMemberName(imageIndex, member, name);
    text.add("%s%s", named ? ", " : "", name);
    named = true;
  }
  return named;
}

const char* sectorsWord(int32_t count) {
  return count == 1 ? "sector" : "sectors";
}

bool differsIn(const MergeAccount& account, int32_t sector, int32_t dump) {
  // Bit n marks the dump at index n: a value of 4 means that only the dump at index 2 differs in
  // this sector.
  return (account.differs[sector] & (1U << static_cast<uint32_t>(dump))) != 0;
}

}  // namespace

void sayMergeFindings(Console& console, const MergeAccount& account, const char* const* names,
                      int32_t imageIndex) {
  const char prefix = imagePrefix(imageIndex);
  for (int32_t dump = 1; dump < account.dumps; ++dump) {
    const DumpAccount& of = account.dump[dump];
    switch (of.role) {
      case DumpRole::kMerged:
        break;
      case DumpRole::kNoSuchImage:
        console.say(Line::kAboutInput, "image %c: %s holds no such image", prefix, names[dump]);
        break;
      case DumpRole::kTableDiffers:
        console.say(Line::kAboutInput,
                    "image %c: %s set aside as a dump of another disk: its copy of the member "
                    "table's sector differs from %s's",
                    prefix, names[dump], names[0]);
        break;
      case DumpRole::kMostDiffer:
        console.say(Line::kAboutInput,
                    "image %c: %s set aside as a dump of another disk: %d of the %d sectors sound "
                    "in both it and %s differ",
                    prefix, names[dump], static_cast<int>(of.differing),
                    static_cast<int>(of.shared), names[0]);
        break;
    }
  }
  // Comes after the loop, so the reader has seen why each dump was set aside before reading of the
  // refusal. Nothing was merged then, and the sector lines are skipped.
  if (account.refused) {
    console.say(Line::kAboutInput, "image %c: refused: every other dump is of another disk than %s",
                prefix, names[0]);
    return;
  }
  if (account.disagreements == 0) {
    return;
  }
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    const int32_t taken = account.source[sector];
    for (int32_t dump = 1; dump < account.dumps; ++dump) {
      // Each differing dump gets a line of its own: bits 1 and 2 set in one sector give two lines,
      // both naming the same dump as the one taken.
      if (differsIn(account, sector, dump)) {
        console.say(Line::kAboutInput,
                    "image %c: cylinder %d side %d sector %d: %s and %s hold different sound "
                    "copies; %s's is taken",
                    prefix, cylinderOf(sector), sideOf(sector), recordOf(sector), names[taken],
                    names[dump], names[taken]);
      }
    }
  }
}

// Builds a single line piece by piece between startLine and endLine. Each way out must call
// endLine first, or the line would be left open for whatever is said next.
void sayMergeAccount(Console& console, const MergeAccount& account, const ArchiveImage& archive,
                     int32_t members, const char* const* names, int32_t imageIndex) {
  console.startLine(Line::kAboutInput);
  console.addToLine("image %c: ", imagePrefix(imageIndex));
  bool first = true;
  for (int32_t dump = 0; dump < account.dumps; ++dump) {
    const DumpAccount& of = account.dump[dump];
    if (of.role != DumpRole::kMerged) {
      continue;
    }
    // The noun is said once, with the first merged dump: "1200 sectors from a.d88, 3 from b.d88".
    if (first) {
      console.addToLine("%d %s from %s", static_cast<int>(of.taken), sectorsWord(of.taken),
                        names[dump]);
    } else {
      console.addToLine(", %d from %s", static_cast<int>(of.taken), names[dump]);
    }
    first = false;
  }
  // Each dump's own end, where its image ends before its disk size.
  for (int32_t dump = 0; dump < account.dumps; ++dump) {
    const DumpAccount& of = account.dump[dump];
    if (of.role == DumpRole::kNoSuchImage || !of.cutShort()) {
      continue;
    }
    // Both counts are formatted within one call, so each needs its own buffer; a shared one would
    // show the same number twice.
    char held[kCountSize];
    char size[kCountSize];
    console.addToLine("; %s ends after %s of its %s bytes", names[dump],
                      formatCount(of.bytesInFile, held, sizeof held),
                      formatCount(of.diskSize, size, sizeof size));
  }
  if (account.soundInNone == 0) {
    console.addToLine("; every sector sound");
    console.endLine();
    return;
  }
  // The sectors sound in no dump that the table or a member has bytes in: those spoil members.
  const int32_t tableEnd = memberTableBytesRead(members);
  // One flag for each sector of the archive, set only for a sector that is not sound and holds
  // bytes of the table or a member. The runs and the cylinders named at the end are both drawn
  // from it.
  bool inUse[kArchive.sectorsOnDisk()] = {};
  int32_t used = 0;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    if (archive.damage.sound(sector)) {
      continue;
    }
    const int32_t from = sector * kArchive.sectorBytes();
    const int32_t to = from + kArchive.sectorBytes();
    inUse[sector] = from < tableEnd;
    // The loop stops at the first member found, and does not start where the table has already
    // claimed the sector, so a sector counts once in used however many members share it.
    for (int32_t member = 0; member < members && !inUse[sector]; ++member) {
      inUse[sector] = memberTouches(archive.bytes, member, from, to);
    }
    used += inUse[sector] ? 1 : 0;
  }
  console.addToLine("; %d sound in no dump", static_cast<int>(account.soundInNone));
  if (used == 0) {
    console.addToLine(", none of them in use");
    console.endLine();
    return;
  }
  // The second number appears only when it adds something: 5 unsound with 2 in use gives "5 sound
  // in no dump, 2 of them in use:", but 5 of 5 gives just "5 sound in no dump:".
  if (used < account.soundInNone) {
    console.addToLine(", %d of them in use", static_cast<int>(used));
  }
  console.addToLine(":");
  // In runs, as the map says them.
  SectorRun runs[kMaxSectorRuns];
  const int32_t count = findSectorRuns(inUse, runs);
  for (int32_t at = 0; at < count; ++at) {
    Text text;
    // The first run follows the colon after a space, and later ones are parted by "; ".
    text.add("%s ", at > 0 ? ";" : "");
    addSectorRun(runs[at], text);
    text.add(" (");
    addMembersInRun(archive.bytes, imageIndex, members, runs[at], text);
    text.add(")");
    console.addToLine("%s", text.str());
  }
  Text again;
  again.add("; image again: ");
  // Takes the flags, not all unsound sectors, so cylinders whose damage touches neither table nor
  // member are not asked for again.
  addCylindersOf(inUse, again);
  console.addToLine("%s", again.str());
  console.endLine();
}

bool mergeNeedsAPerson(const MergeAccount& account) {
  for (int32_t dump = 1; dump < account.dumps; ++dump) {
    if (isSetAside(account.dump[dump].role)) {
      return true;
    }
  }
  return account.disagreements > 0;
}

void addMergeFinding(const MergeAccount& account, const ArchiveImage& archive, int32_t members,
                     const char* const* names, int32_t imageIndex, Text& text) {
  bool said = false;
  for (int32_t dump = 1; dump < account.dumps; ++dump) {
    if (isSetAside(account.dump[dump].role)) {
      // said joins the findings into one sentence: from the second on, ", and " comes first, and
      // the disagreement below continues the same chain.
      text.add("%s%s is set aside as a dump of another disk", said ? ", and " : "", names[dump]);
      said = true;
    }
  }
  // A refused merge has no merged result whose sectors could be in doubt, so only the dumps set
  // aside are named.
  if (account.disagreements == 0 || account.refused) {
    return;
  }
  // -1 means no sector found yet. The text below needs a real one, so disagreements above 0 must
  // go with at least one nonzero entry in differs.
  int32_t first = -1;
  int32_t sectors = 0;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
    if (account.differs[sector] != 0) {
      first = first < 0 ? sector : first;
      ++sectors;
    }
  }
  text.add("%sthe dumps disagree on cylinder %d side %d sector %d", said ? ", and " : "",
           cylinderOf(first), sideOf(first), recordOf(first));
  Text inUse;
  // The members are gathered in a separate text, so the colon is added only when the sector holds
  // something to name.
  if (addMembersIn(archive, members, imageIndex, first, inUse)) {
    text.add(": %s", inUse.str());
  }
  if (sectors > 1) {
    // Only the first sector is spelled out, which keeps the finding short: 3 sectors end in "(and
    // 2 sectors more)", 2 in "(and 1 sector more)".
    text.add(" (and %d %s more)", static_cast<int>(sectors - 1), sectorsWord(sectors - 1));
  }
}
