// Directories, entries and output files on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "platform/numbered_names.h"
#include "platform/pending_output.h"
#include "platform/process.h"

namespace {

int openRetried(const char* path, int flags, mode_t mode = 0) {
  int descriptor = -1;
  do {
    descriptor = ::open(path, flags, mode);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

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
  char directory[kMaxPath];
  if (!directoryOf(path, directory, sizeof directory)) {
    return;
  }
  const int descriptor = openRetried(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    // The file itself is on the disk already; a directory that can't be flushed is no failure.
    fsync(descriptor);
    ::close(descriptor);
  }
}

#ifdef O_TMPFILE
// Names the unnamed file of descriptor path; EEXIST where anything stands there.
int linkUnnamed(int descriptor, const char* path) {
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", descriptor);
  return linkat(AT_FDCWD, procPath, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}
#endif

}  // namespace

int makeDirectory(const char* path) {
  return mkdir(path, 0777) == 0 ? 0 : errno;
}

int enterDirectory(const char* path) {
  const int directory = openRetried(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    return errno;
  }
  const int error = fchdir(directory) == 0 ? 0 : errno;
  ::close(directory);
  return error;
}

OpenedFile createNewFile(const char* path, bool alsoRead) {
  const int descriptor = openRetried(
      path, (alsoRead ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
      0666);
  return {descriptor, descriptor < 0 ? errno : 0};
}

int removeEntry(const char* path) {
  return unlink(path) == 0 ? 0 : errno;
}

bool isDirectoryEntry(const char* path) {
  struct stat status = {};
  return lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Asked only where a name's case twin was written, so a fresh output directory costs no
// directory read.
int holdsEntrySpelled(const char* name, bool& spelled) {
  spelled = false;
  DIR* directory = opendir(".");
  if (directory == nullptr) {
    return errno;
  }
  errno = 0;
  for (const dirent* entry = readdir(directory); entry != nullptr; entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, name) == 0) {
      spelled = true;
      break;
    }
  }
  const int error = spelled ? 0 : errno;
  closedir(directory);
  return error;
}

PathStatus statusOf(const char* path) {
  PathStatus status = {false, false, false, {}, {}, 0};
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
  status.isRegularFile = S_ISREG(entry.st_mode);
  struct stat target = {};
  if (S_ISLNK(entry.st_mode) && stat(path, &target) == 0) {
    status.target = targetIdentity(path);
    status.isDirectory = S_ISDIR(target.st_mode);
    status.isRegularFile = S_ISREG(target.st_mode);
  }
  return status;
}

PlainFile openPlainFile(const char* path) {
  PlainFile file = {-1, 0, true, 0};
  struct stat status = {};
  // Asked before opening: opening a FIFO would wait for a writer, a device may do anything.
  if (stat(path, &status) != 0) {
    file.error = errno;
    return file;
  }
  if (!S_ISREG(status.st_mode)) {
    file.plainFile = false;
    return file;
  }
  const int descriptor = openRetried(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    file.error = errno;
    return file;
  }
  // What was opened may have been put there since.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    file.plainFile = false;
    return file;
  }
  file.descriptor = descriptor;
  file.size = static_cast<int64_t>(status.st_size);
  return file;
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

EntryKind kindOfMode(mode_t mode) {
  return S_ISDIR(mode)   ? EntryKind::kDirectory
         : S_ISLNK(mode) ? EntryKind::kLink
         : S_ISREG(mode) ? EntryKind::kFile
                         : EntryKind::kOther;
}

// The entry's kind as the directory listing gives it, or as lstat does where it does not.
EntryKind kindOfEntry(DIR* directory, const dirent* entry) {
#ifdef _DIRENT_HAVE_D_TYPE
  switch (entry->d_type) {
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_LNK:
      return EntryKind::kLink;
    case DT_REG:
      return EntryKind::kFile;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::kOther;
  }
#endif
  struct stat status = {};
  if (fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryKind::kOther;  // gone since it was listed
  }
  return kindOfMode(status.st_mode);
}

}  // namespace

int listDirectoryKinds(const char* path, KindVisitor visit, void* context) {
  const int descriptor = openRetried(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return errno;
  }
  DIR* directory = fdopendir(descriptor);
  if (directory == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return error;
  }
  errno = 0;
  for (const dirent* entry = readdir(directory); entry != nullptr; entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      visit(entry->d_name, kindOfEntry(directory, entry), context);
    }
    errno = 0;
  }
  const int error = errno;
  closedir(directory);
  return error;
}

int syncFile(int descriptor) {
  int result = 0;
  do {
    result = fsync(descriptor);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

int createPendingOutput(const char* path, const char* tag, PendingOutput& output) {
  output = PendingOutput();
  output.tag = tag;
#ifdef O_TMPFILE
  char directory[kMaxPath];
  if (!directoryOf(path, directory, sizeof directory)) {
    return ENAMETOOLONG;
  }
  const int unnamed = openRetried(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    output.descriptor = unnamed;
    output.unnamed = true;
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    return errno;
  }
#endif
  // A file system without unnamed files (FAT, a network volume): a name of its own.
  return createNamedPendingOutput(path, output);
}

void discardOutput(PendingOutput& output) {
  if (output.descriptor >= 0) {
    ::close(output.descriptor);
    output.descriptor = -1;
  }
  if (output.temporaryName[0] != '\0') {
    unlink(output.temporaryName);
    setFileToRemoveOnSignal(nullptr);
    output.temporaryName[0] = '\0';
  }
}

namespace {

// Gives a named temporary file the name path.
int moveIntoPlace(const char* temporary, const char* path, bool replace) {
  if (replace) {
    return rename(temporary, path) == 0 ? 0 : errno;
  }
  if (link(temporary, path) == 0) {
    // A second name made only where none stood: no file that appeared meanwhile is replaced.
    unlink(temporary);
    return 0;
  }
  if (errno == EEXIST) {
    return EEXIST;
  }
  // A file system without hard links.
  struct stat existing = {};
  if (lstat(path, &existing) == 0) {
    return EEXIST;
  }
  return rename(temporary, path) == 0 ? 0 : errno;
}

}  // namespace

int publishOutput(PendingOutput& output, const char* path, bool replace) {
  int error = syncFile(output.descriptor);
  bool published = false;
#ifdef O_TMPFILE
  if (error == 0 && output.unnamed) {
    if (!replace) {
      error = linkUnnamed(output.descriptor, path);
      published = error == 0;
    } else {
      // A name of its own first, then over what stands at path in one step.
      char name[kMaxPath];
      error = makeNumbered(
          path, output.tag, processNumber(), name, sizeof name,
          [&](const char* numbered) { return linkUnnamed(output.descriptor, numbered); });
      if (error == 0) {
        std::memcpy(output.temporaryName, name, sizeof name);
        setFileToRemoveOnSignal(output.temporaryName);
        output.unnamed = false;
      }
    }
  }
#endif
  const int closed = ::close(output.descriptor);
  output.descriptor = -1;
  if (error == 0) {
    error = closed;
  }
  if (error == 0 && !published) {
    error = moveIntoPlace(output.temporaryName, path, replace);
  } else if (error != 0 && published) {
    unlink(path);  // made by this call, where nothing stood
  }
  if (error != 0) {
    discardOutput(output);
    return error;
  }
  setFileToRemoveOnSignal(nullptr);
  output.temporaryName[0] = '\0';
  syncDirectoryOf(path);
  return 0;
}
