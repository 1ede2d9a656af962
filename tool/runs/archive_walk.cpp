#include "tool/runs/archive_walk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/input_file.h"
#include "platform/archive_file.h"
#include "platform/file_system.h"
#include "tool/runs/unpacker.h"
#include "tool/text/shift_jis.h"
#include "tool/text/utf8.h"

namespace {

// An archive inside an archive is read; one inside that is not.
constexpr int32_t kMaxArchiveDepth = 2;
// A zip bomb: past this many bytes expanded, more than kBombRatio times the bytes read.
constexpr int64_t kBombFloor = int64_t{100} * 1024 * 1024;
constexpr int64_t kBombRatio = 1000;
constexpr int32_t kScratchSize = 65536;
// The most of an entry held in memory: a larger one goes on into a temporary file.
constexpr int64_t kMemoryLimit = int64_t{16} * 1024 * 1024;
// An entry's name decoded from CP932: at most 3 bytes of UTF-8 a byte.
constexpr size_t kDecodedSize = 3 * ArchiveEntryInfo::kMaxName + 1;

// One archive being read, at its depth.
struct Level {
  ArchiveFile file;
  ArchiveEntryInfo entry;
  char path[kMaxPath];
  char shown[kShownNameSize];
};

// The state of the archives open at once: static, so that memory stays flat; libarchive's own
// is its decompressors', a few MiB each for LZMA and the like.
struct ArchiveWalk {
  Level levels[kMaxArchiveDepth];
  ArchiveFile member;  // openInnerFile's
  ArchiveEntryInfo memberEntry;
  char decoded[kDecodedSize];
  char innerPath[kMaxPath];
  char innerShown[kShownNameSize];
  char innerConsole[kMaxPath];  // innerPath in the console's encoding
  uint8_t scratch[kScratchSize];
  // Its pages are the system's until an entry is read into them.
  uint8_t memory[kMemoryLimit];
};
ArchiveWalk walkState;

// An entry's data as a stream: what failed, and whether a zip bomb was met.
struct EntryStream {
  ArchiveFile* file;
  ArchiveStatus status;
  int64_t delivered = 0;
  bool ended = false;
  int64_t compressedBefore = 0;  // the archive's bytes read before the entry's data
};

// The entry's data against the archive's bytes read for it.
bool expandsAsABomb(const EntryStream& stream) {
  const int64_t compressed = stream.file->compressedBytes() - stream.compressedBefore;
  return stream.delivered > kBombFloor &&
         (compressed <= 0 || stream.delivered / kBombRatio > compressed);
}

ReadResult readEntry(void* context, uint8_t* dest, int32_t count) {
  EntryStream& stream = *static_cast<EntryStream*>(context);
  const ArchiveRead got = stream.file->read(dest, count, stream.status);
  if (got.failed) {
    return {EIO, 0};
  }
  stream.ended = got.delivered == 0;
  stream.delivered += got.delivered;
  if (expandsAsABomb(stream)) {
    stream.status.failed = true;
    std::snprintf(stream.status.words, sizeof stream.status.words,
                  "expands more than %lld times past %lld MiB: a zip bomb, read no further",
                  static_cast<long long>(kBombRatio), static_cast<long long>(kBombFloor >> 20));
    return {EIO, 0};
  }
  return {0, got.delivered};
}

// Where an entry's data is copied: into memory up to kMemoryLimit, and past that (or where no
// memory is allowed) into an unnamed temporary file, the bytes held in memory first.
struct EntryCopy {
  int64_t limit = 0;
  int64_t held = 0;     // the bytes in walkState.memory
  int descriptor = -1;  // the temporary file, once there is one
};

int writeCopy(void* context, const uint8_t* bytes, size_t length) {
  EntryCopy& copy = *static_cast<EntryCopy*>(context);
  if (copy.descriptor < 0 && length <= static_cast<size_t>(copy.limit - copy.held)) {
    std::memcpy(walkState.memory + copy.held, bytes, length);
    copy.held += static_cast<int64_t>(length);
    return 0;
  }
  if (copy.descriptor < 0) {
    const OpenedFile file = openAnonymousTemporary();
    if (file.descriptor < 0) {
      return file.error;
    }
    copy.descriptor = file.descriptor;
    const int written = writeAll(copy.descriptor, walkState.memory, static_cast<size_t>(copy.held));
    if (written != 0) {
      return written;
    }
  }
  return writeAll(copy.descriptor, bytes, length);
}

// The entry's data copied: a D88 file's as far as its images go (d88), an archive's whole,
// into memory where inMemory and it fits, else into a temporary file read from its start.
// False with status saying why where it can't be.
bool copyEntry(ArchiveFile& file, const ArchiveEntryInfo& entry, bool d88, bool inMemory,
               EntryCopy& copy, ArchiveStatus& status) {
  copy = EntryCopy();
  copy.limit = inMemory ? kMemoryLimit : 0;
  EntryStream stream{&file, ArchiveStatus()};
  stream.compressedBefore = file.compressedBytes();
  int writeError = 0;
  if (d88) {
    const StreamSource source = {readEntry, &stream};
    const StreamDestination destination = {writeCopy, &copy};
    const StreamCopy copied = copyD88Stream(source, destination, walkState.scratch, kScratchSize);
    writeError = copied.writeError;
  } else {
    for (;;) {
      const ReadResult got = readEntry(&stream, walkState.scratch, kScratchSize);
      if (got.error != 0 || got.delivered == 0) {
        break;
      }
      writeError = writeCopy(&copy, walkState.scratch, static_cast<size_t>(got.delivered));
      if (writeError != 0) {
        break;
      }
    }
  }
  status = stream.status;
  if (!status && writeError != 0) {
    status.failed = true;
    std::snprintf(status.words, sizeof status.words, "cannot copy to a temporary file: %s",
                  std::strerror(writeError));
  }
  if (!status.failed && stream.ended && entry.sizeKnown && stream.delivered < entry.size) {
    status.failed = true;
    std::snprintf(status.words, sizeof status.words,
                  "holds %lld bytes where its header claims %lld",
                  static_cast<long long>(stream.delivered), static_cast<long long>(entry.size));
  }
  if (!status.failed && !inMemory && copy.descriptor < 0) {
    // Nothing was written: an empty entry is an empty file still.
    const OpenedFile empty = openAnonymousTemporary();
    copy.descriptor = empty.descriptor;
    if (empty.descriptor < 0) {
      status.failed = true;
      std::snprintf(status.words, sizeof status.words, "cannot copy to a temporary file: %s",
                    std::strerror(empty.error));
    }
  }
  const int rewound = status.failed || copy.descriptor < 0 ? 0 : rewindFile(copy.descriptor);
  if (!status.failed && rewound != 0) {
    status.failed = true;
    std::snprintf(status.words, sizeof status.words, "cannot copy to a temporary file: %s",
                  std::strerror(rewound));
  }
  if (status.failed && copy.descriptor >= 0) {
    closeDescriptor(copy.descriptor);
    copy.descriptor = -1;
  }
  return !status.failed;
}

// The entry's name as its maker meant it: UTF-8 where it is, else CP932 where that decodes,
// else its bytes (shown escaped, and given in file_hex).
const char* decodeEntryName(const ArchiveEntryInfo& entry) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(entry.name);
  if (isWellFormedUtf8(bytes, entry.nameLength)) {
    return entry.name;
  }
  bool undecodable = false;
  decodeShiftJis(bytes, entry.nameLength, walkState.decoded, sizeof walkState.decoded,
                 &undecodable);
  return undecodable ? entry.name : walkState.decoded;
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// The one file of a bare compressed file, named after it: disk.d88 in disk.d88.gz.
const char* bareStreamName(const char* path) {
  const char* base = path;
  for (const char* at = path; *at != '\0'; ++at) {
    base = isSeparator(*at) ? at + 1 : base;
  }
  const char* dot = std::strrchr(base, '.');
  const size_t length = dot != nullptr ? static_cast<size_t>(dot - base) : std::strlen(base);
  std::snprintf(walkState.decoded, sizeof walkState.decoded, "%.*s", static_cast<int>(length),
                base);
  return walkState.decoded;
}

// Why an entry's name is never followed: an absolute path or one that climbs with "..".
const char* unsafeName(const char* name) {
  if (isSeparator(name[0]) || (name[0] != '\0' && name[1] == ':')) {
    return "an absolute path: not read";
  }
  for (const char* at = name; *at != '\0';) {
    const char* end = at;
    while (*end != '\0' && !isSeparator(*end)) {
      ++end;
    }
    if (end - at == 2 && at[0] == '.' && at[1] == '.') {
      return "a path with '..': not read";
    }
    at = *end == '\0' ? end : end + 1;
  }
  return nullptr;
}

// outer + '/' + inner into dest: false where it does not fit.
bool joinPath(const char* outer, const char* inner, char* dest, size_t size) {
  const int length = std::snprintf(dest, size, "%s/%s", outer, inner);
  return length >= 0 && static_cast<size_t>(length) < size;
}

struct Walker {
  UnpackerRun& run;
  int32_t only;  // the entry to walk alone, -1 for every one
  int32_t d88Seen = 0;
};

// innerPath as a directory's names are shown: in the console's encoding (on Windows its ANSI code
// page), or as it is where it has none there, then escaped.
const char* shownInnerPath() {
  const char* console =
      consoleNameOf(walkState.innerPath, walkState.innerConsole, sizeof walkState.innerConsole);
  return escapeName(console[0] != '\0' ? console : walkState.innerPath, walkState.innerShown,
                    sizeof walkState.innerShown);
}

void sayAbout(UnpackerRun& run, const char* shown, const char* what, const char* words) {
  run.console.setInput(shown);
  run.console.say(Line::kAboutInput, "%s%s", what, words);
  run.totals.failed = true;
}

void walkLevel(Walker& walker, int32_t depth);

// One entry named as a D88 file or an archive is: read, or said.
void readEntryOf(Walker& walker, int32_t depth, bool d88, ArchiveReport& report) {
  UnpackerRun& run = walker.run;
  Level& level = walkState.levels[depth];
  ArchiveStatus status;
  EntryCopy copy;
  if (!copyEntry(level.file, level.entry, d88, d88, copy, status)) {
    ++report.unread;
    sayAbout(run, walkState.innerShown, "cannot read: ", status.words);
    if (status.fatal) {
      report.complete = false;
    }
    return;
  }
  if (d88) {
    const char* const paths[] = {walkState.innerPath};
    const char* const names[] = {walkState.innerShown};
    if (copy.descriptor >= 0) {
      run.source.takeOpened(copy.descriptor, 0);
    } else {
      run.source.takeMemory(walkState.memory, copy.held);
    }
    walkInput(run, paths, names, 1);
  } else {
    Level& inner = walkState.levels[depth + 1];
    std::memcpy(inner.path, walkState.innerPath, sizeof inner.path);
    std::memcpy(inner.shown, walkState.innerShown, sizeof inner.shown);
    const ArchiveStatus opened = inner.file.open(copy.descriptor);
    if (!opened) {
      ++report.unread;
      sayAbout(run, inner.shown, "cannot read: ", opened.words);
    } else {
      walkLevel(walker, depth + 1);
      inner.file.close();
    }
  }
  if (copy.descriptor >= 0) {
    closeDescriptor(copy.descriptor);
  }
}

// The archive open at depth, entry by entry; its report to the sink.
void walkLevel(Walker& walker, int32_t depth) {
  UnpackerRun& run = walker.run;
  Level& level = walkState.levels[depth];
  ArchiveReport report;
  report.path = level.path;
  report.complete = true;
  ArchiveStatus status;
  while (!run.totals.stopped && !run.console.outputFailed() &&
         level.file.next(level.entry, status)) {
    const ArchiveEntryInfo& entry = level.entry;
    ++report.entries;
    const char* name = level.file.isBareStream() ? bareStreamName(level.path)
                       : entry.nameKnown         ? decodeEntryName(entry)
                                                 : "";
    const bool d88 = entry.nameKnown && hasD88Extension(name);
    const bool archive = entry.nameKnown && !d88 && hasArchiveExtension(name);
    if (!d88 && !archive) {
      ++report.otherEntries;
      continue;
    }
    report.d88Files += d88 ? 1 : 0;
    report.archives += archive ? 1 : 0;
    if (walker.only >= 0) {
      // Unpacking: the one D88 file counted before, alone.
      if (!d88 || walker.d88Seen++ != walker.only) {
        continue;
      }
    }
    const bool fits = joinPath(level.path, name, walkState.innerPath, sizeof walkState.innerPath);
    shownInnerPath();
    const char* unsafe = unsafeName(name);
    const char* refusal = !fits                                   ? "a path too long: not read"
                          : unsafe != nullptr                     ? unsafe
                          : entry.type == ArchiveEntryType::kLink ? "a link: not followed"
                          : entry.type != ArchiveEntryType::kFile ? "no file: not read"
                          : archive && depth + 1 >= kMaxArchiveDepth
                              ? "an archive inside an archive inside an archive: not read"
                              : nullptr;
    if (refusal != nullptr) {
      ++report.unread;
      sayAbout(run, walkState.innerShown, refusal, "");
      continue;
    }
    readEntryOf(walker, depth, d88, report);
    if (!report.complete) {
      break;  // the archive can be read no further
    }
  }
  if (status.failed) {
    report.complete = false;
    sayAbout(run, level.shown, "cannot read: ", status.words);
  }
  report.format = level.file.formatName();
  report.compression = level.file.filterName();
  if (walker.only < 0 && run.sink.archiveDone != nullptr) {
    run.sink.archiveDone(run, report);
  }
  if (walker.only < 0 && report.complete && report.d88Files == 0 && report.archives == 0) {
    run.console.setInput(level.shown);
    run.console.say(Line::kAboutInput, "no D88 file inside it");
  }
}

// Opens the archive of level 0: false, said, where it can't be.
bool openTop(UnpackerRun& run, int descriptor, int error) {
  Level& level = walkState.levels[0];
  ArchiveStatus status;
  if (descriptor < 0 && error != 0) {
    status.failed = true;
    std::snprintf(status.words, sizeof status.words, "%s", std::strerror(error));
  } else {
    status = descriptor >= 0 ? level.file.open(descriptor) : level.file.open(level.path);
  }
  if (!status) {
    sayAbout(run, level.shown, "cannot read: ", status.words);
  }
  return static_cast<bool>(status);
}

// The D88 files of the archive open at level 0, each named on its own line where say.
int32_t countD88Files(UnpackerRun& run, bool say, ArchiveStatus& status) {
  Level& level = walkState.levels[0];
  int32_t count = 0;
  while (level.file.next(level.entry, status)) {
    const ArchiveEntryInfo& entry = level.entry;
    if (!entry.nameKnown || !hasD88Extension(decodeEntryName(entry))) {
      continue;
    }
    ++count;
    if (say && joinPath(level.path, decodeEntryName(entry), walkState.innerPath,
                        sizeof walkState.innerPath)) {
      run.console.say(Line::kExact, "  %s", shownInnerPath());
    }
  }
  return count;
}

// Unpacking an archive: the D88 files inside counted, and the one there is unpacked; several
// are named, for one to be given.
void unpackArchive(UnpackerRun& run, int descriptor, int error) {
  Level& level = walkState.levels[0];
  if (!openTop(run, descriptor, error)) {
    return;
  }
  ArchiveStatus status;
  const int32_t count = countD88Files(run, false, status);
  level.file.close();
  if (status.failed) {
    sayAbout(run, level.shown, "cannot read: ", status.words);
    return;
  }
  if (count != 1) {
    run.console.setInput(level.shown);
    if (count == 0) {
      run.console.say(Line::kAboutInput, "no D88 file inside it");
    } else if (openTop(run, descriptor, error)) {
      run.console.say(Line::kAboutInput, "holds %d D88 files: name one to unpack it, as in",
                      static_cast<int>(count));
      countD88Files(run, true, status);
      level.file.close();
    }
    run.totals.failed = true;
    return;
  }
  // One: the list of one is no question; it is unpacked.
  if (!openTop(run, descriptor, error)) {
    return;
  }
  Walker walker{run, 0};
  walkLevel(walker, 0);
  level.file.close();
}

}  // namespace

bool namesArchive(const char* path) {
  return hasArchiveExtension(path) && statusOf(path).isRegularFile;
}

void walkArchive(UnpackerRun& run, const char* path, const char* shown, int descriptor, int error) {
  Level& level = walkState.levels[0];
  std::snprintf(level.path, sizeof level.path, "%s", path);
  std::snprintf(level.shown, sizeof level.shown, "%s", shown);
  if (run.request.mode == RunMode::kUnpack) {
    unpackArchive(run, descriptor, error);
    return;
  }
  if (openTop(run, descriptor, error)) {
    Walker walker{run, -1};
    walkLevel(walker, 0);
    level.file.close();
  }
}

InnerFile openInnerFile(const char* path) {
  InnerFile inner = {false, {-1, ENOENT}, 0};
  if (!archivesSupported()) {
    return inner;
  }
  char archive[kMaxPath];
  const size_t length = std::strlen(path);
  for (size_t at = 1; at < length && at < sizeof archive; ++at) {
    if (!isSeparator(path[at])) {
      continue;
    }
    std::memcpy(archive, path, at);
    archive[at] = '\0';
    if (!hasArchiveExtension(archive)) {
      continue;
    }
    if (!inner.inArchive && statusOf(path).exists) {
      return inner;  // a real path wins
    }
    if (!statusOf(archive).isRegularFile) {
      continue;
    }
    inner.inArchive = true;
    inner.archiveLength = at;
    const char* wanted = path + at + 1;
    ArchiveFile& file = walkState.member;
    if (!file.open(archive)) {
      inner.opened = {-1, EIO};
      return inner;
    }
    ArchiveStatus status;
    while (file.next(walkState.memberEntry, status)) {
      const ArchiveEntryInfo& entry = walkState.memberEntry;
      if (!entry.nameKnown || std::strcmp(decodeEntryName(entry), wanted) != 0) {
        continue;
      }
      if (entry.type != ArchiveEntryType::kFile || unsafeName(entry.name) != nullptr) {
        inner.opened = {-1, EACCES};
        break;
      }
      EntryCopy copy;
      inner.opened = copyEntry(file, entry, true, false, copy, status)
                         ? OpenedFile{copy.descriptor, 0}
                         : OpenedFile{-1, EIO};
      break;
    }
    if (status.failed && inner.opened.descriptor < 0) {
      inner.opened.error = EIO;
    }
    file.close();
    return inner;
  }
  return inner;
}

OpenedFile openFileOrInnerFile(const char* path) {
  const InnerFile inner = openInnerFile(path);
  return inner.inArchive ? inner.opened : openForReading(path);
}
