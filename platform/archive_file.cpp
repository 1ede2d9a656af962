#include "platform/archive_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

#if D88UNPACK_ARCHIVES

#include <archive.h>
#include <archive_entry.h>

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

  static la_int64_t skip(struct archive* archive, void* context, la_int64_t request) {
    return seek(archive, context, request, SEEK_CUR) < 0 ? 0 : request;
  }
};

bool archivesSupported() {
  return true;
}

const char* archiveLibraryVersion() {
  return archive_version_string();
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
  archive_ = archive_read_new();
  if (archive_ == nullptr) {
    status.failed = true;
    status.fatal = true;
    std::snprintf(status.words, sizeof status.words, "%s", std::strerror(ENOMEM));
    return status;
  }
  archive_read_support_filter_all(archive_);
  archive_read_support_format_all(archive_);
  // A bare compressed file (disk.d88.gz) is an archive of one entry.
  archive_read_support_format_raw(archive_);
  archive_read_set_callback_data(archive_, this);
  archive_read_set_read_callback(archive_, ArchiveCallbacks::read);
  archive_read_set_seek_callback(archive_, ArchiveCallbacks::seek);
  archive_read_set_skip_callback(archive_, ArchiveCallbacks::skip);
  void* previous = enterUtf8CharacterType();
  // An lzh header carries no charset, and Japanese sets name their files in Shift_JIS: without
  // this libarchive fails the entry, and every entry after it, for want of a conversion. Set in
  // the UTF-8 character type, as the conversion is made to the character type of the moment.
  archive_read_set_format_option(archive_, "lha", "hdrcharset", "CP932");
  const int opened = archive_read_open1(archive_);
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
    archive_read_free(archive_);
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
                      : archive_ != nullptr && archive_error_string(archive_) != nullptr
                          ? archive_error_string(archive_)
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
  const int family = archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK;
  const char* format = archive_format_name(archive_);
  for (const FormatName& known : kFormatNames) {
    if (known.family == family) {
      format = known.name;
    }
  }
  std::snprintf(format_, sizeof format_, "%s", format != nullptr ? format : "");
  // The filter nearest the file, where there is one other than none.
  const int filters = archive_filter_count(archive_);
  const char* filter = filters > 1 ? archive_filter_name(archive_, filters - 2) : nullptr;
  std::snprintf(filter_, sizeof filter_, "%s", filter != nullptr ? filter : "");
}

bool ArchiveFile::next(ArchiveEntryInfo& entry, ArchiveStatus& status) {
  entry = ArchiveEntryInfo();
  status = ArchiveStatus();
  if (archive_ == nullptr) {
    return false;
  }
  struct archive_entry* header = nullptr;
  void* previous = enterUtf8CharacterType();
  const int got = archive_read_next_header(archive_, &header);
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
  const char* name = archive_entry_pathname_utf8(header);
#else
  const char* name = archive_entry_pathname(header);
#endif
  leaveUtf8CharacterType(previous);
  if (name != nullptr) {
    const size_t length = std::strlen(name);
    entry.nameLength = length < ArchiveEntryInfo::kMaxName ? length : ArchiveEntryInfo::kMaxName;
    std::memcpy(entry.name, name, entry.nameLength);
    entry.name[entry.nameLength] = '\0';
    entry.nameKnown = true;
  }
  entry.sizeKnown = archive_entry_size_is_set(header) != 0;
  entry.size = entry.sizeKnown ? archive_entry_size(header) : 0;
  const char* hardlink = archive_entry_hardlink(header);
  const unsigned type = archive_entry_filetype(header);
  if (hardlink != nullptr || type == AE_IFLNK) {
    entry.type = ArchiveEntryType::kLink;
  } else if (type == AE_IFDIR) {
    entry.type = ArchiveEntryType::kDirectory;
  } else if (type == AE_IFREG || type == 0) {
    entry.type = ArchiveEntryType::kFile;
  }
  entry.encrypted = archive_entry_is_encrypted(header) != 0;
  return true;
}

ArchiveRead ArchiveFile::read(uint8_t* dest, int32_t count, ArchiveStatus& status) {
  ArchiveRead result;
  if (archive_ == nullptr || count <= 0) {
    return result;
  }
  const la_ssize_t got = archive_read_data(archive_, dest, static_cast<size_t>(count));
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
  return archive_ != nullptr ? archive_filter_bytes(archive_, -1) : 0;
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
