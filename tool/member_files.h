// Member files: each written whole into a new file, or reported with its reason and removed;
// and the ledger of the names this run wrote, which the letter-case check asks.
#pragma once

#include <cstdint>

#include "disk/file_io.h"
#include "tool/archive_layout.h"

// Which members this run has written, by image and member index.
class WrittenMembers {
 public:
  void note(int32_t image, int32_t member);
  bool has(int32_t image, int32_t member) const;

 private:
  bool written_[kMaxImages][kMaxMembers] = {};
};

enum class SaveOutcome {
  kSaved,
  kIsTheInput,     // the name is another name of the D88 file being read: not written
  kSameAsEarlier,  // the file system does not tell the name from the earlier one: not written
  kFailed,         // error says why; nothing of the file is left
};

struct SaveResult {
  SaveOutcome outcome;
  int error;

  explicit operator bool() const { return outcome == SaveOutcome::kSaved; }
};

// Writes bytes start to start + size - 1 of ArchiveBuffer to the new file name, which replaces
// whatever stood at the name but a directory, and never the input (by its identity). earlier
// is a name of this run's that differs from name only in letter case, or nullptr.
SaveResult saveSlice(const char* name, int32_t start, int32_t size, const FileIdentity& input,
                     const char* earlier);
