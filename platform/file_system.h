// Directories and the entries in them, the same on Windows and POSIX systems: making and
// entering directories, creating files new, removing entries, listing directories, and the
// output file that takes its name only when whole. Names are UTF-8 on every system. Every call
// returns what it did with the errno taken where it failed (0: it did not). Each system's
// calls are in posix/ and windows/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_io.h"

// The longest path the tool builds (DIR/NAME, a temporary name beside OUTPUT).
constexpr size_t kMaxPath = 4096;

// Creates a directory (EEXIST where anything stands at path).
int makeDirectory(const char* path);
// Makes path the process's current directory. A link to a directory is followed, as tar
// follows one.
int enterDirectory(const char* path);

// Creates path as a new regular file open for writing (and reading, where alsoRead): EEXIST
// where anything stands at the name, a link too, which is never followed.
OpenedFile createNewFile(const char* path, bool alsoRead = false);
// Removes the entry at path itself: a link, never what it leads to. 0 or the errno.
int removeEntry(const char* path);
// Whether the entry at path is a directory itself (not a link to one).
bool isDirectoryEntry(const char* path);
// Whether the current directory holds an entry spelled exactly as name: on a volume that does
// not tell letter case apart, a name can open an entry spelled otherwise. 0 or the errno.
int holdsEntrySpelled(const char* name, bool& spelled);

// What stands at a path: the entry itself, and the file it leads to where it is a link.
struct PathStatus {
  bool exists;          // an entry stands at the path (a dangling link too)
  bool isDirectory;     // it is, or leads to, a directory
  bool isRegularFile;   // it is, or leads to, a regular file (no FIFO, device or socket)
  FileIdentity entry;   // the entry itself
  FileIdentity target;  // the file a link leads to; the entry's own where it is none
  int error;            // a failure other than there being no such entry
};
PathStatus statusOf(const char* path);

// A file opened for reading only where it is a plain file, never a directory, a FIFO or a
// device, which is not opened at all (plainFile false).
struct PlainFile {
  int descriptor;  // -1 when not opened
  int error;
  bool plainFile;
  int64_t size;
};
PlainFile openPlainFile(const char* path);

// Calls visit with the name of every entry of the directory path, "." and ".." aside.
// 0, or the errno of the failure to read the directory.
using EntryVisitor = void (*)(const char* name, void* context);
int listDirectory(const char* path, EntryVisitor visit, void* context);

// What a directory entry is by itself: a link is not followed.
enum class EntryKind : uint8_t {
  kDirectory,
  kLink,   // a symbolic link (on Windows any reparse point: a link or a junction)
  kFile,   // a regular file
  kOther,  // a FIFO, a device, a socket
};
// Called with each entry's name and kind.
using KindVisitor = void (*)(const char* name, EntryKind kind, void* context);

// A directory open for a walk: its entries listed through it, and each one below it opened
// relative to it, so that nothing renamed or swapped above it during the walk changes what is
// read. On Windows the root is opened by its full path with the \\?\\ prefix and the rest by
// name relative to their directory, so that trailing dots and spaces stay and no name (NUL.d88)
// reaches a device.
struct WalkDirectory {
  intptr_t handle = -1;  // a descriptor (POSIX) or a HANDLE (Windows); -1 when not open
  FileIdentity identity;
};

// How opening an entry of a walked directory went.
enum class WalkOpen : uint8_t {
  kOpened,
  kFailed,            // error says why
  kLink,              // a link stands at the name now, where a directory was listed
  kReplaced,          // another directory stands there than the one looked at just before
  kNoRegularFile,     // a FIFO, a device, a socket or a directory, not opened
  kLeadsToNoRegular,  // a link to a FIFO, a device or a socket, not opened
  kLeadsToDirectory,  // a link to a directory, not followed
};

// Opens the directory path, as the command line names it (a link to one followed), to walk.
// 0 or the errno.
int openWalkRoot(const char* path, WalkDirectory& directory);
// Opens the directory listed as name in parent, never through a link, and checks that it is
// the directory that stood at the name when looked at.
WalkOpen openWalkDirectory(const WalkDirectory& parent, const char* name, WalkDirectory& child,
                           int& error);
void closeWalkDirectory(WalkDirectory& directory);
// Every entry of an open directory with its kind, "." and ".." aside, read once. 0 or the
// errno.
int listWalkDirectory(const WalkDirectory& directory, KindVisitor visit, void* context);
// Opens the file listed as name (of kind) in parent for reading, only where it is a regular
// file or a link to one; a FIFO or a device is never opened, so nothing waits on it.
WalkOpen openWalkedFile(const WalkDirectory& parent, const char* name, EntryKind kind,
                        int& descriptor, int& error);
// Lets a walk hold one directory open per level: the open-file limit raised as far as the
// system lets it.
void allowManyOpenDirectories();

// Room that grows a page at a time up to what the system lets a process reserve, and gives
// pages back as it shrinks: for a walk's names, which one directory can hold more of than any
// fixed store.
struct GrowableStore {
  char* base = nullptr;
  size_t reserved = 0;
  size_t committed = 0;
};
// Makes the first size bytes usable: false where the system gives no more.
bool growStore(GrowableStore& store, size_t size);
// Gives back the pages past the first size bytes, where many.
void shrinkStore(GrowableStore& store, size_t size);

// Flushes what was written to the file onto the disk.
int syncFile(int descriptor);

// A file that becomes path only when whole: unnamed in path's directory where the system
// allows, so that nothing of it survives the process, else a new name beside path (path, a
// dot, tag, the process number and a number) which the signal handlers remove.
struct PendingOutput {
  int descriptor = -1;
  bool unnamed = false;
  const char* tag = "";
  char temporaryName[kMaxPath] = {};  // empty when unnamed or none
};
// 0, or the errno where none could be made.
int createPendingOutput(const char* path, const char* tag, PendingOutput& output);
// Flushes the file to the disk, closes it and gives it the name path, replacing what stands
// there only when replace (EEXIST otherwise). On failure the file is discarded.
int publishOutput(PendingOutput& output, const char* path, bool replace);
// Closes and removes a pending output that will not be published.
void discardOutput(PendingOutput& output);
