// What reading one D88 file gave, as every report of the file (its lines, its records) takes
// it.
#pragma once

#include <cstdint>

#include "archive/archive_verdict.h"

// What a merge found of one image that a person must judge, beside its verdict.
struct ImageNote {
  bool refused = false;  // every other dump was of another disk: the image has no verdict
  bool finding = false;  // dumps that disagree, or a dump set aside
  // The finding, as every line says it: "the dumps disagree on cylinder 6 side 0 sector 4: A04".
  static constexpr int32_t kFindingSize = 320;
  char text[kFindingSize] = {};

  bool needsAPerson(const ImageEvidence& evidence) const {
    return refused || finding || evidence.needsAPerson();
  }
};

// What reading one file gave, in plain values: with the evidence of each of its images, what
// every report of the file is made from. The walk hands each of them on once, to the run's
// sink: an image when its evidence is complete, each member after it, the file after its last
// image; a writer of data for scripts takes the same values where the lines take them.
struct FileReport {
  const char* path = "";   // its name, as it was opened; a merge's first dump
  const char* shown = "";  // its name, as human lines show it
  // A merge's dumps, as they were opened (the first is path), and their number; 1 for a file.
  const char* const* dumpPaths = nullptr;
  int32_t dumps = 1;
  bool opened = false;   // it was opened (a merge: every dump) and scanned
  bool started = false;  // the run's output for it began: its images were walked
  bool readable = true;  // every read of it succeeded
  int error = 0;         // the errno of the open or the read that failed
  int64_t size = -1;     // its bytes, where it was opened; a merge has no one size
  int hashError = 0;     // --json: the errno of a digest that the system could not give
  FileStart start;       // whether it is a D88 file
  int32_t images = 0;    // the images of the scan
  int32_t entries = 0;   // the evidence kept: every image, and what follows the last that is none
  bool needsAPerson = false;  // a verdict or a merge's finding needs a person
  bool refused = false;       // a merge refused an image
  bool leftOut = false;       // a later dump holds images past the first's
  int64_t members = 0;        // the members of its images
  bool allWritten = true;     // unpacking: every member listed was written

  bool isD88File() const { return opened && start.isD88File(); }
};

// What reading one archive gave: its entries, by what they are. Its D88 files have their own
// reports.
struct ArchiveReport {
  const char* path = "";    // as opened: ARCHIVE, or ARCHIVE/INNER for one inside another
  const char* format = "";  // "zip", "7z", "lha", "rar", "cab", "tar", "raw" (a compressed file)
  const char* compression = "";  // around the whole file: "gzip", "xz", "bzip2", "zstd", or ""
  int64_t entries = 0;           // the entries read, of every kind
  int64_t d88Files = 0;          // those named as D88 files are
  int64_t archives = 0;          // those named as archives are
  int64_t otherEntries = 0;      // the rest: no D88 file
  int64_t unread = 0;     // D88 files and archives not read: unreadable, unsafe, links, too deep
  bool complete = false;  // read to its end without a failure
};
