#include "tool/runs/file_walk.h"

#include <cerrno>
#include <cstring>

#include "platform/process.h"

namespace {

constexpr const char* kD88Extensions[] = {".d88", ".d77", ".d68", ".d98", ".88d", ".1dd"};
constexpr size_t kExtensionLength = 4;
constexpr char kSeparator = '/';

char lowerCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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
  const size_t common = aLength < bLength ? aLength : bLength;
  const int compared = common > 0 ? std::memcmp(a, b, common) : 0;
  if (compared != 0) {
    return compared;
  }
  for (size_t at = common;; ++at) {
    const int byteA = keyByte(a, aLength, aDirectory, at);
    const int byteB = keyByte(b, bLength, bDirectory, at);
    if (byteA != byteB || byteA < 0) {
      return byteA - byteB;
    }
  }
}

}  // namespace

bool hasD88Extension(const char* name) {
  const size_t length = std::strlen(name);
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

DirectoryWalk::Outcome DirectoryWalk::walk(const char* path, const char* shown, Console& console,
                                           FileVisitor visit, void* context) {
  console_ = &console;
  visit_ = visit;
  context_ = context;
  complete_ = true;
  ended_ = false;
  files_ = 0;
  const size_t pathLength = std::strlen(path);
  const size_t shownLength = std::strlen(shown);
  if (pathLength >= sizeof path_ || shownLength >= sizeof shown_) {
    console.setInput(shown);
    console.say(Line::kAboutInput, "cannot read the directory: %s", std::strerror(ENAMETOOLONG));
    return {false, false, 0};
  }
  std::memcpy(path_, path, pathLength + 1);
  std::memcpy(shown_, shown, shownLength + 1);
  ancestors_[0] = idOf(targetIdentity(path_));
  walkLevel(pathLength, shownLength, 0);
  return {complete_, ended_, files_};
}

DirectoryWalk::DirectoryId DirectoryWalk::idOf(const FileIdentity& identity) {
  return {identity.known, identity.device, identity.file};
}

bool DirectoryWalk::walkedAbove(const DirectoryId& id, int32_t depth) const {
  for (int32_t above = 0; above <= depth; ++above) {
    const DirectoryId& ancestor = ancestors_[above];
    if (id.known && ancestor.known && id.device == ancestor.device && id.file == ancestor.file) {
      return true;
    }
  }
  return false;
}

void DirectoryWalk::collect(const char* name, EntryKind kind, void* context) {
  static_cast<DirectoryWalk*>(context)->collectEntry(name, kind);
}

void DirectoryWalk::collectEntry(const char* name, EntryKind kind) {
  const bool directory = kind == EntryKind::kDirectory;
  if (!directory && !hasD88Extension(name)) {
    return;
  }
  const size_t length = std::strlen(name);
  if (length > kMaxNameLength) {
    return;  // longer than any system's names
  }
  if (after_ != nullptr &&
      compareKeys(name, length, directory, after_, afterLength_, afterIsDirectory_) <= 0) {
    return;  // walked already
  }
  // Where it goes in the batch: after every key below it.
  int32_t low = 0;
  int32_t high = count_;
  const char* names = nameSpace_[names_];
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    const Entry& entry = entries_[middle];
    if (compareKeys(names + entry.offset, static_cast<size_t>(entry.length),
                    entry.kind == EntryKind::kDirectory, name, length, directory) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == kBatchEntries) {
    truncated_ = true;  // after every key of a full batch: for a later pass
    return;
  }
  if (count_ == kBatchEntries) {
    --count_;  // the greatest key makes room, for a later pass
    truncated_ = true;
  }
  if (used_ + static_cast<int32_t>(length) > kNameBytes) {
    compactNames();
    if (used_ + static_cast<int32_t>(length) > kNameBytes) {
      truncated_ = true;  // a batch of long names: the rest in a later pass
      return;
    }
  }
  std::memcpy(nameSpace_[names_] + used_, name, length);
  std::memmove(entries_ + low + 1, entries_ + low,
               sizeof(Entry) * static_cast<size_t>(count_ - low));
  entries_[low] = {used_, static_cast<int32_t>(length), kind};
  used_ += static_cast<int32_t>(length);
  ++count_;
}

void DirectoryWalk::compactNames() {
  const char* from = nameSpace_[names_];
  char* to = nameSpace_[1 - names_];
  int32_t used = 0;
  for (int32_t index = 0; index < count_; ++index) {
    Entry& entry = entries_[index];
    std::memcpy(to + used, from + entry.offset, static_cast<size_t>(entry.length));
    entry.offset = used;
    used += entry.length;
  }
  names_ = 1 - names_;
  used_ = used;
}

bool DirectoryWalk::appendName(size_t pathLength, size_t shownLength, const char* name,
                               size_t nameLength, size_t& newPath, size_t& newShown) {
  newShown = shownLength;
  if (!endsInSeparator(shown_, shownLength)) {
    shown_[newShown++] = kSeparator;
  }
  consoleNameOf(name, consoleName_, sizeof consoleName_);
  escapeName(consoleName_, shown_ + newShown, sizeof shown_ - newShown);
  newShown += std::strlen(shown_ + newShown);
  const bool separator = !endsInSeparator(path_, pathLength);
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

void DirectoryWalk::visitFile(const Entry& entry) {
  // A link that leads nowhere is opened, and its failure said, as a named file's would be.
  if (entry.kind == EntryKind::kLink && targetIdentity(path_).known) {
    const PathStatus status = statusOf(path_);
    if (status.isDirectory) {
      return;  // a link to a directory is not followed
    }
    if (!status.isRegularFile) {
      sayAboutPath("not read: it leads to no regular file", nullptr);
      complete_ = false;
      return;
    }
  } else if (entry.kind == EntryKind::kOther) {
    sayAboutPath("not read: it is no regular file", nullptr);
    complete_ = false;
    return;
  }
  ++files_;
  if (!visit_(path_, shown_, context_)) {
    ended_ = true;
  }
}

void DirectoryWalk::walkLevel(size_t pathLength, size_t shownLength, int32_t depth) {
  // The last entry walked stands in path_ after the directory's own path (or, where its path
  // did not fit there, in unfitKey_): each pass collects the entries after it.
  const size_t component = pathLength + (endsInSeparator(path_, pathLength) ? 0 : 1);
  bool walkedAny = false;
  bool lastUnfit = false;
  size_t lastLength = 0;
  bool lastIsDirectory = false;
  for (;;) {
    if (walkedAny) {
      std::memcpy(afterKey_, lastUnfit ? unfitKey_ : path_ + component, lastLength);
    }
    path_[pathLength] = '\0';
    shown_[shownLength] = '\0';
    after_ = walkedAny ? afterKey_ : nullptr;
    afterLength_ = lastLength;
    afterIsDirectory_ = lastIsDirectory;
    count_ = 0;
    used_ = 0;
    truncated_ = false;
    const int listed = listDirectoryKinds(path_, collect, this);
    if (listed != 0) {
      sayAboutPath("cannot read the directory", std::strerror(listed));
      complete_ = false;
      return;
    }
    if (count_ == 0) {
      return;
    }
    // The batch is taken in order up to its end, or up to a directory: walking that takes the
    // batch's room, so the next pass starts after it.
    bool descended = false;
    for (int32_t index = 0; index < count_ && !descended && !ended_; ++index) {
      const Entry entry = entries_[index];
      const size_t length = static_cast<size_t>(entry.length);
      std::memcpy(name_, nameSpace_[names_] + entry.offset, length);
      name_[length] = '\0';
      walkedAny = true;
      lastLength = length;
      lastIsDirectory = entry.kind == EntryKind::kDirectory;
      size_t newPath = 0;
      size_t newShown = 0;
      lastUnfit = !appendName(pathLength, shownLength, name_, length, newPath, newShown);
      if (lastUnfit) {
        std::memcpy(unfitKey_, name_, length);
        continue;
      }
      if (entry.kind != EntryKind::kDirectory) {
        visitFile(entry);
        continue;
      }
      descended = true;
      const DirectoryId id = idOf(entryIdentity(path_));
      if (!walkedAbove(id, depth) && depth + 1 < kMaxDepth) {
        ancestors_[depth + 1] = id;
        walkLevel(newPath, newShown, depth + 1);
      }
    }
    if (ended_ || (!descended && !truncated_)) {
      return;
    }
  }
}
