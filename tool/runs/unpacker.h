// d88unpack's run: every input (one D88 file, or the dumps of one disk merged) walked once,
// image by image and member by member, and handed to the one sink the command line chose:
// unpacking, --list, --check, --map or --json. The walk does not know which runs; the exit
// code comes from the files' reports by one rule.
#pragma once

#include <cstdint>

#include "archive/archive_verdict.h"
#include "archive/dump_merge.h"
#include "tool/command/command_line.h"
#include "tool/reports/console.h"
#include "tool/reports/file_report.h"
#include "tool/reports/json_lines.h"
#include "tool/runs/file_walk.h"
#include "tool/runs/image_source.h"
#include "tool/runs/member_files.h"
#include "tool/runs/run_sink.h"

// What the run's files gave, for its exit code.
struct RunTotals {
  bool failed = false;        // a file, dump or entry could not be read, was no D88 file, an
                              // image was refused, a digest or the output failed
  bool needsAPerson = false;  // a verdict, or a merge's finding, that needs a person
  bool unwritten = false;     // unpacking: a member listed was not written
  bool stopped = false;       // the run ended before its last file (said)
};

// The state of one d88unpack run over one or more D88 files: static in the program, so that
// memory stays flat whatever the input.
struct UnpackerRun {
  UnpackRequest request;
  RunSink sink;  // chosen once, from the request
  Console console;
  JsonLineWriter json{console};          // --json: the records, sent to the console's listing
  ImageSource source;                    // the file, or the dumps, being read
  ImageWorkers workers;                  // --jobs: images read ahead, untouched at one job
  WrittenMembers written;                // this run's member files, for the letter-case check
  FileReport file;                       // the file being read
  ImageEvidence images[kMaxImages + 1];  // its images, and what follows the last
  ImageNote notes[kMaxImages + 1];       // what a merge found of each
  DirectoryWalk directories;
  // The file's paths as opened and as human lines show them: one, or every dump.
  const char* paths[kMaxDumps] = {};
  const char* names[kMaxDumps] = {};
  char shown[kMaxDumps][kShownNameSize];
  char shownOutput[kShownNameSize];  // the output directory as the banner shows it
  bool outputReady = false;          // unpacking: where the members go is made and said
  bool outputMade = false;           // unpacking: this run made it, so it holds only the run's
  RunTotals totals;
};

// The whole run after its command line: the exit code.
int runUnpacker(UnpackerRun& run, const CommandWords& words, const char* helpText);

// After a D88 file's last image: the note of the bytes of one fill value that pad it, if any.
void sayPadding(UnpackerRun& run);

// Walks one input (a D88 file, or count dumps of one disk) through the run's sink, and takes
// its report into the run's totals.
void walkInput(UnpackerRun& run, const char* const* paths, const char* const* names, int32_t count);

// The exit code of the run from its totals: with a sink that writes members, 0 where every
// member was written, else 1; otherwise bit 1 for what could not be read or was refused, and
// bit 2 for what needs a person.
int exitCodeOf(const RunTotals& totals, bool writesMembers, bool outputWritten);
