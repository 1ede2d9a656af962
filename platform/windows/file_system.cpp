// Directories, entries and output files on Windows.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/file_system.h"
#include "platform/pending_output.h"
#include "platform/process.h"
#include "platform/windows/windows_names.h"

namespace {

// A name as UTF-8 from a directory listing: at most MAX_PATH units of 3 bytes.
constexpr int kMaxUtf8Name = 3 * MAX_PATH + 1;

int createExclusively(const wchar_t* name, bool alsoRead) {
  return _wopen(name,
                (alsoRead ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

// Removes the entry at name as an entry. DeleteFileW and _wunlink are no way to do that:
// under Wine a POSIX symbolic link looks like the file it points to, attributes, file number
// and FILE_FLAG_OPEN_REPARSE_POINT alike, and deleting it deletes that file. Renaming a file
// over a name replaces the entry itself on Windows and under Wine, so a new empty file of the
// tool's own takes the name and is then deleted through its own handle.
int removeEntryWide(const wchar_t* name) {
  // Windows keeps a read-only file; Wine would let the rename replace it. (A dangling link has
  // no attributes under Wine: it is replaced like any other entry.)
  const DWORD attributes = GetFileAttributesW(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return EACCES;
  }
  const size_t nameLength = std::wcslen(name);
  if (nameLength >= static_cast<size_t>(kMaxWidePath)) {
    return ENAMETOOLONG;
  }
  // Deleted on close too, so that a run that ends here leaves none behind.
  int error = 0;
  const HANDLE placeholder =
      createNumberedFile("d88unpack", GENERIC_WRITE | DELETE,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, error);
  if (placeholder == INVALID_HANDLE_VALUE) {
    return error;
  }
  // FILE_RENAME_INFO ends in the first unit of the name: room for the rest after it.
  static_assert(sizeof(FILE_RENAME_INFO) % sizeof(wchar_t) == 0, "the name follows whole units");
  struct Renaming {
    FILE_RENAME_INFO info;
    wchar_t rest[kMaxWidePath];
  };
  Renaming renaming;  // 64 KiB on the stack, once per replaced entry
  std::memset(&renaming, 0, sizeof renaming);
  renaming.info.ReplaceIfExists = TRUE;
  renaming.info.FileNameLength = static_cast<DWORD>(nameLength * sizeof(wchar_t));
  std::wmemcpy(renaming.info.FileName, name, nameLength + 1);
  error = SetFileInformationByHandle(placeholder, FileRenameInfo, &renaming.info, sizeof renaming)
              ? 0
              : errnoOfLastSystemError();
  // The handle is the placeholder's own, under whichever name it now has.
  FILE_DISPOSITION_INFO disposal = {TRUE};
  SetFileInformationByHandle(placeholder, FileDispositionInfo, &disposal, sizeof disposal);
  CloseHandle(placeholder);
  return error;
}

}  // namespace

int makeDirectory(const char* path) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return EINVAL;
  }
  return _wmkdir(wide.units) == 0 ? 0 : errno;
}

int enterDirectory(const char* path) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return EINVAL;
  }
  return _wchdir(wide.units) == 0 ? 0 : errno;
}

OpenedFile createNewFile(const char* path, bool alsoRead) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return {-1, EINVAL};
  }
  const int descriptor = createExclusively(wide.units, alsoRead);
  return {descriptor, descriptor < 0 ? errno : 0};
}

int removeEntry(const char* path) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return EINVAL;
  }
  return removeEntryWide(wide.units);
}

bool isDirectoryEntry(const char* path) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide.units);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The lookup folds case; the name it finds is the entry's own.
int holdsEntrySpelled(const char* name, bool& spelled) {
  spelled = false;
  WidePath wide;
  if (!toWide(name, wide)) {
    return EINVAL;
  }
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide.units, &found);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : EIO;
  }
  FindClose(search);
  spelled = std::wcscmp(found.cFileName, wide.units) == 0;
  return 0;
}

PathStatus statusOf(const char* path) {
  PathStatus status = {false, false, false, {}, {}, 0};
  WidePath wide;
  if (!toWide(path, wide)) {
    status.error = EINVAL;
    return status;
  }
  const DWORD attributes = GetFileAttributesW(wide.units);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      status.error = EACCES;
    }
    return status;
  }
  status.exists = true;
  status.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.isRegularFile = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  status.entry = entryIdentity(path);
  status.target = targetIdentity(path);
  return status;
}

PlainFile openPlainFile(const char* path) {
  PlainFile file = {-1, 0, true, 0};
  WidePath wide;
  if (!toWide(path, wide)) {
    file.error = EINVAL;
    return file;
  }
  const DWORD attributes = GetFileAttributesW(wide.units);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    file.plainFile = false;
    return file;
  }
  const int descriptor = _wopen(wide.units, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) {
    file.error = errno;
    return file;
  }
  struct _stati64 status;
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != FILE_TYPE_DISK ||
      _fstati64(descriptor, &status) != 0 || (status.st_mode & _S_IFREG) == 0) {
    _close(descriptor);
    file.plainFile = false;
    return file;
  }
  file.descriptor = descriptor;
  file.size = status.st_size;
  return file;
}

namespace {

// Every entry of the directory path with its kind, "." and ".." aside, to visit.
template <typename Visit>
int forEachEntry(const char* path, Visit visit) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return EINVAL;
  }
  const size_t length = std::wcslen(wide.units);
  if (length + 3 > static_cast<size_t>(kMaxWidePath)) {
    return ENAMETOOLONG;
  }
  std::wcscpy(wide.units + length, L"\\*");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide.units, &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
           : error == ERROR_DIRECTORY                                     ? ENOTDIR
                                                                          : EACCES;
  }
  char utf8Name[kMaxUtf8Name];
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
      continue;
    }
    const DWORD attributes = found.dwFileAttributes;
    const EntryKind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink
                           : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::kDirectory
                           : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryKind::kOther
                                                                            : EntryKind::kFile;
    if (WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, utf8Name, sizeof utf8Name, nullptr,
                            nullptr) != 0) {
      visit(utf8Name, kind);
    }
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : EIO;
}

}  // namespace

int listDirectory(const char* path, EntryVisitor visit, void* context) {
  return forEachEntry(path, [&](const char* name, EntryKind) { visit(name, context); });
}

int listDirectoryKinds(const char* path, KindVisitor visit, void* context) {
  return forEachEntry(path, [&](const char* name, EntryKind kind) { visit(name, kind, context); });
}

int syncFile(int descriptor) {
  return _commit(descriptor) == 0 ? 0 : errno;
}

int createPendingOutput(const char* path, const char* tag, PendingOutput& output) {
  output = PendingOutput();
  output.tag = tag;
  return createNamedPendingOutput(path, output);
}

void discardOutput(PendingOutput& output) {
  if (output.descriptor >= 0) {
    _close(output.descriptor);
    output.descriptor = -1;
  }
  if (output.temporaryName[0] != '\0') {
    removeEntry(output.temporaryName);
    setFileToRemoveOnSignal(nullptr);
    output.temporaryName[0] = '\0';
  }
}

int publishOutput(PendingOutput& output, const char* path, bool replace) {
  int error = syncFile(output.descriptor);
  const int closed = _close(output.descriptor) == 0 ? 0 : errno;
  output.descriptor = -1;
  if (error == 0) {
    error = closed;
  }
  WidePath from;
  WidePath to;
  if (error == 0 && (!toWide(output.temporaryName, from) || !toWide(path, to))) {
    error = EINVAL;
  }
  if (error == 0) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    error = MoveFileExW(from.units, to.units, flags) ? 0 : errnoOfLastSystemError();
  }
  if (error != 0) {
    discardOutput(output);
    return error;
  }
  setFileToRemoveOnSignal(nullptr);
  output.temporaryName[0] = '\0';
  return 0;
}
