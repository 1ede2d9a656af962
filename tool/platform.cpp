#include "tool/platform.h"

#include <cerrno>

#ifdef _WIN32
#include <direct.h>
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

// How often a name that keeps coming back after its removal (another process racing the
// tool) is tried before the member is given up.
constexpr int kCreateAttempts = 3;

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}

#ifdef _WIN32

int createExclusively(const char* name) {
  return _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
}

// The identity of what stands at name, the entry itself where it is a link.
FileIdentity identityAt(const char* name) {
  FileIdentity identity;
  const HANDLE handle = CreateFileA(
      name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle, &information)) {
    identity.known = true;
    identity.device = information.dwVolumeSerialNumber;
    identity.file =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  }
  CloseHandle(handle);
  return identity;
}

bool isDirectoryAt(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool removeEntry(const char* name) {
  return _unlink(name) == 0;
}

// One write of at most length bytes: the count written, or -1.
int64_t writeSome(int descriptor, const uint8_t* bytes, size_t length) {
  const unsigned chunk = length > 0x40000000U ? 0x40000000U : static_cast<unsigned>(length);
  return _write(descriptor, bytes, chunk);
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

FileIdentity identityAt(const char* name) {
  FileIdentity identity;
  struct stat status = {};
  if (lstat(name, &status) == 0) {
    identity.known = true;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.file = static_cast<uint64_t>(status.st_ino);
  }
  return identity;
}

bool isDirectoryAt(const char* name) {
  struct stat status = {};
  return lstat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

bool removeEntry(const char* name) {
  return unlink(name) == 0;
}

int64_t writeSome(int descriptor, const uint8_t* bytes, size_t length) {
  ssize_t put = 0;
  do {
    put = ::write(descriptor, bytes, length);
  } while (put < 0 && errno == EINTR);
  return put;
}

#endif

}  // namespace

bool writeMemberFile(int descriptor, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    errno = 0;
    const int64_t put = writeSome(descriptor, bytes, length);
    if (put <= 0) {
      return false;  // errno 0: a write that took nothing
    }
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

int createMemberFile(const char* name, const FileIdentity& input, const char* earlier,
                     MemberFileOutcome& outcome) {
  outcome = MemberFileOutcome::kFailed;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int descriptor = createExclusively(name);
    if (descriptor >= 0) {
      outcome = MemberFileOutcome::kCreated;
      return descriptor;
    }
    if (errno != EEXIST) {
      return -1;
    }
    // Something stands at the name. Only here are the further calls made, so that a fresh
    // output directory costs none.
    const FileIdentity existing = identityAt(name);
    if (sameFile(existing, input)) {
      outcome = MemberFileOutcome::kIsTheInput;
      return -1;
    }
    if (earlier != nullptr && sameFile(existing, identityAt(earlier))) {
      outcome = MemberFileOutcome::kSameAsEarlier;
      return -1;
    }
    if (isDirectoryAt(name)) {
      errno = EISDIR;
      return -1;
    }
    if (!removeEntry(name) && errno != ENOENT) {
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

#ifdef _WIN32

bool makeDirectory(const char* path) {
  return _mkdir(path) == 0;
}

bool enterDirectory(const char* path) {
  // A junction or directory link at path is a reparse point: not entered.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    errno = ELOOP;
    return false;
  }
  return _chdir(path) == 0;
}

bool changeDirectory(const char* path) {
  return _chdir(path) == 0;
}

bool closeMemberFile(int descriptor) {
  return _close(descriptor) == 0;
}

void removeMemberFile(const char* name) {
  _unlink(name);
}

bool reserveStandardStreams() {
  return true;
}

#else

bool makeDirectory(const char* path) {
  return mkdir(path, 0777) == 0;
}

bool enterDirectory(const char* path) {
  const int directory = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) {
    struct stat status = {};
    if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) {
      errno = ELOOP;
    }
    return false;
  }
  const bool entered = fchdir(directory) == 0;
  const int error = errno;
  ::close(directory);
  errno = error;
  return entered;
}

bool changeDirectory(const char* path) {
  return chdir(path) == 0;
}

bool closeMemberFile(int descriptor) {
  return ::close(descriptor) == 0;
}

void removeMemberFile(const char* name) {
  unlink(name);
}

bool reserveStandardStreams() {
  bool outputOpen = true;
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    if (stream == STDOUT_FILENO) {
      outputOpen = false;
    }
    // The lowest free number is this one.
    ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
  return outputOpen;
}

#endif
