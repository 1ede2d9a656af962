#include "archive/pack_plan.h"

#include <cstddef>
#include <cstring>

namespace {

void note(ImagePlan& plan, PackProblem problem, int32_t member = -1, int32_t sector = -1,
          int32_t number = 0, int64_t count = 0, int error = 0) {
  plan.findings[plan.findingCount++] = {problem, member, sector, number, count, error};
  if (problem != PackProblem::kSectorReadWithError) {
    plan.refused = true;
  }
}

// The member files the image does not have, each refused.
void noteExtraMembers(const MemberFileSet& files, ImagePlan& plan) {
  for (int32_t member = plan.demand.members; member < kMemberNameNumbers; ++member) {
    if (files.extra[member]) {
      note(plan,
           plan.demand.hasArchive ? PackProblem::kExtraMember : PackProblem::kMemberOfNoArchive,
           member);
    }
  }
}

// Each member file that could not be opened; false where one could not.
bool noteUnopened(const MemberFileSet& files, ImagePlan& plan) {
  bool allOpen = true;
  for (int32_t member = 0; member < plan.demand.members; ++member) {
    const MemberFile& file = files.files[member];
    switch (file.state) {
      case MemberFileState::kMissing:
        note(plan, PackProblem::kMemberMissing, member);
        allOpen = false;
        break;
      case MemberFileState::kNotPlainFile:
        note(plan, PackProblem::kMemberNotPlainFile, member);
        allOpen = false;
        break;
      case MemberFileState::kCannotOpen:
        note(plan, PackProblem::kMemberCannotRead, member, -1, 0, 0, file.error);
        allOpen = false;
        break;
      case MemberFileState::kRead:
      case MemberFileState::kNotRead:
      case MemberFileState::kCannotRead:
      case MemberFileState::kChangedSize:
        break;
    }
  }
  return allOpen;
}

// Each member file that could not be read whole; false where one could not.
bool noteUnread(const MemberFileSet& files, ImagePlan& plan) {
  bool allRead = true;
  for (int32_t member = 0; member < plan.demand.members; ++member) {
    const MemberFile& file = files.files[member];
    if (file.state == MemberFileState::kCannotRead || file.state == MemberFileState::kNotRead) {
      note(plan, PackProblem::kMemberCannotRead, member, -1, 0, 0, file.error);
      allRead = false;
    } else if (file.state == MemberFileState::kChangedSize) {
      note(plan, PackProblem::kMemberChangedSize, member);
      allRead = false;
    }
  }
  return allRead;
}

// What the layout's check of a sector's changed bytes gives as a refusal.
PackProblem clashProblem(RecordLayout::Clash clash) {
  switch (clash) {
    case RecordLayout::Clash::kImageHeader:
      return PackProblem::kIntoImageHeader;
    case RecordLayout::Clash::kPastTheImage:
      return PackProblem::kPastTheImage;
    case RecordLayout::Clash::kAnotherRecord:
    case RecordLayout::Clash::kNone:
      break;
  }
  return PackProblem::kIntoAnotherRecord;
}

// Compares each sector of the new archive, up to end, with the template's, and checks each one
// that changed against what the disk holds of it and where its bytes lie.
void planSectors(const ArchiveImage& original, const int64_t* sizes, int32_t end, ImagePlan& plan) {
  const int32_t sectorBytes = kArchive.sectorBytes();
  const int32_t first = plan.demand.first;
  const int32_t members = plan.demand.members;
  // Where the disk's archive tracks end: the sectors from there on are all missing (a disk
  // imaged or formatted with fewer tracks). Members that run into them do not fit.
  int32_t diskEnd = kArchive.sectorsOnDisk();
  while (diskEnd > 0 && original.damage.state(diskEnd - 1) == SectorState::kMissing) {
    --diskEnd;
  }
  bool saidPastTheDisk = false;
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk() && sector * sectorBytes < end;
       ++sector) {
    const size_t at = static_cast<size_t>(sectorBytes) * static_cast<size_t>(sector);
    const uint8_t* packed = plan.packed.bytes + at;
    const uint8_t* before = original.bytes + at;
    if (std::memcmp(packed, before, static_cast<size_t>(sectorBytes)) == 0) {
      continue;
    }
    int32_t from = 0;
    while (packed[from] == before[from]) {
      ++from;
    }
    int32_t to = sectorBytes;
    while (packed[to - 1] == before[to - 1]) {
      --to;
    }
    ++plan.sectorsChanged;
    const SectorState state = original.damage.state(sector);
    if (state == SectorState::kMissing && sector >= diskEnd) {
      if (!saidPastTheDisk) {
        const int32_t held = diskEnd * sectorBytes;
        const int32_t member = memberAt(held, first, sizes, members);
        note(plan, PackProblem::kMembersPastTheDisk, member < 0 ? 0 : member, sector, held,
             end - held);
        saidPastTheDisk = true;
      }
      plan.refused = true;
      continue;
    }
    if (state == SectorState::kMissing) {
      note(plan, PackProblem::kSectorMissing,
           memberAt(static_cast<int32_t>(at) + from, first, sizes, members), sector);
      continue;
    }
    // A short sector takes changes among the bytes it holds, and none past them.
    const int32_t delivered = original.damage.delivered(sector);
    int32_t past = delivered;
    while (past < to && packed[past] == before[past]) {
      ++past;
    }
    if (past < to) {
      note(plan, PackProblem::kSectorShort,
           memberAt(static_cast<int32_t>(at) + past, first, sizes, members), sector, delivered);
      continue;
    }
    if (state == SectorState::kReadWithError) {
      note(plan, PackProblem::kSectorReadWithError, -1, sector);
    }
    plan.changes[plan.changeCount++] = {sector, from, to, false};
  }
}

// Puts a finding of a sector among the findings, after every one of an earlier sector or the
// same: from at on, where the last one put went.
int32_t insertFinding(ImagePlan& plan, int32_t at, const PackFinding& finding) {
  while (at < plan.findingCount && plan.findings[at].sector <= finding.sector) {
    ++at;
  }
  for (int32_t index = plan.findingCount; index > at; --index) {
    plan.findings[index] = plan.findings[index - 1];
  }
  plan.findings[at] = finding;
  ++plan.findingCount;
  plan.refused = true;
  return at + 1;
}

}  // namespace

ArchiveDemand demandOf(const ArchiveImage& original) {
  if (!original.damage.tableSectorFound()) {
    return {false, 0, 0};
  }
  return {true, countMembers(original.bytes), memberTableEntry(original.bytes, 0)};
}

void planImage(const ArchiveImage& original, const MemberFileSet& files, ImagePlan& plan) {
  plan.demand = demandOf(original);
  plan.sectorsChanged = 0;
  plan.changeCount = 0;
  plan.refused = false;
  plan.findingCount = 0;
  noteExtraMembers(files, plan);
  if (!plan.demand.hasArchive || !noteUnopened(files, plan)) {
    return;
  }
  const int32_t members = plan.demand.members;
  const int32_t first = plan.demand.first;
  int64_t sizes[kMaxMembers] = {};
  for (int32_t member = 0; member < members; ++member) {
    sizes[member] = files.files[member].size;
  }
  // The members from the table's first offset on, end to end.
  const MemberPlacement placement = placeMembers(first, sizes, members);
  if (!placement.fits) {
    note(plan, PackProblem::kMembersDoNotFit, placement.firstOver, -1, 0, placement.over);
    return;
  }
  if (!noteUnread(files, plan)) {
    return;
  }
  // Around the members' bytes, the template's: a table with members starts them inside the
  // archive.
  const size_t membersStart = members > 0 ? static_cast<size_t>(first) : 0;
  const size_t membersEnd = members > 0 ? static_cast<size_t>(placement.end) : 0;
  std::memcpy(plan.packed.bytes, original.bytes, membersStart);
  std::memcpy(plan.packed.bytes + membersEnd, original.bytes + membersEnd,
              sizeof plan.packed.bytes - membersEnd);
  plan.packed.damage = original.damage;
  if (!writeMemberTable(plan.packed.bytes, first, sizes, members)) {
    note(plan, PackProblem::kTableDoesNotReadBack, -1, -1, first);
    return;
  }
  // Past the members and the table's closing entry the archive is the template's.
  const int32_t tableEnd = memberTableBytesRead(members);
  planSectors(original, sizes, placement.end > tableEnd ? placement.end : tableEnd, plan);
}

void checkPlacement(const ArchiveImage& original, const D88Reader::SectorRead* places,
                    const RecordLayout& layout, ImagePlan& plan) {
  int32_t kept = 0;
  int32_t insertAt = 0;
  for (int32_t index = 0; index < plan.changeCount; ++index) {
    SectorChange change = plan.changes[index];
    const size_t at =
        static_cast<size_t>(kArchive.sectorBytes()) * static_cast<size_t>(change.sector);
    const RecordLayout::WriteCheck check =
        layout.check(places[change.sector], kArchive.trackOf(change.sector), original.bytes + at,
                     plan.packed.bytes + at, change.from, change.to);
    if (check.clash != RecordLayout::Clash::kNone) {
      insertAt = insertFinding(
          plan, insertAt, {clashProblem(check.clash), -1, change.sector, check.clashImage, 0, 0});
      continue;
    }
    change.split = check.split;
    plan.changes[kept++] = change;
  }
  plan.changeCount = kept;
}
