// The tool's only calls that differ between Windows and POSIX systems: directories, member
// files and the standard streams. Names are UTF-8 on every system. Every call returns what it
// did with the errno taken where it failed (0: it did not).
#pragma once

#include <cstddef>
#include <cstdint>

#include "disk/file_io.h"

// Creates a directory below the current one (EEXIST where anything stands at path).
int makeDirectory(const char* path);
// Makes path the process's current directory. A link to a directory is followed, as tar
// follows one: what stops writes through links is how each member file is made.
int enterDirectory(const char* path);

enum class CreateOutcome {
  kCreated,
  kIsTheInput,     // the name is another name of the D88 file being read
  kSameAsEarlier,  // the file system takes the name for the earlier one given
  kFailed,         // error says why
};

struct CreatedFile {
  CreateOutcome outcome;
  int descriptor;  // open for writing when kCreated, -1 otherwise
  int error;
};

// Creates name in the current directory as a new regular file open for writing. Whatever
// stands at the name is replaced, never written through: a member of an earlier run, a link,
// a FIFO, a device node. A directory at the name stays (EISDIR), and so does the input file
// itself (kIsTheInput). earlier, when not nullptr, is a name that this run wrote and that
// differs from name only in letter case: where the directory holds no entry spelled as name,
// the file system has taken name for earlier, which is left as it is (kSameAsEarlier).
CreatedFile createMemberFile(const char* name, const FileIdentity& input, const char* earlier);
int closeMemberFile(int descriptor);
void removeMemberFile(const char* name);

// Gives each of standard input, output and error that was closed at start a descriptor of
// its own (the null device), so that no file the tool opens takes its number.
struct StreamReservation {
  bool outputWasClosed;  // the listing can't be written
  int error;             // a closed stream could not be given a descriptor: nothing is safe
};
StreamReservation reserveStandardStreams();

// Keeps a write past a file size limit from ending the process: it fails with EFBIG instead,
// so that the member is reported and its partial file removed.
void keepWritesFromSignalling();

// What stands at a path, for d88pack's checks of its output: the entry itself, and the file
// it leads to where it is a link.
struct PathStatus {
  bool exists;          // an entry stands at the path (a dangling link too)
  bool isDirectory;     // it is, or leads to, a directory
  FileIdentity entry;   // the entry itself
  FileIdentity target;  // the file a link leads to; the entry's own where it is none
  int error;            // a failure other than there being no such entry
};
PathStatus statusOf(const char* path);

// A member file opened for reading: only a plain file is one, never a directory, a FIFO or a
// device, which is not opened at all (plainFile false).
struct MemberInput {
  int descriptor;  // -1 when not opened
  int error;
  bool plainFile;
  int64_t size;
};
MemberInput openMemberForReading(const char* path);

// Calls visit with the name of every entry of the directory path (UTF-8), "." and ".." aside.
// 0, or the errno of the failure to read the directory.
using EntryVisitor = void (*)(const char* name, void* context);
int listDirectory(const char* path, EntryVisitor visit, void* context);

// A new file, created exclusively beside path in path's directory, named path, a dot, the
// program's name and a number; its name goes into name (nameSize bytes). kFailed with the
// errno where none could be made.
CreatedFile createTemporaryBeside(const char* path, char* name, size_t nameSize);
// Flushes what was written to the file onto the disk.
int syncFile(int descriptor);
// Gives the file temporary the name path, replacing what stands there only when replace
// (EEXIST otherwise), and flushes the directory entry where the system allows.
int moveIntoPlace(const char* temporary, const char* path, bool replace);
