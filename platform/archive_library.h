// libarchive's functions, as the one file that reads archives calls them: on Windows linked in,
// on POSIX systems loaded when the first archive is met, so that a run that meets none maps
// none of libarchive's libraries (libxml2 and ICU among them: some 3.5 MiB and a C++ runtime).
#pragma once

#include <cstddef>

#if D88UNPACK_ARCHIVES

#include <archive.h>
#include <archive_entry.h>

// clang-format off
#define D88_ARCHIVE_FUNCTIONS(X) \
  X(archive_version_string) \
  X(archive_read_new) \
  X(archive_read_free) \
  X(archive_read_support_filter_all) \
  X(archive_read_support_format_all) \
  X(archive_read_support_format_raw) \
  X(archive_read_set_callback_data) \
  X(archive_read_set_read_callback) \
  X(archive_read_set_seek_callback) \
  X(archive_read_set_skip_callback) \
  X(archive_read_set_format_option) \
  X(archive_read_open1) \
  X(archive_read_next_header) \
  X(archive_read_data) \
  X(archive_error_string) \
  X(archive_format) \
  X(archive_format_name) \
  X(archive_filter_count) \
  X(archive_filter_name) \
  X(archive_filter_bytes) \
  X(archive_entry_pathname) \
  X(archive_entry_pathname_utf8) \
  X(archive_entry_pathname_w) \
  X(archive_entry_size_is_set) \
  X(archive_entry_size) \
  X(archive_entry_hardlink) \
  X(archive_entry_filetype) \
  X(archive_entry_is_encrypted)
// clang-format on

struct ArchiveLibrary {
#define D88_ARCHIVE_POINTER(name) decltype(&::name) name;
  D88_ARCHIVE_FUNCTIONS(D88_ARCHIVE_POINTER)
#undef D88_ARCHIVE_POINTER
};

// The library's functions, or nullptr where it can't be had, with why in why (size bytes).
// Called from the run's one thread.
const ArchiveLibrary* archiveLibrary(char* why, size_t size);

#endif
