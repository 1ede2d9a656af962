// Directories, entries and output files on Windows.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>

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

// _O_EXCL makes the call fail with EEXIST when anything stands at name already, so a caller that
// gets a descriptor knows that the file is its own. On failure it returns -1 and leaves errno for
// the caller to read at once.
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
  // The name and its terminator must fit the FileName unit and the rest behind it in Renaming.
  if (nameLength >= static_cast<size_t>(kMaxWidePath)) {
    return ENAMETOOLONG;
  }
  // Deleted on close too, so that a run that ends here leaves none behind.
  int error = 0;
  // DELETE access is what both the rename and the disposal through this handle need; GENERIC_WRITE
  // alone does not grant it.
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
  // The zeroes matter beyond the name: a null RootDirectory has the system take FileName as a path
  // of its own, not as relative to an open directory.
  std::memset(&renaming, 0, sizeof renaming);
  renaming.info.ReplaceIfExists = TRUE;
  // Counted in bytes and without the terminator: a name of 5 units gives 10.
  renaming.info.FileNameLength = static_cast<DWORD>(nameLength * sizeof(wchar_t));
  std::wmemcpy(renaming.info.FileName, name, nameLength + 1);
  // The error is fetched here, before the disposal and the close below can change the thread's
  // last error.
  error = SetFileInformationByHandle(placeholder, FileRenameInfo, &renaming.info, sizeof renaming)
              ? 0
              : errnoOfLastSystemError();
  // The handle is the placeholder's own, under whichever name it now has.
  FILE_DISPOSITION_INFO disposal = {TRUE};
  // After a failed rename this deletes only the placeholder under its first name, and the entry at
  // name still stands. The result is not looked at, since the file is also deleted on close.
  SetFileInformationByHandle(placeholder, FileDispositionInfo, &disposal, sizeof disposal);
  CloseHandle(placeholder);
  return error;
}

}  // namespace

// Returns 0 or an errno; a directory that stands there already is EEXIST, which the caller has to
// tell from a real failure.
int makeDirectory(const char* path) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return EINVAL;
  }
  return _wmkdir(wide.units) == 0 ? 0 : errno;
}

// The current directory belongs to the whole process, so this changes what relative paths mean for
// all its threads.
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

// Returns 0 or an errno. discardOutput also removes its temporary file through here.
int removeEntry(const char* path) {
  WidePath wide;
  if (!toWide(path, wide)) {
    return EINVAL;
  }
  return removeEntryWide(wide.units);
}

// Attributes are those of the entry itself, so a junction or a symbolic link to a directory gives
// false. So does a path that is missing or cannot be looked up.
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
  // The return value tells whether the lookup worked, spelled whether the spelling matches: asked
  // for Game.d88 where the directory holds GAME.D88, it returns 0 with spelled false.
  spelled = false;
  WidePath wide;
  if (!toWide(name, wide)) {
    return EINVAL;
  }
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide.units, &found);
  if (search == INVALID_HANDLE_VALUE) {
    // No such entry is an answer, not a failure: 0, with spelled still false.
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : EIO;
  }
  FindClose(search);
  // cFileName is the last part of a path only, so name must be a single name; one with a directory
  // in front never compares equal.
  spelled = std::wcscmp(found.cFileName, wide.units) == 0;
  return 0;
}

// A path that does not exist comes back with exists false and error 0; only a lookup that failed
// for another reason sets error.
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
  // The two differ for a link: entry is the identity of the link itself, target that of what it
  // leads to.
  status.entry = entryIdentity(path);
  status.target = targetIdentity(path);
  return status;
}

// Three outcomes: an open descriptor with its size, which the caller must close; plainFile false
// with no error, for a directory or a device; or error set, with plainFile still true.
PlainFile openPlainFile(const char* path) {
  PlainFile file = {-1, 0, true, 0};
  WidePath wide;
  if (!toWide(path, wide)) {
    file.error = EINVAL;
    return file;
  }
  const DWORD attributes = GetFileAttributesW(wide.units);
  // Asked before opening, because _wopen fails on a directory with EACCES, which would pass for a
  // missing permission.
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
  // Asked of the opened descriptor, not of the path: a device name such as NUL opens without an
  // error and is told apart only here.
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
  // Room for the backslash, the star and the terminator that are appended next.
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
  // One buffer for all the names: a visitor that wants to keep a name must copy it.
  char utf8Name[kMaxUtf8Name];
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
      // In a do-while, continue goes to the condition, so the next entry is still fetched.
      continue;
    }
    const DWORD attributes = found.dwFileAttributes;
    // The link test comes first because a junction carries the directory attribute as well; the
    // other way round it would count as a directory.
    const EntryKind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink
                           : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::kDirectory
                           : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryKind::kOther
                                                                            : EntryKind::kFile;
    if (WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, utf8Name, sizeof utf8Name, nullptr,
                            nullptr) != 0) {
      visit(utf8Name, kind);
    }
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may change it. Running out of entries is the normal end; anything
  // else means that the listing broke off.
  const DWORD error = GetLastError();
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : EIO;
}

}  // namespace

// Passes on the names alone; the kind is dropped.
int listDirectory(const char* path, EntryVisitor visit, void* context) {
  return forEachEntry(path, [&](const char* name, EntryKind) { visit(name, context); });
}

namespace {

// The order decides: a junction with attributes 0x410, reparse point and directory, is a link and
// not a directory.
EntryKind kindOfAttributes(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink
         : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::kDirectory
         : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryKind::kOther
                                                          : EntryKind::kFile;
}

// Identity and attributes come from one call on the open handle, so both describe the same object
// whatever happens to its name meanwhile. Size and time are not filled in. On failure attributes
// is 0, which openWalkRoot takes for no directory.
FileIdentity identityOfWalked(HANDLE handle, DWORD& attributes) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION information;
  attributes = 0;
  if (GetFileInformationByHandle(handle, &information)) {
    identity.known = true;
    identity.device = information.dwVolumeSerialNumber;
    identity.file =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    attributes = information.dwFileAttributes;
  }
  return identity;
}

// Two steps, from NT status to Win32 error to errno, so that both layers share one table of
// errors.
int errnoOfStatus(NTSTATUS status) {
  return errnoOfSystemError(RtlNtStatusToDosError(status));
}

// Opens name in the directory parent by name alone, as the system's own layer below Win32
// does: no device name (NUL.d88 is the file), trailing dots and spaces kept, no path through
// anything above parent.
NTSTATUS openRelative(HANDLE parent, const char* name, ACCESS_MASK access, ULONG options,
                      HANDLE& handle) {
  // Stays so on every failure; handle is set only once the open has succeeded.
  handle = INVALID_HANDLE_VALUE;
  WidePath wide;
  if (!toWide(name, wide)) {
    return static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
  }
  const size_t length = std::wcslen(wide.units);
  UNICODE_STRING unicodeName;
  unicodeName.Buffer = wide.units;
  unicodeName.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  unicodeName.MaximumLength = unicodeName.Length;
  // UNICODE_STRING counts bytes in 16 bits: 32767 units are 65534 bytes and fit, 32768 units are
  // 65536 and would wrap to 0 in Length.
  if (length * sizeof(wchar_t) > 0xFFFF) {
    return static_cast<NTSTATUS>(0xC0000106L);  // STATUS_NAME_TOO_LONG
  }
  OBJECT_ATTRIBUTES attributes;
  // With parent as the root directory the system resolves the name from that handle, even if the
  // directory has been renamed since.
  InitializeObjectAttributes(&attributes, &unicodeName, 0, parent, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE opened = nullptr;
  // FILE_OPEN opens what exists and never creates. FILE_SYNCHRONOUS_IO_NONALERT makes calls on the
  // handle wait for their result, and the system demands SYNCHRONIZE access along with it.
  const NTSTATUS status =
      NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                   options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Negative statuses are errors; zero and the positive ones are successes.
  if (status >= 0) {
    handle = opened;
  }
  return status;
}

// Listing is for listWalkDirectory, the attributes for identityOfWalked.
constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);

}  // namespace

// On success directory owns the handle until closeWalkDirectory; on failure it is left empty.
// Every directory below is opened from this handle with openWalkDirectory.
int openWalkRoot(const char* path, WalkDirectory& directory) {
  directory = WalkDirectory();
  WidePath wide;
  if (!toWide(path, wide)) {
    return EINVAL;
  }
  // The full path with the \\?\ prefix, taken once: the root as Win32 reads a path typed, and
  // nothing below it read so again.
  static WidePath full;
  // Both buffers are shared by all calls, so two threads must not be in here at once.
  static WidePath prefixed;
  const DWORD length = GetFullPathNameW(wide.units, kMaxWidePath, full.units, nullptr);
  // 0 is a failure; a value as large as the buffer or larger is the size that would have been
  // needed, with no usable path written.
  if (length == 0 || length >= static_cast<DWORD>(kMaxWidePath)) {
    return length == 0 ? errnoOfLastSystemError() : ENAMETOOLONG;
  }
  const wchar_t* rest = full.units;
  // The common case: C:\disks becomes \\?\C:\disks. A path that has such a prefix already is kept
  // as it is.
  const wchar_t* prefix = L"\\\\?\\";
  if (std::wcsncmp(full.units, L"\\\\?\\", 4) == 0 ||
      std::wcsncmp(full.units, L"\\\\.\\", 4) == 0) {
    prefix = L"";
  } else if (std::wcsncmp(full.units, L"\\\\", 2) == 0) {
    prefix = L"\\\\?\\UNC";  // \\server\share as \\?\UNC\server\share
    // Drops one of the two leading backslashes; the other one separates UNC from the server.
    rest = full.units + 1;
  }
  const size_t prefixLength = std::wcslen(prefix);
  const size_t restLength = std::wcslen(rest);
  if (prefixLength + restLength >= static_cast<size_t>(kMaxWidePath)) {
    return ENAMETOOLONG;
  }
  std::wmemcpy(prefixed.units, prefix, prefixLength);
  std::wmemcpy(prefixed.units + prefixLength, rest, restLength + 1);
  const wchar_t* at = prefixed.units;
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all. Reparse points are followed
  // here, so a root that is a link leads to its target, unlike the directories below it.
  const HANDLE handle =
      CreateFileW(at, kDirectoryAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return errnoOfLastSystemError();
  }
  DWORD attributes = 0;
  directory.identity = identityOfWalked(handle, attributes);
  // CreateFileW opens a file with these flags just as well, so the kind has to be checked on the
  // handle.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    directory = WalkDirectory();
    return ENOTDIR;
  }
  directory.handle = reinterpret_cast<intptr_t>(handle);
  return 0;
}

// On kOpened child owns a handle that closeWalkDirectory must close. A link is not entered: it
// gives kLink with error 0, and child stays empty.
WalkOpen openWalkDirectory(const WalkDirectory& parent, const char* name, WalkDirectory& child,
                           int& error) {
  child = WalkDirectory();
  error = 0;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // FILE_OPEN_REPARSE_POINT opens a link itself, not its target, so the check below sees it even
  // when a link has taken the directory's place since the listing.
  const NTSTATUS status = openRelative(
      reinterpret_cast<HANDLE>(parent.handle), name, kDirectoryAccess,
      FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, handle);
  if (status < 0) {
    error = status == kStatusNotADirectory ? ENOTDIR : errnoOfStatus(status);
    return WalkOpen::kFailed;
  }
  DWORD attributes = 0;
  child.identity = identityOfWalked(handle, attributes);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    child = WalkDirectory();
    return WalkOpen::kLink;
  }
  child.handle = reinterpret_cast<intptr_t>(handle);
  return WalkOpen::kOpened;
}

void closeWalkDirectory(WalkDirectory& directory) {
  // -1 is INVALID_HANDLE_VALUE as an integer: there is nothing to close.
  if (directory.handle != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(directory.handle));
  }
  directory = WalkDirectory();
}

// The listing buffer is static and in use while visit runs, so visit must not list another
// directory, nor may a second thread. A walk has to collect the names first and go down
// afterwards.
int listWalkDirectory(const WalkDirectory& directory, KindVisitor visit, void* context) {
  // Read through the directory's own handle: the entries of the directory that was opened.
  alignas(8) static unsigned char listing[64 * 1024];
  char utf8Name[kMaxUtf8Name];
  const HANDLE handle = reinterpret_cast<HANDLE>(directory.handle);
  for (;;) {
    // Each call fills the buffer with the next batch and goes on from where the handle stopped,
    // until ERROR_NO_MORE_FILES. Nothing here restarts the handle, so a directory is listed once
    // per opening.
    if (!GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, listing, sizeof listing)) {
      const DWORD failure = GetLastError();
      return failure == ERROR_NO_MORE_FILES ? 0 : errnoOfSystemError(failure);
    }
    size_t offset = 0;
    for (;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing + offset);
      // The length is in bytes and the name has no terminator, which is why the dots are
      // recognised by length and not with wcscmp.
      const int units = static_cast<int>(found->FileNameLength / sizeof(wchar_t));
      const bool dots = (units == 1 && found->FileName[0] == L'.') ||
                        (units == 2 && found->FileName[0] == L'.' && found->FileName[1] == L'.');
      if (!dots) {
        // Given a length, the conversion writes no terminator; the byte held back from the
        // buffer's size is for the one added below.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, found->FileName, units, utf8Name,
                                              sizeof utf8Name - 1, nullptr, nullptr);
        if (bytes > 0) {
          utf8Name[bytes] = '\0';
          visit(utf8Name, kindOfAttributes(found->FileAttributes), context);
        }
      }
      if (found->NextEntryOffset == 0) {
        break;
      }
      // NextEntryOffset counts from the start of this entry, not of the buffer, so the offsets add
      // up; 0 marks the last entry of the batch.
      offset += found->NextEntryOffset;
    }
  }
}

// kind is what the listing said, and it decides how the name is opened: a file as the entry
// itself, a link through to its target. The results keep the two apart, so that a link to a
// directory is kLeadsToDirectory. On kOpened the caller owns descriptor.
WalkOpen openWalkedFile(const WalkDirectory& parent, const char* name, EntryKind kind,
                        int& descriptor, int& error) {
  descriptor = -1;
  error = 0;
  if (kind != EntryKind::kFile && kind != EntryKind::kLink) {
    return WalkOpen::kNoRegularFile;
  }
  const bool link = kind == EntryKind::kLink;
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      openRelative(reinterpret_cast<HANDLE>(parent.handle), name, GENERIC_READ,
                   FILE_NON_DIRECTORY_FILE | (link ? 0 : FILE_OPEN_REPARSE_POINT), handle);
  // FILE_NON_DIRECTORY_FILE makes the system refuse a directory with this status, so none is ever
  // opened here.
  if (status == kStatusFileIsADirectory) {
    return link ? WalkOpen::kLeadsToDirectory : WalkOpen::kNoRegularFile;
  }
  if (status < 0) {
    error = errnoOfStatus(status);
    return WalkOpen::kFailed;
  }
  DWORD attributes = 0;
  identityOfWalked(handle, attributes);
  // Checked again on the open handle, as the entry may have changed since it was listed: what was
  // a file and is now a reparse point is refused.
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      (!link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    CloseHandle(handle);
    return link ? WalkOpen::kLeadsToNoRegular : WalkOpen::kNoRegularFile;
  }
  // From here the descriptor owns the handle and _close closes both; only when this fails must the
  // handle be closed by itself.
  const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (opened < 0) {
    error = errno;
    CloseHandle(handle);
    return WalkOpen::kFailed;
  }
  descriptor = opened;
  return WalkOpen::kOpened;
}

void allowManyOpenDirectories() {}  // handles have no limit of that size

namespace {

// Address space only, no memory: 64 GiB in a 64-bit process, 256 MiB in a 32-bit one. growStore
// settles for less, down to 16 MiB, and commits 1 MiB more than asked, in steps of 64 KiB.
constexpr size_t kStoreReserve = sizeof(void*) >= 8 ? size_t{1} << 36 : size_t{1} << 28;
constexpr size_t kLeastStoreReserve = size_t{1} << 24;
constexpr size_t kStoreSlack = size_t{1} << 20;
constexpr size_t kStorePage = 64 * 1024;

// Rounds up to whole steps: 1 gives 65536, 65536 stays, 65537 gives 131072.
size_t roundToPages(size_t size) {
  return (size + kStorePage - 1) / kStorePage * kStorePage;
}

}  // namespace

// Makes at least size bytes usable from store.base. The base never moves once reserved, so
// pointers into the store stay valid as it grows. False means that the store could not grow; what
// was committed before is still there.
bool growStore(GrowableStore& store, size_t size) {
  if (store.base == nullptr) {
    // Halves the request until the system grants one, since a process may lack one free range of
    // the full size.
    for (size_t reserve = kStoreReserve; reserve >= kLeastStoreReserve; reserve /= 2) {
      void* base = VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS);
      if (base != nullptr) {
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
  // For size 100000 the slack makes 1148576, rounded up to 18 steps, 1179648. The reserve is a
  // power of two and a multiple of the step, so rounding never passes its end.
  const size_t wanted =
      size + kStoreSlack < store.reserved ? roundToPages(size + kStoreSlack) : store.reserved;
  // Commits only the part past the old end; the bytes in use are not touched.
  if (VirtualAlloc(store.base + store.committed, wanted - store.committed, MEM_COMMIT,
                   PAGE_READWRITE) == nullptr) {
    return false;
  }
  store.committed = wanted;
  return true;
}

void shrinkStore(GrowableStore& store, size_t size) {
  // The same sum as in growStore, so shrinking to the size just grown to gives nothing back, and
  // small changes do not commit and decommit in turn.
  const size_t kept = roundToPages(size + kStoreSlack);
  if (store.base == nullptr || kept >= store.committed) {
    return;
  }
  // The address range stays reserved for a later growStore, but the contents past kept are gone.
  if (VirtualFree(store.base + kept, store.committed - kept, MEM_DECOMMIT)) {
    store.committed = kept;
  }
}

int syncFile(int descriptor) {
  return _commit(descriptor) == 0 ? 0 : errno;
}

int createPendingOutput(const char* path, const char* tag, PendingOutput& output) {
  // The reset comes first, as it would wipe the tag.
  output = PendingOutput();
  output.tag = tag;
  return createNamedPendingOutput(path, output);
}

// Closes and removes whatever output still holds. Both fields are cleared on the way, so a second
// call, or one after publishOutput, does nothing.
void discardOutput(PendingOutput& output) {
  if (output.descriptor >= 0) {
    _close(output.descriptor);
    output.descriptor = -1;
  }
  if (output.temporaryName[0] != '\0') {
    removeEntry(output.temporaryName);
    // Only after the removal: a signal that arrives before this still finds the name to remove.
    setFileToRemoveOnSignal(nullptr);
    output.temporaryName[0] = '\0';
  }
}

// Gives the finished temporary file its final name. The order is flush, close, rename, so that
// path never names a file whose data has not reached the disk. On any failure the temporary file
// is discarded and the first error returned.
int publishOutput(PendingOutput& output, const char* path, bool replace) {
  int error = syncFile(output.descriptor);
  // Closed even when the flush failed; descriptor then becomes -1 so that discardOutput does not
  // close it again.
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
    // Without MOVEFILE_REPLACE_EXISTING the move fails when path exists, so a file that turned up
    // meanwhile is kept. MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    error = MoveFileExW(from.units, to.units, flags) ? 0 : errnoOfLastSystemError();
  }
  if (error != 0) {
    discardOutput(output);
    return error;
  }
  // The temporary name is no longer this file's, so neither a signal nor a later discardOutput may
  // remove what stands under it.
  setFileToRemoveOnSignal(nullptr);
  output.temporaryName[0] = '\0';
  return 0;
}
