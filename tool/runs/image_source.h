// Where the images of one input come from: one D88 file, or several dumps of one disk merged
// sector by sector. Image by image it gives what every report of the input is made of: the
// image's evidence, its archive bytes with their damage, and for a merge where each sector came
// from. It says nothing itself: what fails comes back as a value, and the walk says it.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/archive_verdict.h"
#include "archive/dump_merge.h"
#include "disk/d88_reader.h"
#include "tool/runs/image_workers.h"
#include "tool/runs/member_files.h"

// What went wrong with an input, or one of its dumps.
struct SourceFailure {
  enum class Kind : uint8_t {
    kNone,
    kInput,        // a read or an open failed: status says which and its errno
    kNotAD88File,  // a dump of a merge is no D88 file: start says why
    kGivenTwice,   // a dump named by the same word as an earlier one
    kSameFile,     // a dump that is another name of an earlier one
  };
  FileStart start;      // kNotAD88File
  int32_t dump = 0;     // the dump it concerns, 0 for one file
  int32_t earlier = 0;  // kGivenTwice, kSameFile: the dump it repeats
  InputStatus status;   // kInput
  Kind kind = Kind::kNone;
  bool opening = false;  // an open failure, which the Japanese line goes before

  explicit operator bool() const { return kind != Kind::kNone; }
};

// One image as the source gives it; its evidence is written where the caller asks.
struct SourceImage {
  bool archiveRead = false;               // the source's archive holds the image's (read or merged)
  bool refused = false;                   // a merge found every other dump of another disk
  const MergeAccount* merge = nullptr;    // how it was merged; nullptr for one file
  const ImageDigests* digests = nullptr;  // made by a worker of --jobs, where one read it
};

class ImageSource {
 public:
  // Opens one D88 file (count 1) or the dumps of one disk (2 to kMaxDumps), every dump tried
  // even after one fails; the failures go into failures (room for kMaxDumps), their number is
  // returned, and nothing is left open where there is any. start: for one file, whether it is a
  // D88 file (a merge refuses a dump that is none, as a failure).
  int32_t open(const char* const* paths, int32_t count, SourceFailure* failures, FileStart& start);
  void close();
  // The next open of one file takes it as a directory's walk opened it (descriptor, or the
  // errno of its failure to open where -1), in place of opening its path again.
  void takeOpened(int descriptor, int error) {
    walkedDescriptor_ = descriptor;
    walkedError_ = error;
    walkedMemory_ = nullptr;
    walked_ = true;
  }
  // The next open of one file reads the size bytes at bytes (a D88 file taken from an archive
  // into memory), which stay the caller's until close.
  void takeMemory(const uint8_t* bytes, int64_t size) {
    walkedMemory_ = bytes;
    walkedSize_ = size;
    walked_ = true;
  }
  // Whether the open itself succeeded (one file), so that its size is known.
  bool opened() const { return opened_; }
  int32_t dumps() const { return dumps_; }
  int32_t imageCount() const { return readers_[0].imageCount(); }
  // The size of one file as it was opened.
  int64_t fileSize() const { return size_; }
  // Image index of the first dump, merged from every dump that holds it where there are
  // several; a failure ends the input.
  SourceFailure read(int32_t index, ImageEvidence& evidence, SourceImage& image);
  // What follows the last image where it is no image (see describeScanEnd).
  bool scanEnd(ImageEvidence& evidence) const { return describeScanEnd(readers_[0], evidence); }
  // The images that a later dump holds past the first dump's last.
  int32_t imagesOf(int32_t dump) const { return readers_[dump].imageCount(); }
  const ArchiveImage& archive() const { return *current_; }
  // Workers that read the images of a file of several ahead of the walk (--jobs), or nullptr.
  void setWorkers(ImageWorkers* workers) { workers_ = workers; }
  // The files being read, which no member file may replace.
  const InputFileName* inputs() const { return inputs_; }
  int32_t inputCount() const { return inputCount_; }

 private:
  SourceFailure openOne(int32_t dump, const char* path, FileStart& start);
  SourceFailure readAhead(int32_t index, ImageEvidence& evidence, SourceImage& image);
  SourceFailure readOne(int32_t index, ImageEvidence& evidence, SourceImage& image);
  SourceFailure readMerged(int32_t index, ImageEvidence& evidence, SourceImage& image);
  // The merged disk's own end: cut short only where a sector that no dump holds lies past the
  // end of every dump that has the image; each dump's end goes in the account.
  void noteMergedEnd(const D88Reader* const* readers, ImageEvidence& evidence);

  D88Reader readers_[kMaxDumps];  // a reader that reads nothing costs no memory
  DumpMerger merger_;
  ArchiveImage archive_;
  const ArchiveImage* current_ = &archive_;  // the image's archive: archive_, or a worker's
  ImageWorkers* workers_ = nullptr;
  bool parallel_ = false;  // the file's images come from the workers
  InputFileName inputs_[kMaxDumps];
  int32_t inputCount_ = 0;
  bool walked_ = false;  // takeOpened
  int walkedDescriptor_ = -1;
  int walkedError_ = 0;
  const uint8_t* walkedMemory_ = nullptr;  // takeMemory
  int64_t walkedSize_ = 0;
  int32_t dumps_ = 1;
  bool opened_ = false;
  int64_t size_ = -1;
};
