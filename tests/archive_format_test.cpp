/*
 * Checks the archive's format in memory, with no disk image opened: its table, its member names
 * and the placing of members. writeMemberTable rebuilds a table in place from the first member's
 * start and the new sizes, and is held to leaving the members' bytes and the entries' fourth bytes
 * alone. The walk through a table goes on until an entry closes it, so a leftover entry that no
 * longer does would list a member too many.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "archive/archive_format.h"
#include "fixtures/d88_writer.h"

namespace {

struct ExtentCase {
  const char* what;
  std::vector<uint32_t> entries;
  int32_t member;
  bool found;
  int32_t start;
  int32_t size;
};

// The cases sit on both sides of the bound: 409,599 is accepted as a start or an end, while
// 409,600 is refused even where start and end are equal. Bytes past an entry's third are ignored,
// so 0xFF000144 reads as 0x144.
TEST(MemberExtent, StopsWhereTheTableEnds) {
  const ExtentCase cases[] = {
      {"first member", {0x144, 0x544, 0x944, 0}, 0, true, 0x144, 0x400},
      {"second member", {0x144, 0x544, 0x944, 0}, 1, true, 0x544, 0x400},
      {"an end of 0 closes the table", {0x144, 0x544, 0x944, 0}, 2, false, 0, 0},
      {"an end below the start", {0x544, 0x144}, 0, false, 0, 0},
      {"equal entries give an empty member", {0x144, 0x144, 0x200}, 0, true, 0x144, 0},
      {"409,599 is a valid end", {0x144, 409599}, 0, true, 0x144, 409599 - 0x144},
      {"409,599 is a valid start", {0x144, 409599, 409599}, 1, true, 409599, 0},
      {"an end of 409,600", {0x144, 409600}, 0, false, 0, 0},
      {"a start of 409,600", {409600, 409600}, 0, false, 0, 0},
      {"the fourth byte is not read", {0xFF000144, 0x00000544}, 0, true, 0x144, 0x400},
      {"the fourth byte of the end is not read", {0x144, 0xFF000544}, 0, true, 0x144, 0x400},
      {"a start of 0 with an end", {0, 0x10}, 0, true, 0, 0x10},
      {"24 bits at most", {0x144, 0x00FFFFFF}, 0, false, 0, 0},
  };
  for (const ExtentCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Offsets reach 409,599 while the archive is made with 1024 bytes: memberExtent has to judge
    // by the table alone, not by a member's bytes.
    const Bytes archive = archiveWithEntries(c.entries, 1024);
    int32_t start = 0;
    int32_t size = 0;
    ASSERT_EQ(memberExtent(archive.data(), c.member, start, size), c.found);
    // Only the verdict is checked for a refused member; what start and size then hold is left
    // open.
    if (c.found) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST(MemberNames, EveryImageHasItsOwnPortablePrefix) {
  std::set<char> seen;
  for (int32_t image = 0; image < kMaxImages; ++image) {
    const char prefix = imagePrefix(image);
    SCOPED_TRACE(image);
    EXPECT_TRUE(prefix > ' ' && prefix < 0x7F);
    EXPECT_EQ(std::strchr("\\/:*?\"<>|.", prefix), nullptr);
    EXPECT_TRUE(seen.insert(prefix).second);
    const int letter = 'A' + image;
    if (std::strchr("\\|", letter) == nullptr && letter < 0x7F) {
      EXPECT_EQ(prefix, letter);
    }
  }
  char name[kMemberNameSize];
  formatMemberName(1, 7, name);
  EXPECT_STREQ(name, "B07");
  // Image 27 would get the backslash ('A' + 27 is 0x5C) and takes the digit 0 instead, so 079 is
  // its member 79.
  formatMemberName(27, 79, name);
  EXPECT_STREQ(name, "079");
}

// Member names read back as they are written, and no other name is one.
TEST(MemberNames, ParsesOnlyNamesSpelledAsTheyAreWritten) {
  for (int32_t image = 0; image < kMaxImages; ++image) {
    char name[kMemberNameSize];
    formatMemberName(image, 42, name);
    int32_t parsedImage = -1;
    int32_t parsedMember = -1;
    ASSERT_TRUE(parseMemberName(name, parsedImage, parsedMember)) << name;
    EXPECT_EQ(parsedImage, image);
    EXPECT_EQ(parsedMember, 42);
  }
  int32_t image = 0;
  int32_t member = 0;
  // Exactly two digits follow the prefix, with nothing after them. A backslash and a bar are
  // refused as prefixes because no image is written with either.
  for (const char* name : {"A0", "A000", "A0x", "xyz", "A00.txt", "\\00", "", "A01.bak", "|00"}) {
    EXPECT_FALSE(parseMemberName(name, image, member)) << name;
  }
}

// The table of a packed archive: entries 0 to M hold the members' starts and the end of the
// last; entry M + 1 ends the walk, and stays as it is wherever it still does.
struct TableCase {
  const char* what;
  std::vector<uint32_t> entries;  // the template's table
  std::vector<int64_t> sizes;     // the new members'
  bool readsBack;
  std::vector<uint32_t> expected;  // the new table's first entries, offset bytes only
};

// The new entries are running sums: 16 with sizes 10 and 2 gives 16, 26, 28. The old closing 30 is
// not below 28 and would now list a third member of 2 bytes, so it becomes 0; an old 20 at a new
// end of 20 would list an empty one. Below the new end, or from 409,600 up, a closing entry still
// works and stays.
TEST(MemberTable, KeepsTheEntryThatEndsTheWalkWhereItStillDoes) {
  const TableCase cases[] = {
      {"a closing 0", {16, 26, 36, 0}, {10, 10}, true, {16, 26, 36, 0}},
      {"a closing entry below the last", {16, 26, 36, 5}, {10, 10}, true, {16, 26, 36, 5}},
      {"a closing entry of 0x7FFFFF",
       {16, 26, 36, 0x7FFFFF},
       {10, 10},
       true,
       {16, 26, 36, 0x7FFFFF}},
      {"a closing entry past the buffer",
       {16, 26, 36, 409600},
       {10, 10},
       true,
       {16, 26, 36, 409600}},
      {"its fourth byte stays", {16, 26, 36, 0xAB000005}, {10, 10}, true, {16, 26, 36, 5}},
      {"a closing entry above the new end: 0", {16, 26, 36, 30}, {10, 2}, true, {16, 26, 28, 0}},
      {"a closing entry equal to the new end: 0", {16, 26, 36, 20}, {2, 2}, true, {16, 18, 20, 0}},
      {"a blank table lists no member and stays",
       {0xE5E5E5, 0xE5E5E5},
       {},
       true,
       {0xE5E5E5, 0xE5E5E5}},
      {"a table closed by its second entry", {0x100, 0}, {}, true, {0x100, 0}},
      {"sizes change, the table follows", {16, 26, 36, 0}, {1000, 0}, true, {16, 1016, 1016, 0}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes archive = archiveWithEntries(c.entries, static_cast<size_t>(kArchive.bufferBytes()));
    const int32_t first = memberTableEntry(archive.data(), 0);
    ASSERT_EQ(countMembers(archive.data()), static_cast<int32_t>(c.sizes.size()));
    const int32_t members = static_cast<int32_t>(c.sizes.size());
    EXPECT_EQ(writeMemberTable(archive.data(), first, c.sizes.data(), members), c.readsBack);
    for (size_t entry = 0; entry < c.expected.size(); ++entry) {
      EXPECT_EQ(memberTableEntry(archive.data(), static_cast<int32_t>(entry)),
                static_cast<int32_t>(c.expected[entry] & 0xFFFFFF))
          << "entry " << entry;
      // The top byte is still the template's, such as the 0xAB over the offset 5. The index runs
      // over expected, so a case's expected may not be longer than its entries.
      EXPECT_EQ(archive[4 * entry + 3], static_cast<uint8_t>(c.entries[entry] >> 24));
    }
  }
}

TEST(MemberTable, RefusesATableThatWouldChangeTheMembersBytes) {
  // The first member starts at 8, inside the table's own entries: entry 2 is its first bytes.
  Bytes archive = archiveWithEntries({8, 18}, static_cast<size_t>(kArchive.bufferBytes()));
  archive[8] = 1;  // entry 2 reads 1, below 18: it ends the walk
  archive[9] = 0;
  archive[10] = 0;
  const int64_t same[] = {10};
  EXPECT_TRUE(writeMemberTable(archive.data(), 8, same, 1));
  // A member of 2 bytes ends at 10: entry 2, the member's byte 1, no longer ends the walk, and
  // can't be made 0 without changing the member.
  Bytes second = archiveWithEntries({8, 18}, static_cast<size_t>(kArchive.bufferBytes()));
  second[8] = 15;  // below 18: the template's walk ends there
  second[9] = 0;
  second[10] = 0;
  const int64_t shorter[] = {2};
  EXPECT_FALSE(writeMemberTable(second.data(), 8, shorter, 1));
  // Entries that would fall in the first member's bytes with other values.
  Bytes third = archiveWithEntries({4, 8, 0}, static_cast<size_t>(kArchive.bufferBytes()));
  // Entry 1 lies in the member's first bytes, from 4 on. A size of 6 needs it to read 4 + 6 = 10
  // where the member holds 8, so the table can't be written.
  const int64_t longer[] = {6};
  EXPECT_FALSE(writeMemberTable(third.data(), 4, longer, 1));
}

TEST(MemberTable, EightyMembersNeedNoClosingEntry) {
  std::vector<uint32_t> entries;
  for (uint32_t k = 0; k <= 81; ++k) {
    entries.push_back(400 + 10 * k);
  }
  Bytes archive = archiveWithEntries(entries, static_cast<size_t>(kArchive.bufferBytes()));
  // 80 members of 5 bytes end at 400 + 400 = 800. Entry 81 reads 1210, which after a shorter table
  // would have to be cleared; the walk stops at 80 members and does not reach it.
  const std::vector<int64_t> sizes(80, 5);
  ASSERT_TRUE(writeMemberTable(archive.data(), 400, sizes.data(), 80));
  EXPECT_EQ(memberTableEntry(archive.data(), 80), 800);
  EXPECT_EQ(memberTableEntry(archive.data(), 81), 400 + 810);  // not the walk's: left alone
}

TEST(MemberPlacement, NamesTheFirstMemberPastTheEndAndByHowMuch) {
  const int64_t sizes[] = {1000, 398000, 500, 7};
  // The members end at 1100, 399,100, 399,600 and 399,607. Member 2 is the first past 399,360, but
  // over is counted from the end of the last one: 247 bytes.
  const MemberPlacement placement = placeMembers(100, sizes, 4);
  EXPECT_FALSE(placement.fits);
  EXPECT_EQ(placement.firstOver, 2);
  EXPECT_EQ(placement.over, 100 + 1000 + 398000 + 500 + 7 - 399360);
  const MemberPlacement exact = placeMembers(360, sizes, 2);
  EXPECT_TRUE(exact.fits);
  EXPECT_EQ(exact.end, 399360);
  EXPECT_TRUE(placeMembers(0xE5E5E5, sizes, 0).fits);
  EXPECT_EQ(memberAt(99, 100, sizes, 4), -1);
  // Member 0 covers 100 to 1099; the offset where it ends already belongs to member 1.
  EXPECT_EQ(memberAt(1100, 100, sizes, 4), 1);
}

}  // namespace
