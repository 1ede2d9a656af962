// The tool's only calls that differ between Windows and POSIX systems: directories, member
// files and the standard streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disk/input_file.h"

// Creates a directory below the current one; false if it can't (errno says why, EEXIST
// included).
bool makeDirectory(const char* path);
// Makes path the process's current directory; false if it can't (errno says why). A link at
// path is not followed (ELOOP): the tool writes into no directory that a link leads to.
bool enterDirectory(const char* path);
bool changeDirectory(const char* path);

enum class MemberFileOutcome {
  kCreated,
  kIsTheInput,     // the name is another name of the D88 file being read
  kSameAsEarlier,  // the file system does not tell the name from the earlier one given
  kFailed,         // errno says why
};

// Creates name in the current directory as a new regular file open for writing. Whatever
// stands at the name is replaced, never written through: a member of an earlier run, a link,
// a FIFO, a device node. A directory at the name stays (kFailed), and so does the input file
// itself (kIsTheInput). earlier, when not nullptr, is a name written before in this run that
// differs from name only in letter case: where the file system takes both for one file, the
// result is kSameAsEarlier. Returns the open file's descriptor, or -1.
int createMemberFile(const char* name, const FileIdentity& input, const char* earlier,
                     MemberFileOutcome& outcome);
// Writes length bytes; false on failure (errno says why, 0 for a write that made no progress).
bool writeMemberFile(int descriptor, const uint8_t* bytes, size_t length);
// False when the file system reports a failure at closing (errno says why).
bool closeMemberFile(int descriptor);
void removeMemberFile(const char* name);

// Gives each of standard input, output and error that was closed at start a descriptor of
// its own (the null device), so that no file the tool opens takes its number. Returns false
// when standard output was closed: the listing then can't be written.
bool reserveStandardStreams();
