// The D88 file reader: finds the images of a file, holds the header of one selected image and
// reads that image's sectors by their ID.
#pragma once

#include <cstdint>

#include "disk/d88_format.h"
#include "disk/file_window.h"
#include "disk/input_file.h"

class D88Reader {
 public:
  D88Reader();
  ~D88Reader();
  D88Reader(const D88Reader&) = delete;
  D88Reader& operator=(const D88Reader&) = delete;

  // Opens a D88 file, or standard input, and finds where its images start. Ok only when the
  // file opened and every read of the scan succeeded; a file with no complete image opens with
  // imageCount() 0.
  InputStatus open(const char* path);
  InputStatus openStandardInput();
  // Reads a file open already, through a descriptor of its own.
  InputStatus openDuplicate(int descriptor);
  // Reads the file that scanned has open, through a descriptor of its own, with the images
  // scanned found: no scan again (a worker of --jobs reads images of the same file).
  InputStatus openSharing(const D88Reader& scanned);
  // Reads the size bytes at bytes, which stay the caller's until close.
  InputStatus openMemory(const uint8_t* bytes, int64_t size);
  // Always true. Keeps the last selection's header, which no sector operation reads without a
  // file.
  bool close();
  int32_t imageCount() const { return imageCount_; }

  // How the scan ended after the last image it counted. A header whose disk size is smaller
  // than a header (0 included) or negative gives the scan no next image to go to: the scan
  // ends there, and does not count it.
  enum class ScanEnd : uint8_t {
    kEndOfFile,      // nothing follows the last image, or the file ends inside it
    kPartialHeader,  // fewer bytes than a header follow the last image
    kNoImageSize,    // a whole header whose disk size is smaller than a header, or negative
    kImageLimit,     // the scan counted kMaxImages images
  };
  ScanEnd scanEnd() const { return scanEnd_; }
  // Where the scan ended: where the header after the last image stands, or would stand.
  int64_t scanEndPosition() const { return scanEndPosition_; }
  // The bytes that stand there, up to a header's (kPartialHeader, kNoImageSize), and the first
  // of them: name, media type and disk size, where the file holds them.
  int32_t scanEndBytes() const { return scanEndBytes_; }
  const uint8_t* scanEndFields() const { return scanEndFields_; }
  // The byte that every byte from there to the end of the file is, where one byte is repeated
  // (kPartialHeader, kNoImageSize): how an imaging tool pads a file. -1 where they differ.
  int32_t scanEndByte() const { return scanEndByte_; }
  // Where the header of image index lies in the file; index imageCount() gives the whole header
  // that ended the scan, where one did (kNoImageSize). -1 for any other index.
  int64_t headerPosition(int32_t index) const;
  // The size of the file when it was opened.
  int64_t fileSize() const { return file_.size(); }
  // Whether it was a stream that went on past what its images and kStreamTailLimit took: the
  // rest was not read, and fileSize() is what was.
  bool fileCut() const { return file_.cut(); }

  // Loads the header of image index: kNoSuchImage for an index outside the images found (or a
  // file that has shrunk since), kReadError for a read that failed. On failure with a file
  // open, no image is selected.
  InputStatus selectImage(int32_t index);
  // The selected image's name, at most 16 bytes, always NUL-terminated; empty when none.
  const char* imageName() const { return name_; }
  // The selected image's media type byte 0..255, or -1.
  int32_t mediaType() const { return mediaType_; }
  // The selected image's write-protect byte 0..255 (10 hex: protected), or -1.
  int32_t writeProtect() const { return writeProtect_; }

  // What one sector read found: whether a record with the ID stands on the track, its status
  // byte (0x00 normal, 0x10 deleted data, anything else an error of the drive that read the
  // disk), where its data lie in the file and how many bytes it says they are, how many of
  // them were copied, and the errno of a read that failed (0 when none did).
  struct SectorRead {
    int error;
    bool found;
    int32_t status;
    int64_t dataPosition;
    int32_t dataSize;
    int32_t delivered;
  };

  // Copies at most maxLen data bytes of the sector of track index track whose ID is exactly
  // (c, h, r, n).
  SectorRead fetchSector(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n, uint8_t* dest,
                         int32_t maxLen);

  const FileIdentity& inputIdentity() const { return file_.identity(); }

  // Where the selected image lies in the file: its header's first byte, and where its records
  // end: the next image, and for the last image the header that ended the scan where one did
  // (kNoImageSize), else INT64_MAX: the end of the file.
  int64_t selectedImageStart() const { return imageOffset_; }
  int64_t selectedImageEnd() const { return imageEnd_; }
  // The selected image's disk size field, 0 when none is selected.
  int32_t diskSize() const { return diskSize_; }
  // The bytes of the file that a track's records take, headers and data, as a walk of the
  // track visits them: [start, end), start == end where it has none. error: a read failed.
  // visit, where given, is called with the file position of each record header the walk
  // reads: two walks that read one header go on through the same records from there.
  struct TrackExtent {
    int64_t start;
    int64_t end;
    int error;
  };
  using HeaderVisitor = void (*)(int64_t position, void* context);
  // Where the walk of a track of the selected image starts, without walking it; -1 for a track
  // the image does not have.
  int64_t trackStart(int32_t track) const;
  TrackExtent trackExtent(int32_t track, HeaderVisitor visit = nullptr, void* context = nullptr);

 private:
  friend class SectorProbe;  // the tests' and the fuzzer's reads, beside the reader's own

  struct SectorHeader {
    int32_t c;
    int32_t h;
    int32_t r;
    int32_t n;
    int32_t sectorCount;
    int32_t dataSize;
    int32_t status;
  };

  // Where one walk of a track found the first record of an ID; walk tells which walk noted it.
  struct SectorPlace {
    uint32_t walk;
    int32_t dataSize;
    int32_t status;
    int64_t dataPosition;
  };

  // The last walk: track index, C, H and N, and the first record of each R it met; track -1
  // when none. Where a walk stops does not depend on the ID sought, so one walk that notes
  // every record number finds what a walk for each of them would find.
  struct TrackWalk {
    int32_t track = -1;
    int32_t c = 0;
    int32_t h = 0;
    int32_t n = 0;
    uint32_t number = 0;  // places noted by an earlier walk hold another number
    int error = 0;        // a read that failed during the walk: what it did not find may be there
    SectorPlace places[kIdValues] = {};
  };

  // No image selected: every sector operation fails. The track table is left as it is.
  void clearSelection();
  // Positions the file at the first sector record of a track of the selected image; false
  // when there is no such track.
  bool seekTrack(int32_t track);
  // Reads the sector header at the file position; false when it does not lie whole before
  // end (the end of the file, or of the selected image) or a read failed (error says so).
  bool readSectorHeader(SectorHeader& header, int64_t end, int& error);
  // Where the sector (c, h, r, n) of a track was found, walking the track unless the last walk
  // noted it; nullptr when the track has no such sector.
  const SectorPlace* findSector(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n);
  void walkTrack(int32_t track, int32_t c, int32_t h, int32_t n);
  InputStatus scan();
  // Keeps the bytes that stand where the scan ended, delivered of them read at offset, and
  // whether all that follows is one byte: 0, or the errno of a read that failed.
  int noteScanEnd(const uint8_t* header, int32_t delivered, int64_t offset);
  // The byte that all of the file from position on repeats, the first count of them given in
  // first; -1 where they differ.
  int32_t repeatedByte(const uint8_t* first, int32_t count, int64_t position, int& error);

  FileWindow file_;
  int32_t imageCount_ = 0;
  // Image offsets are sums of disk sizes, so they are 64-bit: 64 sizes can pass 2^31.
  int64_t imageOffsets_[kMaxImages] = {};
  int32_t diskSize_ = 0;
  int64_t imageOffset_ = -1;
  // Where the records of the selected image end: at the next image, and for the last image at
  // the end of the file. Records past it are another image's.
  int64_t imageEnd_ = 0;
  int32_t trackOffsets_[kTrackSlots] = {};
  int32_t mediaType_ = -1;
  int32_t writeProtect_ = -1;
  char name_[kNameLength + 1] = {};
  ScanEnd scanEnd_ = ScanEnd::kEndOfFile;
  int64_t scanEndPosition_ = 0;
  int32_t scanEndBytes_ = 0;
  uint8_t scanEndFields_[kHeaderFieldsSize] = {};
  int32_t scanEndByte_ = -1;
  TrackWalk walk_;
};
