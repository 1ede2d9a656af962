// The disk layer's only calls that differ between Windows and POSIX systems: opening, reading
// and writing files by descriptor. Every call returns what it did together with the errno
// taken where it failed, so that no caller reads errno a call later.
#pragma once

#include <cstddef>
#include <cstdint>

// What tells two names of one file from two files: device and file number.
struct FileIdentity {
  bool known = false;
  uint64_t device = 0;
  uint64_t file = 0;
};

inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}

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
  kStream,     // a pipe or the like: read once, in order
  kDirectory,  // no input
  kDevice,     // a terminal, a serial line, a printer: no input
};

// Opens path (UTF-8 on Windows) for reading.
OpenedFile openForReading(const char* path);
// Standard input as a descriptor of its own, in binary mode.
OpenedFile duplicateStandardInput();
FileKind kindOf(int descriptor);
FileIdentity identityOf(int descriptor);
// The identity of the entry at path itself: a link's own, not that of what it leads to.
// targetIdentity: that of what a link leads to (the entry's own where it is no link).
#ifdef _WIN32
FileIdentity entryIdentity(const wchar_t* path);
FileIdentity targetIdentity(const wchar_t* path);
#else
FileIdentity entryIdentity(const char* path);
FileIdentity targetIdentity(const char* path);
#endif
// An unnamed read-write file in the user's temporary directory that goes away when closed.
OpenedFile openAnonymousTemporary();
void closeDescriptor(int descriptor);
// The errno that says why the calling thread's last Windows call failed (GetLastError), EIO
// where none fits; errno itself elsewhere. Taken at once, before any other call.
int errnoOfLastSystemError();

// Reads up to count bytes at the descriptor's position (readSome) or at position (readAt),
// going on after short reads until count bytes or the end of the file.
ReadResult readSome(int descriptor, uint8_t* dest, int32_t count);
ReadResult readAt(int descriptor, int64_t position, uint8_t* dest, int32_t count);
// Writes all length bytes at the descriptor's position; 0, or the errno of the write that
// failed (ENOSPC for one that took nothing).
int writeAll(int descriptor, const uint8_t* bytes, size_t length);
// The same at position, leaving the descriptor's own position alone where the system allows.
int writeAllAt(int descriptor, int64_t position, const uint8_t* bytes, size_t length);
