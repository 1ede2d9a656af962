/*
 * Saves a slice of the archive buffer as a member file, removing it again if writing or closing
 * fails, and keeps a bounds-checked table of written members.
 */
#include "tool/member_files.h"

#include <cstddef>

#include "tool/platform.h"

void WrittenMembers::note(int32_t image, int32_t member) {
  // An index outside the table is dropped here, and has() answers false for it.
  if (image >= 0 && image < kMaxImages && member >= 0 && member < kMaxMembers) {
    written_[image][member] = true;
  }
}

bool WrittenMembers::has(int32_t image, int32_t member) const {
  return image >= 0 && image < kMaxImages && member >= 0 && member < kMaxMembers &&
         written_[image][member];
}

SaveResult saveSlice(const char* name, int32_t start, int32_t size, const FileIdentity& input,
                     const char* earlier) {
  const CreatedFile file = createMemberFile(name, input, earlier);
  switch (file.outcome) {
    case CreateOutcome::kCreated:
      break;
    case CreateOutcome::kIsTheInput:
      return {SaveOutcome::kIsTheInput, 0};
    case CreateOutcome::kSameAsEarlier:
      return {SaveOutcome::kSameAsEarlier, 0};
    case CreateOutcome::kFailed:
      return {SaveOutcome::kFailed, file.error};
  }
  // The caller keeps the slice inside ArchiveBuffer and size non-negative: the cast would turn -1
  // into a huge count.
  int error = writeAll(file.descriptor, ArchiveBuffer + start, static_cast<size_t>(size));
  const int closeError = closeMemberFile(file.descriptor);
  // The file is closed even after a failed write, whose error, being the earlier, is the one
  // reported.
  if (error == 0) {
    error = closeError;
  }
  if (error != 0) {
    removeMemberFile(name);
    return {SaveOutcome::kFailed, error};
  }
  return {SaveOutcome::kSaved, 0};
}
