// The images of one D88 file read, examined and hashed by workers (--jobs), ahead of the walk:
// the walk takes them in order, each as it would have read it itself. Each slot a worker fills
// has its own reader of the file, archive and evidence, so that nothing a worker writes is
// shared; the walk's thread alone says anything.
#pragma once

#include <cstdint>
#include <new>

#include "archive/archive_format.h"
#include "archive/archive_image.h"
#include "archive/archive_verdict.h"
#include "disk/d88_reader.h"
#include "platform/threads.h"
#include "tool/reports/json_report.h"

// What a worker read of one image: as ImageSource::read gives it.
struct ImageRead {
  ImageEvidence evidence;
  bool archiveRead = false;
  InputStatus failure;  // a read that failed: the input ends there
};

class ImageWorkers {
 public:
  // The workers to use (2 to kMaxWorkers; fewer: none), and whether to hash for --json. The
  // threads start with the first file of two images or more.
  void setJobs(int32_t jobs, bool digests) {
    jobs_ = jobs;
    digests_ = digests;
  }
  bool enabled() const { return jobs_ > 1; }
  // Begins the images of a file that reader has open and scanned: false where it is not worth
  // a worker (one image) or the threads would not start (the walk then reads it itself).
  bool beginFile(const D88Reader& reader);
  // Image index (the next in order) as a worker read it; valid until the next take or endFile.
  const ImageRead& take(int32_t index, const ArchiveImage*& archive, const ImageDigests*& digests);
  // The file's images are done with: what the workers hold of it is dropped.
  void endFile();
  // Ends the threads; the run's end.
  void stop();

 private:
  struct Slot {
    D88Reader reader;    // the file, through a descriptor of the slot's own
    uint32_t file = 0;   // the file the reader has open: fileNumber_ when current
    InputStatus opened;  // how its open went
    int32_t index = 0;   // the image to read
    ImageRead read;
    ArchiveImage archive;
    ImageDigests digests;
  };
  static void readImage(void* context, int32_t slot);
  void postNext();
  Slot& slot(int32_t index) { return *std::launder(reinterpret_cast<Slot*>(room_) + index); }

  OrderedJobs jobs;
  // The slots, made when the threads start: a run of one job touches none of their pages.
  alignas(Slot) unsigned char room_[sizeof(Slot) * kMaxWorkers];
  int32_t made_ = 0;
  const D88Reader* scanned_ = nullptr;
  uint32_t fileNumber_ = 0;
  int32_t images_ = 0;    // of the file
  int32_t posted_ = 0;    // images given to the workers
  int32_t holding_ = -1;  // the slot the walk holds, taken back at the next take
  int32_t jobs_ = 1;
  bool digests_ = false;
  bool inFile_ = false;
};
