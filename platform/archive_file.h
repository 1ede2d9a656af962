// Archives and compressed files (zip, 7z, lzh, rar, cab, tar, gzip, xz, bzip2, zstd) read in
// place through libarchive, entry by entry, from a file open for reading: nothing extracted.
// libarchive keeps each system's calls in its own code; what it reads comes through
// readAt of file_io.h. Failures come back as values with libarchive's own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/file_io.h"

struct archive;

// Whether this build reads archives: without libarchive (a build with D88UNPACK_ARCHIVES off),
// no file is taken for one.
bool archivesSupported();
// libarchive's name and version, "libarchive 3.6.2"; empty without it.
const char* archiveLibraryVersion();

// A failure, with libarchive's words (or the system's, where a read of the file failed).
struct ArchiveStatus {
  static constexpr size_t kWordsSize = 256;
  bool failed = false;
  bool fatal = false;  // the archive can be read no further
  char words[kWordsSize] = {};

  explicit operator bool() const { return !failed; }
};

enum class ArchiveEntryType : uint8_t { kFile, kDirectory, kLink, kOther };

// One entry as its header gives it.
struct ArchiveEntryInfo {
  static constexpr size_t kMaxName = 4096;
  char name[kMaxName + 1] = {};  // the name's bytes with a NUL (cut at kMaxName)
  size_t nameLength = 0;
  // libarchive gave a name (it may fail to convert one): the UTF-8 of an entry that says its
  // name is UTF-8, else the bytes the archive holds.
  bool nameKnown = false;
  bool sizeKnown = false;
  int64_t size = 0;
  ArchiveEntryType type = ArchiveEntryType::kOther;
  bool encrypted = false;
};

// How far reading an entry's data went, as ReadResult with the words of a failure.
struct ArchiveRead {
  int32_t delivered = 0;  // 0 with no failure: the entry's end
  bool failed = false;
};

class ArchiveFile {
 public:
  ArchiveFile() = default;
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Reads the archive in the file open as descriptor (which stays the caller's), any format
  // and filter libarchive knows, a bare compressed stream too.
  ArchiveStatus open(int descriptor);
  // Opens the file at path (UTF-8), to be closed with the archive.
  ArchiveStatus open(const char* path);
  void close();
  bool isOpen() const { return archive_ != nullptr; }

  // The next entry's header: false at the archive's end or where it failed (status says).
  bool next(ArchiveEntryInfo& entry, ArchiveStatus& status);
  // Up to count bytes of the entry's data; a failure's words in status.
  ArchiveRead read(uint8_t* dest, int32_t count, ArchiveStatus& status);
  // The format read: "zip", "7z", "lha", "rar", "cab", "tar", "raw" (a bare compressed file),
  // else libarchive's own name; empty before the first header.
  const char* formatName() const { return format_; }
  // libarchive's name of the compression around the whole file ("gzip", "xz", "bzip2",
  // "zstd"); empty where there is none.
  const char* filterName() const { return filter_; }
  // A bare compressed file, whose one entry has no name of its own.
  bool isBareStream() const { return std::strcmp(format_, "raw") == 0; }
  // The bytes read from the file so far, and the data bytes the entries gave.
  int64_t compressedBytes() const;
  int64_t expandedBytes() const { return expanded_; }

 private:
  friend struct ArchiveCallbacks;
  void fail(ArchiveStatus& status, bool fatal) const;
  void noteFormat();

  struct archive* archive_ = nullptr;
  int descriptor_ = -1;
  bool ownsDescriptor_ = false;
  int64_t position_ = 0;
  int64_t size_ = 0;
  int readError_ = 0;
  int64_t expanded_ = 0;
  char format_[128] = {};
  char filter_[32] = {};
  static constexpr int32_t kBlockSize = 65536;
  uint8_t block_[kBlockSize] = {};
};
