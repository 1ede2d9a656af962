#include "disk/input_file.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

// The longest path Windows opens, in UTF-16 units.
constexpr int kMaxWidePath = 32768;
wchar_t widePath[kMaxWidePath];

int openForReading(const char* path) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, widePath, kMaxWidePath) == 0) {
    errno = EINVAL;
    return -1;
  }
  return _wopen(widePath, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool isDirectory(int descriptor) {
  struct _stati64 status;
  return _fstati64(descriptor, &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

FileIdentity identityOf(int descriptor) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION information;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information)) {
    identity.known = true;
    identity.device = information.dwVolumeSerialNumber;
    identity.file =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  }
  return identity;
}

bool isSeekable(int descriptor) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) == FILE_TYPE_DISK;
}

int readSome(int descriptor, uint8_t* dest, int32_t count) {
  return _read(descriptor, dest, static_cast<unsigned>(count));
}

int writeSome(int descriptor, const uint8_t* bytes, int32_t count) {
  return _write(descriptor, bytes, static_cast<unsigned>(count));
}

int readSomeAt(int descriptor, int64_t position, uint8_t* dest, int32_t count) {
  if (_lseeki64(descriptor, position, SEEK_SET) < 0) {
    return -1;
  }
  return readSome(descriptor, dest, count);
}

void closeDescriptor(int descriptor) {
  _close(descriptor);
}

// The copy is the temporary stream's, which close() ends.
void discardCopy(int /*copy*/) {}

#else

int openForReading(const char* path) {
  int descriptor = -1;
  do {
    descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

bool isDirectory(int descriptor) {
  struct stat status = {};
  return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
}

FileIdentity identityOf(int descriptor) {
  FileIdentity identity;
  struct stat status = {};
  if (fstat(descriptor, &status) == 0) {
    identity.known = true;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.file = static_cast<uint64_t>(status.st_ino);
  }
  return identity;
}

bool isSeekable(int descriptor) {
  return lseek(descriptor, 0, SEEK_CUR) >= 0;
}

int readSome(int descriptor, uint8_t* dest, int32_t count) {
  ssize_t got = 0;
  do {
    got = ::read(descriptor, dest, static_cast<size_t>(count));
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

int writeSome(int descriptor, const uint8_t* bytes, int32_t count) {
  ssize_t put = 0;
  do {
    put = ::write(descriptor, bytes, static_cast<size_t>(count));
  } while (put < 0 && errno == EINTR);
  return static_cast<int>(put);
}

int readSomeAt(int descriptor, int64_t position, uint8_t* dest, int32_t count) {
  ssize_t got = 0;
  do {
    got = pread(descriptor, dest, static_cast<size_t>(count), static_cast<off_t>(position));
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

void closeDescriptor(int descriptor) {
  ::close(descriptor);
}

void discardCopy(int copy) {
  ::close(copy);
}

// An unnamed file in TMPDIR (or /tmp) that goes away with its descriptor.
int openAnonymousTemporary() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') {
    directory = "/tmp";
  }
#ifdef O_TMPFILE
  const int unnamed = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return unnamed;
  }
#endif
  // A file system without unnamed files: a fresh name, removed at once.
  char pattern[4096];
  const int length = std::snprintf(pattern, sizeof pattern, "%s/d88unpack.XXXXXX", directory);
  if (length < 0 || static_cast<size_t>(length) >= sizeof pattern) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int descriptor = mkstemp(pattern);
  if (descriptor >= 0) {
    unlink(pattern);
  }
  return descriptor;
}

#endif

}  // namespace

InputFile::~InputFile() {
  close();
}

bool InputFile::fail(InputFault fault, int error) {
  close();
  fault_ = fault;
  error_ = error;
  return false;
}

bool InputFile::open(const char* path, uint8_t* scratch, int32_t scratchSize) {
  close();
  fault_ = InputFault::kNone;
  error_ = 0;
  descriptor_ = openForReading(path);
  if (descriptor_ < 0) {
    return fail(InputFault::kCannotOpen, errno);
  }
  if (isDirectory(descriptor_)) {
    return fail(InputFault::kCannotOpen, EISDIR);
  }
  identity_ = identityOf(descriptor_);
  return isSeekable(descriptor_) || copyToTemporaryFile(scratch, scratchSize);
}

bool InputFile::copyToTemporaryFile(uint8_t* scratch, int32_t scratchSize) {
  errno = 0;
#ifdef _WIN32
  temporary_ = std::tmpfile();
  const int copy = temporary_ != nullptr ? _fileno(temporary_) : -1;
#else
  const int copy = openAnonymousTemporary();
#endif
  if (copy < 0) {
    return fail(InputFault::kCannotCopy, errno != 0 ? errno : EIO);
  }
  for (;;) {
    const int got = readSome(descriptor_, scratch, scratchSize);
    if (got < 0) {
      const int error = errno;
      discardCopy(copy);
      return fail(InputFault::kReadError, error);
    }
    if (got == 0) {
      break;
    }
    for (int32_t written = 0; written < got;) {
      const int put = writeSome(copy, scratch + written, got - written);
      if (put <= 0) {
        const int error = put < 0 ? errno : ENOSPC;
        discardCopy(copy);
        return fail(InputFault::kCannotCopy, error);
      }
      written += put;
    }
  }
  closeDescriptor(descriptor_);
  descriptor_ = copy;
  return true;
}

void InputFile::close() {
#ifdef _WIN32
  if (temporary_ != nullptr) {
    if (descriptor_ == _fileno(temporary_)) {
      descriptor_ = -1;
    }
    std::fclose(temporary_);
    temporary_ = nullptr;
  }
#endif
  if (descriptor_ >= 0) {
    closeDescriptor(descriptor_);
    descriptor_ = -1;
  }
  identity_ = FileIdentity();
}

int32_t InputFile::readAt(int64_t position, uint8_t* dest, int32_t count) {
  int32_t delivered = 0;
  while (delivered < count) {
    const int got =
        readSomeAt(descriptor_, position + delivered, dest + delivered, count - delivered);
    if (got < 0) {
      fault_ = InputFault::kReadError;
      error_ = errno;
      return -1;
    }
    if (got == 0) {
      break;
    }
    delivered += got;
  }
  return delivered;
}
