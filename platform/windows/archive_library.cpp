#include "platform/archive_library.h"

#if D88UNPACK_ARCHIVES

namespace {

// Linked in whole: the executable needs no DLL beyond the system's.
const ArchiveLibrary library = {
#define D88_ARCHIVE_ADDRESS(name) &::name,
    D88_ARCHIVE_FUNCTIONS(D88_ARCHIVE_ADDRESS)
#undef D88_ARCHIVE_ADDRESS
};

}  // namespace

const ArchiveLibrary* archiveLibrary(char* /*why*/, size_t /*size*/) {
  return &library;
}

#endif
