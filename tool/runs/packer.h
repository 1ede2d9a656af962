// d88pack's run: OUTPUT made a copy of TEMPLATE, read once, and each image's archive in the
// copy rebuilt from the member files in DIR; only the archive sectors' data bytes that change
// are written, and only where they are the sectors' own. OUTPUT takes its name when whole, or
// nothing is left of it.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "disk/d88_reader.h"
#include "disk/sector_writer.h"
#include "platform/file_system.h"
#include "tool/command/command_line.h"
#include "tool/reports/console.h"
#include "tool/runs/member_directory.h"

// What one image gave.
struct PackedImage {
  int readError;  // a read of the copy failed (not reported here)
  bool refused;   // an error of the image was said: OUTPUT is not to be written
  bool hasArchive;
  int32_t members;
  int32_t sectorsChanged;
};

// The state of one d88pack run: static in the program, so that memory stays flat whatever the
// input.
struct PackerRun {
  PackRequest request;
  Console console;
  D88Reader reader;       // reads the new file, the template's copy
  ArchiveImage original;  // the image's archive as the copy holds it
  ArchiveImage packed;    // and as packed
  D88Reader::SectorRead places[kArchive.sectorsOnDisk()];  // where each sector's data lie
  MemberDirectory members;
  PlainFile memberFiles[kMaxMembers];
  int64_t memberSizes[kMaxMembers];
  FileIdentity templateIdentity;
  PendingOutput output;
  int copy = -1;  // the descriptor of the template's copy: output's, or an unnamed one
  SectorWriter writer;
  bool writing = false;  // sectors are written into the copy, which becomes OUTPUT
  bool failed = false;   // an error was said: nothing more is written, and no OUTPUT
  int32_t imageCount = 0;
  int32_t sectorsWritten = 0;
  PackedImage images[kMaxImages];
  uint64_t expected[kMaxImages];  // a check sum of each image's archive as packed
  // Where the file's records lie, for the checks of each write: known once a sector changes.
  bool spillsKnown = false;
  int64_t spillStart[kMaxImages];  // records of an image that run past its end
  int64_t spillEnd[kMaxImages];
  int32_t extentsImage = -1;  // the image whose tracks extents holds
  D88Reader::TrackExtent extents[kTrackSlots];
  uint8_t copyBuffer[256 * 1024];  // the template is copied in pieces this large
  // TEMPLATE, OUTPUT, DIR and the program's name as human lines show them.
  char shownTemplate[kShownNameSize];
  char shownOutput[kShownNameSize];
  char shownDirectory[kShownNameSize];
  char shownProgram[kShownNameSize];
};

// Reads the archive of the reader's selected image from the copy, builds the new one from the
// member files and writes the sectors that differ (while run.writing and nothing has failed).
// Every error is said, and the result tells that one was.
PackedImage packImage(PackerRun& run, int32_t imageIndex);

// Writes OUTPUT as run.request asks, or nothing; says every error. The exit code: 0 written,
// 1 not.
int packFiles(PackerRun& run);

// The whole run after its command line: the exit code, 0 when OUTPUT was written.
int runPacker(PackerRun& run, const CommandWords& words, const char* helpText);
