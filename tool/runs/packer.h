// d88pack's run: OUTPUT made a copy of TEMPLATE, read once, and each image's archive in the
// copy rebuilt from the member files in DIR; only the archive sectors' data bytes that change
// are written, and only where they are the sectors' own. OUTPUT takes its name when whole, or
// nothing is left of it. Each step gives what it found as values in the run's account; what
// the account holds is said in one place.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/archive_verdict.h"
#include "archive/pack_plan.h"
#include "disk/d88_reader.h"
#include "disk/sector_writer.h"
#include "platform/file_system.h"
#include "tool/command/command_line.h"
#include "tool/reports/console.h"
#include "tool/runs/member_directory.h"

// What a step of the run found: a failure, with its errno where one was taken, or a finding
// of an image's plan.
enum class PackEvent : uint8_t {
  kCannotOpenTemplate,       // error
  kTemplateNotInput,         // error: EISDIR or ENODEV
  kOutputIsTemplate,         // the template by name or by identity
  kOutputIsTemplateArchive,  // the archive the template is read from, by name or by identity
  kOutputCannotBeChecked,    // error
  kOutputIsDirectoryRead,    // DIR itself
  kOutputIsMemberFile,       // image, member
  kOutputIsADirectory,
  kOutputExists,
  kDirectoryUnreadable,  // error
  kCannotMakeOutput,     // error
  kCannotCopy,           // error: no unnamed file to read the template into
  kTemplateReadError,    // error
  kCannotCopyInto,       // error
  kCopyUnreadable,       // member: the reader's InputFault; error
  kStreamGoesOn,         // a pipe goes on too far past its images
  kNotAD88File,          // the run's fileStart says why
  kMemberWithoutImage,   // image, member
  kHeaderNoLongerWhole,  // image
  kPlan,                 // image: one of its plan's findings
  kCannotWrite,          // error
  kDoesNotReadBack,      // error
  kRecordsOverlap,       // image
  kListingNotWritten,
};
struct PackRecord {
  PackEvent event;
  int32_t image;
  int32_t member;
  int error;
  PackFinding finding;
};

// What one image gave, for the listing.
struct PackedImage {
  bool hasArchive;
  int32_t members;
  int32_t sectorsChanged;
};

// Everything a run found, in the order it found it: every record but the plans' notes of
// sectors read with an error keeps OUTPUT from being written.
struct PackAccount {
  static constexpr int32_t kCapacity =
      kMaxImages * kMemberNameNumbers +
      kMaxImages * static_cast<int32_t>(sizeof(ImagePlan::findings) / sizeof(PackFinding)) + 32;
  PackRecord records[kCapacity];
  int32_t count = 0;
  int32_t said = 0;      // the records said already
  int32_t refusals = 0;  // the records that keep OUTPUT from being written

  void add(PackEvent event, int32_t image = -1, int32_t member = -1, int error = 0);
  void addFinding(int32_t image, const PackFinding& finding);
  bool clean() const { return refusals == 0; }
};

// The state of one d88pack run: static in the program, so that memory stays flat whatever the
// input.
struct PackerRun {
  PackRequest request;
  Console console;
  D88Reader reader;       // reads the new file, the template's copy
  ArchiveImage original;  // the image's archive as the copy holds it
  D88Reader::SectorRead places[kArchive.sectorsOnDisk()];  // where each sector's data lie
  RecordLayout layout;
  MemberDirectory members;
  MemberFileSet memberFiles;
  ImagePlan plan;
  FileIdentity templateIdentity;
  FileIdentity archiveIdentity;         // of the archive holding the template, where one does
  char templateArchive[kMaxPath] = {};  // that archive's path, empty where none
  FileStart fileStart;                  // what the copy's start is, where it is no D88 file
  PendingOutput output;
  int32_t imageCount = 0;
  int32_t sectorsWritten = 0;
  PackedImage images[kMaxImages];
  uint64_t expected[kMaxImages];  // a check sum of each image's archive as packed
  PackAccount account;
  uint8_t copyBuffer[256 * 1024];  // the template is copied in pieces this large
  // TEMPLATE, OUTPUT, DIR and the program's name as human lines show them.
  char shownTemplate[kShownNameSize];
  char shownOutput[kShownNameSize];
  char shownDirectory[kShownNameSize];
  char shownProgram[kShownNameSize];
};

// A check sum of an archive and of what the disk supplied of each of its sectors: enough to
// tell an archive that reads back otherwise than it was packed.
uint64_t archiveSum(const ArchiveImage& archive);
// Reads every image of the written copy back: each has to read as it was packed (the sums in
// run.expected of run.imageCount images). One that does not goes into the account.
void readBack(PackerRun& run, int copy);

// Writes OUTPUT as run.request asks, or nothing; says every error. The exit code: 0 written,
// 1 not.
int packFiles(PackerRun& run);

// The whole run after its command line: the exit code, 0 when OUTPUT was written.
int runPacker(PackerRun& run, const CommandWords& words, const char* helpText);
