// Unpacking one image's archive: every member listed on standard output, its damage reported,
// and (unless the run only lists) written to a file of its own in the current directory.
#pragma once

#include <cstdint>

#include "disk/file_io.h"
#include "tool/archive_reading.h"
#include "tool/console.h"
#include "tool/member_files.h"

class D88Reader;

// What a run does with each image's members.
enum class RunMode {
  kUnpack,  // list them, report their damage and write their files
  kList,    // list them and report their damage, writing nothing
  kMap,     // only read them, for the sector map; nothing is said of them here
};

// The state of one run over one or more D88 files, made at its start and passed down.
struct UnpackRun {
  RunMode mode = RunMode::kUnpack;
  Console console;
  DamageLedger damage;     // of the image being read
  WrittenMembers written;  // this run's member files, for the letter-case check
  FileIdentity input;      // the D88 file being read, which no member file may replace
};

// What one image gave.
struct ImageResult {
  int readError;    // a read of the D88 file failed (not reported here): no member was written
  bool hasArchive;  // the member table's sector stands on the disk
  bool damaged;     // the member table or a member holds bytes the disk did not supply whole
  bool allWritten;  // every listed member was written (when the run writes them)
  int32_t members;
};

// Reads the archive of the reader's selected image and walks its member table. Each member
// gets its listing line, then a line for each kind of damage in its bytes, then its file. An
// image without the member table's sector gets a line saying it holds no archive.
ImageResult extractImage(D88Reader& reader, UnpackRun& run, int32_t imageIndex);

// Reads offset + length bytes of sectors into ArchiveBuffer from sector (c, h, r, n) of a
// track on, following the reader's sector range, and saves bytes offset to offset + length - 1
// to path; what the read did not reach is saved as zero bytes, what it delivered of a short
// sector as it is. Fails with EINVAL where offset and length do not lie within ArchiveBuffer,
// ENOENT where no sector was read, and with the read's or the file's own error.
SaveResult exportSectorRun(D88Reader& reader, const char* path, int32_t track, int32_t c, int32_t h,
                           int32_t r, int32_t n, int32_t offset, int32_t length);
