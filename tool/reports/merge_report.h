// What d88unpack --merge says of each image's merge: the dumps that hold no such image or are
// of another disk, the refusal where no other dump is left, the sectors whose sound copies
// differ, and the account a person can act on: where the sectors came from, and which no dump
// holds sound, with the members they spoil and the tracks to image again.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/dump_merge.h"
#include "tool/reports/console.h"
#include "tool/reports/verdict_text.h"

// Before the image's listing, on standard error. names: the dumps as the console shows them.
void sayMergeFindings(Console& console, const MergeAccount& account, const char* const* names,
                      int32_t imageIndex);

// After the image's listing, on standard error: one line. members: the members the walk found.
void sayMergeAccount(Console& console, const MergeAccount& account, const ArchiveImage& archive,
                     int32_t members, const char* const* names, int32_t imageIndex);

// Whether the merge found something a person must judge: a dump set aside as of another disk,
// or sound copies that differ. A dump that holds no such image needs nobody.
bool mergeNeedsAPerson(const MergeAccount& account);
// What a person must judge, as every mode's line says it after the verdict: "the dumps
// disagree on cylinder 6 side 0 sector 4: A04", "b.d88 is set aside as a dump of another disk".
void addMergeFinding(const MergeAccount& account, const ArchiveImage& archive, int32_t members,
                     const char* const* names, int32_t imageIndex, Text& text);
