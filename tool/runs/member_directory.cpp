/*
 * Keeps a table of the member files a directory holds, by image and member number, and builds
 * their paths. list passes each entry through visitEntry to note, which ignores names that do not
 * parse; has and holdsFileOf then read the table. The path methods share the path_ and shown_
 * buffers, so a later call overwrites an earlier result.
 */
#include "tool/runs/member_directory.h"

#include <cerrno>
#include <cstdio>

namespace {

void visitEntry(const char* name, void* context) {
  static_cast<MemberDirectory*>(context)->note(name);
}

bool formatPath(char* dest, const char* directory, const char* name) {
  const int length = std::snprintf(dest, kMaxPath, "%s/%s", directory, name);
  // snprintf returns the length it needed without the terminator, so a length equal to kMaxPath
  // already means a cut path.
  return length > 0 && static_cast<size_t>(length) < kMaxPath;
}

}  // namespace

int MemberDirectory::list(const char* path, const char* shownPath) {
  // Only the pointers are kept, so both strings must outlive the later path calls.
  directory_ = path;
  shownDirectory_ = shownPath;
  return listDirectory(path, visitEntry, this);
}

void MemberDirectory::note(const char* name) {
  int32_t image = 0;
  int32_t member = 0;
  if (parseMemberName(name, image, member)) {
    present_[image][member] = true;
  }
}

bool MemberDirectory::has(int32_t image, int32_t member) const {
  return image >= 0 && image < kMaxImages && member >= 0 && member < kMemberNameNumbers &&
         present_[image][member];
}

bool MemberDirectory::pathOf(int32_t image, int32_t member) {
  char name[kMemberNameSize];
  formatMemberName(image, member, name);
  return formatPath(path_, directory_, name) && formatPath(shown_, shownDirectory_, name);
}

const char* MemberDirectory::label(int32_t image, int32_t member) {
  char name[kMemberNameSize];
  formatMemberName(image, member, name);
  if (!formatPath(shown_, shownDirectory_, name)) {
    std::snprintf(shown_, kMaxPath, "%s", name);
  }
  return shown_;
}

bool MemberDirectory::holdsFileOf(const PathStatus& status, const char* path, int32_t& image,
                                  int32_t& member, int& error) {
  error = 0;
  // The caller's image and member are the loop counters, so a return of true leaves them at the
  // match; after false they are out of range.
  for (image = 0; image < kMaxImages; ++image) {
    for (member = 0; member < kMemberNameNumbers; ++member) {
      if (!present_[image][member]) {
        continue;
      }
      if (!pathOf(image, member)) {
        error = ENAMETOOLONG;
        return true;
      }
      const PathStatus file = statusOf(path_);
      if (file.error != 0) {
        error = file.error;
        return true;
      }
      if (file.exists && (mayBeSameFile(status.entry, path, file.target, path_) ||
                          mayBeSameFile(status.target, path, file.target, path_))) {
        return true;
      }
    }
  }
  return false;
}
