// The sector map of one image's archive: a picture of tracks 2 to 79 by sectors 1 to 5, and
// the members whose bytes lie in each damaged sector, so that a person knows which tracks of
// the disk to image again.
#pragma once

#include <cstdint>

#include "tool/unpacker.h"

// Draws the map of the image just read into archive, as walkArchive gave it. A sound image gets
// one line unless drawEvery. For an image merged from several dumps (merge not nullptr) each
// sound sector shows the dump it came from, 1 for the first, and a sound image whose sectors
// did not all come from the first dump gets its picture too.
void drawArchiveMap(Console& console, const ArchiveImage& archive, int32_t imageIndex,
                    const ImageResult& image, bool drawEvery, const MergeAccount* merge = nullptr);
