#include "tool/runs/member_files.h"

#include <cerrno>
#include <cstddef>

#include "platform/file_system.h"
#include "platform/process.h"

namespace {

// How often a name that keeps coming back after its removal (another process racing the
// tool) is tried before the member is given up.
constexpr int kCreateAttempts = 3;

enum class CreateOutcome { kCreated, kIsTheInput, kSameAsEarlier, kFailed };

struct CreatedMember {
  CreateOutcome outcome;
  int descriptor;
  int error;
};

// Creates name as a new regular file. Whatever stands at the name is replaced, never written
// through: a member of an earlier run, a link, a FIFO, a device node. A directory at the name
// stays (EISDIR), and so does every input file under any spelling (kIsTheInput). Where the
// directory holds no entry spelled as name, the file system has taken name for earlier, which
// is left as it is (kSameAsEarlier).
CreatedMember createMember(const char* name, const InputFileName* inputs, int32_t inputCount,
                           const char* earlier) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const OpenedFile created = createNewFile(name);
    if (created.descriptor >= 0) {
      return {CreateOutcome::kCreated, created.descriptor, 0};
    }
    if (created.error != EEXIST) {
      return {CreateOutcome::kFailed, -1, created.error};
    }
    // Something stands at the name. Only here are the further calls made, so that a fresh
    // output directory costs none.
    if (earlier != nullptr) {
      // Inode numbers can't tell: some file systems give one file a new number per name.
      bool spelled = false;
      const int error = holdsEntrySpelled(name, spelled);
      if (error != 0) {
        return {CreateOutcome::kFailed, -1, error};
      }
      if (!spelled) {
        return {CreateOutcome::kSameAsEarlier, -1, 0};
      }
    }
    const FileIdentity entry = entryIdentity(name);
    for (int32_t input = 0; input < inputCount; ++input) {
      if (mayBeSameFile(entry, name, inputs[input].identity, inputs[input].path)) {
        return {CreateOutcome::kIsTheInput, -1, 0};
      }
    }
    if (isDirectoryEntry(name)) {
      return {CreateOutcome::kFailed, -1, EISDIR};
    }
    const int removed = removeEntry(name);
    if (removed != 0 && removed != ENOENT) {
      return {CreateOutcome::kFailed, -1, removed};
    }
  }
  return {CreateOutcome::kFailed, -1, EEXIST};
}

}  // namespace

void WrittenMembers::note(int32_t image, int32_t member) {
  if (image >= 0 && image < kMaxImages && member >= 0 && member < kMaxMembers) {
    written_[image][member] = true;
  }
}

bool WrittenMembers::has(int32_t image, int32_t member) const {
  return image >= 0 && image < kMaxImages && member >= 0 && member < kMaxMembers &&
         written_[image][member];
}

SaveResult saveMember(const char* name, const uint8_t* bytes, int32_t size,
                      const InputFileName* inputs, int32_t inputCount, const char* earlier) {
  holdEndingSignals();
  const CreatedMember file = createMember(name, inputs, inputCount, earlier);
  if (file.outcome == CreateOutcome::kCreated) {
    setFileToRemoveOnSignal(name);
  }
  releaseEndingSignals();
  switch (file.outcome) {
    case CreateOutcome::kCreated:
      break;
    case CreateOutcome::kIsTheInput:
      return {SaveOutcome::kIsTheInput, 0, 0};
    case CreateOutcome::kSameAsEarlier:
      return {SaveOutcome::kSameAsEarlier, 0, 0};
    case CreateOutcome::kFailed:
      return {SaveOutcome::kFailed, file.error, 0};
  }
  int error = writeAll(file.descriptor, bytes, static_cast<size_t>(size));
  const int closeError = closeDescriptor(file.descriptor);
  if (error == 0) {
    error = closeError;
  }
  if (error != 0) {
    const int removed = removeEntry(name);
    setFileToRemoveOnSignal(nullptr);
    return {SaveOutcome::kFailed, error, removed == ENOENT ? 0 : removed};
  }
  setFileToRemoveOnSignal(nullptr);
  return {SaveOutcome::kSaved, 0, 0};
}
