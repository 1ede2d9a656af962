/*
 * Walks a directory tree depth first and hands each D88 or archive file to a visitor, in byte
 * order of the paths. For each level, gatherLevel lists the entries into a shared store through
 * collect, then sorts a table of their offsets; walkLevel goes through that table, visiting files
 * and recursing into directories. The path and shown name are single buffers that are extended for
 * an entry and cut back after it, and the store is used as a stack, so each level must restore
 * both before its parent goes on. Most failures below the root are said, clear complete_ and let
 * the walk continue with the next entry.
 */
#include "tool/runs/file_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/archive_file.h"
#include "platform/process.h"

namespace {

// Each entry is lower case and exactly kExtensionLength bytes long with its dot: hasD88Extension
// compares that many bytes, no more and no fewer.
constexpr const char* kD88Extensions[] = {".d88", ".d77", ".d68", ".d98", ".88d", ".1dd"};
constexpr size_t kExtensionLength = 4;
constexpr char kSeparator = '/';
// A record of the walk's store: a name's length, its kind, the name and its NUL.
constexpr size_t kRecordHead = 3;
constexpr size_t kTableAlignment = alignof(uint32_t);

// Folds ASCII letters alone, whatever the locale, so bytes of multibyte names pass through
// unchanged.
char lowerCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Keeps a root such as "/" from giving "//a.d88". An empty path counts as having no separator.
bool endsInSeparator(const char* path, size_t length) {
  if (length == 0) {
    return false;
  }
  const char last = path[length - 1];
#ifdef _WIN32
  return last == '/' || last == '\\';
#else
  return last == '/';
#endif
}

// The byte at of a key: the name's bytes, then a '/' for a directory; -1 past its end.
int keyByte(const char* name, size_t length, bool directory, size_t at) {
  if (at < length) {
    return static_cast<unsigned char>(name[at]);
  }
  return directory && at == length ? kSeparator : -1;
}

// Compares two keys in byte order: below 0 where a comes first.
int compareKeys(const char* a, size_t aLength, bool aDirectory, const char* b, size_t bLength,
                bool bDirectory) {
  // The names' common bytes decide first, compared as unsigned bytes. When they are equal, what
  // follows the shorter name decides: directory "disk" against file "disk.d88" compares '/' (47)
  // with '.' (46), so the file comes first, just as "disk.d88" sorts before "disk/x.d88".
  const size_t common = aLength < bLength ? aLength : bLength;
  const int compared = common > 0 ? std::memcmp(a, b, common) : 0;
  if (compared != 0) {
    return compared;
  }
  for (size_t at = common;; ++at) {
    const int byteA = keyByte(a, aLength, aDirectory, at);
    const int byteB = keyByte(b, bLength, bDirectory, at);
    // Two equal bytes go on to the next position; two ends (-1 each) stop the loop and give 0. One
    // end against a byte gives a negative or positive result, so a prefix sorts first.
    if (byteA != byteB || byteA < 0) {
      return byteA - byteB;
    }
  }
}

}  // namespace

bool hasD88Extension(const char* name) {
  const size_t length = std::strlen(name);
  // A name that is nothing but an extension, such as ".d88", is refused here; the check also keeps
  // the subtraction below from wrapping.
  if (length <= kExtensionLength) {
    return false;
  }
  const char* extension = name + length - kExtensionLength;
  for (const char* wanted : kD88Extensions) {
    bool same = true;
    for (size_t at = 0; at < kExtensionLength; ++at) {
      same = same && lowerCase(extension[at]) == wanted[at];
    }
    if (same) {
      return true;
    }
  }
  return false;
}

namespace {

// Whether name ends in suffix (lower case, with its dot), in any letter case, after at least
// minimum bytes of its own.
bool endsIn(const char* name, size_t length, const char* suffix, size_t minimum) {
  const size_t suffixLength = std::strlen(suffix);
  // Checked before end is computed, so that end can't point in front of the name.
  if (length < suffixLength + minimum) {
    return false;
  }
  const char* end = name + length - suffixLength;
  for (size_t at = 0; at < suffixLength; ++at) {
    if (lowerCase(end[at]) != suffix[at]) {
      return false;
    }
  }
  return true;
}

constexpr const char* kArchiveExtensions[] = {".zip", ".7z",  ".lzh", ".lha",
                                              ".rar", ".cab", ".tar"};
constexpr const char* kCompressedExtensions[] = {".gz", ".xz", ".bz2", ".zst"};

}  // namespace

bool hasArchiveExtension(const char* name) {
  if (!archivesSupported()) {
    return false;
  }
  const size_t length = std::strlen(name);
  for (const char* extension : kArchiveExtensions) {
    if (endsIn(name, length, extension, 1)) {
      return true;
    }
  }
  for (const char* extension : kCompressedExtensions) {
    // This difference has a meaning once endsIn has confirmed the length, and it isn't used before
    // that.
    const size_t inner = length - std::strlen(extension);
    if (endsIn(name, length, extension, kExtensionLength + 1)) {
      // The stem is the extension before the compression suffix plus one byte ahead of it, which
      // hasD88Extension needs to see. For "a.d88.gz" inner is 5, so the five bytes from 0 are
      // copied, "a.d88"; the zeroed sixth byte ends the string.
      char stem[kExtensionLength + 2] = {};
      std::memcpy(stem, name + inner - kExtensionLength - 1, kExtensionLength + 1);
      if (hasD88Extension(stem)) {
        return true;
      }
    }
  }
  return false;
}

DirectoryWalk::Outcome DirectoryWalk::walk(const char* path, const char* shown, Console& console,
                                           FileVisitor visit, void* context) {
  // The object can be walked with again, so each run's state is reset here. limitRaised_ is left
  // alone, as raising the limit once is enough.
  visit_ = visit;
  context_ = context;
  console_ = &console;
  complete_ = true;
  ended_ = false;
  files_ = 0;
  used_ = 0;
  const size_t pathLength = std::strlen(path);
  const size_t shownLength = std::strlen(shown);
  // Both buffers must have room for the text and its NUL. The message goes out directly because
  // sayAboutPath would show shown_, which isn't filled yet.
  if (pathLength >= sizeof path_ || shownLength >= sizeof shown_) {
    console.setInput(shown);
    console.say(Line::kAboutInput, "cannot read the directory: %s", std::strerror(ENAMETOOLONG));
    return {false, false, 0};
  }
  std::memcpy(path_, path, pathLength + 1);
  std::memcpy(shown_, shown, shownLength + 1);
  WalkDirectory root;
  const int opened = openWalkRoot(path_, root);
  if (opened != 0) {
    sayAboutPath("cannot read the directory", std::strerror(opened));
    return {false, false, 0};
  }
  if (!limitRaised_) {
    allowManyOpenDirectories();
    limitRaised_ = true;
  }
  // The root is its own first ancestor, so a directory further down that turns out to be the root
  // again is recognised.
  ancestors_[0] = root.identity;
  walkLevel(root, pathLength, shownLength, 0);
  closeWalkDirectory(root);
  shrinkStore(store_, 0);
  return {complete_, ended_, files_};
}

// Looks at the chain from the root to depth, both included, and not at directories finished
// earlier: a directory reachable by two separate branches is walked in both.
bool DirectoryWalk::walkedAbove(const FileIdentity& id, int32_t depth) const {
  for (int32_t above = 0; above <= depth; ++above) {
    if (sameFile(id, ancestors_[above])) {
      return true;
    }
  }
  return false;
}

// Plain function for listWalkDirectory to call; context is the DirectoryWalk that gatherLevel
// passes as this.
void DirectoryWalk::collect(const char* name, EntryKind kind, void* context) {
  static_cast<DirectoryWalk*>(context)->collectEntry(name, kind);
}

void DirectoryWalk::collectEntry(const char* name, EntryKind kind) {
  // Once one entry didn't fit, the rest are ignored and gatherLevel drops the whole level, so a
  // partly gathered directory is never walked. Directories are taken whatever their name.
  if (levelUnfit_ ||
      (kind != EntryKind::kDirectory && !hasD88Extension(name) && !hasArchiveExtension(name))) {
    return;
  }
  const size_t length = std::strlen(name);
  const size_t record = kRecordHead + length + 1;
  // Offsets within a level are stored as uint32_t, so the level's records must stay within that
  // range. The length limit also keeps the length within its two bytes.
  if (length > kMaxNameLength || levelCount_ == UINT32_MAX ||
      used_ + record - levelStart_ > UINT32_MAX || !growStore(store_, used_ + record)) {
    levelUnfit_ = true;
    return;
  }
  char* at = store_.base + used_;
  // The length is stored low byte first: 300 (0x12C) becomes 0x2C and 0x01, and recordAt gives
  // back 44 + 256.
  at[0] = static_cast<char>(length & 0xFF);
  at[1] = static_cast<char>(length >> 8);
  at[2] = static_cast<char>(kind);
  std::memcpy(at + kRecordHead, name, length + 1);
  used_ += record;
  ++levelCount_;
}

namespace {

struct Record {
  const char* name;
  size_t length;
  EntryKind kind;
};

// The casts to unsigned char matter where char is signed: a low byte of 200 would otherwise widen
// to a negative number. The returned name points into the store and lives as long as the record.
Record recordAt(const char* at) {
  const size_t length = static_cast<unsigned char>(at[0]) |
                        (static_cast<size_t>(static_cast<unsigned char>(at[1])) << 8);
  return {at + kRecordHead, length, static_cast<EntryKind>(at[2])};
}

}  // namespace

bool DirectoryWalk::gatherLevel(const WalkDirectory& directory, size_t mark, size_t& table,
                                uint32_t& count) {
  levelStart_ = mark;
  levelCount_ = 0;
  levelUnfit_ = false;
  const int listed = listWalkDirectory(directory, collect, this);
  count = levelCount_;
  // The table of offsets after the records, aligned.
  table = (used_ + kTableAlignment - 1) / kTableAlignment * kTableAlignment;
  const size_t tableEnd = table + sizeof(uint32_t) * static_cast<size_t>(count);
  if (listed == 0 && !levelUnfit_ && !growStore(store_, tableEnd)) {
    levelUnfit_ = true;
  }
  if (listed != 0 || levelUnfit_) {
    // Gives the level's records back before returning, since walkLevel leaves at once on false. A
    // listing error takes precedence over lack of memory in the message.
    used_ = mark;
    sayAboutPath("cannot read the directory", std::strerror(listed != 0 ? listed : ENOMEM));
    complete_ = false;
    return false;
  }
  auto* offsets = reinterpret_cast<uint32_t*>(store_.base + table);
  size_t offset = 0;
  // Finds the records by stepping over them in the order they were listed: "a.d88" takes 3 + 5 + 1
  // = 9 bytes, so the next record starts at 9. Sorting then moves the offsets and leaves the
  // records in place.
  for (uint32_t index = 0; index < count; ++index) {
    offsets[index] = static_cast<uint32_t>(offset);
    offset += kRecordHead + recordAt(store_.base + mark + offset).length + 1;
  }
  // Moves the top past the table, so that the levels below are gathered above it and can't
  // overwrite it.
  used_ = tableEnd;
  const char* base = store_.base + mark;
  std::sort(offsets, offsets + count, [base](uint32_t a, uint32_t b) {
    const Record left = recordAt(base + a);
    const Record right = recordAt(base + b);
    return compareKeys(left.name, left.length, left.kind == EntryKind::kDirectory, right.name,
                       right.length, right.kind == EntryKind::kDirectory) < 0;
  });
  return true;
}

bool DirectoryWalk::appendName(size_t pathLength, size_t shownLength, const char* name,
                               size_t nameLength, size_t& newPath, size_t& newShown) {
  // The shown name is extended before the path's length is checked, so that the message about a
  // path too long names the entry. The caller cuts shown_ back in either case.
  newShown = shownLength;
  if (!endsInSeparator(shown_, shownLength)) {
    shown_[newShown++] = kSeparator;
  }
  consoleNameOf(name, consoleName_, sizeof consoleName_);
  escapeName(consoleName_, shown_ + newShown, sizeof shown_ - newShown);
  newShown += std::strlen(shown_ + newShown);
  const bool separator = !endsInSeparator(path_, pathLength);
  // With "/tmp" (4) and "a.d88" (5) this is 4 + 1 + 5 = 10, and the name is copied to 5. path_
  // isn't touched until the result, with its NUL, is known to fit.
  newPath = pathLength + (separator ? 1 : 0) + nameLength;
  if (newPath >= sizeof path_) {
    sayAboutPath("not read: its path is too long", nullptr);
    complete_ = false;
    return false;
  }
  if (separator) {
    path_[pathLength] = kSeparator;
  }
  std::memcpy(path_ + newPath - nameLength, name, nameLength);
  path_[newPath] = '\0';
  return true;
}

void DirectoryWalk::sayAboutPath(const char* what, const char* reason) {
  console_->setInput(shown_);
  if (reason != nullptr) {
    console_->say(Line::kAboutInput, "%s: %s", what, reason);
  } else {
    console_->say(Line::kAboutInput, "%s", what);
  }
}

void DirectoryWalk::visitFile(const WalkDirectory& directory, const char* name, EntryKind kind) {
  int descriptor = -1;
  int error = 0;
  switch (openWalkedFile(directory, name, kind, descriptor, error)) {
    case WalkOpen::kOpened:
    case WalkOpen::kFailed:
      break;  // a link that leads nowhere fails as a named file would, said by the visitor
    case WalkOpen::kLeadsToDirectory:
      return;  // a link to a directory is not followed
    case WalkOpen::kLeadsToNoRegular:
      sayAboutPath("not read: it leads to no regular file", nullptr);
      complete_ = false;
      return;
    case WalkOpen::kNoRegularFile:
    case WalkOpen::kLink:
    case WalkOpen::kReplaced:
      sayAboutPath("not read: it is no regular file", nullptr);
      complete_ = false;
      return;
  }
  // A file that failed to open is counted and given too, with descriptor -1 and its errno.
  ++files_;
  ended_ = !visit_({path_, shown_, descriptor, error}, context_);
  if (descriptor >= 0) {
    closeDescriptor(descriptor);
  }
}

void DirectoryWalk::walkSubdirectory(const WalkDirectory& directory, const char* name,
                                     size_t newPath, size_t newShown, int32_t depth) {
  WalkDirectory child;
  int error = 0;
  switch (openWalkDirectory(directory, name, child, error)) {
    case WalkOpen::kOpened:
      break;
    case WalkOpen::kLink:
      sayAboutPath("not read: a link stands there now, not the directory listed", nullptr);
      complete_ = false;
      return;
    case WalkOpen::kReplaced:
      sayAboutPath("not read: another directory stands there now than the one listed", nullptr);
      complete_ = false;
      return;
    default:
      // An outcome without an errno of its own is reported as ENOTDIR.
      sayAboutPath("cannot read the directory", std::strerror(error != 0 ? error : ENOTDIR));
      complete_ = false;
      return;
  }
  // depth + 1 must stay a valid index of ancestors_. Each level adds at least two bytes to the
  // path, or one below a root that ends in a separator, so path_ runs out before this limit does.
  // A directory already on the way down is passed over silently.
  if (!walkedAbove(child.identity, depth) && depth + 1 <= kMaxDepth) {
    ancestors_[depth + 1] = child.identity;
    walkLevel(child, newPath, newShown, depth + 1);
  }
  closeWalkDirectory(child);
}

void DirectoryWalk::walkLevel(const WalkDirectory& directory, size_t pathLength, size_t shownLength,
                              int32_t depth) {
  // The level owns the store from here up; resetting used_ to mark at the end releases its records
  // and table together.
  const size_t mark = used_;
  size_t table = 0;
  uint32_t count = 0;
  if (!gatherLevel(directory, mark, table, count)) {
    return;
  }
  for (uint32_t index = 0; index < count && !ended_; ++index) {
    // The store never moves: the level's records stay where they are while levels below it
    // come and go after its table.
    const uint32_t offset = reinterpret_cast<const uint32_t*>(store_.base + table)[index];
    const Record entry = recordAt(store_.base + mark + offset);
    size_t newPath = 0;
    size_t newShown = 0;
    if (appendName(pathLength, shownLength, entry.name, entry.length, newPath, newShown)) {
      if (entry.kind == EntryKind::kDirectory) {
        walkSubdirectory(directory, entry.name, newPath, newShown, depth);
      } else {
        visitFile(directory, entry.name, entry.kind);
      }
    }
    // Done even where appendName failed, since shown_ was extended by then. The next entry and the
    // parent level rely on both buffers ending at these lengths.
    path_[pathLength] = '\0';
    shown_[shownLength] = '\0';
  }
  used_ = mark;
  shrinkStore(store_, used_);
}
