// Takes any bytes as a D88 file and drives every operation of the reader and the extraction on
// it. Member files go into a private directory that is emptied after each input; any file there
// that is not a member file (or the sector run export) is a fault. Listing the same file must
// say, byte for byte, what unpacking it says, and so must merging it with a copy of itself;
// merging it with a copy whose bytes differ here and there must account for every sector;
// checking it must find what listing finds.
// Nothing is printed per input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "disk/d88_reader.h"
#include "fuzz/sector_export.h"
#include "tool/runs/unpacker.h"
#include "tool/text/utf8.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kImagesExtracted = 8;  // keeps an execution fast; image 0 covers most paths
constexpr int32_t kImagesMerged = 2;     // with a changed copy
constexpr int32_t kIdsTried = 24;
constexpr char kExportName[] = "export.bin";
constexpr size_t kCheckedInputSize = 64 * 1024;

uint8_t sectorBuffer[kArchive.bufferBytes()];
// The reader's own operations, and the merge's accounts, are driven on readers of their own.
D88Reader reader;
SectorProbe probe(reader);
D88Reader copyReader;
ArchiveImage archive;
DumpMerger merger;
uint8_t idBuffer[4 * 64];

const fs::path& workDirectory() {
  static const fs::path directory = [] {
    char pattern[] = "/tmp/d88_fuzz.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      std::abort();
    }
    fs::create_directory(fs::path(made) / "out");
    return fs::path(made);
  }();
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(workDirectory(), ignored);
    });
    return true;
  }();
  static_cast<void>(removedAtExit);
  return directory;
}

bool isMemberFileName(const std::string& name) {
  if (name == kExportName) {
    return true;
  }
  if (name.size() != 3 || name[1] < '0' || name[1] > '7' || name[2] < '0' || name[2] > '9') {
    return false;
  }
  for (int32_t image = 0; image < kMaxImages; ++image) {
    if (imagePrefix(image) == name[0]) {
      return true;
    }
  }
  return false;
}

void readEveryTrack(SectorProbe& probe, const uint8_t* data, size_t size) {
  for (int32_t track = -1; track <= kTrackSlots; ++track) {
    const int32_t listed = probe.readSectorIds(track, idBuffer, sizeof idBuffer) / 4;
    for (int32_t i = 0; i < listed && i < kIdsTried; ++i) {
      const uint8_t* id = idBuffer + 4 * i;
      const int32_t maxLen = size > 0 ? data[static_cast<size_t>(i) % size] * 37 : 1024;
      probe.readSector(track, id[0], id[1], id[2], id[3], sectorBuffer, maxLen);
      probe.readSectors(track, id[0], id[1], id[2], id[3], sectorBuffer, kArchive.trackBytes() * 2);
    }
    for (const int32_t n : {-1, 0, 3, 23, 24, 255}) {
      probe.readSectors(track, track >> 1, track & 1, 1, n, sectorBuffer, kArchive.trackBytes());
    }
    probe.readSectorIds(track, idBuffer, 10);
  }
}

// A stream whose text is kept in memory, for a run's standard output and error both.
class Capture {
  // Before the stream, which is made to fill them.
  char* text_ = nullptr;
  size_t length_ = 0;

 public:
  Capture() : stream(open_memstream(&text_, &length_)) {
    if (stream == nullptr) {
      std::abort();
    }
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    if (stream != nullptr) {
      std::fclose(stream);
    }
    std::free(text_);
  }
  // Ends the stream: what was written to it.
  std::string text() {
    std::fclose(stream);
    stream = nullptr;
    return std::string(text_, length_);
  }
  std::FILE* stream;
};

// Merges the first images of the two dumps' readers with merger: each merge's account must
// hold every sector once, and a copy of the same bytes must give every sector from the first.
void checkMergeAccounts(D88Reader& first, D88Reader& second, int32_t imageCount, bool sameBytes) {
  for (int32_t image = 0; image < imageCount && image < kImagesExtracted; ++image) {
    if (!first.selectImage(image) || !second.selectImage(image)) {
      continue;
    }
    D88Reader* readers[kMaxDumps] = {&first, &second};
    if (merger.merge(readers, 2, archive).error != 0) {
      continue;
    }
    const MergeAccount& account = merger.account();
    if (account.refused) {
      if (sameBytes) {
        std::abort();
      }
      continue;
    }
    int32_t sectors = account.soundInNone;
    for (int32_t dump = 0; dump < account.dumps; ++dump) {
      sectors += account.dump[dump].taken;
    }
    for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
      if (account.source[sector] >= account.dumps || (account.source[sector] != 0 && !sameBytes &&
                                                      account.dump[1].role != DumpRole::kMerged)) {
        std::abort();
      }
    }
    if (sectors != kArchive.sectorsOnDisk() ||
        (sameBytes && (account.dump[1].role != DumpRole::kMerged || account.disagreements != 0 ||
                       account.dump[0].taken + account.soundInNone != kArchive.sectorsOnDisk()))) {
      std::abort();
    }
  }
}

// Writes bytes to path, or ends the run.
void writeInput(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::abort();
  }
}

// A whole run of d88unpack with these words after its name over the file, as the command line
// gives them: its exit code, and what it wrote to standard output and error, both into one
// text.
int runOver(UnpackerRun& run, std::vector<std::string> words, std::string& said) {
  Capture captured;
  run.console = Console();
  run.written = WrittenMembers();
  run.totals = RunTotals();
  run.console.setStreams(captured.stream, captured.stream);
  words.insert(words.begin(), "d88unpack");
  std::vector<const char*> args;
  for (const std::string& word : words) {
    args.push_back(word.c_str());
  }
  args.push_back(nullptr);
  const int exitCode =
      runUnpacker(run, {static_cast<int>(words.size()), args.data(), args.data()}, "");
  said = captured.text();
  return exitCode;
}

// The text with every " + COPY" after the input's path taken out, and the lines of the merge's
// account: what the file says alone.
std::string asOneFile(std::string text, const std::string& input, const std::string& copy) {
  const std::string both = input + " + " + copy;
  for (size_t at = text.find(both); at != std::string::npos; at = text.find(both, at)) {
    text.replace(at, both.size(), input);
  }
  std::string kept;
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string one = text.substr(line, end - line);
    // A dump that is no D88 file is said for each dump: the copy's line is the file's again.
    if (one.find(" sectors from ") == std::string::npos &&
        one.find(" sector from ") == std::string::npos && one.find(copy) == std::string::npos) {
      kept += one;
    }
    line = end;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& work = workDirectory();
  const std::string inputPath = (work / "input.d88").string();
  writeInput(inputPath, data, size);

  static UnpackerRun run;
  if (!reader.open(inputPath.c_str())) {
    std::abort();
  }
  const int32_t imageCount = reader.imageCount();
  if (imageCount < 0 || imageCount > kMaxImages) {
    std::abort();
  }
  for (const int32_t index : {-1, imageCount, kMaxImages, INT32_MIN, INT32_MAX}) {
    if (reader.selectImage(index) || reader.mediaType() != -1) {
      std::abort();
    }
  }
  readEveryTrack(probe, data, size);

  const fs::path startDirectory = fs::current_path();
  fs::current_path(work / "out");
  for (int32_t image = 0; image < imageCount && image < kImagesExtracted; ++image) {
    reader.selectImage(image);
    const int32_t first = size > 0 ? data[0] % 8 : 1;
    const int32_t last = size > 1 ? data[1] % 8 : 5;
    probe.setRange(first, last);
    readEveryTrack(probe, data, size);
    const int32_t offset = size > 2 ? data[2] * 97 : 0;
    const int32_t length = size > 3 ? data[3] * 211 : 1024;
    exportSectorRun(probe, archive, kExportName, 2, 1, 0, 1, 3, offset, length);
  }
  reader.close();
  std::string unpacked;
  std::string listed;
  std::string mapped;
  const int unpackCode = runOver(run, {"-d", "--", inputPath}, unpacked);
  const int listCode = runOver(run, {"--list", "--", inputPath}, listed);
  runOver(run, {"--map", "--all", "--", inputPath}, mapped);
  // Unpacking says what listing says, and the members it could not write besides.
  if (listed != unpacked && unpackCode == 0) {
    std::abort();
  }

  // Merged with a copy of itself, the file says what it says alone, but for the merge's
  // account; merged with a copy changed at every 61st byte from one that the file's own bytes
  // choose, any account holds together.
  const std::string copyPath = (work / "copy.d88").string();
  writeInput(copyPath, data, size);
  if (!reader.open(inputPath.c_str()) || !copyReader.open(copyPath.c_str())) {
    std::abort();
  }
  checkMergeAccounts(reader, copyReader, imageCount, true);
  std::string merged;
  const int mergeCode = runOver(run, {"--list", "--merge", inputPath, copyPath}, merged);
  if (mergeCode != listCode || asOneFile(merged, inputPath, copyPath) != listed) {
    std::abort();
  }
  std::string changed(reinterpret_cast<const char*>(data), size);
  for (size_t at = size > 4 ? data[4] : 0; at < changed.size(); at += 61) {
    changed[at] = static_cast<char>(changed[at] ^ 0x5A);
  }
  writeInput(copyPath, reinterpret_cast<const uint8_t*>(changed.data()), changed.size());
  if (!copyReader.open(copyPath.c_str())) {
    std::abort();
  }
  checkMergeAccounts(reader, copyReader, imageCount < kImagesMerged ? imageCount : kImagesMerged,
                     false);
  copyReader.close();
  reader.close();

  // --check finds what --list finds: the same exit code, and a line of verdict for each image
  // that needs a person exactly where --list says that something does. (Two more runs over the
  // file: the long seeds, which cost most already, go without; the tests check them.)
  if (size <= kCheckedInputSize) {
    std::string checked;
    std::string records;
    const int checkCode = runOver(run, {"--check", "--", inputPath}, checked);
    const int jsonCode = runOver(run, {"--check", "--json", inputPath}, records);
    const bool damaged = checked.find(": damaged") != std::string::npos ||
                         checked.find(": cut short") != std::string::npos ||
                         checked.find(": not a disk image") != std::string::npos;
    if (listCode != checkCode || ((checkCode & 2) != 0) != damaged || checked.empty() ||
        checked.rfind(inputPath + ": ", 0) != 0) {
      std::abort();
    }
    // --json says the same in records: whole lines of UTF-8, the file's record last.
    const std::string head = "{\"format\":1,\"record\":\"";
    const size_t lastLine = records.rfind('\n', records.size() >= 2 ? records.size() - 2 : 0);
    const size_t lastStart = lastLine == std::string::npos ? 0 : lastLine + 1;
    if (jsonCode != checkCode || records.empty() || records.back() != '\n' ||
        records.compare(lastStart, head.size() + 5, head + "file\"") != 0 ||
        !isWellFormedUtf8(reinterpret_cast<const uint8_t*>(records.data()), records.size())) {
      std::abort();
    }
    for (size_t line = 0; line < records.size(); line = records.find('\n', line) + 1) {
      if (records.compare(line, head.size(), head) != 0) {
        std::abort();
      }
    }
  }

  for (const fs::directory_entry& entry : fs::directory_iterator(work / "out")) {
    if (!isMemberFileName(entry.path().filename().string()) || !entry.is_regular_file()) {
      std::abort();
    }
    fs::remove(entry.path());
  }
  // libFuzzer reads its corpus by the paths it was given, relative ones included.
  fs::current_path(startDirectory);
  return 0;
}
