// What a run's output is made of: one sink, chosen once when the run starts, which the walk
// hands each file, image and member in input order, on one thread. A mode of output is a sink
// and its row of the command line; the walk never asks which one runs.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/archive_verdict.h"
#include "archive/dump_merge.h"
#include "tool/command/command_line.h"
#include "tool/reports/file_report.h"
#include "tool/reports/json_report.h"

struct UnpackerRun;

// One image as the walk hands it on: its evidence, and where they were read its archive bytes
// with their damage and, merged, the account of where each sector came from.
struct ImageSeen {
  const ImageEvidence* evidence;
  const ArchiveImage* archive;  // nullptr where no archive was read
  const MergeAccount* merge;    // nullptr for one D88 file
  bool refused;                 // a merge refused it: it has no verdict of its own
  const ImageDigests* digests;  // the records' digests, made where it was read; or nullptr
};

// One member of the image just seen.
struct MemberSeen {
  int32_t member;
  const char* name;  // "A00"
  int32_t start;
  int32_t size;
};

// Plain function pointers, the run as their context. fileStarted comes only for a D88 file
// that opened, before its first image; false stops the run (said). firstImageAhead comes once
// the walk knows an image the input takes in, before anything is said of it: for one D88 file
// right after fileStarted, as it refuses none of its images; for a merge once it has read an
// image it does not refuse, before that image's findings; never for a merge that refuses every
// image. false stops the run (said); nullptr for a sink that needs no such moment. fileDone
// comes for every input, read or not.
struct RunSink {
  bool (*fileStarted)(UnpackerRun& run);
  bool (*firstImageAhead)(UnpackerRun& run);
  void (*imageSeen)(UnpackerRun& run, const ImageSeen& image);
  void (*memberSeen)(UnpackerRun& run, const ImageSeen& image, const MemberSeen& member);
  void (*imageDone)(UnpackerRun& run, const ImageSeen& image);
  void (*fileDone)(UnpackerRun& run);
  bool writesMembers;  // unpacking: its exit code says whether every member was written
  // After an archive's last entry: its own report (--json's record); nullptr where the mode
  // says nothing of it.
  void (*archiveDone)(UnpackerRun& run, const ArchiveReport& report) = nullptr;
};

// The sink of a request's mode.
RunSink chooseSink(const UnpackRequest& request);

// The sinks, each in its own file.
RunSink unpackSink();
RunSink listSink();
RunSink mapSink();
RunSink checkSink();
RunSink jsonSink(RunMode mode);
