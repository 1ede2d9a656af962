// Directories, entries and output files on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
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

namespace {

bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FileIdentity identityOfStatus(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.file = static_cast<uint64_t>(status.st_ino);
  identity.size = static_cast<int64_t>(status.st_size);
  return identity;
}

int openAtRetried(int directory, const char* name, int flags) {
  int descriptor = -1;
  do {
    descriptor = ::openat(directory, name, flags);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Never waits: a FIFO put at the name since it was looked at opens at once, and is refused.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

int openWalkRoot(const char* path, WalkDirectory& directory) {
  directory = WalkDirectory();
  const int descriptor = openRetried(path, kDirectoryFlags);
  if (descriptor < 0) {
    return errno;
  }
  struct stat status = {};
  if (fstat(descriptor, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    return error;
  }
  directory.handle = descriptor;
  directory.identity = identityOfStatus(status);
  return 0;
}

WalkOpen openWalkDirectory(const WalkDirectory& parent, const char* name, WalkDirectory& child,
                           int& error) {
  child = WalkDirectory();
  error = 0;
  const int at = static_cast<int>(parent.handle);
  struct stat looked = {};
  if (fstatat(at, name, &looked, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return WalkOpen::kFailed;
  }
  if (S_ISLNK(looked.st_mode)) {
    return WalkOpen::kLink;
  }
  const int descriptor = openAtRetried(at, name, kDirectoryFlags | O_NOFOLLOW);
  if (descriptor < 0) {
    error = errno;
    return error == ELOOP ? WalkOpen::kLink : WalkOpen::kFailed;
  }
  struct stat opened = {};
  if (fstat(descriptor, &opened) != 0) {
    error = errno;
    ::close(descriptor);
    return WalkOpen::kFailed;
  }
  if (!sameEntry(looked, opened)) {
    ::close(descriptor);
    return WalkOpen::kReplaced;
  }
  child.handle = descriptor;
  child.identity = identityOfStatus(opened);
  return WalkOpen::kOpened;
}

void closeWalkDirectory(WalkDirectory& directory) {
  if (directory.handle >= 0) {
    ::close(static_cast<int>(directory.handle));
  }
  directory = WalkDirectory();
}

int listWalkDirectory(const WalkDirectory& directory, KindVisitor visit, void* context) {
  // A descriptor of its own for the listing, so that the directory's stays open for the
  // entries below it; the listing starts at the directory's first entry.
  const int descriptor = openAtRetried(static_cast<int>(directory.handle), ".", kDirectoryFlags);
  if (descriptor < 0) {
    return errno;
  }
  DIR* listing = fdopendir(descriptor);
  if (listing == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return error;
  }
  errno = 0;
  for (const dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      visit(entry->d_name, kindOfEntry(listing, entry), context);
    }
    errno = 0;
  }
  const int error = errno;
  closedir(listing);
  return error;
}

WalkOpen openWalkedFile(const WalkDirectory& parent, const char* name, EntryKind kind,
                        int& descriptor, int& error) {
  descriptor = -1;
  error = 0;
  const int at = static_cast<int>(parent.handle);
  const bool link = kind == EntryKind::kLink;
  if (link) {
    // Asked before opening: opening a FIFO would wait for a writer, a device may do anything.
    struct stat target = {};
    if (fstatat(at, name, &target, 0) != 0) {
      error = errno;
      return WalkOpen::kFailed;
    }
    if (S_ISDIR(target.st_mode)) {
      return WalkOpen::kLeadsToDirectory;
    }
    if (!S_ISREG(target.st_mode)) {
      return WalkOpen::kLeadsToNoRegular;
    }
  } else if (kind != EntryKind::kFile) {
    return WalkOpen::kNoRegularFile;
  }
  const int opened = openAtRetried(at, name, kFileFlags | (link ? 0 : O_NOFOLLOW));
  if (opened < 0) {
    error = errno;
    return WalkOpen::kFailed;
  }
  // What was opened may have been put there since.
  struct stat status = {};
  if (fstat(opened, &status) != 0) {
    error = errno;
    ::close(opened);
    return WalkOpen::kFailed;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(opened);
    return S_ISDIR(status.st_mode) && link ? WalkOpen::kLeadsToDirectory
           : link                          ? WalkOpen::kLeadsToNoRegular
                                           : WalkOpen::kNoRegularFile;
  }
  descriptor = opened;
  return WalkOpen::kOpened;
}

void allowManyOpenDirectories() {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // where it fails, a deep walk says so where it stops
  }
}

namespace {

// The most address space a store asks for, and the least it settles for where the system
// refuses more.
constexpr size_t kStoreReserve = sizeof(void*) >= 8 ? size_t{1} << 36 : size_t{1} << 28;
constexpr size_t kLeastStoreReserve = size_t{1} << 24;
// Pages past the used part that are kept rather than given back at once.
constexpr size_t kStoreSlack = size_t{1} << 20;

// Asked each time (the C library keeps it; no system call): a static made on the first call
// would need a guard that the tool is built without.
size_t pageSize() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t roundToPages(size_t size) {
  const size_t page = pageSize();
  return (size + page - 1) / page * page;
}

}  // namespace

bool growStore(GrowableStore& store, size_t size) {
  if (store.base == nullptr) {
    // Address space only: no page is the process's until it is asked for.
    for (size_t reserve = kStoreReserve; reserve >= kLeastStoreReserve; reserve /= 2) {
      void* base =
          mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (base != MAP_FAILED) {
        store.base = static_cast<char*>(base);
        store.reserved = reserve;
        break;
      }
    }
    if (store.base == nullptr) {
      return false;
    }
  }
  if (size <= store.committed) {
    return true;
  }
  if (size > store.reserved) {
    return false;
  }
  const size_t wanted =
      roundToPages(size + kStoreSlack < store.reserved ? size + kStoreSlack : store.reserved);
  if (mprotect(store.base + store.committed, wanted - store.committed, PROT_READ | PROT_WRITE) !=
      0) {
    return false;
  }
  store.committed = wanted;
  return true;
}

void shrinkStore(GrowableStore& store, size_t size) {
  const size_t kept = roundToPages(size + kStoreSlack);
  if (store.base == nullptr || kept >= store.committed) {
    return;
  }
  // Mapped afresh: the pages go back to the system and read as zero if asked for again.
  if (mmap(store.base + kept, store.committed - kept, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != MAP_FAILED) {
    store.committed = kept;
  }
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
