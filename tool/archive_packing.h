// Packing member files back into one image's archive: the new archive is built in ArchiveBuffer
// over the template's, compared sector by sector with the template's sectors read again,
// checked against the template's damage, and the sectors that differ are written into the
// output file. One archive buffer, as unpacking has: memory stays as flat as the unpacker's.
#pragma once

#include <cstdint>

#include "disk/sector_writer.h"
#include "tool/archive_reading.h"
#include "tool/console.h"

class D88Reader;

// Member names carry two digits: 00 to 99.
constexpr int32_t kMemberNumbers = 100;

// Which member files a directory holds, by image and member number, spelled exactly as the
// unpacker names them.
class MemberDirectory {
 public:
  // Lists the directory: 0, or the errno of the failure to read it.
  int list(const char* path);
  bool has(int32_t image, int32_t member) const;
  void note(const char* name);

 private:
  bool present_[kMaxImages][kMemberNumbers] = {};
};

// The state of one packing run, made at its start and passed down.
struct PackRun {
  Console console;
  const char* directory = nullptr;       // DIR, as the system takes it
  const char* shownDirectory = nullptr;  // and as the console shows it
  MemberDirectory members;
  DamageLedger damage;             // of the image being read
  bool failed = false;             // an error was said: nothing more is written, and no OUTPUT
  SectorWriter* writer = nullptr;  // nullptr: nothing is written
  // Of each image as packed: the check sum of its new archive and of the damage it reads with.
  uint64_t expected[kMaxImages] = {};
};

// What one image gave.
struct ImagePack {
  int readError;  // a read of the template failed (not reported here)
  bool hasArchive;
  int32_t members;
  int32_t sectorsChanged;
};

// Reads the archive of the reader's selected image, builds the new one from the member files
// and writes the sectors that differ (while run.writer is set and nothing has failed). Every
// error is said; run.failed tells that one was.
ImagePack packImage(D88Reader& reader, PackRun& run, int32_t imageIndex);

// Reads the archive of the output's selected image back and tells whether it reads as packed,
// with the damage the template's reads with: false where writing a sector has changed another.
// error: the errno of a read that failed.
bool readsAsPacked(D88Reader& output, PackRun& run, int32_t imageIndex, int& error);

// A member file's name as messages give it, DIR/NAME: valid until the next call.
const char* memberLabel(const PackRun& run, int32_t imageIndex, int32_t member);
