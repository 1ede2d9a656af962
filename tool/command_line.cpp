/*
 * Readies the standard streams before a run opens files, and tells option words from file names by
 * an exact comparison followed by a trial open.
 */
#include "tool/command_line.h"

#include <cerrno>
#include <cstring>

#include "disk/file_io.h"
#include "tool/console.h"
#include "tool/platform.h"

bool startRun(Console& console) {
  const StreamReservation streams = reserveStandardStreams();
  if (streams.error != 0) {
    // A file opened now could take a standard stream's number and get the listing.
    console.say(Line::kAboutRun, "a closed standard stream can't be reopened: %s",
                std::strerror(streams.error));
    return false;
  }
  if (streams.outputWasClosed) {
    console.standardOutputMissing();
  }
  keepWritesFromSignalling();
  return true;
}

bool isWord(const char* arg, const char* word) {
  return std::strcmp(arg, word) == 0;
}

bool isOptionWord(const char* arg, const char* word) {
  if (!isWord(arg, word)) {
    return false;
  }
  // Only ENOENT makes the word an option: a file that exists but can't be opened, say with EACCES,
  // still counts as a file.
  const OpenedFile file = openForReading(arg);
  if (file.descriptor >= 0) {
    closeDescriptor(file.descriptor);
    return false;
  }
  return file.error == ENOENT;
}
