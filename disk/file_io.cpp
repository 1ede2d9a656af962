#include "disk/file_io.h"

#include <cerrno>
#include <cstdio>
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

// The most one system call is asked to move: a 32-bit count on every platform.
constexpr size_t kMaxChunk = 0x40000000U;

size_t chunkOf(size_t length) {
  return length > kMaxChunk ? kMaxChunk : length;
}

#ifdef _WIN32

// The longest path Windows opens, in UTF-16 units.
constexpr int kMaxWidePath = 32768;
wchar_t widePath[kMaxWidePath];

int64_t readOnce(int descriptor, uint8_t* dest, size_t count) {
  return _read(descriptor, dest, static_cast<unsigned>(count));
}

int64_t writeOnce(int descriptor, const uint8_t* bytes, size_t count) {
  return _write(descriptor, bytes, static_cast<unsigned>(count));
}

int64_t readOnceAt(int descriptor, int64_t position, uint8_t* dest, size_t count) {
  if (_lseeki64(descriptor, position, SEEK_SET) < 0) {
    return -1;
  }
  return readOnce(descriptor, dest, count);
}

int64_t writeOnceAt(int descriptor, int64_t position, const uint8_t* bytes, size_t count) {
  if (_lseeki64(descriptor, position, SEEK_SET) < 0) {
    return -1;
  }
  return writeOnce(descriptor, bytes, count);
}

#else

int64_t readOnce(int descriptor, uint8_t* dest, size_t count) {
  ssize_t got = 0;
  do {
    got = ::read(descriptor, dest, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t writeOnce(int descriptor, const uint8_t* bytes, size_t count) {
  ssize_t put = 0;
  do {
    put = ::write(descriptor, bytes, count);
  } while (put < 0 && errno == EINTR);
  return put;
}

int64_t readOnceAt(int descriptor, int64_t position, uint8_t* dest, size_t count) {
  ssize_t got = 0;
  do {
    got = pread(descriptor, dest, count, static_cast<off_t>(position));
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t writeOnceAt(int descriptor, int64_t position, const uint8_t* bytes, size_t count) {
  ssize_t put = 0;
  do {
    put = pwrite(descriptor, bytes, count, static_cast<off_t>(position));
  } while (put < 0 && errno == EINTR);
  return put;
}

#endif

}  // namespace

#ifdef _WIN32

OpenedFile openForReading(const char* path) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, widePath, kMaxWidePath) == 0) {
    return {-1, EINVAL};
  }
  const int descriptor = _wopen(widePath, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  return {descriptor, descriptor < 0 ? errno : 0};
}

OpenedFile duplicateStandardInput() {
  const int descriptor = _dup(0);
  if (descriptor < 0) {
    return {-1, errno};
  }
  _setmode(descriptor, _O_BINARY);
  return {descriptor, 0};
}

FileKind kindOf(int descriptor) {
  struct _stati64 status;
  if (_fstati64(descriptor, &status) == 0 && (status.st_mode & _S_IFDIR) != 0) {
    return FileKind::kDirectory;
  }
  switch (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)))) {
    case FILE_TYPE_DISK:
      return FileKind::kSeekable;
    case FILE_TYPE_PIPE:
      return FileKind::kStream;
    default:
      // AUX, COM1, CON and the like: reading them waits on a device, not on a file.
      return FileKind::kDevice;
  }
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

OpenedFile openAnonymousTemporary() {
  // In the user's temporary directory, as the C runtime's tmpfile() is not: it uses the root
  // of the current drive, where a user may not create files.
  wchar_t directory[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(directory, L"d88", 0, path) == 0) {
    return {-1, ENOENT};
  }
  const HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileW(path);
    return {-1, EACCES};
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return {-1, EMFILE};
  }
  return {descriptor, 0};
}

void closeDescriptor(int descriptor) {
  _close(descriptor);
}

#else

OpenedFile openForReading(const char* path) {
  int descriptor = -1;
  do {
    descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  return {descriptor, descriptor < 0 ? errno : 0};
}

OpenedFile duplicateStandardInput() {
  const int descriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  return {descriptor, descriptor < 0 ? errno : 0};
}

FileKind kindOf(int descriptor) {
  struct stat status = {};
  if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    return FileKind::kDirectory;
  }
  return lseek(descriptor, 0, SEEK_CUR) >= 0 ? FileKind::kSeekable : FileKind::kStream;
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
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return {-1, errno};
  }
#endif
  // A file system without unnamed files: a fresh name, removed at once.
  char pattern[4096];
  const int length = std::snprintf(pattern, sizeof pattern, "%s/d88unpack.XXXXXX", directory);
  if (length < 0 || static_cast<size_t>(length) >= sizeof pattern) {
    return {-1, ENAMETOOLONG};
  }
  const int descriptor = mkstemp(pattern);
  if (descriptor < 0) {
    return {-1, errno};
  }
  unlink(pattern);
  return {descriptor, 0};
}

void closeDescriptor(int descriptor) {
  ::close(descriptor);
}

#endif

namespace {

// Where a transfer goes on: at position and past it, or, for kHere, at the descriptor's own
// position, which it moves.
constexpr int64_t kHere = -1;

int64_t readOnceFrom(int descriptor, int64_t position, uint8_t* dest, size_t count) {
  return position == kHere ? readOnce(descriptor, dest, count)
                           : readOnceAt(descriptor, position, dest, count);
}

int64_t writeOnceTo(int descriptor, int64_t position, const uint8_t* bytes, size_t count) {
  return position == kHere ? writeOnce(descriptor, bytes, count)
                           : writeOnceAt(descriptor, position, bytes, count);
}

ReadResult readFully(int descriptor, int64_t position, uint8_t* dest, int32_t count) {
  int32_t delivered = 0;
  while (delivered < count) {
    const int64_t got = readOnceFrom(descriptor, position == kHere ? kHere : position + delivered,
                                     dest + delivered, static_cast<size_t>(count - delivered));
    if (got < 0) {
      return {errno, delivered};
    }
    if (got == 0) {
      break;
    }
    delivered += static_cast<int32_t>(got);
  }
  return {0, delivered};
}

int writeFully(int descriptor, int64_t position, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const int64_t put = writeOnceTo(descriptor, position, bytes, chunkOf(length));
    if (put < 0) {
      return errno;
    }
    if (put == 0) {
      return ENOSPC;  // a write that takes nothing: the device has no room
    }
    bytes += put;
    length -= static_cast<size_t>(put);
    if (position != kHere) {
      position += put;
    }
  }
  return 0;
}

}  // namespace

ReadResult readSome(int descriptor, uint8_t* dest, int32_t count) {
  return readFully(descriptor, kHere, dest, count);
}

ReadResult readAt(int descriptor, int64_t position, uint8_t* dest, int32_t count) {
  return readFully(descriptor, position, dest, count);
}

int writeAll(int descriptor, const uint8_t* bytes, size_t length) {
  return writeFully(descriptor, kHere, bytes, length);
}

int writeAllAt(int descriptor, int64_t position, const uint8_t* bytes, size_t length) {
  return writeFully(descriptor, position, bytes, length);
}
