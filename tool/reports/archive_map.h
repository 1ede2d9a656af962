// The sector map of one image's archive: a picture of cylinders 1 to 39 (tracks 2 to 79) by
// side and sector, the members whose bytes lie in each damaged sector, and what to image again
// in the words of the person at the imaging drive, cylinders and sides. It fits 80 columns.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/archive_verdict.h"
#include "archive/dump_merge.h"
#include "tool/reports/console.h"
#include "tool/reports/verdict_text.h"

// A run of archive sectors, as the lines that say where damage lies give it: cylinders in a row
// whose side (or both sides) holds the same sectors.
struct SectorRun {
  int32_t firstCylinder;
  int32_t lastCylinder;
  int32_t sides;     // 1 side 0, 2 side 1, 3 both
  uint32_t records;  // bit r - kArchive.firstRecord for each sector r
};
// Each side of each cylinder of the archive on its own.
constexpr int32_t kMaxSectorRuns = kArchive.tracks();

// Gathers the archive sectors for which chosen (a flag a sector) holds into runs, in the order
// of their first cylinder, side 0 first; a side's run and the other side's with the same
// cylinders and sectors are one of both sides. Returns how many.
int32_t findSectorRuns(const bool* chosen, SectorRun runs[kMaxSectorRuns]);
// "cylinders 20-39 both sides, sectors 1-5", "cylinder 3 side 1, sectors 2 and 4".
void addSectorRun(const SectorRun& run, Text& text);
// "member table, A02 to A04": the table (where the walk read a byte of it there) and the members
// of the image's table with a byte in the run's sectors, runs of three or more as runs.
void addMembersInRun(const uint8_t* archive, int32_t imageIndex, int32_t members,
                     const SectorRun& run, Text& text);
// "cylinder 1 side 1, cylinders 20-21 both sides": the cylinders and sides that hold a sector
// for which chosen holds, in the words of the person at the imaging drive.
void addCylindersOf(const bool* chosen, Text& text);

// Draws the map of the image just read into archive, whose evidence image holds. An image that
// needs no person gets its line alone unless drawEvery; one whose archive was not read (no
// disk image, or a header the file cut) always does. For an image merged from several dumps
// (merge not nullptr) each sound sector shows the dump it came from, 1 for the first, and a
// sound image whose sectors did not all come from the first dump gets its picture too.
void drawArchiveMap(Console& console, const ArchiveImage& archive, const ImageEvidence& image,
                    bool drawEvery, const MergeAccount* merge = nullptr);
