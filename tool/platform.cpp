#include "tool/platform.h"

#include <cerrno>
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

#ifdef _WIN32

// Member names and FILES are short; a longer name is no name of the tool's.
constexpr int kMaxWideName = 260;
// How many names are tried for the placeholder that replaces an entry (see removeEntry).
constexpr unsigned kPlaceholderAttempts = 16;

bool toWide(const char* name, wchar_t* wide) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, kMaxWideName) != 0;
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
  if (!toWide(name, wideName) || (earlier != nullptr && !toWide(earlier, wideEarlier))) {
    return {CreateOutcome::kFailed, -1, EINVAL};
  }
  return createAt<const wchar_t*>(wideName, input, earlier != nullptr ? wideEarlier : nullptr);
}

int makeDirectory(const char* path) {
  wchar_t wide[kMaxWideName];
  if (!toWide(path, wide)) {
    return EINVAL;
  }
  return _wmkdir(wide) == 0 ? 0 : errno;
}

int enterDirectory(const char* path) {
  wchar_t wide[kMaxWideName];
  if (!toWide(path, wide)) {
    return EINVAL;
  }
  return _wchdir(wide) == 0 ? 0 : errno;
}

int closeMemberFile(int descriptor) {
  return _close(descriptor) == 0 ? 0 : errno;
}

void removeMemberFile(const char* name) {
  wchar_t wide[kMaxWideName];
  if (toWide(name, wide)) {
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

#endif
