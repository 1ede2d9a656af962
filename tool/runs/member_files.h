// Member files: each written whole into a new file that replaces whatever stood at its name but
// a directory, never the D88 file being read and never a member written earlier in the run,
// or reported with its reason and removed; and the ledger of the names this run wrote, which
// the letter-case check asks.
#pragma once

#include <cstdint>

#include "archive/archive_format.h"
#include "platform/file_io.h"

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
  kIsTheInput,     // the name is another name of a D88 file being read: not written
  kSameAsEarlier,  // the file system does not tell the name from the earlier one: not written
  kFailed,         // error says why; nothing of the file is left
};

struct SaveResult {
  SaveOutcome outcome;
  int error;
  int removeError;  // kFailed: the partial file could not be removed either

  explicit operator bool() const { return outcome == SaveOutcome::kSaved; }
};

// The D88 file being read, which no member file may replace: its identity and its name.
struct InputFileName {
  FileIdentity identity;
  const char* path = "";
};

// Writes size bytes to the new file name in the current directory, never over any of the
// inputCount D88 files being read. earlier is a name of this run's that differs from name only
// in letter case, or nullptr. An ending signal meanwhile removes the file.
SaveResult saveMember(const char* name, const uint8_t* bytes, int32_t size,
                      const InputFileName* inputs, int32_t inputCount, const char* earlier);
