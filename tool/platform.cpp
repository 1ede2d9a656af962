#include "tool/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// How often a name that keeps coming back after its removal (another process racing the
// tool) is tried before the member is given up.
constexpr int kCreateAttempts = 3;
// Names tried for a temporary output file, and what they carry to tell whose they are.
constexpr unsigned kTemporaryAttempts = 100;
constexpr char kTemporaryTag[] = "d88pack";
constexpr size_t kMaxPath = 4096;

#ifdef _WIN32

// Member names and FILES are short; a longer name is no name of the tool's.
constexpr int kMaxWideName = 260;
// How many names are tried for the placeholder that replaces an entry (see removeEntry).
constexpr unsigned kPlaceholderAttempts = 16;

// name (UTF-8) into wide, which holds size units; false where it does not convert or fit.
bool toWide(const char* name, wchar_t* wide, int size) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, size) != 0;
}

int createExclusively(const wchar_t* name) {
  return _wopen(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

bool isDirectoryAt(const wchar_t* name) {
  const DWORD attributes = GetFileAttributesW(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Whether the directory holds an entry spelled exactly as name: the lookup folds case, the
// name it finds is the entry's own.
bool holdsEntrySpelled(const wchar_t* name, int& error) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(name, &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : EIO;
    return false;
  }
  FindClose(search);
  error = 0;
  return std::wcscmp(found.cFileName, name) == 0;
}

// Removes the entry at name as an entry. DeleteFileW and _wunlink are no way to do that:
// under Wine a POSIX symbolic link looks like the file it points to, attributes, file number
// and FILE_FLAG_OPEN_REPARSE_POINT alike, and deleting it deletes that file. Renaming a file
// over a name replaces the entry itself on Windows and under Wine, so a new empty file of the
// tool's own takes the name and is then deleted through its own handle.
int removeEntry(const wchar_t* name) {
  // Windows keeps a read-only file; Wine would let the rename replace it. (A dangling link has
  // no attributes under Wine: it is replaced like any other entry.)
  const DWORD attributes = GetFileAttributesW(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return EACCES;
  }
  const size_t nameLength = std::wcslen(name);
  if (nameLength >= kMaxWideName) {
    return ENAMETOOLONG;
  }
  HANDLE placeholder = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < kPlaceholderAttempts; ++attempt) {
    wchar_t placeholderName[kMaxWideName];
    _snwprintf(placeholderName, kMaxWideName, L"d88unpack-%08lx-%02x.tmp", GetCurrentProcessId(),
               attempt);
    placeholderName[kMaxWideName - 1] = L'\0';
    // Deleted on close too, so that a run that ends here leaves none behind.
    placeholder = CreateFileW(placeholderName, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (placeholder != INVALID_HANDLE_VALUE) {
      break;
    }
    const DWORD failure = GetLastError();
    if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
      return errnoOfLastSystemError();
    }
  }
  if (placeholder == INVALID_HANDLE_VALUE) {
    return EEXIST;
  }
  // FILE_RENAME_INFO ends in the first unit of the name: room for the rest after it.
  union {
    FILE_RENAME_INFO info;
    unsigned char bytes[sizeof(FILE_RENAME_INFO) + kMaxWideName * sizeof(wchar_t)];
  } renaming = {};
  renaming.info.ReplaceIfExists = TRUE;
  renaming.info.FileNameLength = static_cast<DWORD>(nameLength * sizeof(wchar_t));
  std::wmemcpy(renaming.info.FileName, name, nameLength + 1);
  const int error =
      SetFileInformationByHandle(placeholder, FileRenameInfo, &renaming, sizeof renaming)
          ? 0
          : errnoOfLastSystemError();
  // The handle is the placeholder's own, under whichever name it now has.
  FILE_DISPOSITION_INFO disposal = {TRUE};
  SetFileInformationByHandle(placeholder, FileDispositionInfo, &disposal, sizeof disposal);
  CloseHandle(placeholder);
  return error;
}

#else

int createExclusively(const char* name) {
  int descriptor = -1;
  do {
    descriptor =
        ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

bool isDirectoryAt(const char* name) {
  struct stat status = {};
  return lstat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether the current directory holds an entry spelled exactly as name. Asked only where a
// name's case twin was written, so a fresh output directory costs no directory read.
bool holdsEntrySpelled(const char* name, int& error) {
  DIR* directory = opendir(".");
  if (directory == nullptr) {
    error = errno;
    return false;
  }
  bool found = false;
  errno = 0;
  for (const dirent* entry = readdir(directory); entry != nullptr; entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, name) == 0) {
      found = true;
      break;
    }
  }
  error = found ? 0 : errno;
  closedir(directory);
  return found;
}

int removeEntry(const char* name) {
  return unlink(name) == 0 ? 0 : errno;
}

#endif

template <typename Name>
CreatedFile createAt(Name name, const FileIdentity& input, Name earlier) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int descriptor = createExclusively(name);
    if (descriptor >= 0) {
      return {CreateOutcome::kCreated, descriptor, 0};
    }
    if (errno != EEXIST) {
      return {CreateOutcome::kFailed, -1, errno};
    }
    // Something stands at the name. Only here are the further calls made, so that a fresh
    // output directory costs none.
    if (earlier != nullptr) {
      // Inode numbers can't tell: some file systems give one file a new number per name.
      int error = 0;
      const bool spelledSo = holdsEntrySpelled(name, error);
      if (error != 0) {
        return {CreateOutcome::kFailed, -1, error};
      }
      if (!spelledSo) {
        return {CreateOutcome::kSameAsEarlier, -1, 0};
      }
    }
    if (sameFile(entryIdentity(name), input)) {
      return {CreateOutcome::kIsTheInput, -1, 0};
    }
    if (isDirectoryAt(name)) {
      return {CreateOutcome::kFailed, -1, EISDIR};
    }
    const int removed = removeEntry(name);
    if (removed != 0 && removed != ENOENT) {
      return {CreateOutcome::kFailed, -1, removed};
    }
  }
  return {CreateOutcome::kFailed, -1, EEXIST};
}

}  // namespace

#ifdef _WIN32

CreatedFile createMemberFile(const char* name, const FileIdentity& input, const char* earlier) {
  wchar_t wideName[kMaxWideName];
  wchar_t wideEarlier[kMaxWideName];
  if (!toWide(name, wideName, kMaxWideName) ||
      (earlier != nullptr && !toWide(earlier, wideEarlier, kMaxWideName))) {
    return {CreateOutcome::kFailed, -1, EINVAL};
  }
  return createAt<const wchar_t*>(wideName, input, earlier != nullptr ? wideEarlier : nullptr);
}

int makeDirectory(const char* path) {
  wchar_t wide[kMaxWideName];
  if (!toWide(path, wide, kMaxWideName)) {
    return EINVAL;
  }
  return _wmkdir(wide) == 0 ? 0 : errno;
}

int enterDirectory(const char* path) {
  wchar_t wide[kMaxWideName];
  if (!toWide(path, wide, kMaxWideName)) {
    return EINVAL;
  }
  return _wchdir(wide) == 0 ? 0 : errno;
}

int closeMemberFile(int descriptor) {
  return _close(descriptor) == 0 ? 0 : errno;
}

void removeMemberFile(const char* name) {
  wchar_t wide[kMaxWideName];
  if (toWide(name, wide, kMaxWideName)) {
    removeEntry(wide);
  }
}

StreamReservation reserveStandardStreams() {
  // A stream the parent gave no handle has no system file behind its number (the C runtime
  // marks it -2); writes to it fail only at the flush, and not always with an errno.
  StreamReservation reservation = {false, 0};
  for (int stream = 0; stream <= 2; ++stream) {
    const intptr_t handle = _get_osfhandle(stream);
    if (handle != -1 && handle != -2) {
      continue;
    }
    if (stream == 1) {
      reservation.outputWasClosed = true;
    }
    const int null = _wopen(L"NUL", stream == 0 ? _O_RDONLY : _O_WRONLY);
    const int reserved = null < 0 ? -1 : _dup2(null, stream);
    if (null < 0 || reserved != 0) {
      reservation.error = errno;
      if (null >= 0) {
        _close(null);
      }
      return reservation;
    }
    _close(null);
  }
  return reservation;
}

void keepWritesFromSignalling() {}

namespace {

// The longest path Windows opens, in UTF-16 units.
constexpr int kMaxWidePath = 32768;
wchar_t widePathA[kMaxWidePath];
wchar_t widePathB[kMaxWidePath];
char utf8Name[3 * MAX_PATH + 1];

}  // namespace

PathStatus statusOf(const char* path) {
  PathStatus status = {false, false, {}, {}, 0};
  if (!toWide(path, widePathA, kMaxWidePath)) {
    status.error = EINVAL;
    return status;
  }
  const DWORD attributes = GetFileAttributesW(widePathA);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      status.error = EACCES;
    }
    return status;
  }
  status.exists = true;
  status.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.entry = entryIdentity(widePathA);
  status.target = targetIdentity(widePathA);
  return status;
}

MemberInput openMemberForReading(const char* path) {
  MemberInput input = {-1, 0, true, 0};
  if (!toWide(path, widePathA, kMaxWidePath)) {
    input.error = EINVAL;
    return input;
  }
  const DWORD attributes = GetFileAttributesW(widePathA);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    input.plainFile = false;
    return input;
  }
  const int descriptor = _wopen(widePathA, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) {
    input.error = errno;
    return input;
  }
  struct _stati64 status;
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != FILE_TYPE_DISK ||
      _fstati64(descriptor, &status) != 0 || (status.st_mode & _S_IFREG) == 0) {
    _close(descriptor);
    input.plainFile = false;
    return input;
  }
  input.descriptor = descriptor;
  input.size = status.st_size;
  return input;
}

int listDirectory(const char* path, EntryVisitor visit, void* context) {
  if (!toWide(path, widePathA, kMaxWidePath)) {
    return EINVAL;
  }
  const size_t length = std::wcslen(widePathA);
  if (length + 3 > static_cast<size_t>(kMaxWidePath)) {
    return ENAMETOOLONG;
  }
  std::wcscpy(widePathA + length, L"\\*");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(widePathA, &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
           : error == ERROR_DIRECTORY                                     ? ENOTDIR
                                                                          : EACCES;
  }
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
      continue;
    }
    if (WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, utf8Name, sizeof utf8Name, nullptr,
                            nullptr) != 0) {
      visit(utf8Name, context);
    }
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : EIO;
}

namespace {

unsigned long processNumber() {
  return GetCurrentProcessId();
}

// A new file at path, open for writing; -1 with errno where it can't be made.
int createPathExclusively(const char* path) {
  if (!toWide(path, widePathA, kMaxWidePath)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return createExclusively(widePathA);
}

}  // namespace

int syncFile(int descriptor) {
  return _commit(descriptor) == 0 ? 0 : errno;
}

int moveIntoPlace(const char* temporary, const char* path, bool replace) {
  if (!toWide(temporary, widePathA, kMaxWidePath) || !toWide(path, widePathB, kMaxWidePath)) {
    return EINVAL;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return MoveFileExW(widePathA, widePathB, flags) ? 0 : errnoOfLastSystemError();
}

#else

CreatedFile createMemberFile(const char* name, const FileIdentity& input, const char* earlier) {
  return createAt<const char*>(name, input, earlier);
}

int makeDirectory(const char* path) {
  return mkdir(path, 0777) == 0 ? 0 : errno;
}

int enterDirectory(const char* path) {
  const int directory = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    return errno;
  }
  const int error = fchdir(directory) == 0 ? 0 : errno;
  ::close(directory);
  return error;
}

int closeMemberFile(int descriptor) {
  return ::close(descriptor) == 0 ? 0 : errno;
}

void removeMemberFile(const char* name) {
  unlink(name);
}

StreamReservation reserveStandardStreams() {
  StreamReservation reservation = {false, 0};
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    if (stream == STDOUT_FILENO) {
      reservation.outputWasClosed = true;
    }
    // The lowest free number is this one.
    const int reserved = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (reserved != stream) {
      reservation.error = reserved < 0 ? errno : EBADF;
      if (reserved >= 0) {
        ::close(reserved);
      }
      return reservation;
    }
  }
  return reservation;
}

void keepWritesFromSignalling() {
  signal(SIGXFSZ, SIG_IGN);
}

PathStatus statusOf(const char* path) {
  PathStatus status = {false, false, {}, {}, 0};
  struct stat entry = {};
  if (lstat(path, &entry) != 0) {
    if (errno != ENOENT) {
      status.error = errno;
    }
    return status;
  }
  status.exists = true;
  status.entry = entryIdentity(path);
  status.target = status.entry;
  status.isDirectory = S_ISDIR(entry.st_mode);
  struct stat target = {};
  if (S_ISLNK(entry.st_mode) && stat(path, &target) == 0) {
    status.target = targetIdentity(path);
    status.isDirectory = S_ISDIR(target.st_mode);
  }
  return status;
}

MemberInput openMemberForReading(const char* path) {
  MemberInput input = {-1, 0, true, 0};
  struct stat status = {};
  // Asked before opening: opening a FIFO would wait for a writer, a device may do anything.
  if (stat(path, &status) != 0) {
    input.error = errno;
    return input;
  }
  if (!S_ISREG(status.st_mode)) {
    input.plainFile = false;
    return input;
  }
  int descriptor = -1;
  do {
    descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    input.error = errno;
    return input;
  }
  // What was opened may have been put there since.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    input.plainFile = false;
    return input;
  }
  input.descriptor = descriptor;
  input.size = static_cast<int64_t>(status.st_size);
  return input;
}

int listDirectory(const char* path, EntryVisitor visit, void* context) {
  DIR* directory = opendir(path);
  if (directory == nullptr) {
    return errno;
  }
  errno = 0;
  for (const dirent* entry = readdir(directory); entry != nullptr; entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      visit(entry->d_name, context);
    }
    errno = 0;
  }
  const int error = errno;
  closedir(directory);
  return error;
}

namespace {

unsigned long processNumber() {
  return static_cast<unsigned long>(getpid());
}

int createPathExclusively(const char* path) {
  return createExclusively(path);
}

}  // namespace

int syncFile(int descriptor) {
  int result = 0;
  do {
    result = fsync(descriptor);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

namespace {

// The directory part of path, "." where it has none, into directory.
bool directoryOf(const char* path, char* directory, size_t size) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    return std::snprintf(directory, size, ".") > 0;
  }
  const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (length >= size) {
    return false;
  }
  std::memcpy(directory, path, length);
  directory[length] = '\0';
  return true;
}

void syncDirectoryOf(const char* path) {
  static char directory[kMaxPath];
  if (!directoryOf(path, directory, sizeof directory)) {
    return;
  }
  const int descriptor = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    // The file itself is on the disk already; a directory that can't be flushed is no failure.
    fsync(descriptor);
    ::close(descriptor);
  }
}

}  // namespace

int moveIntoPlace(const char* temporary, const char* path, bool replace) {
  if (replace) {
    if (rename(temporary, path) != 0) {
      return errno;
    }
  } else if (link(temporary, path) == 0) {
    // A second name made only where none stood: no file that appeared meanwhile is replaced.
    unlink(temporary);
  } else if (errno == EEXIST) {
    return EEXIST;
  } else {
    // A file system without hard links.
    struct stat existing = {};
    if (lstat(path, &existing) == 0) {
      return EEXIST;
    }
    if (rename(temporary, path) != 0) {
      return errno;
    }
  }
  syncDirectoryOf(path);
  return 0;
}

#endif

CreatedFile createTemporaryBeside(const char* path, char* name, size_t nameSize) {
  for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const int length = std::snprintf(name, nameSize, "%s.%s-%lu-%u", path, kTemporaryTag,
                                     processNumber(), attempt);
    if (length < 0 || static_cast<size_t>(length) >= nameSize) {
      return {CreateOutcome::kFailed, -1, ENAMETOOLONG};
    }
    const int descriptor = createPathExclusively(name);
    if (descriptor >= 0) {
      return {CreateOutcome::kCreated, descriptor, 0};
    }
    if (errno != EEXIST) {
      return {CreateOutcome::kFailed, -1, errno};
    }
  }
  return {CreateOutcome::kFailed, -1, EEXIST};
}
