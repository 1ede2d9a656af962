// d88unpack's run: every image of each D88 file read, its member table walked, its verdict
// found, and each member listed with its damage and, when unpacking, written to a file of its
// own; --check, --list and --map go through the very same walk and write nothing. With
// --merge, each image is first merged from several dumps of one disk, and then walked as one
// dump's would be.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/archive_verdict.h"
#include "archive/dump_merge.h"
#include "disk/d88_reader.h"
#include "tool/command/command_line.h"
#include "tool/reports/console.h"
#include "tool/reports/file_report.h"
#include "tool/reports/json_lines.h"
#include "tool/runs/file_walk.h"
#include "tool/runs/member_files.h"

// The state of one d88unpack run over one or more D88 files: static in the program, so that
// memory stays flat whatever the input.
struct UnpackerRun {
  UnpackRequest request;
  Console console;
  JsonLineWriter json{console};         // --json: the records, sent to the console's listing
  D88Reader reader;                     // the D88 file being read; with --merge, the first dump
  D88Reader laterDumps[kMaxDumps - 1];  // --merge: the other dumps, in the order given
  ArchiveImage archive;                 // of the image being read
  DumpMerger merger;                    // --merge: each image's merge, and its account
  WrittenMembers written;               // this run's member files, for the letter-case check
  // The D88 files being read, which no member file may replace: one, or every dump.
  InputFileName inputs[kMaxDumps];
  int32_t inputCount = 0;
  FileReport file;  // the file being read
  // --merge: the dumps as they were opened, and the images refused as of no one disk.
  const char* const* mergedPaths = nullptr;
  bool refused[kMaxImages] = {};
  ImageEvidence images[kMaxImages + 1];  // its images, and what follows the last
  DirectoryWalk directories;
  char shown[kShownNameSize];                  // a word of the command line as human lines show it
  char shownDumps[kMaxDumps][kShownNameSize];  // --merge: the dumps as human lines show them
  int exitCode = 0;
};

// Reads the archive of the run's selected image, image imageIndex, and finds its verdict
// (run.images[imageIndex]); unpacking and --list then say it, list each member with its damage
// and, unpacking, write it to a file of its own. --check and --map say nothing here. Returns
// the errno of a read of the D88 file that failed (not reported here: no member was written),
// or 0.
int walkArchive(UnpackerRun& run, int32_t imageIndex);
// The same after the archive is in run.archive already (read, or merged from dumps), the
// reader the first dump's: the verdict, then what unpacking and --list say and write.
int walkMembers(UnpackerRun& run, int32_t imageIndex);

// The whole run after its command line: the exit code.
int runUnpacker(UnpackerRun& run, const CommandWords& words, const char* helpText);

// Reads offset + length bytes of sectors into archive.bytes from sector (c, h, r, n) of a
// track on, following the reader's sector range, and saves bytes offset to offset + length - 1
// to path; what the read did not reach is saved as zero bytes, what it delivered of a short
// sector as it is. Fails with EINVAL where offset and length do not lie within the archive's
// bytes, ENOENT where no sector was read, and with the read's or the file's own error.
SaveResult exportSectorRun(D88Reader& reader, ArchiveImage& archive, const char* path,
                           int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                           int32_t offset, int32_t length);
