// The Windows build's libarchive, as tools/build_windows_libraries.sh makes it and the
// executables link it: every format and compression it is built to read, read under Wine from
// archives made by Python's own writers (make_windows_archives.py) and, for those Python has no
// writer for, by libarchive's writers here.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The build passes this directory in as a macro. It holds the Python-made archives and
// content.bin, and ReadWhatTheirOwnWritersWrite also writes its own archives into it, so it must
// be writable.
const std::string kArchives = D88UNPACK_WINDOWS_ARCHIVES;
constexpr char kEntry[] = "disk.d88";
constexpr size_t kBlockSize = 10240;

// A file that can't be opened gives an empty string, not an error, which is why the tests assert
// that content.bin came back with more than 0 bytes before comparing against it.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty error means the entry was read to its end; format and filter stay 0 when opening or
// reading the header failed.
struct EntryRead {
  int format = 0;
  int filter = 0;
  std::string name;
  std::string data;
  std::string error;
};

// Reads the first entry of the archive at PATH (UTF-8; wide: the UTF-16 one) whole, as the
// tool opens archives: every format, every filter, and a lone compressed file as raw data.
EntryRead readFirstEntry(const std::string& path, const wchar_t* wide_path = nullptr) {
  EntryRead read;
  archive* reader = archive_read_new();
  archive_read_support_filter_all(reader);
  archive_read_support_format_all(reader);
  // Support for all formats does not include raw, so it is added by itself. It bids lowest, so it
  // takes only data that no other format recognises, such as what comes out of disk.d88.gz.
  archive_read_support_format_raw(reader);
  int status = wide_path != nullptr ? archive_read_open_filename_w(reader, wide_path, kBlockSize)
                                    : archive_read_open_filename(reader, path.c_str(), kBlockSize);
  archive_entry* entry = nullptr;
  if (status == ARCHIVE_OK) {
    status = archive_read_next_header(reader, &entry);
  }
  if (status == ARCHIVE_OK) {
    // The format is known only once a header has been read. The mask drops the variant, so a ustar
    // archive (0x30001) compares equal to ARCHIVE_FORMAT_TAR (0x30000).
    read.format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
    read.filter = archive_filter_code(reader, 0);
    const char* name = archive_entry_pathname(entry);
    read.name = name != nullptr ? name : "";
    char buffer[4096];
    la_ssize_t length = 0;
    while ((length = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
      read.data.append(buffer, static_cast<size_t>(length));
    }
    // archive_read_data gives 0 at the end of the entry and a negative status on failure. Keeping
    // that status lets a decompression error partway through reach the error report below, with
    // the bytes read so far still in data.
    if (length < 0) {
      status = static_cast<int>(length);
    }
  }
  // The message belongs to the reader, so it is copied before the reader is freed. A warning
  // counts as a failure too, since anything but ARCHIVE_OK gets here.
  if (status != ARCHIVE_OK) {
    const char* error = archive_error_string(reader);
    read.error = error != nullptr ? error : "no message";
  }
  archive_read_free(reader);
  return read;
}

struct Case {
  const char* file;
  int format;
  int filter;
  const char* entry;  // the raw format names its one entry "data"
};

void expectRead(const Case& each, const std::string& content) {
  SCOPED_TRACE(each.file);
  const EntryRead read = readFirstEntry(kArchives + "/" + each.file);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.format, each.format);
  EXPECT_EQ(read.filter, each.filter);
  EXPECT_EQ(read.name, each.entry);
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of the whole
  // binary content.
  EXPECT_TRUE(read.data == content) << read.data.size() << " bytes read of " << content.size();
}

// Writes CONTENT as disk.d88 into PATH in FORMAT, through FILTER with OPTIONS.
void writeArchive(const std::string& path, int format, int filter, const char* options,
                  const std::string& content) {
  archive* writer = archive_write_new();
  ASSERT_EQ(archive_write_set_format(writer, format), ARCHIVE_OK);
  ASSERT_EQ(archive_write_add_filter(writer, filter), ARCHIVE_OK);
  // Options come after the format and filter are set, because a name such as "7zip:compression" is
  // addressed to a module that must already be there.
  if (options != nullptr) {
    ASSERT_EQ(archive_write_set_options(writer, options), ARCHIVE_OK)
        << archive_error_string(writer);
  }
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK)
      << archive_error_string(writer);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, kEntry);
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
  EXPECT_EQ(archive_write_data(writer, content.data(), content.size()),
            static_cast<la_ssize_t>(content.size()));
  archive_entry_free(entry);
  // Closing writes what is still outstanding, for 7-Zip the archive's own header, so its result is
  // checked like that of the writes, and before the free, while the writer can still give its
  // message.
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
  archive_write_free(writer);
}

TEST(WindowsArchiveLibraries, NameEveryDecompressorTheyAreBuiltWith) {
  // The details string lists each linked library as name/version, so the slash in the searched
  // names matches an entry of that list.
  const std::string details = archive_version_details();
  for (const char* library : {"zlib/", "liblzma/", "bz2lib/", "libzstd/"}) {
    EXPECT_NE(details.find(library), std::string::npos) << library << " not in: " << details;
  }
}

TEST(WindowsArchiveLibraries, ReadWhatPythonWrites) {
  const std::string content = fileBytes(kArchives + "/content.bin");
  ASSERT_GT(content.size(), 0U);
  // Compression inside a zip or cab belongs to the format and is no filter, so these expect
  // ARCHIVE_FILTER_NONE; only a compression wrapped around the whole file, as in disk.tar.gz,
  // shows up as one.
  const Case cases[] = {
      {"stored.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, kEntry},
      {"deflate.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, kEntry},
      {"bzip2.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, kEntry},
      {"lzma.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, kEntry},
      {"disk.tar", ARCHIVE_FORMAT_TAR, ARCHIVE_FILTER_NONE, kEntry},
      {"disk.tar.gz", ARCHIVE_FORMAT_TAR, ARCHIVE_FILTER_GZIP, kEntry},
      {"disk.tar.xz", ARCHIVE_FORMAT_TAR, ARCHIVE_FILTER_XZ, kEntry},
      {"disk.tar.bz2", ARCHIVE_FORMAT_TAR, ARCHIVE_FILTER_BZIP2, kEntry},
      {"disk.d88.gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, "data"},
      {"disk.d88.xz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_XZ, "data"},
      {"disk.d88.bz2", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2, "data"},
      {"disk.cab", ARCHIVE_FORMAT_CAB, ARCHIVE_FILTER_NONE, kEntry},
  };
  for (const Case& each : cases) {
    expectRead(each, content);
  }
}

TEST(WindowsArchiveLibraries, ReadWhatTheirOwnWritersWrite) {
  const std::string content = fileBytes(kArchives + "/content.bin");
  ASSERT_GT(content.size(), 0U);
  struct Written {
    Case read;
    const char* options;
  };
  const Written cases[] = {
      {{"written-lzma2.7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, kEntry},
       "7zip:compression=lzma2"},
      {{"written-lzma1.7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, kEntry},
       "7zip:compression=lzma1"},
      {{"written-bzip2.7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, kEntry},
       "7zip:compression=bzip2"},
      {{"written-deflate.7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, kEntry},
       "7zip:compression=deflate"},
      {{"written.tar.zst", ARCHIVE_FORMAT_TAR, ARCHIVE_FILTER_ZSTD, kEntry}, nullptr},
      {{"written.d88.zst", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_ZSTD, "data"}, nullptr},
  };
  for (const Written& each : cases) {
    SCOPED_TRACE(each.read.file);
    // Tar is written as the ustar variant, while the expected value stays the base format that
    // readFirstEntry reports after masking.
    const int format =
        each.read.format == ARCHIVE_FORMAT_TAR ? ARCHIVE_FORMAT_TAR_USTAR : each.read.format;
    writeArchive(kArchives + "/" + each.read.file, format, each.read.filter, each.options, content);
    expectRead(each.read, content);
  }
}

TEST(WindowsArchiveLibraries, OpenAnArchiveByItsUtf16Name) {
  const std::string content = fileBytes(kArchives + "/content.bin");
  std::wstring wide;
  for (const char byte : kArchives + "/deflate.zip") {
    // Widens byte by byte, which is right only for an ASCII path. Going through unsigned char
    // keeps a byte above 0x7F from being sign-extended, 0x83 to 0xFF83 for instance.
    wide += static_cast<wchar_t>(static_cast<unsigned char>(byte));
  }
  const EntryRead read = readFirstEntry("", wide.c_str());
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.name, kEntry);
  EXPECT_TRUE(read.data == content);
}

}  // namespace
