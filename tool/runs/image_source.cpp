/*
 * Opens one D88 file, or several dumps of a disk, and reads their images by index, returning
 * failures as values. open goes through openOne for each dump and refuses dumps that repeat one
 * another; read then takes an image from the workers, from the single file, or from a merge of the
 * dumps. A file handed over by takeOpened or takeMemory must be set before open, which uses it up.
 * The archive that read fills is reached through current_, which close points back at archive_.
 */
#include "tool/runs/image_source.h"

#include <cstring>

#include "tool/command/command_line.h"
#include "tool/runs/archive_walk.h"

namespace {

// opening tells a failed open from a failure while reading; readFailure passes false for it.
SourceFailure inputFailure(const InputStatus& status, int32_t dump, bool opening) {
  SourceFailure failure;
  failure.kind = SourceFailure::Kind::kInput;
  failure.status = status;
  failure.dump = dump;
  failure.opening = opening;
  return failure;
}

SourceFailure readFailure(int error, int32_t dump) {
  return inputFailure({InputFault::kReadError, error}, dump, false);
}

SourceFailure clash(SourceFailure::Kind kind, int32_t dump, int32_t earlier) {
  SourceFailure failure;
  failure.kind = kind;
  failure.dump = dump;
  failure.earlier = earlier;
  return failure;
}

// A named file, or the D88 file inside an archive that its name leads into.
InputStatus openNamed(D88Reader& reader, const char* path) {
  const InnerFile inner = openInnerFile(path);
  if (!inner.inArchive) {
    return reader.open(path);
  }
  if (inner.opened.descriptor < 0) {
    return {InputFault::kCannotOpen, inner.opened.error};
  }
  // The reader works from a duplicate, so the descriptor from openInnerFile is closed here whether
  // or not the open succeeded.
  const InputStatus opened = reader.openDuplicate(inner.opened.descriptor);
  closeDescriptor(inner.opened.descriptor);
  return opened;
}

}  // namespace

SourceFailure ImageSource::openOne(int32_t dump, const char* path, FileStart& start) {
  D88Reader& reader = readers_[dump];
  const bool walked = walked_ && dump == 0;
  // The handover is cleared before anything can fail, so it serves a single open and can't leak
  // into the next one. It applies to the first dump alone.
  walked_ = false;
  const uint8_t* const memory = walkedMemory_;
  walkedMemory_ = nullptr;
  // Memory comes before a descriptor, and a descriptor below 0 becomes the open failure that the
  // walk met. The path is looked at just when nothing was handed over.
  const InputStatus opened =
      walked && memory != nullptr ? reader.openMemory(memory, walkedSize_)
      : walked                   ? (walkedDescriptor_ >= 0 ? reader.openDuplicate(walkedDescriptor_)
                                                           : InputStatus{InputFault::kCannotOpen, walkedError_})
      : namesStandardInput(path) ? reader.openStandardInput()
                                 : openNamed(reader, path);
  if (!opened) {
    return inputFailure(opened, dump, true);
  }
  if (dump == 0) {
    // Set before the start is examined, so opened() and fileSize() hold even where that reading
    // then fails.
    opened_ = true;
    size_ = reader.fileSize();
  }
  start = examineFileStart(reader);
  if (start.error != 0) {
    reader.close();
    return readFailure(start.error, dump);
  }
  inputs_[dump].identity = reader.inputIdentity();
  inputs_[dump].path = path;
  // For a single file this is no failure: the result stays empty and start tells the caller.
  if (!start.isD88File() && dumps_ > 1) {
    reader.close();
    SourceFailure failure;
    failure.kind = SourceFailure::Kind::kNotAD88File;
    failure.start = start;
    failure.dump = dump;
    return failure;
  }
  return {};
}

int32_t ImageSource::open(const char* const* paths, int32_t count, SourceFailure* failures,
                          FileStart& start) {
  // The count is held between 1 and kMaxDumps, the size of readers_ and inputs_; paths[0] is read
  // even for a count of 0.
  dumps_ = count < 1 ? 1 : (count > kMaxDumps ? kMaxDumps : count);
  opened_ = false;
  inputCount_ = 0;
  start = FileStart();
  int32_t failed = 0;
  // Words are compared before any file is opened. For "a", "b", "a" the failure is dump 2
  // repeating dump 0; the break keeps it to one failure a dump, so failures can't overflow.
  for (int32_t dump = 1; dump < dumps_; ++dump) {
    for (int32_t earlier = 0; earlier < dump; ++earlier) {
      if (std::strcmp(paths[earlier], paths[dump]) == 0) {
        failures[failed++] = clash(SourceFailure::Kind::kGivenTwice, dump, earlier);
        break;
      }
    }
  }
  if (failed > 0) {
    return failed;
  }
  for (int32_t dump = 0; dump < dumps_; ++dump) {
    FileStart dumpStart;
    const SourceFailure failure = openOne(dump, paths[dump], dumpStart);
    if (dump == 0) {
      start = dumpStart;
    }
    if (failure) {
      failures[failed++] = failure;
    }
  }
  // Identities are compared only once every dump has opened: a failed open has none.
  for (int32_t dump = 1; dump < dumps_ && failed == 0; ++dump) {
    for (int32_t earlier = 0; earlier < dump; ++earlier) {
      if (mayBeSameFile(inputs_[dump].identity, paths[dump], inputs_[earlier].identity,
                        paths[earlier])) {
        failures[failed++] = clash(SourceFailure::Kind::kSameFile, dump, earlier);
        break;
      }
    }
  }
  // A single file that is no D88 file is closed as well, yet 0 is returned: the caller must look
  // at start before reading images.
  if (failed > 0 || !start.isD88File()) {
    close();
    return failed;
  }
  inputCount_ = dumps_;
  // One file of several images: its images are read ahead by the workers, where there are.
  parallel_ = workers_ != nullptr && dumps_ == 1 && workers_->beginFile(readers_[0]);
  return 0;
}

void ImageSource::close() {
  // The workers finish with the file before its reader is closed. Clearing parallel_ lets close be
  // called again without ending the file twice.
  if (parallel_) {
    workers_->endFile();
    parallel_ = false;
  }
  // After read-ahead this may point at a worker's archive, which must not be used once the file
  // has ended.
  current_ = &archive_;
  for (int32_t dump = 0; dump < dumps_; ++dump) {
    readers_[dump].close();
  }
}

SourceFailure ImageSource::read(int32_t index, ImageEvidence& evidence, SourceImage& image) {
  image = SourceImage();
  if (parallel_) {
    return readAhead(index, evidence, image);
  }
  D88Reader& first = readers_[0];
  const InputStatus selected = first.selectImage(index);
  if (!selected) {
    // A read error ends the input, while an image that is gone is described in the evidence and
    // returned without failure, with archiveRead left false.
    if (selected.fault == InputFault::kReadError) {
      return inputFailure(selected, 0, false);
    }
    // The file has shrunk since it was opened.
    describeLostImage(first, index, evidence);
    return {};
  }
  describeImage(first, index, evidence);
  return dumps_ > 1 ? readMerged(index, evidence, image) : readOne(index, evidence, image);
}

// The image as a worker read it, with the same steps as readOne's.
SourceFailure ImageSource::readAhead(int32_t index, ImageEvidence& evidence, SourceImage& image) {
  // take is given current_, so archive() afterwards answers with the image the worker read.
  const ImageRead& read = workers_->take(index, current_, image.digests);
  evidence = read.evidence;
  image.archiveRead = read.archiveRead;
  // The two types read in opposite ways: InputStatus is true on success, SourceFailure is true on
  // failure.
  return read.failure ? SourceFailure() : inputFailure(read.failure, 0, false);
}

SourceFailure ImageSource::readOne(int32_t index, ImageEvidence& evidence, SourceImage& image) {
  static_cast<void>(index);
  const int error = readArchive(readers_[0], archive_);
  if (error != 0) {
    return readFailure(error, 0);  // what was read is not all the disk holds
  }
  image.archiveRead = true;
  const int examined = examineArchive(readers_[0], archive_, evidence);
  return examined != 0 ? readFailure(examined, 0) : SourceFailure();
}

SourceFailure ImageSource::readMerged(int32_t index, ImageEvidence& evidence, SourceImage& image) {
  // The first dump's image was selected by read already. A dump without this image stays in its
  // place as nullptr, so that positions remain dump numbers for the merge and its failures.
  D88Reader* readers[kMaxDumps] = {&readers_[0]};
  for (int32_t dump = 1; dump < dumps_; ++dump) {
    D88Reader& reader = readers_[dump];
    readers[dump] = nullptr;
    if (index >= reader.imageCount()) {
      continue;
    }
    const InputStatus selected = reader.selectImage(index);
    if (!selected) {
      if (selected.fault == InputFault::kReadError) {
        return inputFailure(selected, dump, false);
      }
      continue;  // the file has shrunk since it was opened: it holds no such image now
    }
    readers[dump] = &reader;
  }
  const MergeRead merged = merger_.merge(readers, dumps_, archive_);
  if (merged.error != 0) {
    return readFailure(merged.error, merged.dump);
  }
  image.merge = &merger_.account();
  // A refusal isn't a failure: the account goes back to the caller, archiveRead stays false and
  // the next image can still be read.
  if (merger_.account().refused) {
    image.refused = true;
    return {};
  }
  image.archiveRead = true;
  noteMergedEnd(readers, evidence);
  const int examined = examineArchive(readers_[0], archive_, evidence);
  return examined != 0 ? readFailure(examined, 0) : SourceFailure();
}

void ImageSource::noteMergedEnd(const D88Reader* const* readers, ImageEvidence& evidence) {
  bool anyWhole = false;
  int64_t furthest = 0;
  for (int32_t dump = 0; dump < dumps_; ++dump) {
    if (readers[dump] == nullptr) {
      continue;
    }
    const D88Reader& reader = *readers[dump];
    const int64_t start = reader.selectedImageStart();
    const int32_t diskSize = reader.diskSize();
    const int64_t left = reader.fileSize() - start;
    // The part of the disk that lies within the file, held between 0 and diskSize: a file of 1000
    // bytes with an image at 400 and a disk size of 700 has 600 of them. A file that now ends
    // before the image gives 0.
    const int64_t inFile = left < 0 ? 0 : left < diskSize ? left : diskSize;
    merger_.noteEnd(dump, inFile, diskSize);
    anyWhole = anyWhole || inFile >= diskSize;
    furthest = inFile > furthest ? inFile : furthest;
  }
  bool lostPastEveryEnd = false;
  // One whole dump is enough to skip the search, as no sector then lies past every end.
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk() && !anyWhole; ++sector) {
    lostPastEveryEnd = lostPastEveryEnd || !archive_.damage.found(sector);
  }
  // Every dump that has the image ends early, and a sector that none of them holds lies past
  // their ends: the merged disk is cut short where the furthest reaching dump ends. Else it
  // holds its whole size.
  evidence.bytesInFile = lostPastEveryEnd ? furthest : evidence.diskSize;
}
