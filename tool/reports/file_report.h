// What reading one D88 file gave, as every report of the file (its lines, its records) takes
// it.
#pragma once

#include <cstdint>

#include "archive/archive_verdict.h"

// What reading one file gave, in plain values: with the evidence of each of its images, what
// every report of the file is made from. The walk hands each of them on once: a member in
// walkArchive's loop over the table (its bytes in run.archive), an image when its evidence is
// complete (noteImage, run.archive still holding its sectors' ledger), the file after its last
// image; a writer of data for scripts takes the same values where the lines take them.
struct FileReport {
  const char* path = "";   // its name, as it was opened
  const char* shown = "";  // its name, as human lines show it
  bool opened = false;     // it was opened and scanned
  bool readable = true;    // every read of it succeeded
  int error = 0;           // the errno of the open or the read that failed
  int64_t size = -1;       // its bytes, where it was opened
  int hashError = 0;       // --json: the errno of a digest that the system could not give
  FileStart start;         // whether it is a D88 file
  int32_t images = 0;      // the images of the scan
  int32_t entries = 0;     // the evidence kept: every image, and what follows the last that is none
  bool needsAPerson = false;  // an entry is damaged, cut short or not a disk image
  int64_t members = 0;        // the members of its images
  bool allWritten = true;     // unpacking: every member listed was written
};
