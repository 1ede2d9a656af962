// What d88unpack --merge says of each image's merge: the dumps that hold no such image or are
// of another disk, the refusal where no other dump is left, the sectors whose sound copies
// differ, and the account a person can act on: where the sectors came from, and which no dump
// holds sound, with the members they spoil and the tracks to image again.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/dump_merge.h"
#include "tool/reports/console.h"

// Before the image's listing, on standard error. names: the dumps as the console shows them.
void sayMergeFindings(Console& console, const MergeAccount& account, const char* const* names,
                      int32_t imageIndex);

// After the image's listing, on standard error: one line. members: the members the walk found.
void sayMergeAccount(Console& console, const MergeAccount& account, const ArchiveImage& archive,
                     int32_t members, const char* const* names, int32_t imageIndex);

// Whether the merge found something a check of the dumps reports: a dump that holds no such
// image or is of another disk, or sound copies that differ.
bool mergeHasFindings(const MergeAccount& account);
