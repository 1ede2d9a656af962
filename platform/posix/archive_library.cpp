/*
 * Loads libarchive at the first call of archiveLibrary and fills one static table with the
 * functions that D88_ARCHIVE_FUNCTIONS lists. Either outcome is kept: later calls return the same
 * table, or copy the same failure text into why, without trying again. The state has no lock and
 * relies on calls from a single thread.
 */
#include "platform/archive_library.h"

#if D88UNPACK_ARCHIVES

#include <dlfcn.h>

#include <cstdio>

namespace {

// The soname of Debian's libarchive13, which the package depends on.
constexpr char kLibraryName[] = "libarchive.so.13";

ArchiveLibrary library;
bool loaded = false;
const char* failure = nullptr;  // dlerror's words, where loading failed once
char failureWords[256];

bool load() {
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* words = dlerror();
    // Copied at once, as dlerror's text may be overwritten by a later dl call.
    std::snprintf(failureWords, sizeof failureWords, "%s", words != nullptr ? words : kLibraryName);
    return false;
  }
  bool complete = true;
// One missing name leaves complete false for good, though the names after it are still looked up.
#define D88_ARCHIVE_RESOLVE(name)                                                \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
  complete = complete && library.name != nullptr;
  D88_ARCHIVE_FUNCTIONS(D88_ARCHIVE_RESOLVE)
#undef D88_ARCHIVE_RESOLVE
  if (!complete) {
    std::snprintf(failureWords, sizeof failureWords, "%s lacks a function this program calls",
                  kLibraryName);
    return false;
  }
  return true;
}

}  // namespace

const ArchiveLibrary* archiveLibrary(char* why, size_t size) {
  if (!loaded && failure == nullptr) {
    if (load()) {
      loaded = true;
    } else {
      failure = failureWords;
    }
  }
  if (!loaded) {
    std::snprintf(why, size, "%s", failure);
    return nullptr;
  }
  return &library;
}

#endif
