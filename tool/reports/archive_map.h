// The sector map of one image's archive: a picture of cylinders 1 to 39 (tracks 2 to 79) by
// side and sector, the members whose bytes lie in each damaged sector, and what to image again
// in the words of the person at the imaging drive, cylinders and sides. It fits 80 columns.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/archive_verdict.h"
#include "archive/dump_merge.h"
#include "tool/reports/console.h"

// Draws the map of the image just read into archive, whose evidence image holds. An image that
// needs no person gets its line alone unless drawEvery; one whose archive was not read (no
// disk image, or a header the file cut) always does. For an image merged from several dumps
// (merge not nullptr) each sound sector shows the dump it came from, 1 for the first, and a
// sound image whose sectors did not all come from the first dump gets its picture too.
void drawArchiveMap(Console& console, const ArchiveImage& archive, const ImageEvidence& image,
                    bool drawEvery, const MergeAccount* merge = nullptr);
