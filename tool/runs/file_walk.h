// The D88 files below a directory that --check, --list or --map is given: those with one of the
// family's extensions and the archives that may hold them, in byte order of their paths, without
// following links to directories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"
#include "tool/reports/console.h"

// Whether a file name ends in one of the extensions of the D88 family (.d88 .d77 .d68 .d98 .88d
// .1dd), in any letter case, after at least one character of its own.
bool hasD88Extension(const char* name);

// Whether a file name is an archive's or a compressed D88 file's: .zip .7z .lzh .lha .rar .cab
// .tar, or a D88 family name followed by .gz .xz .bz2 .zst, in any letter case. Never in a
// build that reads no archives.
bool hasArchiveExtension(const char* name);

// The shape of fts: each directory's names read once, gathered, sorted, then walked, each
// directory below opened relative to the one it was listed in, never through a link, and
// checked to be the directory that stood there. Its buffers are left as they are until a walk
// needs them: in a static object they cost no memory before.
class DirectoryWalk {
 public:
  // A D88 file the walk met: its path as the system takes it and as human lines show it
  // (escaped), opened by the walk relative to its directory (descriptor, the walk's own, closed
  // after the visit), or the errno of its failure to open (descriptor -1), to be said as a named
  // file's would be.
  struct WalkedFile {
    const char* path;
    const char* shown;
    int descriptor;
    int error;
  };
  // Called for each D88 file: false ends the walk. Reading the file through its descriptor
  // reads the file that was listed, whatever is renamed or swapped above it meanwhile.
  using FileVisitor = bool (*)(const WalkedFile& file, void* context);

  struct Outcome {
    bool complete;  // every directory below was read, and every D88 file in them given
    bool ended;     // the visitor ended the walk
    int64_t files;  // the files given
  };

  // Gives every D88 file below the directory path (shown: as human lines show it) to visit,
  // in byte order of the paths, which are path, '/' and the names below it. A directory or a
  // file that can't be read is said on the console, and the walk is then not complete. Memory
  // grows with one directory's names for each level walked down, never with the tree.
  Outcome walk(const char* path, const char* shown, Console& console, FileVisitor visit,
               void* context);

 private:
  static void collect(const char* name, EntryKind kind, void* context);
  void collectEntry(const char* name, EntryKind kind);
  // Walks the open directory whose path and shown name fill path_ and shown_ to these lengths.
  void walkLevel(const WalkDirectory& directory, size_t pathLength, size_t shownLength,
                 int32_t depth);
  // Reads and sorts the directory's entries above mark in the store: false, said, where it
  // can't.
  bool gatherLevel(const WalkDirectory& directory, size_t mark, size_t& table, uint32_t& count);
  void walkSubdirectory(const WalkDirectory& directory, const char* name, size_t newPath,
                        size_t newShown, int32_t depth);
  // Puts name after the directory at path_ and shown_ (with a '/' unless the directory's path
  // ends in one): false, said, where the path would not fit.
  bool appendName(size_t pathLength, size_t shownLength, const char* name, size_t nameLength,
                  size_t& newPath, size_t& newShown);
  void visitFile(const WalkDirectory& directory, const char* name, EntryKind kind);
  void sayAboutPath(const char* what, const char* reason);

  Console* console_ = nullptr;
  FileVisitor visit_ = nullptr;
  void* context_ = nullptr;
  bool complete_ = true;
  bool ended_ = false;
  int64_t files_ = 0;
  bool limitRaised_ = false;  // the open-file limit, once a run: a level holds one directory

  // The longest entry name a directory gives: 255 UTF-16 units of Windows as UTF-8.
  static constexpr size_t kMaxNameLength = 1024;

  char path_[kMaxPath];
  char shown_[kShownNameSize];
  char consoleName_[kMaxNameLength + 1];  // the entry being walked, in the console's encoding

  // The entries of the directories on the way down, each level's above its parent's: records
  // of a name's length (2 bytes), its kind (1 byte) and the name with its NUL, then the table of
  // the records' offsets from the level's start, sorted by key. An entry's key is its name, and
  // a directory's its name and a '/', so that walking each directory's entries in their keys'
  // order walks the whole tree in byte order of its paths.
  GrowableStore store_;
  size_t used_ = 0;
  size_t levelStart_ = 0;
  uint32_t levelCount_ = 0;
  bool levelUnfit_ = false;  // the level's entries passed what the store could take

  // The directories on the way down, by identity: one met again (a loop of bind mounts, or a
  // link that the system shows as the directory it leads to) is not walked again.
  bool walkedAbove(const FileIdentity& id, int32_t depth) const;
  static constexpr int32_t kMaxDepth = static_cast<int32_t>(kMaxPath / 2);
  FileIdentity ancestors_[kMaxDepth + 1];
};
