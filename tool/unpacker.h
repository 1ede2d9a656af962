// d88unpack's run: every image of each D88 file read, its member table walked, and each
// member listed with its damage and, when unpacking, written to a file of its own; --list and
// --map go through the very same walk and write nothing. With --merge, each image is first
// merged from several dumps of one disk, and then walked as one dump's would be.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/dump_merge.h"
#include "disk/d88_reader.h"
#include "tool/command_line.h"
#include "tool/console.h"
#include "tool/member_files.h"

// The state of one d88unpack run over one or more D88 files: static in the program, so that
// memory stays flat whatever the input.
struct UnpackerRun {
  UnpackRequest request;
  Console console;
  D88Reader reader;                     // the D88 file being read; with --merge, the first dump
  D88Reader laterDumps[kMaxDumps - 1];  // --merge: the other dumps, in the order given
  ArchiveImage archive;                 // of the image being read
  DumpMerger merger;                    // --merge: each image's merge, and its account
  WrittenMembers written;               // this run's member files, for the letter-case check
  int32_t listedMembers[kMaxImages] = {};  // each image's members, written or not
  // The D88 files being read, which no member file may replace: one, or every dump.
  InputFileName inputs[kMaxDumps];
  int32_t inputCount = 0;
};

// What one image gave.
struct ImageResult {
  int readError;    // a read of the D88 file failed (not reported here): no member was written
  bool hasArchive;  // the member table's sector stands on the disk
  bool damaged;     // the member table or a member holds bytes the disk did not supply whole
  bool allWritten;  // every listed member was written (when the run writes them)
  int32_t members;
};

// Reads the archive of the run's selected image and walks its member table. Each member gets
// its listing line, then a line for each kind of damage in its bytes, then (when unpacking)
// its file. An image without the member table's sector gets a line saying it holds no archive.
// The map (--map) says nothing here.
ImageResult walkArchive(UnpackerRun& run, int32_t imageIndex);
// The same walk over run.archive as read or merged already (readError is then 0).
ImageResult walkMembers(UnpackerRun& run, int32_t imageIndex);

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
