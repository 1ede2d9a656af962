#include "platform/archive_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>

#include <clocale>
#endif

#if D88UNPACK_ARCHIVES

#include "platform/archive_library.h"

namespace {

// libarchive's functions once an archive has been opened: loaded by its first open.
const ArchiveLibrary* api = nullptr;
char loadFailure[256];  // why they could not be had

}  // namespace

// libarchive's callbacks, which reach the file through readAt alone: no call of a system's own.
struct ArchiveCallbacks {
  static la_ssize_t read(struct archive* /*archive*/, void* context, const void** buffer) {
    ArchiveFile& file = *static_cast<ArchiveFile*>(context);
    const ReadResult got =
        readAt(file.descriptor_, file.position_, file.block_, ArchiveFile::kBlockSize);
    if (got.error != 0) {
      file.readError_ = got.error;
      return -1;
    }
    file.position_ += got.delivered;
    *buffer = file.block_;
    return got.delivered;
  }

  static la_int64_t seek(struct archive* /*archive*/, void* context, la_int64_t offset,
                         int whence) {
    ArchiveFile& file = *static_cast<ArchiveFile*>(context);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position_ : file.size_;
    if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset)) {
      return ARCHIVE_FATAL;
    }
    file.position_ = base + offset;
    return file.position_;
  }

  // No further than the file goes: a skip past its end would pass over a cut inside an entry
  // that is not read, and the next header's read would find a clean end. What is left libarchive
  // reads, and finds the cut.
  static la_int64_t skip(struct archive* /*archive*/, void* context, la_int64_t request) {
    ArchiveFile& file = *static_cast<ArchiveFile*>(context);
    const int64_t left = file.position_ < file.size_ ? file.size_ - file.position_ : 0;
    const int64_t skipped = request < left ? request : left;
    file.position_ += skipped;
    return skipped;
  }
};

bool archivesSupported() {
  return true;
}

const char* archiveLibraryVersion() {
  const ArchiveLibrary* library = archiveLibrary(loadFailure, sizeof loadFailure);
  return library != nullptr ? library->archive_version_string() : loadFailure;
}

ArchiveFile::~ArchiveFile() {
  close();
}

ArchiveStatus ArchiveFile::open(const char* path) {
  close();
  const OpenedFile opened = openForReading(path);
  ArchiveStatus status;
  if (opened.descriptor < 0) {
    status.failed = true;
    status.fatal = true;
    std::snprintf(status.words, sizeof status.words, "%s", std::strerror(opened.error));
    return status;
  }
  status = open(opened.descriptor);
  if (status) {
    ownsDescriptor_ = true;
  } else {
    closeDescriptor(opened.descriptor);
  }
  return status;
}

ArchiveStatus ArchiveFile::open(int descriptor) {
  close();
  ArchiveStatus status;
  descriptor_ = descriptor;
  position_ = 0;
  size_ = identityOf(descriptor).size;
  readError_ = 0;
  expanded_ = 0;
  format_[0] = '\0';
  filter_[0] = '\0';
  api = archiveLibrary(loadFailure, sizeof loadFailure);
  if (api == nullptr) {
    status.failed = true;
    status.fatal = true;
    std::snprintf(status.words, sizeof status.words, "%s", loadFailure);
    return status;
  }
  archive_ = api->archive_read_new();
  if (archive_ == nullptr) {
    status.failed = true;
    status.fatal = true;
    std::snprintf(status.words, sizeof status.words, "%s", std::strerror(ENOMEM));
    return status;
  }
  api->archive_read_support_filter_all(archive_);
  api->archive_read_support_format_all(archive_);
  // A bare compressed file (disk.d88.gz) is an archive of one entry.
  api->archive_read_support_format_raw(archive_);
  api->archive_read_set_callback_data(archive_, this);
  api->archive_read_set_read_callback(archive_, ArchiveCallbacks::read);
  api->archive_read_set_seek_callback(archive_, ArchiveCallbacks::seek);
  api->archive_read_set_skip_callback(archive_, ArchiveCallbacks::skip);
  void* previous = enterUtf8CharacterType();
  // An lzh header carries no charset, and Japanese sets name their files in Shift_JIS: without
  // this libarchive fails the entry, and every entry after it, for want of a conversion. Set in
  // the UTF-8 character type, as the conversion is made to the character type of the moment.
  api->archive_read_set_format_option(archive_, "lha", "hdrcharset", "CP932");
  const int opened = api->archive_read_open1(archive_);
  if (opened != ARCHIVE_OK && opened != ARCHIVE_WARN) {
    fail(status, true);
  }
  leaveUtf8CharacterType(previous);
  if (!status) {
    close();
  }
  return status;
}

void ArchiveFile::close() {
  if (archive_ != nullptr) {
    api->archive_read_free(archive_);
    archive_ = nullptr;
  }
  if (ownsDescriptor_ && descriptor_ >= 0) {
    closeDescriptor(descriptor_);
  }
  ownsDescriptor_ = false;
  descriptor_ = -1;
}

void ArchiveFile::fail(ArchiveStatus& status, bool fatal) const {
  status.failed = true;
  status.fatal = fatal;
  const char* words = readError_ != 0 ? std::strerror(readError_)
                      : archive_ != nullptr && api->archive_error_string(archive_) != nullptr
                          ? api->archive_error_string(archive_)
                          : "unknown failure";
  std::snprintf(status.words, sizeof status.words, "%s", words);
}

namespace {

// A short name of each family of formats, whatever variant or method an entry of it has.
struct FormatName {
  int family;
  const char* name;
};
constexpr FormatName kFormatNames[] = {
    {ARCHIVE_FORMAT_ZIP, "zip"},    {ARCHIVE_FORMAT_7ZIP, "7z"},
    {ARCHIVE_FORMAT_LHA, "lha"},    {ARCHIVE_FORMAT_RAR, "rar"},
    {ARCHIVE_FORMAT_RAR_V5, "rar"}, {ARCHIVE_FORMAT_CAB, "cab"},
    {ARCHIVE_FORMAT_TAR, "tar"},    {ARCHIVE_FORMAT_RAW, "raw"},
    {ARCHIVE_FORMAT_CPIO, "cpio"},  {ARCHIVE_FORMAT_ISO9660, "iso9660"},
    {ARCHIVE_FORMAT_AR, "ar"},      {ARCHIVE_FORMAT_XAR, "xar"},
};

}  // namespace

void ArchiveFile::noteFormat() {
  const int family = api->archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK;
  const char* format = api->archive_format_name(archive_);
  for (const FormatName& known : kFormatNames) {
    if (known.family == family) {
      format = known.name;
    }
  }
  std::snprintf(format_, sizeof format_, "%s", format != nullptr ? format : "");
  // The filter nearest the file, where there is one other than none.
  const int filters = api->archive_filter_count(archive_);
  const char* filter = filters > 1 ? api->archive_filter_name(archive_, filters - 2) : nullptr;
  std::snprintf(filter_, sizeof filter_, "%s", filter != nullptr ? filter : "");
}

#ifdef _WIN32

namespace {

// The thread's character type for a moment, whatever the other threads' is.
class ThreadCharacterType {
 public:
  explicit ThreadCharacterType(const char* locale)
      : mode_(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE)) {
    const char* current = setlocale(LC_CTYPE, nullptr);
    std::snprintf(saved_, sizeof saved_, "%s", current != nullptr ? current : "C");
    set(locale);
  }
  ~ThreadCharacterType() {
    setlocale(LC_CTYPE, saved_);
    _configthreadlocale(mode_);
  }
  ThreadCharacterType(const ThreadCharacterType&) = delete;
  ThreadCharacterType& operator=(const ThreadCharacterType&) = delete;

  static void set(const char* locale) { setlocale(LC_CTYPE, locale); }

 private:
  int mode_;
  char saved_[128] = {};
};

constexpr char kLatin1Locale[] = "C";  // libarchive maps each byte to the unit of its value
constexpr char kCp932Locale[] = ".932";
constexpr size_t kMostUtf8PerUnit = 3;

// libarchive on Windows keeps a name it had no charset for as its bytes, and one it could
// convert (UTF-8 marked, UTF-16, lzh in CP932) as UTF-16 alone, and offers no way to tell them
// apart. Asked for the UTF-16 form in the "C" locale, the bytes come out one unit each; asked for
// bytes in CP932, the stored bytes come out as they are, while a converted name comes out as
// CP932, which is not its Latin-1 for any name past ASCII (but one holding the C1 control
// U+0080). So the two agree only for stored bytes, which are then the name as Linux sees it;
// else the name is the UTF-16 one as UTF-8. Where a C library lacks CP932, names in Latin-1
// alone are taken for bytes.
const char* nameAsLinuxGivesIt(struct archive_entry* header, char* dest, size_t size) {
  ThreadCharacterType characterType(kLatin1Locale);
  const wchar_t* wide = api->archive_entry_pathname_w(header);
  ThreadCharacterType::set(kCp932Locale);
  const char* bytes = api->archive_entry_pathname(header);
  if (wide == nullptr) {
    return bytes;
  }
  size_t units = 0;
  bool stored = bytes != nullptr;
  for (; wide[units] != L'\0'; ++units) {
    stored = stored && bytes[units] != '\0' &&
             static_cast<unsigned>(wide[units]) == static_cast<unsigned char>(bytes[units]);
  }
  if (stored && bytes[units] == '\0') {
    return bytes;
  }
  // A UTF-16 unit takes at most 3 bytes of UTF-8; a longer name is cut short of its limit,
  // between pairs of surrogates.
  const size_t fits = (size - 1) / kMostUtf8PerUnit;
  if (units > fits) {
    units = fits;
    if (units > 0 && IS_HIGH_SURROGATE(wide[units - 1])) {
      --units;
    }
  }
  const int written = units == 0
                          ? 0
                          : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), dest,
                                                static_cast<int>(size - 1), nullptr, nullptr);
  if (units != 0 && written <= 0) {
    return bytes;
  }
  dest[written] = '\0';
  return dest;
}

}  // namespace

#endif

bool ArchiveFile::next(ArchiveEntryInfo& entry, ArchiveStatus& status) {
  entry = ArchiveEntryInfo();
  status = ArchiveStatus();
  if (archive_ == nullptr) {
    return false;
  }
  struct archive_entry* header = nullptr;
  void* previous = enterUtf8CharacterType();
  const int got = api->archive_read_next_header(archive_, &header);
  if (got == ARCHIVE_EOF) {
    leaveUtf8CharacterType(previous);
    return false;
  }
  if (got != ARCHIVE_OK && got != ARCHIVE_WARN) {
    fail(status, got == ARCHIVE_FATAL);
    leaveUtf8CharacterType(previous);
    return false;
  }
  if (format_[0] == '\0') {
    noteFormat();
  }
#ifdef _WIN32
  const char* name = nameAsLinuxGivesIt(header, entry.name, sizeof entry.name);
#else
  const char* name = api->archive_entry_pathname(header);
#endif
  leaveUtf8CharacterType(previous);
  if (name != nullptr) {
    const size_t length = std::strlen(name);
    entry.nameLength = length < ArchiveEntryInfo::kMaxName ? length : ArchiveEntryInfo::kMaxName;
    std::memmove(entry.name, name, entry.nameLength);
    entry.name[entry.nameLength] = '\0';
    entry.nameKnown = true;
  }
  entry.sizeKnown = api->archive_entry_size_is_set(header) != 0;
  entry.size = entry.sizeKnown ? api->archive_entry_size(header) : 0;
  const char* hardlink = api->archive_entry_hardlink(header);
  const unsigned type = api->archive_entry_filetype(header);
  if (hardlink != nullptr || type == AE_IFLNK) {
    entry.type = ArchiveEntryType::kLink;
  } else if (type == AE_IFDIR) {
    entry.type = ArchiveEntryType::kDirectory;
  } else if (type == AE_IFREG || type == 0) {
    entry.type = ArchiveEntryType::kFile;
  }
  entry.encrypted = api->archive_entry_is_encrypted(header) != 0;
  return true;
}

ArchiveRead ArchiveFile::read(uint8_t* dest, int32_t count, ArchiveStatus& status) {
  ArchiveRead result;
  if (archive_ == nullptr || count <= 0) {
    return result;
  }
  const la_ssize_t got = api->archive_read_data(archive_, dest, static_cast<size_t>(count));
  if (got < 0) {
    result.failed = true;
    fail(status, got == ARCHIVE_FATAL);
    return result;
  }
  result.delivered = static_cast<int32_t>(got);
  expanded_ += got;
  return result;
}

int64_t ArchiveFile::compressedBytes() const {
  return archive_ != nullptr ? api->archive_filter_bytes(archive_, -1) : 0;
}

#else  // D88UNPACK_ARCHIVES

bool archivesSupported() {
  return false;
}

const char* archiveLibraryVersion() {
  return "";
}

ArchiveFile::~ArchiveFile() = default;

ArchiveStatus ArchiveFile::open(const char* /*path*/) {
  ArchiveStatus status;
  status.failed = true;
  status.fatal = true;
  std::snprintf(status.words, sizeof status.words, "this build reads no archives");
  return status;
}

ArchiveStatus ArchiveFile::open(int /*descriptor*/) {
  return open("");
}

void ArchiveFile::close() {}

bool ArchiveFile::next(ArchiveEntryInfo& entry, ArchiveStatus& status) {
  entry = ArchiveEntryInfo();
  status = ArchiveStatus();
  return false;
}

ArchiveRead ArchiveFile::read(uint8_t* /*dest*/, int32_t /*count*/, ArchiveStatus& /*status*/) {
  return {};
}

int64_t ArchiveFile::compressedBytes() const {
  return 0;
}

void ArchiveFile::fail(ArchiveStatus& /*status*/, bool /*fatal*/) const {}
void ArchiveFile::noteFormat() {}

#endif  // D88UNPACK_ARCHIVES
