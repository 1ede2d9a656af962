/*
 * Spreads the images of one file over worker threads and hands the results back in image order.
 * beginFile posts as many images as the queue takes, readImage fills a slot on a worker, and take
 * gives the walk the oldest result, then reuses its slot on the following call. A slot is the
 * worker's from post until waitOldest returns it, and the walk's until takeBack.
 */
#include "tool/runs/image_workers.h"

void ImageWorkers::readImage(void* context, int32_t slotIndex) {
  auto& workers = *static_cast<ImageWorkers*>(context);
  Slot& slot = workers.slot(slotIndex);
  ImageRead& read = slot.read;
  // Slots are reused from image to image, so the last outcome is cleared first.
  read.archiveRead = false;
  read.failure = InputStatus();
  if (!slot.opened) {
    read.failure = {InputFault::kReadError, slot.opened.error};
    return;
  }
  // The same steps as the walk's own read of one file's image.
  const InputStatus selected = slot.reader.selectImage(slot.index);
  if (!selected) {
    // Only a read error ends the input; after another fault failure stays clear and archiveRead
    // false.
    if (selected.fault == InputFault::kReadError) {
      read.failure = selected;
    } else {
      describeLostImage(slot.reader, slot.index, read.evidence);  // the file has shrunk
    }
    return;
  }
  describeImage(slot.reader, slot.index, read.evidence);
  const int error = readArchive(slot.reader, slot.archive);
  if (error != 0) {
    read.failure = {InputFault::kReadError, error};
    return;
  }
  read.archiveRead = true;
  const int examined = examineArchive(slot.reader, slot.archive, read.evidence);
  if (examined != 0) {
    read.failure = {InputFault::kReadError, examined};
    return;
  }
  if (workers.digests_) {
    makeImageDigests(read.evidence, slot.archive, slot.digests);
  }
}

bool ImageWorkers::beginFile(const D88Reader& reader) {
  if (!enabled() || reader.imageCount() < 2) {
    return false;
  }
  if (jobs.workers() == 0) {
    // Slots are built before the threads that use them; made_ lets stop destroy just these, even
    // when the start fails.
    for (; made_ < jobs_; ++made_) {
      new (room_ + sizeof(Slot) * static_cast<size_t>(made_)) Slot();
    }
    if (jobs.start(jobs_, readImage, this) != 0) {
      jobs_ = 1;  // the walk reads alone
      return false;
    }
  }
  scanned_ = &reader;
  // Counts from 1, as 0 in a slot means that it has no file open.
  ++fileNumber_;
  images_ = reader.imageCount();
  posted_ = 0;
  holding_ = -1;
  inFile_ = true;
  // With 5 images and room for 3 jobs, images 0 to 2 are posted here, 3 and 4 by later takes.
  while (posted_ < images_ && !jobs.full()) {
    postNext();
  }
  return true;
}

// The next image to the next slot, its reader opened on the file where it has another open
// (on this thread: the walk's reader is read by nothing else meanwhile).
void ImageWorkers::postNext() {
  Slot& slot = this->slot(jobs.nextSlot());
  if (slot.file != fileNumber_) {
    slot.file = fileNumber_;
    slot.opened = slot.reader.openSharing(*scanned_);
  }
  slot.index = posted_++;
  jobs.post();
}

const ImageRead& ImageWorkers::take(int32_t index, const ArchiveImage*& archive,
                                    const ImageDigests*& digests) {
  // The slot given out last goes back only now, which keeps the caller's references valid between
  // takes.
  if (holding_ >= 0) {
    jobs.takeBack();
    holding_ = -1;
    if (posted_ < images_) {
      postNext();
    }
  }
  holding_ = jobs.waitOldest();
  Slot& slot = this->slot(holding_);
  static_cast<void>(index);  // the oldest is the next in order
  archive = &slot.archive;
  digests = digests_ && slot.read.archiveRead && slot.read.failure.ok() ? &slot.digests : nullptr;
  return slot.read;
}

void ImageWorkers::endFile() {
  if (!inFile_) {
    return;
  }
  if (holding_ >= 0) {
    jobs.takeBack();
    holding_ = -1;
  }
  // Images the walk never took are waited for too, since a reader must not close under a worker.
  while (!jobs.empty()) {
    jobs.waitOldest();
    jobs.takeBack();
  }
  for (int32_t made = 0; made < made_; ++made) {
    Slot& slot = this->slot(made);
    if (slot.file != 0) {
      slot.reader.close();
      slot.file = 0;
    }
  }
  scanned_ = nullptr;
  inFile_ = false;
}

void ImageWorkers::stop() {
  endFile();
  // The threads end before the slots they work in are destroyed.
  jobs.stop();
  for (; made_ > 0; --made_) {
    slot(made_ - 1).~Slot();
  }
}
