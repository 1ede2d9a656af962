// File access on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"
#include "platform/transfer_calls.h"

namespace {

// Repeats a call that a signal interrupted before it transferred or opened anything. The call must
// return a negative number and set errno on failure; error is 0 after success, so a stale errno
// never gets out.
template <typename Call>
int64_t retried(Call call, int& error) {
  int64_t result = 0;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  error = result < 0 ? errno : 0;
  return result;
}

// With known false the status is not looked at, and the default identity returned matches no file
// in sameFile or mayBeSameFile.
FileIdentity identityOfStatus(bool known, const struct stat& status) {
  FileIdentity identity;
  if (known) {
    identity.known = true;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.file = static_cast<uint64_t>(status.st_ino);
    identity.size = static_cast<int64_t>(status.st_size);
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. Widened to 64 bits
    // before multiplying.
    identity.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                        static_cast<int64_t>(status.st_mtim.tv_nsec);
  }
  return identity;
}

// Compares the device number rather than the path, so a null device reached under another name
// counts too. The status must be a character device's, which kindOf checks first.
bool isNullDevice(const struct stat& status) {
  struct stat null = {};
  return stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && status.st_rdev == null.st_rdev;
}

}  // namespace

// May deliver fewer bytes than count, and 0 at the end of the file; readFully does the looping.
int64_t readOnce(int descriptor, uint8_t* dest, size_t count, int& error) {
  return retried([&] { return static_cast<int64_t>(::read(descriptor, dest, count)); }, error);
}

int64_t writeOnce(int descriptor, const uint8_t* bytes, size_t count, int& error) {
  return retried([&] { return static_cast<int64_t>(::write(descriptor, bytes, count)); }, error);
}

// pread leaves the descriptor's position alone, which matters because duplicated descriptors share
// one position.
int64_t readOnceAt(int descriptor, int64_t position, uint8_t* dest, size_t count, int& error) {
  return retried(
      [&] {
        return static_cast<int64_t>(pread(descriptor, dest, count, static_cast<off_t>(position)));
      },
      error);
}

int64_t writeOnceAt(int descriptor, int64_t position, const uint8_t* bytes, size_t count,
                    int& error) {
  return retried(
      [&] {
        return static_cast<int64_t>(pwrite(descriptor, bytes, count, static_cast<off_t>(position)));
      },
      error);
}

OpenedFile openForReading(const char* path) {
  int error = 0;
  // A FIFO with no writer opens at once, and then reads as empty: nothing waits for one.
  const int descriptor = static_cast<int>(retried(
      [&] {
        return static_cast<int64_t>(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      },
      error));
  if (descriptor < 0) {
    return {-1, error};
  }
  const int flags = fcntl(descriptor, F_GETFL);
  // O_NONBLOCK was wanted for the open alone. Left on, a read from a FIFO whose writer is slow
  // would fail with EAGAIN instead of waiting.
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    // Kept before close, which may change errno.
    const int failure = errno;
    ::close(descriptor);
    return {-1, failure};
  }
  return {descriptor, 0};
}

OpenedFile duplicateStandardInput() {
  // The duplicate can be closed without closing descriptor 0, but both share one read position.
  const int descriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  return {descriptor, descriptor < 0 ? errno : 0};
}

OpenedFile duplicateDescriptor(int descriptor) {
  const int duplicate = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  return {duplicate, duplicate < 0 ? errno : 0};
}

FileKind kindOf(int descriptor) {
  struct stat status = {};
  // Where fstat fails, the lseek below decides alone.
  if (fstat(descriptor, &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      return FileKind::kDirectory;
    }
    // /dev/zero seeks and never ends, a terminal waits: neither is a file. The null device
    // reads as an empty one.
    if (S_ISCHR(status.st_mode)) {
      return isNullDevice(status) ? FileKind::kStream : FileKind::kDevice;
    }
  }
  // Moving by 0 changes nothing but fails on pipes, FIFOs and sockets, which makes them streams.
  return lseek(descriptor, 0, SEEK_CUR) >= 0 ? FileKind::kSeekable : FileKind::kStream;
}

FileIdentity identityOf(int descriptor) {
  struct stat status = {};
  const bool known = fstat(descriptor, &status) == 0;
  return identityOfStatus(known, status);
}

FileIdentity entryIdentity(const char* path) {
  struct stat status = {};
  const bool known = lstat(path, &status) == 0;
  return identityOfStatus(known, status);
}

FileIdentity targetIdentity(const char* path) {
  struct stat status = {};
  // Fails for a dangling link, whose target is then unknown and equal to nothing.
  const bool known = stat(path, &status) == 0;
  return identityOfStatus(known, status);
}

// An unnamed file in TMPDIR (or /tmp) that goes away with its descriptor.
OpenedFile openAnonymousTemporary() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') {
    directory = "/tmp";
  }
#ifdef O_TMPFILE
  const int unnamed = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    return {unnamed, 0};
  }
  // These three errors mean that unnamed files are not supported here; EISDIR comes from kernels
  // that do not know O_TMPFILE and see a directory opened for writing. Any other error is returned
  // without trying a named file.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return {-1, errno};
  }
#endif
  // A file system without unnamed files: a fresh name, removed at once.
  char pattern[4096];
  const int length = std::snprintf(pattern, sizeof pattern, "%s/d88unpack.XXXXXX", directory);
  // A cut pattern would lose the closing XXXXXX that mkostemp replaces.
  if (length < 0 || static_cast<size_t>(length) >= sizeof pattern) {
    return {-1, ENAMETOOLONG};
  }
  const int descriptor = mkostemp(pattern, O_CLOEXEC);
  if (descriptor < 0) {
    return {-1, errno};
  }
  // The open descriptor keeps the file's contents until it is closed, so no name is left to clean
  // up.
  unlink(pattern);
  return {descriptor, 0};
}

int rewindFile(int descriptor) {
  // lseek returns the new position, so 0 is success here and -1 a failure.
  return lseek(descriptor, 0, SEEK_SET) == 0 ? 0 : errno;
}

int closeDescriptor(int descriptor) {
  // Not retried on EINTR, unlike the transfers: Linux has released the number by then, and a
  // second close could hit a file opened since.
  return ::close(descriptor) == 0 ? 0 : errno;
}
