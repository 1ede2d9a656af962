// The D88 files inside archives and compressed files, read in place: an archive is walked as a
// directory is, each D88 file inside it (and inside an archive inside it, two levels deep at
// most) handed to the run as a file of its own, named ARCHIVE/INNER/PATH. An entry is read as a
// pipe is, only as far as its images go, into an unnamed temporary file.
#pragma once

#include "platform/file_io.h"

struct UnpackerRun;

// Every D88 file inside the archive at path (shown: as human lines show it), through
// walkInput, and the archive's own report to the sink. descriptor: the archive as a directory's
// walk opened it, -1 to open path (error: the walk's failure to open it, 0 for none).
// Unpacking takes the one D88 file inside; where there are several it names them and fails.
void walkArchive(UnpackerRun& run, const char* path, const char* shown, int descriptor, int error);

// Whether path names an archive to walk: an archive's extension on a regular file.
bool namesArchive(const char* path);

// A file named as ARCHIVE/INNER/PATH where no real file or directory stands at path: the
// D88 file inside, as far as its images go, copied into an unnamed temporary file read from its
// start. inArchive false: path names no such thing, and is opened as it is.
struct InnerFile {
  bool inArchive;
  OpenedFile opened;     // the copy, or -1 with ENOENT (no such entry) or EIO (unreadable)
  size_t archiveLength;  // where inArchive: the length of the archive's own path in path
};
InnerFile openInnerFile(const char* path);

// path opened for reading as openForReading opens it, or the D88 file inside an archive that
// it names (see openInnerFile).
OpenedFile openFileOrInnerFile(const char* path);
