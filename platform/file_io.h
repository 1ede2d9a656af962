// Files by descriptor, the same on Windows and POSIX systems: opening, reading, writing, and
// what tells two files apart. Every call returns what it did together with the errno taken
// where it failed, so that no caller reads errno a call later. Names are UTF-8 everywhere.
// Each system's calls are in posix/ and windows/; the transfer loops in file_io.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// What tells two names of one file from two files: device and file number, and, for volumes
// that give one file a number per spelling of its name (FAT through FUSE, Wine), its size and
// the time it was last written.
struct FileIdentity {
  bool known = false;
  uint64_t device = 0;
  uint64_t file = 0;
  int64_t size = 0;
  int64_t modified = 0;  // nanoseconds since the epoch, as the volume keeps it
};

// One file by its number: the volume keeps numbers that say so.
inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}

// Whether two names may lead to one file: the same number, or, on one volume, the same size
// and time of writing under names that differ only in letter case, as a volume that does not
// keep numbers shows one file. Errs towards "may": a wrong "may" costs a refusal, a wrong
// "may not" a file.
bool mayBeSameFile(const FileIdentity& a, const char* nameA, const FileIdentity& b,
                   const char* nameB);

// The last component of a path ('/' and, on Windows, '\\' separate components).
const char* baseName(const char* path);
// Whether two names are equal when ASCII letters are taken without their case.
bool equalIgnoringCase(const char* a, const char* b);

// A descriptor, or -1 with the errno of the failure.
struct OpenedFile {
  int descriptor;
  int error;
};

// The bytes a read delivered, and the errno of a read that failed (0: none did, so fewer bytes
// than asked mean the end of the file).
struct ReadResult {
  int error;
  int32_t delivered;
};

// What kind of file a descriptor is, as far as reading it goes.
enum class FileKind {
  kSeekable,   // a disk file: read at any position
  kStream,     // a pipe, or the null device: read once, in order
  kDirectory,  // no input
  kDevice,     // a terminal, a serial line, a character device such as /dev/zero: no input
};

// Opens path for reading. Never waits on a FIFO without a writer longer than opening one
// does, and never makes a terminal the controlling one.
OpenedFile openForReading(const char* path);
// Standard input as a descriptor of its own, in binary mode.
OpenedFile duplicateStandardInput();
// Another descriptor of the same open file.
OpenedFile duplicateDescriptor(int descriptor);
FileKind kindOf(int descriptor);
FileIdentity identityOf(int descriptor);
// The identity of the entry at path itself: a link's own, not that of what it leads to.
FileIdentity entryIdentity(const char* path);
// That of what a link at path leads to (the entry's own where it is no link).
FileIdentity targetIdentity(const char* path);
// An unnamed read-write file in the user's temporary directory that goes away when closed.
OpenedFile openAnonymousTemporary();
// Puts the descriptor's position at the file's start: 0 or the errno.
int rewindFile(int descriptor);
// 0, or the errno of a close that failed (a write the system had held back may fail here).
int closeDescriptor(int descriptor);

// Reads up to count bytes at the descriptor's position (readSome) or at position (readAt),
// going on after short reads until count bytes or the end of the file.
ReadResult readSome(int descriptor, uint8_t* dest, int32_t count);
// Reads what one read at the descriptor's position gives, up to count: fewer bytes than asked
// do not mean the end of the file, none (with no error) does. For streams, taken as they come.
ReadResult readAvailable(int descriptor, uint8_t* dest, int32_t count);
ReadResult readAt(int descriptor, int64_t position, uint8_t* dest, int32_t count);
// Writes all length bytes at the descriptor's position; 0, or the errno of the write that
// failed (ENOSPC for one that took nothing).
int writeAll(int descriptor, const uint8_t* bytes, size_t length);
// The same at position, leaving the descriptor's own position alone where the system allows.
int writeAllAt(int descriptor, int64_t position, const uint8_t* bytes, size_t length);
