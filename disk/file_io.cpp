/*
 * Gives the rest of the program one way to open, classify, identify, read and write files by
 * descriptor on Windows and on POSIX systems. Each platform supplies its own single-call
 * transfers; the shared loops at the end repeat them until the whole count has moved, the input
 * ends or a call fails. Failures travel back as errno values inside the results, so Windows system
 * errors are translated first. On Windows the functions that open files share one static path
 * buffer, so two threads must not be in them at once.
 */
#include "disk/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The most one system call is asked to move: a 32-bit count on every platform.
constexpr size_t kMaxChunk = 0x40000000U;

// Keeps one request within 30 bits, so the Windows casts to unsigned lose nothing and the returned
// count fits an int. The caller loops for the rest: 0x50000000 bytes go as 0x40000000 and then
// 0x10000000.
size_t chunkOf(size_t length) {
  return length > kMaxChunk ? kMaxChunk : length;
}

#ifdef _WIN32

// The longest path Windows opens, in UTF-16 units.
constexpr int kMaxWidePath = 32768;
// Overwritten by each call that opens a path or makes a temporary file; nothing in it outlives
// that call.
wchar_t widePath[kMaxWidePath];

// The temporary copy's name within the temporary directory, with its terminating NUL, and
// how many numbers are tried where earlier processes of the same number left theirs.
constexpr int kTemporaryNameLength = 32;
constexpr unsigned kTemporaryNameAttempts = 16;

// Windows's reasons as errno values, for messages that read as they do on POSIX systems.
int errnoOfSystemError(DWORD failure) {
  switch (failure) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    // A reason not listed still gives a nonzero errno, even ERROR_SUCCESS, so a failure can't be
    // taken for success.
    default:
      return EIO;
  }
}

// What NtQueryVolumeInformationFile tells of a device (FileFsDeviceInformation).
struct DeviceInformation {
  // Filled in by the system, so the order and size of the two fields must stay as they are.
  ULONG type;
  ULONG characteristics;
};

// A status of 0 is success. A query that fails answers false, and kindOf then treats the handle as
// a device.
bool isNullDevice(HANDLE handle) {
  IO_STATUS_BLOCK status;
  DeviceInformation device = {0, 0};
  return NtQueryVolumeInformationFile(handle, &status, &device, sizeof device,
                                      FileFsDeviceInformation) == 0 &&
         device.type == FILE_DEVICE_NULL;
}

int64_t readOnce(int descriptor, uint8_t* dest, size_t count) {
  return _read(descriptor, dest, static_cast<unsigned>(count));
}

int64_t writeOnce(int descriptor, const uint8_t* bytes, size_t count) {
  return _write(descriptor, bytes, static_cast<unsigned>(count));
}

// Unlike pread on the POSIX side, this moves the descriptor's own position, so a later transfer at
// kHere goes on after these bytes. Seek and read are two calls: nothing else may use the
// descriptor between them.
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

// A signal that arrives before any byte has moved gives EINTR, which is no failure of the file, so
// the call is made again. A short count is returned as it is; readFully asks for the rest.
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

// Leaves the descriptor's own position alone, and fails on a pipe, which has no positions.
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
  // The length -1 converts the terminating NUL too. Malformed UTF-8 and a path too long for the
  // buffer both end here as EINVAL, before anything is opened.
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
  // In text mode the C runtime would turn CR LF pairs into LF and could take a 1A hex byte for the
  // end of the input, which would corrupt binary data.
  _setmode(descriptor, _O_BINARY);
  return {descriptor, 0};
}

FileKind kindOf(int descriptor) {
  struct _stati64 status;
  if (_fstati64(descriptor, &status) == 0 && (status.st_mode & _S_IFDIR) != 0) {
    return FileKind::kDirectory;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  // The default case also takes handles whose type Windows can't tell, so these become kDevice
  // unless they prove to be the null device.
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return FileKind::kSeekable;
    case FILE_TYPE_PIPE:
      return FileKind::kStream;
    default:
      // NUL gives nothing at once, as /dev/null does: an empty input. AUX, COM1, CON and the
      // like wait on a device, not on a file.
      return isNullDevice(handle) ? FileKind::kStream : FileKind::kDevice;
  }
}

namespace {

// A file index is unique only within its volume, so both values are needed to compare files. The
// index is joined from two halves: high 1 and low 2 give 0x100000002. A handle that is invalid or
// can't be queried leaves the identity as constructed.
FileIdentity identityOfHandle(HANDLE handle) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION information;
  if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information)) {
    identity.known = true;
    identity.device = information.dwVolumeSerialNumber;
    identity.file =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  }
  return identity;
}

}  // namespace

FileIdentity identityOf(int descriptor) {
  return identityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
}

namespace {

FileIdentity identityAtPath(const wchar_t* path, DWORD flags) {
  // Access 0 asks for attributes alone, and full sharing keeps this handle from blocking other
  // users of the file. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
  const HANDLE handle =
      CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  const FileIdentity identity = identityOfHandle(handle);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  return identity;
}

}  // namespace

// Identifies a symbolic link itself, where targetIdentity follows it to the file it names.
FileIdentity entryIdentity(const wchar_t* path) {
  return identityAtPath(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

FileIdentity targetIdentity(const wchar_t* path) {
  return identityAtPath(path, 0);
}

OpenedFile openAnonymousTemporary() {
  // In the user's temporary directory (TMP, TEMP), as the C runtime's tmpfile() is not: it
  // uses the root of the current drive, where a user may not create files. The name is made
  // here and created new, so that nothing that stands there already is opened instead.
  const DWORD length = GetTempPathW(kMaxWidePath, widePath);
  if (length == 0) {
    return {-1, errnoOfLastSystemError()};
  }
  // GetTempPathW returns the length without the NUL, or the size it needs when the buffer is too
  // small; this test catches both and keeps 32 units free for the name.
  if (length + kTemporaryNameLength >= static_cast<DWORD>(kMaxWidePath)) {
    return {-1, ENAMETOOLONG};
  }
  const unsigned process = GetCurrentProcessId();
  for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    // Process 1a2b hex on attempt 3 gives d88unpack-00001a2b-03.tmp: 25 units and a NUL, within
    // the 32 reserved.
    _snwprintf(widePath + length, kTemporaryNameLength, L"d88unpack-%08x-%02x.tmp", process,
               attempt);
    const HANDLE handle =
        CreateFileW(widePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD failure = GetLastError();
      if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) {
        continue;  // left by an earlier process of this number
      }
      return {-1, errnoOfSystemError(failure)};
    }
    // On success the descriptor owns the handle, and closing it deletes the file. On failure the
    // handle is still ours to close, and errno is saved first because a later call may change it.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (descriptor < 0) {
      const int error = errno;
      CloseHandle(handle);
      return {-1, error};
    }
    return {descriptor, 0};
  }
  return {-1, EEXIST};
}

void closeDescriptor(int descriptor) {
  _close(descriptor);
}

int errnoOfLastSystemError() {
  return errnoOfSystemError(GetLastError());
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
  // The duplicate can be closed without closing standard input, but the two share one file
  // position: reading or seeking through either moves both.
  const int descriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  return {descriptor, descriptor < 0 ? errno : 0};
}

FileKind kindOf(int descriptor) {
  struct stat status = {};
  if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    return FileKind::kDirectory;
  }
  // A seek by 0 from the current position moves nothing and only tests whether the descriptor can
  // seek. This branch never answers kDevice.
  return lseek(descriptor, 0, SEEK_CUR) >= 0 ? FileKind::kSeekable : FileKind::kStream;
}

namespace {

// The caller passes known as false when its stat call failed, and status is then not used.
FileIdentity identityOfStatus(bool known, const struct stat& status) {
  FileIdentity identity;
  if (known) {
    identity.known = true;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.file = static_cast<uint64_t>(status.st_ino);
  }
  return identity;
}

}  // namespace

FileIdentity identityOf(int descriptor) {
  struct stat status = {};
  const bool known = fstat(descriptor, &status) == 0;
  return identityOfStatus(known, status);
}

// lstat does not follow a symbolic link, so this identifies the link; targetIdentity uses stat,
// which fails on a link that leads nowhere and leaves the identity unknown.
FileIdentity entryIdentity(const char* path) {
  struct stat status = {};
  const bool known = lstat(path, &status) == 0;
  return identityOfStatus(known, status);
}

FileIdentity targetIdentity(const char* path) {
  struct stat status = {};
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
  // These three errors can mean that the kernel or the file system has no O_TMPFILE, so the named
  // way is tried. Others, such as a missing directory, are reported at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return {-1, errno};
  }
#endif
  // A file system without unnamed files: a fresh name, removed at once.
  char pattern[4096];
  const int length = std::snprintf(pattern, sizeof pattern, "%s/d88unpack.XXXXXX", directory);
  // snprintf returns the length the whole text needs: 4095 fits with its NUL, 4096 would be cut
  // short.
  if (length < 0 || static_cast<size_t>(length) >= sizeof pattern) {
    return {-1, ENAMETOOLONG};
  }
  const int descriptor = mkstemp(pattern);
  if (descriptor < 0) {
    return {-1, errno};
  }
  // The file lives on without a name until its descriptor is closed.
  unlink(pattern);
  return {descriptor, 0};
}

void closeDescriptor(int descriptor) {
  ::close(descriptor);
}

// Must be called right after the failure, before another call can overwrite errno.
int errnoOfLastSystemError() {
  return errno;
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

// Gathers short reads: for a count of 100, a pipe that gives 60 and then 40 delivers 100. If it
// ends after 60, the result is 60 with error 0, so the caller must compare delivered with its
// count. A failure keeps the count of bytes already stored.
ReadResult readFully(int descriptor, int64_t position, uint8_t* dest, int32_t count) {
  int32_t delivered = 0;
  while (delivered < count) {
    // kHere has to be passed on unchanged: after 60 bytes, -1 + 60 would be taken for file offset
    // 59.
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

// Returns 0 only when all bytes were taken. After an error, part of them may already be written,
// and how many is not reported.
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

// A position of -1 equals kHere and would read at the descriptor's own position, so callers must
// pass offsets from 0 up. The same holds for writeAllAt.
ReadResult readAt(int descriptor, int64_t position, uint8_t* dest, int32_t count) {
  return readFully(descriptor, position, dest, count);
}

int writeAll(int descriptor, const uint8_t* bytes, size_t length) {
  return writeFully(descriptor, kHere, bytes, length);
}

int writeAllAt(int descriptor, int64_t position, const uint8_t* bytes, size_t length) {
  return writeFully(descriptor, position, bytes, length);
}
