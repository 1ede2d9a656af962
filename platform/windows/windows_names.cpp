#include "platform/windows/windows_names.h"

#include <cerrno>
#include <cwchar>

namespace {

// How many numbers are tried where earlier processes of the same number left their files.
constexpr unsigned kNumberedAttempts = 100;

}  // namespace

bool toWide(const char* name, WidePath& wide) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.units, kMaxWidePath) !=
         0;
}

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
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

int errnoOfLastSystemError() {
  return errnoOfSystemError(GetLastError());
}

HANDLE createNumberedFile(const wchar_t* prefix, const wchar_t* tag, DWORD access, DWORD flags,
                          int& error, wchar_t* made, size_t madeSize) {
  const unsigned long process = GetCurrentProcessId();
  for (unsigned attempt = 0; attempt < kNumberedAttempts; ++attempt) {
    const int length =
        _snwprintf(made, madeSize, L"%ls%ls-%08lx-%02x.tmp", prefix, tag, process, attempt);
    if (length < 0 || static_cast<size_t>(length) >= madeSize) {
      error = ENAMETOOLONG;
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = CreateFileW(made, access, 0, nullptr, CREATE_NEW, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      error = 0;
      return handle;
    }
    const DWORD failure = GetLastError();
    if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
      error = errnoOfSystemError(failure);
      return INVALID_HANDLE_VALUE;
    }
  }
  error = EEXIST;
  return INVALID_HANDLE_VALUE;
}
