// The D88 files below a directory that --check, --list or --map is given: those with one of the
// family's extensions, in byte order of their paths, without following links to directories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"
#include "tool/reports/console.h"

// Whether a file name ends in one of the extensions of the D88 family (.d88 .d77 .d68 .d98 .88d
// .1dd), in any letter case, after at least one character of its own.
bool hasD88Extension(const char* name);

// Its buffers are left as they are until a walk needs them: in a static object they cost no
// memory before.
class DirectoryWalk {
 public:
  // Called for each D88 file with its path as the system takes it and as human lines show it
  // (escaped): false ends the walk.
  using FileVisitor = bool (*)(const char* path, const char* shown, void* context);

  struct Outcome {
    bool complete;  // every directory below was read, and every D88 file in them given
    bool ended;     // the visitor ended the walk
    int64_t files;  // the files given
  };

  // Gives every D88 file below the directory path (shown: as human lines show it) to visit,
  // in byte order of the paths, which are path, '/' and the names below it. A directory or a
  // file that can't be read is said on the console. Memory stays the same however many
  // entries a directory has: they are taken in batches, each a pass over the directory.
  Outcome walk(const char* path, const char* shown, Console& console, FileVisitor visit,
               void* context);

 private:
  struct Entry {
    int32_t offset;  // of its name in the current names
    int32_t length;
    EntryKind kind;
  };

  static void collect(const char* name, EntryKind kind, void* context);
  void collectEntry(const char* name, EntryKind kind);
  void compactNames();
  // Walks the directory whose path and shown name fill path_ and shown_ to these lengths.
  void walkLevel(size_t pathLength, size_t shownLength, int32_t depth);
  // Puts name after the directory at path_ and shown_ (with a '/' unless the directory's path
  // ends in one): false, said, where the path would not fit.
  bool appendName(size_t pathLength, size_t shownLength, const char* name, size_t nameLength,
                  size_t& newPath, size_t& newShown);
  void visitFile(const Entry& entry);
  void sayAboutPath(const char* what, const char* reason);

  Console* console_ = nullptr;
  FileVisitor visit_ = nullptr;
  void* context_ = nullptr;
  bool complete_ = true;
  bool ended_ = false;
  int64_t files_ = 0;

  // The longest entry name a directory gives: 255 UTF-16 units of Windows as UTF-8.
  static constexpr size_t kMaxNameLength = 1024;

  char path_[kMaxPath];
  char shown_[kShownNameSize];
  char name_[kMaxNameLength + 1];         // the entry being walked
  char consoleName_[kMaxNameLength + 1];  // and in the console's encoding
  char unfitKey_[kMaxNameLength];         // the last entry walked, whose path did not fit
  char afterKey_[kMaxNameLength];         // the key a pass collects the entries after

  // The batch of one pass: the least keys after the last entry walked, in order. An entry's key
  // is its name, and a directory's its name and a '/', so that walking each directory's entries
  // in their keys' order walks the whole tree in byte order of its paths.
  static constexpr int32_t kBatchEntries = 1024;
  static constexpr int32_t kNameBytes = 64 * 1024;
  Entry entries_[kBatchEntries];
  int32_t count_ = 0;
  bool truncated_ = false;  // the pass met keys past the batch's, left for the next pass
  // The names of the batch, and room to compact them into when names of dropped entries fill it.
  char nameSpace_[2][kNameBytes];
  int32_t names_ = 0;  // which of the two holds them
  int32_t used_ = 0;
  // The key after which a pass collects entries: the last one walked, in path_.
  const char* after_ = nullptr;
  size_t afterLength_ = 0;
  bool afterIsDirectory_ = false;

  // The directories on the way down, by identity: one met again (a loop of bind mounts, or a
  // link that the system shows as the directory it leads to) is not walked again.
  struct DirectoryId {
    bool known;
    uint64_t device;
    uint64_t file;
  };
  static DirectoryId idOf(const FileIdentity& identity);
  bool walkedAbove(const DirectoryId& id, int32_t depth) const;
  static constexpr int32_t kMaxDepth = static_cast<int32_t>(kMaxPath / 2);
  DirectoryId ancestors_[kMaxDepth];
};
