/*
 * Turns UTF-8 names into wide ones and Windows failures into errno values, and uses both to create
 * numbered files. The wide name lives in a buffer the caller provides. A failure is read from the
 * thread's last error, so errnoOfLastSystemError has to run before another system call overwrites
 * it.
 */
#include "platform/windows/windows_names.h"

#include <cerrno>
#include <cwchar>

#include "platform/file_system.h"
#include "platform/numbered_names.h"
#include "platform/process.h"

// The length of -1 converts the terminating zero too, so an empty name succeeds with one unit;
// malformed UTF-8 fails instead of being replaced.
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

HANDLE createNumberedFile(const char* path, DWORD access, DWORD flags, int& error) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  char name[kMaxPath];
  error = makeNumbered(
      path, "tmp", GetCurrentProcessId(), name, sizeof name, [&](const char* numbered) {
        WidePath wide;
        if (!toWide(numbered, wide)) {
          return ENAMETOOLONG;
        }
        // CREATE_NEW makes an existing file a failure, reported as EEXIST, instead of opening it;
        // the share mode of 0 keeps others from opening the new one while the handle is open.
        handle = CreateFileW(wide.units, access, 0, nullptr, CREATE_NEW, flags, nullptr);
        return handle != INVALID_HANDLE_VALUE ? 0 : errnoOfLastSystemError();
      });
  return error == 0 ? handle : INVALID_HANDLE_VALUE;
}
