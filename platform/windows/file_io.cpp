// File access on Windows, through the C runtime's descriptors over Windows handles.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/transfer_calls.h"
#include "platform/windows/windows_names.h"

namespace {

// What NtQueryVolumeInformationFile tells of a device (FileFsDeviceInformation).
struct DeviceInformation {
  // The call fills this structure as raw memory, so the order and width of the fields must stay as
  // the system lays them out.
  ULONG type;
  ULONG characteristics;
};

// GetFileType reports consoles, serial ports and NUL alike as character devices, so the device
// type is asked for. A status of 0 is success; a failed query counts as not null.
bool isNullDevice(HANDLE handle) {
  IO_STATUS_BLOCK status;
  DeviceInformation device = {0, 0};
  return NtQueryVolumeInformationFile(handle, &status, &device, sizeof device,
                                      FileFsDeviceInformation) == 0 &&
         device.type == FILE_DEVICE_NULL;
}

// 100-nanosecond intervals between 1601 and 1970.
constexpr int64_t kEpochDifference = 116444736000000000LL;

// Takes INVALID_HANDLE_VALUE too, so callers can pass on a failed open unchecked and get an
// identity that is not known. The handle stays the caller's to close.
FileIdentity identityOfHandle(HANDLE handle) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION information;
  if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information)) {
    identity.known = true;
    identity.device = information.dwVolumeSerialNumber;
    // Joins two 32-bit halves; the cast comes before the shift, which would otherwise be done in
    // 32 bits. A high half of 1 and a low half of 2 give 4294967298.
    identity.file =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.size = static_cast<int64_t>((static_cast<uint64_t>(information.nFileSizeHigh) << 32) |
                                         information.nFileSizeLow);
    const int64_t written = static_cast<int64_t>(
        (static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime);
    // From 100-nanosecond steps since 1601 to nanoseconds since 1970: a written value of
    // 116444736000000001 gives 100. Earlier times come out negative.
    identity.modified = (written - kEpochDifference) * 100;
  }
  return identity;
}

FileIdentity identityAtPath(const char* path, DWORD flags) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return FileIdentity();
  }
  // An access of 0 asks for attributes only, and all sharing is allowed, so a file that is open
  // elsewhere can still be identified. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a
  // directory.
  const HANDLE handle =
      CreateFileW(wide.units, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  const FileIdentity identity = identityOfHandle(handle);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  return identity;
}

// The transfer runs as the argument, before this body, so errno is still the one it set.
int64_t resultOf(int64_t moved, int& error) {
  error = moved < 0 ? errno : 0;
  return moved;
}

}  // namespace

int64_t readOnce(int descriptor, uint8_t* dest, size_t count, int& error) {
  return resultOf(_read(descriptor, dest, static_cast<unsigned>(count)), error);
}

int64_t writeOnce(int descriptor, const uint8_t* bytes, size_t count, int& error) {
  return resultOf(_write(descriptor, bytes, static_cast<unsigned>(count)), error);
}

// A read at its own position, through the handle: descriptors duplicated for the workers of
// --jobs share one file position, which a seek and a read would race on.
int64_t readOnceAt(int descriptor, int64_t position, uint8_t* dest, size_t count, int& error) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (handle == INVALID_HANDLE_VALUE || position < 0) {
    error = position < 0 ? EINVAL : EBADF;
    return -1;
  }
  constexpr size_t kMostAtOnce = 0x40000000U;
  constexpr unsigned kLowBits = 32;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> kLowBits);
  DWORD got = 0;
  const auto asked = static_cast<DWORD>(count < kMostAtOnce ? count : kMostAtOnce);
  if (ReadFile(handle, dest, asked, &got, &at) == 0) {
    const DWORD failure = GetLastError();
    if (failure == ERROR_HANDLE_EOF) {
      error = 0;
      return 0;
    }
    error = errnoOfSystemError(failure);
    return -1;
  }
  error = 0;
  return got;
}

int64_t writeOnceAt(int descriptor, int64_t position, const uint8_t* bytes, size_t count,
                    int& error) {
  if (_lseeki64(descriptor, position, SEEK_SET) < 0) {
    error = errno;
    return -1;
  }
  return writeOnce(descriptor, bytes, count, error);
}

OpenedFile openForReading(const char* path) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return {-1, EINVAL};
  }
  // _O_BINARY keeps the runtime from turning CR LF into LF and from taking Ctrl-Z as the end.
  // _O_NOINHERIT keeps the descriptor from child processes.
  const int descriptor = _wopen(wide.units, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  return {descriptor, descriptor < 0 ? errno : 0};
}

OpenedFile duplicateStandardInput() {
  const int descriptor = _dup(0);
  if (descriptor < 0) {
    return {-1, errno};
  }
  // The runtime opens standard input in text mode, which would alter binary data. The mode belongs
  // to the descriptor, so only the duplicate changes.
  _setmode(descriptor, _O_BINARY);
  return {descriptor, 0};
}

OpenedFile duplicateDescriptor(int descriptor) {
  const int duplicate = _dup(descriptor);
  return {duplicate, duplicate < 0 ? errno : 0};
}

FileKind kindOf(int descriptor) {
  struct _stati64 status;
  // Asked first, because GetFileType would report a directory's handle as a disk file.
  if (_fstati64(descriptor, &status) == 0 && (status.st_mode & _S_IFDIR) != 0) {
    return FileKind::kDirectory;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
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

FileIdentity identityOf(int descriptor) {
  return identityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
}

// With this flag a link is opened itself instead of what it leads to; targetIdentity passes no
// flag and so follows it.
FileIdentity entryIdentity(const char* path) {
  return identityAtPath(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

FileIdentity targetIdentity(const char* path) {
  return identityAtPath(path, 0);
}

OpenedFile openAnonymousTemporary() {
  // In the user's temporary directory (TMP, TEMP), as the C runtime's tmpfile() is not: it
  // uses the root of the current drive, where a user may not create files. The name is made
  // here and created new, so that nothing that stands there already is opened instead.
  WidePath directory;
  const DWORD length = GetTempPathW(kMaxWidePath, directory.units);
  if (length == 0) {
    return {-1, errnoOfLastSystemError()};
  }
  char prefix[kMaxPath];
  // On success the length leaves out the terminator; where the buffer is too small it is the size
  // needed, and the buffer holds no usable path. The 16 bytes held back from the conversion leave
  // room for the 9 characters appended below.
  if (length >= static_cast<DWORD>(kMaxWidePath) ||
      WideCharToMultiByte(CP_UTF8, 0, directory.units, -1, prefix, sizeof prefix - 16, nullptr,
                          nullptr) == 0) {
    return {-1, ENAMETOOLONG};
  }
  std::strcat(prefix, "d88unpack");
  int error = 0;
  // The file is deleted when its last handle closes, so no caller has to remove it.
  const HANDLE handle =
      createNumberedFile(prefix, GENERIC_READ | GENERIC_WRITE,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, error);
  if (handle == INVALID_HANDLE_VALUE) {
    return {-1, error};
  }
  // On success the descriptor owns the handle, and closing it closes both. On failure the handle
  // still belongs to this function, which must close it.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (descriptor < 0) {
    const int failure = errno;
    CloseHandle(handle);
    return {-1, failure};
  }
  return {descriptor, 0};
}

int rewindFile(int descriptor) {
  return _lseeki64(descriptor, 0, SEEK_SET) == 0 ? 0 : errno;
}

int closeDescriptor(int descriptor) {
  return _close(descriptor) == 0 ? 0 : errno;
}
