// d88pack's promises, checked from the outside against a small model of the D88 format that
// these tests keep for themselves: every template that d88unpack has just unpacked packs back
// byte for byte; edited members either pack, changing nothing but the data bytes of archive
// sectors and unpacking as exactly the files packed, or are refused for a reason the model
// confirms, with nothing written; no write lands in an image header, a sector header or a
// record outside the archive; a FIFO or a device as template, a signal and a closed standard
// output leave no file behind.
//
// The model is the tests' own: it shares no code with the programs. The random templates come from
// a fixed seed: a failure names its case, and D88PACK_ROUND_TRIP_CASE=N runs that case alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/d88_writer.h"
#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// The format as the model reads it.

constexpr size_t kImageHeaderBytes = 688;
constexpr size_t kDiskSizeField = 0x1C;
constexpr size_t kTrackTableField = 0x20;
constexpr int32_t kTrackEntries = 164;
constexpr size_t kRecordHeaderBytes = 16;
constexpr size_t kMaxImageCount = 64;
constexpr int32_t kMaxWalkedRecords = 65535;

constexpr int32_t kFirstArchiveTrack = 2;
constexpr int32_t kLastArchiveTrack = 79;
constexpr int32_t kRecordsPerTrack = 5;
constexpr uint8_t kArchiveSizeCode = 3;
constexpr size_t kSectorBytes = 1024;
constexpr int32_t kArchiveSectors = 390;
constexpr size_t kArchiveBytesOnDisk = 399360;
constexpr size_t kArchiveBufferBytes = 409600;
constexpr size_t kMaxMembers = 80;

constexpr char kImagePrefixes[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ[0]^_`abcdefghijklmnopqrstuvwxyz{1}~23";
constexpr const char* kTemplateName = "disk.d88";
constexpr const char* kOutputName = "out.d88";
constexpr const char* kTemporaryMark = "out.d88.d88pack-";

uint32_t le16(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8);
}

uint32_t le32(const Bytes& bytes, size_t at) {
  return le16(bytes, at) | (le16(bytes, at + 2) << 16);
}

// The 24-bit offset of member table entry k.
uint32_t tableOffset(const Bytes& archive, size_t entry) {
  const size_t at = 4 * entry;
  return static_cast<uint32_t>(archive[at]) | (static_cast<uint32_t>(archive[at + 1]) << 8) |
         (static_cast<uint32_t>(archive[at + 2]) << 16);
}

void putTableOffset(Bytes& archive, size_t entry, uint32_t offset) {
  archive[4 * entry] = static_cast<uint8_t>(offset);
  archive[4 * entry + 1] = static_cast<uint8_t>(offset >> 8);
  archive[4 * entry + 2] = static_cast<uint8_t>(offset >> 16);
}

struct Extent {
  uint32_t start;
  uint32_t size;
  bool operator==(const Extent& other) const { return start == other.start && size == other.size; }
};

// The walk of the member table: member k runs from entry k to entry k + 1, until an end below
// its start, an end of 0, or either outside the buffer.
std::vector<Extent> walkTable(const Bytes& archive) {
  std::vector<Extent> members;
  for (size_t k = 0; k < kMaxMembers; ++k) {
    const uint32_t start = tableOffset(archive, k);
    const uint32_t end = tableOffset(archive, k + 1);
    if (end < start || end == 0 || start >= kArchiveBufferBytes || end >= kArchiveBufferBytes) {
      break;
    }
    members.push_back({start, end - start});
  }
  return members;
}

// The table bytes a walk that found this many members has read.
size_t tableBytesWalked(size_t members) {
  return 4 * std::min(members + 1, kMaxMembers) + 3;
}

int32_t trackOfSector(int32_t sector) {
  return kFirstArchiveTrack + sector / kRecordsPerTrack;
}

int32_t recordOfSector(int32_t sector) {
  return 1 + sector % kRecordsPerTrack;
}

struct Record {
  int32_t track;
  size_t header;  // file position of its 16-byte header
  uint8_t c, h, r, n, status;
  uint32_t count;
  uint32_t dataSize;
  size_t dataEnd;       // its data are header + 16 to here, cut at the end of the file
  int32_t sector = -1;  // the archive sector it is, or -1
};

struct SectorPlace {
  bool found = false;
  size_t data = 0;       // file position of its data
  size_t delivered = 0;  // of its 1024 bytes
  uint8_t status = 0;
  bool whole() const { return found && delivered == kSectorBytes; }
};

struct DiskImage {
  size_t start = 0;
  size_t recordsEnd = 0;  // the next image's start, or the end of the file
  std::vector<Record> records;
  std::vector<SectorPlace> sectors = std::vector<SectorPlace>(kArchiveSectors);
  Bytes archive = Bytes(kArchiveBufferBytes, 0);  // zeros where the disk gives nothing
  bool hasArchive() const { return sectors[0].found; }
  std::vector<Bytes> members() const {
    std::vector<Bytes> result;
    if (hasArchive()) {
      for (const Extent& extent : walkTable(archive)) {
        result.emplace_back(archive.begin() + extent.start,
                            archive.begin() + extent.start + extent.size);
      }
    }
    return result;
  }
};

// The images of a D88 file: each found by the disk size of the one before, its tracks by the
// track table, each track walked record by record up to the sector count its records give.
std::vector<DiskImage> readImages(const Bytes& file) {
  std::vector<size_t> starts;
  std::vector<int32_t> diskSizes;
  uint64_t offset = 0;
  while (starts.size() < kMaxImageCount && offset + kImageHeaderBytes <= file.size()) {
    const int32_t diskSize = static_cast<int32_t>(le32(file, offset + kDiskSizeField));
    if (diskSize < 0) {
      break;
    }
    starts.push_back(offset);
    diskSizes.push_back(diskSize);
    offset += static_cast<uint64_t>(diskSize);
  }
  std::vector<DiskImage> images(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    DiskImage& image = images[i];
    image.start = starts[i];
    image.recordsEnd = i + 1 < starts.size() ? std::min(starts[i + 1], file.size()) : file.size();
    for (int32_t track = 0; track < kTrackEntries; ++track) {
      const int32_t trackOffset =
          static_cast<int32_t>(le32(file, image.start + kTrackTableField + 4 * track));
      if (trackOffset <= 0 || trackOffset > diskSizes[i]) {
        continue;
      }
      uint64_t at = image.start + static_cast<uint64_t>(trackOffset);
      for (int32_t index = 0; index < kMaxWalkedRecords; ++index) {
        if (at + kRecordHeaderBytes > image.recordsEnd) {
          break;
        }
        Record record;
        record.track = track;
        record.header = at;
        record.c = file[at];
        record.h = file[at + 1];
        record.r = file[at + 2];
        record.n = file[at + 3];
        record.count = le16(file, at + 4);
        record.status = file[at + 8];
        record.dataSize = le16(file, at + 0x0E);
        if (record.count == 0) {
          break;
        }
        const size_t data = at + kRecordHeaderBytes;
        record.dataEnd = std::min<uint64_t>(data + record.dataSize, file.size());
        const bool archiveTrack = track >= kFirstArchiveTrack && track <= kLastArchiveTrack;
        if (archiveTrack && record.c == (track >> 1) && record.h == (track & 1) &&
            record.n == kArchiveSizeCode && record.r >= 1 && record.r <= kRecordsPerTrack) {
          const int32_t sector = (track - kFirstArchiveTrack) * kRecordsPerTrack + record.r - 1;
          SectorPlace& place = image.sectors[sector];
          if (!place.found) {
            place.found = true;
            place.data = data;
            place.delivered =
                std::min<size_t>({record.dataSize, kSectorBytes, record.dataEnd - data});
            place.status = record.status;
            record.sector = sector;
          }
        }
        image.records.push_back(record);
        if (static_cast<uint32_t>(index) == record.count - 1) {
          break;
        }
        at += kRecordHeaderBytes + record.dataSize;
      }
    }
    for (int32_t sector = 0; sector < kArchiveSectors; ++sector) {
      const SectorPlace& place = image.sectors[sector];
      if (place.found) {
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(place.data), place.delivered,
                    image.archive.begin() + static_cast<std::ptrdiff_t>(sector * kSectorBytes));
      }
    }
  }
  return images;
}

// What each byte of a file is to the model.
struct FileLayout {
  std::vector<bool> archiveData;  // data bytes of an archive sector, as the sector is read
  std::vector<bool> guarded;      // image headers, sector headers, records outside the archive
};

FileLayout layoutOf(const Bytes& file, const std::vector<DiskImage>& images) {
  FileLayout layout{std::vector<bool>(file.size()), std::vector<bool>(file.size())};
  const auto mark = [&file](std::vector<bool>& marks, size_t from, size_t to) {
    for (size_t at = from; at < to && at < file.size(); ++at) {
      marks[at] = true;
    }
  };
  for (const DiskImage& image : images) {
    mark(layout.guarded, image.start, image.start + kImageHeaderBytes);
    // A record is known by where it stands: one that another track's walk meets as well is
    // still the archive sector that its own track finds there.
    std::set<size_t> sectorData;
    for (const SectorPlace& place : image.sectors) {
      if (place.found) {
        sectorData.insert(place.data);
      }
    }
    for (const Record& record : image.records) {
      mark(layout.guarded, record.header, record.header + kRecordHeaderBytes);
      if (record.sector < 0 && sectorData.count(record.header + kRecordHeaderBytes) == 0) {
        mark(layout.guarded, record.header + kRecordHeaderBytes, record.dataEnd);
      }
    }
    for (const SectorPlace& place : image.sectors) {
      if (place.found) {
        mark(layout.archiveData, place.data, place.data + place.delivered);
      }
    }
  }
  return layout;
}

std::string hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string imageName(size_t image) {
  return std::string("image ") + kImagePrefixes[image];
}

// Where a byte of the file lies, for a developer reading a failure.
std::string whereIs(const std::vector<DiskImage>& images, size_t at) {
  std::string where;
  for (size_t i = 0; i < images.size(); ++i) {
    const DiskImage& image = images[i];
    const auto add = [&where](const std::string& what) {
      where += (where.empty() ? "" : ", and ") + what;
    };
    if (at >= image.start && at < image.start + kImageHeaderBytes) {
      add(imageName(i) + " header byte " + hex(at - image.start));
    }
    for (const Record& record : image.records) {
      const std::string id = "record C" + std::to_string(record.c) + " H" +
                             std::to_string(record.h) + " R" + std::to_string(record.r) + " N" +
                             std::to_string(record.n) + " on track " +
                             std::to_string(record.track) + " of " + imageName(i);
      if (at >= record.header && at < record.header + kRecordHeaderBytes) {
        add("the sector header of the " + id + " (byte " + hex(at - record.header) + ")");
      } else if (record.sector < 0 && at >= record.header + kRecordHeaderBytes &&
                 at < record.dataEnd) {
        add("the data of the " + id + ", no archive sector (byte " +
            std::to_string(at - record.header - kRecordHeaderBytes) + ")");
      }
    }
    for (int32_t sector = 0; sector < kArchiveSectors; ++sector) {
      const SectorPlace& place = image.sectors[sector];
      if (place.found && at >= place.data && at < place.data + place.delivered) {
        add("track " + std::to_string(trackOfSector(sector)) + " sector " +
            std::to_string(recordOfSector(sector)) + " of " + imageName(i) + ", data byte " +
            std::to_string(at - place.data) + " (archive offset " +
            hex(sector * kSectorBytes + (at - place.data)) + ")");
      }
    }
  }
  return where.empty() ? "no image's header or record" : where;
}

// The image and archive offset of a byte of the file that is archive sector data; false where it
// is none.
bool archiveOffsetOf(const std::vector<DiskImage>& images, size_t at, size_t& image,
                     size_t& offset) {
  for (size_t i = 0; i < images.size(); ++i) {
    for (int32_t sector = 0; sector < kArchiveSectors; ++sector) {
      const SectorPlace& place = images[i].sectors[sector];
      if (place.found && at >= place.data && at < place.data + place.delivered) {
        image = i;
        offset = sector * kSectorBytes + (at - place.data);
        return true;
      }
    }
  }
  return false;
}

// The positions where two files differ, described: the first few of them.
std::string describeDifferences(const Bytes& expected, const Bytes& actual,
                                const std::vector<DiskImage>& images, size_t limit = 6) {
  std::ostringstream text;
  if (expected.size() != actual.size()) {
    text << "sizes " << expected.size() << " and " << actual.size() << "; ";
  }
  size_t count = 0;
  const size_t common = std::min(expected.size(), actual.size());
  for (size_t at = 0; at < common; ++at) {
    if (expected[at] == actual[at]) {
      continue;
    }
    if (count < limit) {
      text << "\n    byte " << hex(at) << " " << hex(expected[at]) << " -> " << hex(actual[at])
           << ": " << whereIs(images, at);
    }
    ++count;
  }
  text << "\n    (" << count << " bytes differ)";
  return text.str();
}

std::string memberName(size_t image, size_t member) {
  char name[8];
  std::snprintf(name, sizeof name, "%c%02u", kImagePrefixes[image], static_cast<unsigned>(member));
  return name;
}

void writeMembers(const fs::path& directory, const std::vector<std::vector<Bytes>>& members) {
  fs::create_directories(directory);
  for (size_t image = 0; image < members.size(); ++image) {
    for (size_t k = 0; k < members[image].size(); ++k) {
      writeFile(directory / memberName(image, k), members[image][k]);
    }
  }
}

// The entries of the current directory left by a packing run that is over: its temporary
// files.
std::vector<std::string> temporaryFilesLeft(const fs::path& directory = ".") {
  std::vector<std::string> left;
  for (const std::string& name : directoryEntries(directory)) {
    if (name.rfind(kTemporaryMark, 0) == 0) {
      left.push_back(name);
    }
  }
  return left;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// Runs d88unpack on file (a name in the current directory) inside directory, made anew.
ToolRun unpackInto(const fs::path& directory, const std::string& file,
                   const std::vector<std::string>& moreArgs = {}) {
  fs::remove_all(directory);
  fs::create_directories(directory);
  const fs::path back = fs::current_path();
  fs::current_path(directory);
  std::vector<std::string> args = {"../" + file};
  args.insert(args.end(), moreArgs.begin(), moreArgs.end());
  const ToolRun run = runTool(args);
  fs::current_path(back);
  return run;
}

// The member files of a directory, by name.
std::map<std::string, Bytes> filesIn(const fs::path& directory) {
  std::map<std::string, Bytes> files;
  if (fs::is_directory(directory)) {
    for (const std::string& name : directoryEntries(directory)) {
      files[name] = readFile(directory / name);
    }
  }
  return files;
}

std::map<std::string, Bytes> namedMembers(const std::vector<std::vector<Bytes>>& members) {
  std::map<std::string, Bytes> files;
  for (size_t image = 0; image < members.size(); ++image) {
    for (size_t k = 0; k < members[image].size(); ++k) {
      files[memberName(image, k)] = members[image][k];
    }
  }
  return files;
}

// How two sets of member files differ, in a line or two.
std::string compareMembers(const std::map<std::string, Bytes>& expected,
                           const std::map<std::string, Bytes>& actual) {
  std::ostringstream text;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      text << " " << name << " missing;";
    } else if (found->second != bytes) {
      size_t at = 0;
      while (at < bytes.size() && at < found->second.size() && bytes[at] == found->second[at]) {
        ++at;
      }
      text << " " << name << " is " << found->second.size() << " bytes, expected " << bytes.size()
           << ", first difference at " << at << ";";
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (expected.count(name) == 0) {
      text << " " << name << " (" << bytes.size() << " bytes) not expected;";
    }
  }
  return text.str();
}

std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
    trimmed.pop_back();
  }
  const size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// ---------------------------------------------------------------------------------------------
// Random templates.

// Only the engine's own numbers, which the standard fixes: the distributions' are not.
class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(engine_() % n); }
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
  bool chance(uint32_t percent) { return below(100) < percent; }
  Bytes bytes(size_t size) {
    Bytes result(size);
    for (uint8_t& byte : result) {
      byte = static_cast<uint8_t>(engine_() >> 13);
    }
    return result;
  }
  template <typename T>
  void shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[below(static_cast<uint32_t>(i))]);
    }
  }

 private:
  std::mt19937 engine_;
};

std::vector<SectorRecord> formattedTrack(int32_t track, int32_t sectors, uint8_t n,
                                         int32_t firstRecord, Dice& dice) {
  std::vector<SectorRecord> records;
  for (int32_t r = firstRecord; r < firstRecord + sectors; ++r) {
    records.push_back(trackSector(track, static_cast<uint8_t>(r), dice.bytes(128u << n), n));
  }
  return records;
}

// Stores the tracks in the file in a shuffled order: each track's records go where another
// track's would stand, and the track table points at them there.
void storeTracksShuffled(ImageSpec& layout, Dice& dice) {
  std::vector<int32_t> tracks;
  for (const auto& entry : layout.tracks) {
    tracks.push_back(entry.first);
  }
  std::vector<int32_t> places = tracks;
  dice.shuffle(places);
  std::map<int32_t, std::vector<SectorRecord>> moved;
  for (size_t i = 0; i < tracks.size(); ++i) {
    moved[places[i]] = layout.tracks[tracks[i]];
  }
  // The writer stores the tracks in the order of their keys, after the header.
  std::map<int32_t, uint32_t> startOf;
  size_t at = kImageHeaderBytes;
  for (const auto& [place, records] : moved) {
    startOf[place] = static_cast<uint32_t>(at);
    for (const SectorRecord& record : records) {
      at += kRecordHeaderBytes + record.data.size();
    }
  }
  layout.tracks = moved;
  for (size_t i = 0; i < tracks.size(); ++i) {
    layout.trackOffsets[tracks[i]] = startOf[places[i]];
  }
}

// The record of a track with this R, or nullptr: a track the image does not have stays absent.
SectorRecord* findRecord(ImageSpec& layout, int32_t track, uint8_t r) {
  const auto found = layout.tracks.find(track);
  if (found == layout.tracks.end()) {
    return nullptr;
  }
  for (SectorRecord& record : found->second) {
    if (record.r == r) {
      return &record;
    }
  }
  return nullptr;
}

struct ImagePlan {
  ImageSpec layout;
  std::string what;
  size_t members = 0;  // as the plan means them: checked against the model
};

void addOtherTracks(ImagePlan& plan, Dice& dice) {
  if (dice.chance(40)) {
    plan.layout.tracks[0] = formattedTrack(0, 16, 1, 1, dice);
    plan.layout.tracks[1] = formattedTrack(1, 16, 1, 1, dice);
    plan.what += ", tracks 0 and 1 of 256-byte sectors";
  }
  if (dice.chance(20)) {
    plan.layout.tracks[80] = formattedTrack(80, 4, 2, 1, dice);
    plan.layout.tracks[81] = formattedTrack(81, 1, 4, 7, dice);
    plan.what += ", tracks 80 and 81 after the archive";
  }
}

// An image whose archive holds members: their count, sizes, the table's first offset and the
// entry that ends its walk all drawn.
ImagePlan archivePlan(Dice& dice) {
  ImagePlan plan;
  std::ostringstream what;
  const uint32_t pick = dice.below(100);
  const uint32_t count = pick < 15   ? 0
                         : pick < 25 ? 1
                         : pick < 33 ? 80
                         : pick < 60 ? dice.between(2, 12)
                                     : dice.between(2, 79);
  enum Closing { kZero, kLower, kExactlyBufferEnd, kHighest, kAbove, kAmongMembers };
  const char* closingNames[] = {
      "0",        "lower than the last end", "409600",
      "0x7fffff", "random above 409600",     "0 among the members' bytes"};
  Closing closing = static_cast<Closing>(dice.below(5));
  if (count < kMaxMembers && count > 0 && dice.chance(6)) {
    closing = kAmongMembers;
  }
  const uint32_t table = 4 * (count + 2);
  uint32_t first = table + (dice.chance(50) ? 0 : dice.below(3000));
  if (closing == kAmongMembers) {
    first = 4 * (count + 1);
  } else if (count < kMaxMembers && dice.chance(10)) {
    first = 4 * (count + 1) + 3;  // the closing entry's fourth byte is the members' first
  }
  if (count == 0 && dice.chance(25)) {
    first = dice.chance(50) ? dice.between(kArchiveBytesOnDisk, 0xFFFFFF)
                            : dice.between(kArchiveBufferBytes, 0xFFFFFF);
  }
  const uint32_t budget = first < kArchiveBytesOnDisk ? kArchiveBytesOnDisk - first : 0;
  std::vector<uint32_t> sizes(count, 0);
  const uint32_t mode = dice.below(4);
  const char* modeNames[] = {"small", "spread", "filling the archive", "one large"};
  if (mode == 0) {
    for (uint32_t& size : sizes) {
      size = dice.chance(25) ? 0 : dice.below(4000);
    }
  } else if (mode == 1 || mode == 2) {
    std::vector<uint32_t> cuts(count);
    const uint32_t reach = mode == 2 ? budget : dice.below(budget + 1);
    for (uint32_t& cut : cuts) {
      cut = dice.below(reach + 1);
    }
    if (count > 0) {
      cuts.back() = reach;
    }
    std::sort(cuts.begin(), cuts.end());
    for (uint32_t k = 0; k < count; ++k) {
      sizes[k] = cuts[k] - (k == 0 ? 0 : cuts[k - 1]);
    }
  } else if (count > 0) {
    for (uint32_t& size : sizes) {
      size = dice.chance(30) ? 0 : dice.below(500);
    }
    sizes[dice.below(count)] = dice.between(budget / 2, budget);
  }
  uint64_t total = 0;
  for (uint32_t size : sizes) {
    total += size;
  }
  if (total > budget) {
    for (uint32_t& size : sizes) {
      size = static_cast<uint32_t>(size * static_cast<uint64_t>(budget) / total);
    }
  }
  std::vector<uint32_t> entries = {first};
  for (uint32_t size : sizes) {
    entries.push_back(entries.back() + size);
  }
  const uint32_t lastEnd = entries.back();
  uint32_t closingValue = 0;
  switch (closing) {
    case kZero:
    case kAmongMembers:
      break;
    case kLower:
      closingValue = dice.between(1, lastEnd - 1);
      break;
    case kExactlyBufferEnd:
      closingValue = kArchiveBufferBytes;
      break;
    case kHighest:
      closingValue = 0x7FFFFF;
      break;
    case kAbove:
      closingValue = dice.between(kArchiveBufferBytes, 0xFFFFFF);
      break;
  }
  const bool highBytes = dice.chance(30);
  const size_t used = std::max<size_t>(table, first < kArchiveBytesOnDisk ? lastEnd : 0);
  const size_t areaSize = std::min<size_t>(kArchiveBytesOnDisk, used + dice.below(6000));
  Bytes area = dice.bytes(areaSize);
  for (size_t k = 0; k < entries.size(); ++k) {
    putTableOffset(area, k, entries[k]);
    area[4 * k + 3] = highBytes ? static_cast<uint8_t>(dice.below(256)) : 0;
  }
  if (count < kMaxMembers) {
    // The closing entry: its offset bytes, and its fourth byte where it is the table's.
    putTableOffset(area, count + 1, closingValue);
    if (4 * (count + 1) + 3 < first) {
      area[4 * (count + 1) + 3] = highBytes ? static_cast<uint8_t>(dice.below(256)) : 0;
    }
  }
  const bool allTracks = dice.chance(50);
  const uint32_t shuffleSeed = dice.chance(30) ? dice.between(1, 1u << 30) : 0;
  plan.layout = archiveImage(area, shuffleSeed, allTracks);
  plan.members = count;
  what << count << (count == 1 ? " member" : " members") << ", table's first offset " << hex(first);
  if (count > 0) {
    what << " (" << modeNames[mode] << ", the last ending at " << hex(lastEnd) << ")";
  }
  what << ", closing entry "
       << (count == kMaxMembers ? "none (80 members)" : closingNames[closing]);
  if (count < kMaxMembers && closing != kZero && closing != kAmongMembers) {
    what << " = " << hex(closingValue);
  }
  if (highBytes) {
    what << ", entries' fourth bytes set";
  }
  what << (allTracks
               ? ", every track"
               : ", only the tracks the area reaches (" + std::to_string(areaSize) + " bytes)");
  if (shuffleSeed != 0) {
    what << ", sectors shuffled";
  }
  plan.what = what.str();
  if (dice.chance(12)) {
    const size_t walked = tableBytesWalked(count);
    const size_t kept = dice.between(static_cast<uint32_t>(walked), kSectorBytes - 1);
    findRecord(plan.layout, kFirstArchiveTrack, 1)->data.resize(kept);
    plan.what += ", sector 1 of track 2 short (" + std::to_string(kept) + " bytes)";
  }
  if (dice.chance(15)) {
    const uint8_t statuses[] = {0x10, 0xB0, 0xF0};
    for (uint32_t i = dice.between(1, 3); i > 0; --i) {
      const int32_t sector = static_cast<int32_t>(dice.below(kArchiveSectors));
      SectorRecord* record = findRecord(plan.layout, trackOfSector(sector),
                                        static_cast<uint8_t>(recordOfSector(sector)));
      if (record != nullptr) {
        record->status = statuses[dice.below(3)];
        plan.what += ", track " + std::to_string(trackOfSector(sector)) + " sector " +
                     std::to_string(recordOfSector(sector)) + " status " + hex(record->status);
      }
    }
  }
  addOtherTracks(plan, dice);
  return plan;
}

// A formatted disk that holds nothing: every archive byte the same.
ImagePlan blankPlan(Dice& dice) {
  const uint8_t fills[] = {0xE5, 0xFF, 0x00};
  const uint8_t fill = fills[dice.below(3)];
  ImagePlan plan;
  const uint32_t shuffleSeed = dice.chance(30) ? dice.between(1, 1u << 30) : 0;
  plan.layout = archiveImage(Bytes(kArchiveBytesOnDisk, fill), shuffleSeed, true);
  plan.what = "blank, every archive byte " + hex(fill) + " (no member)";
  addOtherTracks(plan, dice);
  return plan;
}

ImagePlan noArchivePlan(Dice& dice) {
  ImagePlan plan;
  plan.layout.name = "OTHER";
  switch (dice.below(3)) {
    case 0:
      for (int32_t track : {0, 1, 3, 4}) {
        plan.layout.tracks[track] = formattedTrack(track, 16, 1, 1, dice);
      }
      plan.what = "no archive: track 2 absent";
      break;
    case 1:
      for (int32_t track = 0; track < 10; ++track) {
        plan.layout.tracks[track] = formattedTrack(track, 16, 1, 1, dice);
      }
      plan.what = "no archive: 256-byte sectors";
      break;
    default:
      for (int32_t track = 2; track < 6; ++track) {
        plan.layout.tracks[track] = formattedTrack(track, 5, kArchiveSizeCode, 2, dice);
      }
      plan.what = "no archive: 1024-byte sectors 2 to 6, no sector 1";
      break;
  }
  return plan;
}

struct TemplateCase {
  Bytes d88;
  std::string what;
  std::vector<size_t> plannedMembers;  // by image; SIZE_MAX for an image without an archive
};

TemplateCase randomTemplate(Dice& dice) {
  const uint32_t pick = dice.below(100);
  const size_t imageCount = pick < 60 ? 1 : pick < 85 ? 2 : pick < 95 ? 3 : 5;
  std::vector<ImageSpec> layouts;
  TemplateCase made;
  for (size_t i = 0; i < imageCount; ++i) {
    const uint32_t kind = dice.below(100);
    ImagePlan plan = kind < 65   ? archivePlan(dice)
                     : kind < 80 ? blankPlan(dice)
                                 : noArchivePlan(dice);
    const bool noArchive = kind >= 80;
    if (dice.chance(30)) {
      storeTracksShuffled(plan.layout, dice);
      plan.what += ", tracks stored in a shuffled order";
    }
    if (kind < 65 && dice.chance(15)) {
      // Its walk runs on into the records stored after it: the same records, whoever walks them.
      const int32_t track = kFirstArchiveTrack + static_cast<int32_t>(dice.below(20));
      const auto more = static_cast<uint16_t>(1 + dice.below(12));
      for (SectorRecord& sector : plan.layout.tracks[track]) {
        sector.sectorCount = static_cast<uint16_t>(plan.layout.tracks[track].size() + more);
      }
      plan.what += ", track " + std::to_string(track) + "'s headers counting " +
                   std::to_string(more) + " records more than it holds";
    }
    made.what += "\n    " + imageName(i) + ": " + plan.what;
    made.plannedMembers.push_back(noArchive ? SIZE_MAX : plan.members);
    layouts.push_back(plan.layout);
  }
  made.d88 = buildD88(layouts);
  return made;
}

constexpr uint32_t kSeed = 20261207;

uint32_t caseSeed(uint32_t index) {
  return kSeed ^ (index * 0x9E3779B9u);
}

// The cases a run covers: all of them, or the one D88PACK_ROUND_TRIP_CASE names.
std::vector<uint32_t> casesToRun(uint32_t count) {
  std::vector<uint32_t> cases;
  if (const char* one = std::getenv("D88PACK_ROUND_TRIP_CASE"); one != nullptr && *one != '\0') {
    cases.push_back(static_cast<uint32_t>(std::strtoul(one, nullptr, 10)));
    return cases;
  }
  for (uint32_t i = 0; i < count; ++i) {
    cases.push_back(i);
  }
  return cases;
}

uint32_t randomCaseCount() {
  // D88PACK_ROUND_TRIP_CASES asks for more (a long run by hand).
  if (const char* count = std::getenv("D88PACK_ROUND_TRIP_CASES"); count != nullptr && *count) {
    return static_cast<uint32_t>(std::strtoul(count, nullptr, 10));
  }
  // Each case starts the programs a few times: under Wine a start takes far longer.
  return onWindows() ? 40 : 400;
}

std::string caseTitle(uint32_t index, const TemplateCase& made) {
  return "seed " + std::to_string(kSeed) + " case " + std::to_string(index) +
         " (D88PACK_ROUND_TRIP_CASE=" + std::to_string(index) + " runs it alone), template of " +
         std::to_string(made.plannedMembers.size()) + " image(s):" + made.what;
}

// A run's standard error, for a run whose exit code the shell noted elsewhere.
std::string errorText(const ToolRun& run) {
  return run.err.empty() ? "\n  nothing on standard error"
                         : "\n  standard error:\n" + run.err.substr(0, 1500);
}

std::string runText(const char* what, const ToolRun& run) {
  std::ostringstream text;
  text << "\n  " << what << " exited " << run.exitCode;
  if (!run.err.empty()) {
    std::string err = run.err;
    if (err.size() > 1500) {
      err = err.substr(0, 1500) + "...";
    }
    text << ", standard error:\n" << err;
  }
  return text.str();
}

// Failures of the random tests, by kind, each kind with its first cases in full.
class FailureLog {
 public:
  void add(const std::string& kind, const std::string& report) {
    std::vector<std::string>& reports = byKind_[kind];
    if (reports.size() < kReportsPerKind) {
      reports.push_back(report);
    }
    ++counts_[kind];
  }
  void addCase() { ++cases_; }
  void report() const {
    for (const auto& [kind, reports] : byKind_) {
      std::ostringstream text;
      text << counts_.at(kind) << " of " << cases_ << " cases: " << kind;
      for (const std::string& one : reports) {
        text << "\n\n" << one;
      }
      ADD_FAILURE() << text.str();
    }
  }

 private:
  static constexpr size_t kReportsPerKind = 3;
  std::map<std::string, std::vector<std::string>> byKind_;
  std::map<std::string, size_t> counts_;
  size_t cases_ = 0;
};

// What a refusal of members that fit is about, told apart by its lines: the refusals that
// images without a member draw, and those that rewriting a closing entry other than 0 draws
// where sector 1 of track 2 is short.
std::string refusalKind(const std::string& err, const std::vector<DiskImage>& images,
                        const std::vector<std::vector<Bytes>>& members, const std::string& other) {
  bool emptyTables = false;
  bool shortClosing = false;
  bool otherReasons = false;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const std::string mark = "d88pack: disk.d88: image ";
    const size_t image = line.rfind(mark, 0) == 0 && line.size() > mark.size()
                             ? std::string(kImagePrefixes).find(line[mark.size()])
                             : std::string::npos;
    const bool known = image < images.size() && image < members.size();
    if (known && line.find("the members do not fit") != std::string::npos &&
        members[image].empty()) {
      emptyTables = true;
    } else if (known && line.find("track 2 sector 1 is short") != std::string::npos &&
               images[image].members().size() < kMaxMembers &&
               tableOffset(images[image].archive, images[image].members().size() + 1) != 0 &&
               4 * (images[image].members().size() + 1) + 3 <=
                   tableOffset(images[image].archive, 0)) {
      shortClosing = true;
    } else if (line.rfind("d88pack: out.d88: not written", 0) != 0) {
      otherReasons = true;
    }
  }
  if (!otherReasons && shortClosing) {
    return "d88pack refuses a template whose sector 1 of track 2 is short (holding the whole "
           "table): it would set the entry after the last member's end, another that ends the "
           "walk, to 0 there";
  }
  if (!otherReasons && emptyTables) {
    return "d88pack refuses an image without members whose table's first offset lies past the "
           "archive's 399360 bytes (a blank disk's 0xe5e5e5, say): no member needs room there";
  }
  return other;
}

class PackRoundTrip : public testing::Test {
 protected:
  ScratchDirectory scratch;
};

// Every template that d88unpack has just unpacked packs back byte for byte: any number of
// members, any sizes, any entry that ends the table's walk, blank disks, images without an
// archive, tracks and sectors stored in any order, short and damaged sectors.
TEST_F(PackRoundTrip, RandomTemplatesPackBackByteForByte) {
  FailureLog failures;
  for (const uint32_t index : casesToRun(randomCaseCount())) {
    Dice dice(caseSeed(index));
    const TemplateCase made = randomTemplate(dice);
    const std::string title = caseTitle(index, made);
    failures.addCase();
    fs::remove_all("case");
    fs::create_directory("case");
    fs::current_path("case");
    writeFile(kTemplateName, made.d88);
    const std::vector<DiskImage> images = readImages(made.d88);

    // The model reads the template as it was planned.
    std::vector<std::vector<Bytes>> expected;
    std::string modelTrouble;
    for (size_t i = 0; i < images.size(); ++i) {
      expected.push_back(images[i].members());
      const size_t planned = i < made.plannedMembers.size() ? made.plannedMembers[i] : 0;
      if ((planned == SIZE_MAX) != !images[i].hasArchive() ||
          (planned != SIZE_MAX && planned != expected.back().size())) {
        modelTrouble += " " + imageName(i) + " reads with " +
                        std::to_string(expected.back().size()) + " members";
      }
    }
    if (images.size() != made.plannedMembers.size() || !modelTrouble.empty()) {
      failures.add("the test's model does not read the template as planned",
                   title + "\n  " + modelTrouble);
    }

    const ToolRun unpacked = runTool({kTemplateName});
    const std::map<std::string, Bytes> files = filesIn("FILES");
    if (unpacked.exitCode != 0) {
      failures.add("d88unpack fails on the template", title + runText("d88unpack", unpacked));
    } else if (const std::string diff = compareMembers(namedMembers(expected), files);
               !diff.empty()) {
      failures.add("d88unpack gives other members than the model reads",
                   title + "\n  " + diff + runText("d88unpack", unpacked));
    }
    const ToolRun packed = runPackTool({kTemplateName, kOutputName});
    const std::vector<std::string> left = temporaryFilesLeft();
    if (packed.exitCode != 0) {
      const std::string kind = refusalKind(
          packed.err, images, expected, "d88pack refuses the members d88unpack has just written");
      failures.add(kind, title + runText("d88pack", packed));
    } else {
      const Bytes out = readFile(kOutputName);
      if (out != made.d88) {
        // Told apart: differences in the offset bytes of the entry after the last member's end.
        bool onlyClosingEntries = out.size() == made.d88.size();
        for (size_t at = 0; onlyClosingEntries && at < out.size(); ++at) {
          size_t image = 0;
          size_t offset = 0;
          onlyClosingEntries = out[at] == made.d88[at] ||
                               (archiveOffsetOf(images, at, image, offset) && offset % 4 < 3 &&
                                offset / 4 == expected[image].size() + 1 && out[at] == 0);
        }
        failures.add(onlyClosingEntries
                         ? "d88pack sets the entry after the last member's end to 0 where the "
                           "template's entry is another that ends the walk (lower than the last "
                           "end, or 409600 and above): an unchanged template does not pack back "
                           "byte for byte"
                         : "d88pack's output differs from the template",
                     title + "\n  differences:" + describeDifferences(made.d88, out, images) +
                         runText("d88pack", packed));
      }
    }
    if (!left.empty()) {
      failures.add("a temporary file is left beside the output", title + "\n  " + joined(left));
    }
    fs::current_path("..");
  }
  failures.report();
}

// ---------------------------------------------------------------------------------------------
// Random edits.

struct EditCase {
  std::vector<std::vector<Bytes>> members;  // by image
  std::string what;
};

EditCase randomEdit(Dice& dice, const std::vector<DiskImage>& images,
                    const std::vector<std::vector<Bytes>>& unpacked) {
  EditCase edit;
  edit.members = unpacked;
  bool changed = false;
  const auto note = [&edit, &changed](size_t image, size_t k, const std::string& what) {
    edit.what += " " + memberName(image, k) + " " + what + ";";
    changed = true;
  };
  for (size_t image = 0; image < edit.members.size(); ++image) {
    std::vector<Bytes>& members = edit.members[image];
    for (size_t k = 0; k < members.size(); ++k) {
      Bytes& member = members[k];
      const size_t before = member.size();
      const uint32_t pick = dice.below(100);
      if (pick < 50) {
        continue;
      }
      if (pick < 65) {
        if (member.empty()) {
          continue;
        }
        const uint32_t flips = dice.between(1, 5);
        for (uint32_t i = 0; i < flips; ++i) {
          member[dice.below(static_cast<uint32_t>(member.size()))] ^=
              static_cast<uint8_t>(dice.between(1, 255));
        }
        note(image, k, "some bytes changed");
      } else if (pick < 80) {
        member = dice.bytes(dice.below(static_cast<uint32_t>(2 * before + 2000)));
        note(image, k,
             std::to_string(before) + " -> " + std::to_string(member.size()) + " new bytes");
      } else if (pick < 88) {
        member.resize(dice.chance(50) ? 0 : dice.below(16));
        note(image, k, std::to_string(before) + " -> " + std::to_string(member.size()) + " bytes");
      } else {
        const Bytes more = dice.bytes(dice.between(1, 5000));
        member.insert(member.end(), more.begin(), more.end());
        note(image, k, std::to_string(before) + " -> " + std::to_string(member.size()) + " bytes");
      }
    }
    if (members.empty()) {
      continue;
    }
    const uint32_t first = tableOffset(images[image].archive, 0);
    uint64_t total = first;
    for (const Bytes& member : members) {
      total += member.size();
    }
    const size_t k = dice.below(static_cast<uint32_t>(members.size()));
    if (dice.chance(8)) {
      // One byte or a few thousand too many.
      const uint64_t over =
          dice.between(1, 3000) + (total > kArchiveBytesOnDisk ? 0 : kArchiveBytesOnDisk - total);
      members[k].resize(members[k].size() + over, 0x4F);
      note(image, k, "grown past the archive's end");
    } else if (dice.chance(6) && total <= kArchiveBytesOnDisk) {
      const Bytes more = dice.bytes(kArchiveBytesOnDisk - total);
      members[k].insert(members[k].end(), more.begin(), more.end());
      note(image, k, "grown to end exactly at the archive's end");
    }
  }
  if (!changed) {
    for (size_t image = 0; image < edit.members.size() && !changed; ++image) {
      if (!edit.members[image].empty()) {
        Bytes& member = edit.members[image][0];
        member.push_back(0x42);
        note(image, 0, "one byte longer");
      }
    }
  }
  if (edit.what.empty()) {
    edit.what = " none (no image has a member)";
  }
  return edit;
}

// What the model makes of packing members into one image of the template: the archive as the
// manual page says it is rewritten, and whether the members may be refused. The page sets the
// entry after the last member's end to 0 where it lies in the table; a template whose entry
// there is another that ends the walk packs back byte for byte only where it is kept, so the
// model is asked both ways (keepClosing).
struct PackedImage {
  Bytes archive;
  std::string refusal;  // why packing may be refused; empty where it may not
  bool closingInTable = false;
  size_t closingEntry = 0;  // the entry after the last member's end
  int32_t changedSectors = 0;
};

PackedImage packWithModel(const DiskImage& image, size_t imageIndex,
                          const std::vector<Bytes>& members, bool keepClosing) {
  PackedImage packed;
  packed.archive = image.archive;
  if (!image.hasArchive()) {
    return packed;
  }
  const uint32_t first = tableOffset(image.archive, 0);
  uint64_t needed = first;
  for (const Bytes& member : members) {
    needed += member.size();
  }
  if (needed > kArchiveBytesOnDisk && members.empty()) {
    return packed;  // no member needs room: the archive has nothing to change
  }
  if (needed > kArchiveBytesOnDisk) {
    packed.refusal = imageName(imageIndex) + ": the members need " + std::to_string(needed) +
                     " bytes from the archive's start";
    return packed;
  }
  uint32_t offset = first;
  for (size_t k = 0; k < members.size(); ++k) {
    offset += static_cast<uint32_t>(members[k].size());
    putTableOffset(packed.archive, k + 1, offset);
  }
  packed.closingEntry = members.size() + 1;
  packed.closingInTable = members.size() < kMaxMembers && 4 * packed.closingEntry + 3 <= first;
  if (packed.closingInTable) {
    const uint32_t closing = tableOffset(packed.archive, packed.closingEntry);
    const bool ends = closing == 0 || closing < offset || closing >= kArchiveBufferBytes;
    if (!keepClosing || !ends) {
      putTableOffset(packed.archive, packed.closingEntry, 0);
    }
  }
  offset = first;
  std::vector<Extent> meant;
  for (const Bytes& member : members) {
    std::copy(member.begin(), member.end(), packed.archive.begin() + offset);
    meant.push_back({offset, static_cast<uint32_t>(member.size())});
    offset += static_cast<uint32_t>(member.size());
  }
  if (walkTable(packed.archive) != meant) {
    packed.refusal = imageName(imageIndex) + ": the new table (first offset " + hex(first) +
                     ") and the members' bytes overlap";
    return packed;
  }
  for (int32_t sector = 0; sector < kArchiveSectors; ++sector) {
    const auto from = static_cast<std::ptrdiff_t>(sector * kSectorBytes);
    if (std::equal(packed.archive.begin() + from, packed.archive.begin() + from + kSectorBytes,
                   image.archive.begin() + from)) {
      continue;
    }
    ++packed.changedSectors;
    const SectorPlace& place = image.sectors[sector];
    // A short sector takes changes among the bytes it holds, and none past them.
    const auto held = from + static_cast<std::ptrdiff_t>(place.found ? place.delivered : 0);
    const bool changedPast =
        !std::equal(packed.archive.begin() + held, packed.archive.begin() + from + kSectorBytes,
                    image.archive.begin() + held);
    if (changedPast && packed.refusal.empty()) {
      packed.refusal = imageName(imageIndex) + ": track " + std::to_string(trackOfSector(sector)) +
                       " sector " + std::to_string(recordOfSector(sector)) + " is " +
                       (place.found ? "short" : "missing") + " and would change";
    }
  }
  return packed;
}

// The listing line of an image, as either number of members reads.
bool listsImage(const std::string& out, size_t image, size_t members, int32_t changed) {
  const std::string tail = ", " + std::to_string(changed) + " of 390 sectors changed";
  const std::string head = imageName(image) + ": " + std::to_string(members);
  return out.find(head + " members" + tail) != std::string::npos ||
         out.find(head + " member" + tail) != std::string::npos;
}

// Edited members, as many as each image has, pack or are refused: packed, the output differs
// from the template only in data bytes of archive sectors, unpacks as exactly the files packed,
// and keeps the archive past the members as it was; refused, the model confirms a reason, and
// nothing is left.
TEST_F(PackRoundTrip, RandomEditsPackExactlyOrAreRefusedForAReason) {
  FailureLog failures;
  std::map<std::string, int> outcomes;
  for (const uint32_t index : casesToRun(randomCaseCount())) {
    Dice dice(caseSeed(index));
    const TemplateCase made = randomTemplate(dice);
    failures.addCase();
    fs::remove_all("case");
    fs::create_directory("case");
    fs::current_path("case");
    writeFile(kTemplateName, made.d88);
    const std::vector<DiskImage> images = readImages(made.d88);
    std::vector<std::vector<Bytes>> unpacked;
    for (const DiskImage& image : images) {
      unpacked.push_back(image.members());
    }
    const EditCase edit = randomEdit(dice, images, unpacked);
    const std::string title = caseTitle(index, made) + "\n  edit:" + edit.what;
    writeMembers("edited", edit.members);
    fs::create_directories("edited");

    std::vector<PackedImage> model;    // the closing entry set to 0
    std::vector<PackedImage> keeping;  // or kept where it ends the walk
    std::string mustRefuse;            // both ways the model finds a reason
    std::string refusal;               // one way or both
    for (size_t i = 0; i < images.size(); ++i) {
      model.push_back(packWithModel(images[i], i, edit.members[i], false));
      keeping.push_back(packWithModel(images[i], i, edit.members[i], true));
      const std::string& reason =
          model.back().refusal.empty() ? keeping.back().refusal : model.back().refusal;
      if (!model.back().refusal.empty() && !keeping.back().refusal.empty()) {
        mustRefuse += (mustRefuse.empty() ? "" : "; ") + reason;
      }
      if (!reason.empty()) {
        refusal += (refusal.empty() ? "" : "; ") + reason;
      }
    }

    const ToolRun packed = runPackTool({kTemplateName, kOutputName, "edited"});
    ++outcomes[packed.exitCode == 0 ? "packed" : packed.exitCode == 1 ? "refused" : "other"];
    if (packed.exitCode == 1) {
      for (const auto& [word, reason] :
           std::map<std::string, std::string>{{"need", "the members do not fit"},
                                              {"overlap", "the table and the members overlap"},
                                              {"short", "a short sector would change"},
                                              {"missing", "a missing sector would change"}}) {
        if (refusal.find(word) != std::string::npos) {
          ++outcomes["refused where the model finds that " + reason];
        }
      }
    }
    const std::vector<std::string> left = temporaryFilesLeft();
    if (!left.empty()) {
      failures.add("a temporary file is left beside the output", title + "\n  " + joined(left));
    }
    if (packed.exitCode == 1) {
      if (fs::exists(kOutputName)) {
        failures.add("d88pack exits with 1 and leaves OUTPUT", title + runText("d88pack", packed));
      }
      if (lastLine(packed.err) != "d88pack: out.d88: not written" || !packed.out.empty()) {
        failures.add("a refusal does not end with \"out.d88: not written\"",
                     title + runText("d88pack", packed) + "\n  standard output: " + packed.out);
      }
      if (refusal.empty()) {
        failures.add(refusalKind(packed.err, images, edit.members,
                                 "d88pack refuses members that fit and change no missing or short "
                                 "sector"),
                     title + runText("d88pack", packed));
      }
    } else if (packed.exitCode != 0) {
      failures.add("d88pack exits with neither 0 nor 1", title + runText("d88pack", packed));
    } else {
      const Bytes out = readFile(kOutputName);
      std::string trouble;
      if (!mustRefuse.empty()) {
        trouble += "\n  written although " + mustRefuse;
      }
      // Only data bytes of archive sectors change.
      const FileLayout layout = layoutOf(made.d88, images);
      if (out.size() != made.d88.size()) {
        trouble += "\n  the output is " + std::to_string(out.size()) + " bytes, the template " +
                   std::to_string(made.d88.size());
      } else {
        size_t outside = 0;
        std::string first;
        for (size_t at = 0; at < out.size(); ++at) {
          if (out[at] != made.d88[at] && (!layout.archiveData[at] || layout.guarded[at])) {
            if (outside++ < 4) {
              first += "\n    byte " + hex(at) + " " + hex(made.d88[at]) + " -> " + hex(out[at]) +
                       ": " + whereIs(images, at);
            }
          }
        }
        if (outside > 0) {
          trouble += "\n  " + std::to_string(outside) +
                     " changed bytes are no archive sector data:" + first;
        }
      }
      // The archives as the manual page has them rewritten; the closing entry may also keep
      // the template's offset.
      const std::vector<DiskImage> outImages = readImages(out);
      for (size_t i = 0; i < images.size() && i < outImages.size(); ++i) {
        const PackedImage& meant = model[i];
        const Bytes& got = outImages[i].archive;
        for (size_t at = 0; at < kArchiveBytesOnDisk; ++at) {
          const bool closingByte =
              meant.closingInTable && at / 4 == meant.closingEntry && at % 4 < 3;
          if (!closingByte && got[at] != meant.archive[at]) {
            trouble += "\n  " + imageName(i) + " archive offset " + hex(at) + " is " +
                       hex(got[at]) + ", the members and the template's archive make it " +
                       hex(meant.archive[at]);
            break;
          }
        }
        if (meant.closingInTable) {
          const uint32_t closing = tableOffset(got, meant.closingEntry);
          if (closing != 0 && closing != tableOffset(images[i].archive, meant.closingEntry)) {
            trouble += "\n  " + imageName(i) + " closing entry " + hex(closing);
          }
        }
        if (images[i].hasArchive() &&
            !listsImage(packed.out, i, edit.members[i].size(), meant.changedSectors) &&
            !listsImage(packed.out, i, edit.members[i].size(), keeping[i].changedSectors)) {
          trouble += "\n  the listing does not say " + imageName(i) + ": " +
                     std::to_string(edit.members[i].size()) + " members, " +
                     std::to_string(meant.changedSectors) + " (or, the closing entry kept, " +
                     std::to_string(keeping[i].changedSectors) + ") of 390 sectors changed";
        }
      }
      // Unpacked, the members are exactly those packed.
      const ToolRun check = unpackInto("check", kOutputName);
      const std::string diff = compareMembers(namedMembers(edit.members), filesIn("check/FILES"));
      if (check.exitCode != 0 || !diff.empty()) {
        trouble += "\n  d88unpack of the output:" + diff + runText("d88unpack", check);
      }
      if (!trouble.empty()) {
        failures.add(mustRefuse.empty() ? "the packed output is not what was promised"
                                        : "d88pack writes members it should refuse",
                     title + trouble + runText("d88pack", packed));
      }
    }
    fs::current_path("..");
  }
  for (const auto& [outcome, count] : outcomes) {
    std::printf("  %d edits %s\n", count, outcome.c_str());
  }
  failures.report();
}

// ---------------------------------------------------------------------------------------------
// Records whose data run over other bytes of the file.

// Two members that fill the archive to its last byte, so that every sector holds member bytes.
const std::vector<Bytes>& fillingMembers() {
  static const std::vector<Bytes> members = {patternBytes(1000, 31),
                                             patternBytes(kArchiveBytesOnDisk - 16 - 1000, 32)};
  return members;
}

constexpr size_t kTrackTwoSectorFive = 4 * kSectorBytes;
constexpr size_t kTrackThreeSectorOne = 5 * kSectorBytes;
constexpr size_t kLastSector = (kArchiveSectors - 1) * kSectorBytes;
constexpr size_t kOwnBytes = 100;  // what the short records below hold of their own

// Image A's last record says 1024 data bytes, but image A ends overlap bytes before their end:
// the last of them are image B's header.
Bytes intoTheNextImage(size_t overlap) {
  ImageSpec first = archiveImage(packArchive(fillingMembers()), 0, true);
  SectorRecord& last = first.tracks[kLastArchiveTrack].back();
  last.data.resize(kSectorBytes - overlap);
  last.dataSize = kSectorBytes;
  ImageSpec second = archiveImage(packArchive({patternBytes(500, 33)}), 0, true);
  second.name = "SECOND";
  return buildD88({first, second});
}

// Track 79's sector 5 says 1024 data bytes and holds 100: the rest are the header and the data
// of track 80's record, which is no archive sector.
Bytes intoALaterRecord() {
  ImageSpec image = archiveImage(packArchive(fillingMembers()), 0, true);
  SectorRecord& last = image.tracks[kLastArchiveTrack].back();
  last.data.resize(kOwnBytes);
  last.dataSize = kSectorBytes;
  image.tracks[80] = {trackSector(80, 1, patternBytes(2048, 34), 4)};
  return buildD88({image});
}

// Track 2's sector 5 says 1024 data bytes and holds 100: the rest are the header of track 3's
// first record, which the track table points at, and most of its data. The two tracks overlap.
Bytes overlappingTracks() {
  ImageSpec image = archiveImage(packArchive(fillingMembers()), 0, true);
  SectorRecord& fifth = image.tracks[kFirstArchiveTrack].back();
  fifth.data.resize(kOwnBytes);
  fifth.dataSize = kSectorBytes;
  return buildD88({image});
}

std::vector<size_t> offsetsFrom(size_t first, size_t count) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i < count; ++i) {
    offsets.push_back(first + i);
  }
  return offsets;
}

struct OverlapCase {
  const char* what;
  std::function<Bytes()> make;
  std::vector<size_t> changed;  // offsets in image A's archive whose bytes the edit changes
  bool refused;
};

// A record's data that run over an image header, a sector header or a record outside the
// archive: an edit that would change those bytes is refused, one that does not packs as usual,
// and no byte is ever written there.
TEST_F(PackRoundTrip, NoWriteLandsInAHeaderOrARecordOutsideTheArchive) {
  const size_t header16 = kLastSector + kSectorBytes - 16;
  const size_t header48 = kLastSector + kSectorBytes - 48;
  const size_t laterRecord = kLastSector + kOwnBytes;
  const size_t trackThree = kTrackTwoSectorFive + kOwnBytes;
  const auto sixteen = [] { return intoTheNextImage(16); };
  const auto fortyEight = [] { return intoTheNextImage(48); };
  const std::vector<OverlapCase> cases = {
      {"image A's last record runs 16 bytes into image B's header; the edit changes B's name",
       sixteen, offsetsFrom(header16, 16), true},
      {"image A's last record runs 16 bytes into image B's header; the edit changes one byte "
       "of B's name",
       sixteen,
       {header16 + 3},
       true},
      {"image A's last record runs 16 bytes into image B's header; the edit changes only the "
       "record's own bytes and the first member",
       sixteen,
       {header16 - 1, 100},
       false},
      {"image A's last record runs 48 bytes into image B's header; the edit changes B's media "
       "type",
       fortyEight,
       {header48 + 0x1B},
       true},
      {"image A's last record runs 48 bytes into image B's header; the edit changes B's disk "
       "size",
       fortyEight,
       {header48 + 0x1C},
       true},
      {"image A's last record runs 48 bytes into image B's header; the edit changes B's track "
       "table entry for track 2",
       fortyEight,
       {header48 + 0x20 + 4 * 2},
       true},
      {"track 79's sector 5 runs over track 80's record; the edit changes a reserved byte of "
       "that record's sector header",
       intoALaterRecord,
       {laterRecord + 9},
       true},
      {"track 79's sector 5 runs over track 80's record; the edit changes that record's C",
       intoALaterRecord,
       {laterRecord},
       true},
      {"track 79's sector 5 runs over track 80's record; the edit changes that record's data",
       intoALaterRecord,
       {laterRecord + kRecordHeaderBytes + 50},
       true},
      {"track 79's sector 5 runs over track 80's record; the edit changes only the sector's own "
       "bytes",
       intoALaterRecord,
       {kLastSector + 50},
       false},
      {"track 2's sector 5 runs over track 3's first record; the edit changes a reserved byte of "
       "that record's sector header",
       overlappingTracks,
       {trackThree + 10},
       true},
      {"track 2's sector 5 runs over track 3's first record; the edit changes that record's R",
       overlappingTracks,
       {trackThree + 2},
       true},
      {"track 2's sector 5 runs over track 3's first record; the edit changes a byte of track 3's "
       "sector 1 that track 2's sector 5 also holds",
       overlappingTracks,
       {kTrackThreeSectorOne + 10},
       true},
      {"track 2's sector 5 runs over track 3's first record; the edit changes only sector 5's "
       "own bytes",
       overlappingTracks,
       {kTrackTwoSectorFive + 50},
       false},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    fs::remove_all("edited");
    fs::remove(kOutputName);
    const Bytes d88 = c.make();
    writeFile(kTemplateName, d88);
    const std::vector<DiskImage> images = readImages(d88);
    const FileLayout layout = layoutOf(d88, images);
    ASSERT_FALSE(images.empty());
    std::vector<std::vector<Bytes>> members;
    for (const DiskImage& image : images) {
      members.push_back(image.members());
    }
    ASSERT_EQ(members[0].size(), 2U) << "the test's model does not read the template as meant";

    // Unpacked and packed again, the template comes back.
    const ToolRun unpacked = runTool({kTemplateName});
    EXPECT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_EQ(compareMembers(namedMembers(members), filesIn("FILES")), "");
    const ToolRun again = runPackTool({kTemplateName, kOutputName});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    if (again.exitCode == 0) {
      const Bytes out = readFile(kOutputName);
      EXPECT_TRUE(out == d88) << "unchanged members do not pack back byte for byte:"
                              << describeDifferences(d88, out, images);
    }
    fs::remove(kOutputName);

    // The edit.
    std::vector<std::vector<Bytes>> edited = members;
    const std::vector<Extent> extents = walkTable(images[0].archive);
    for (const size_t offset : c.changed) {
      for (size_t k = 0; k < extents.size(); ++k) {
        if (offset >= extents[k].start && offset < extents[k].start + extents[k].size) {
          edited[0][k][offset - extents[k].start] ^= 0x5A;
        }
      }
    }
    const auto placeOf = [&images](size_t offset) {
      const SectorPlace& place = images[0].sectors[offset / kSectorBytes];
      return whereIs(images, place.data + offset % kSectorBytes);
    };
    std::string edit = "\n  the edit changes " + std::to_string(c.changed.size()) +
                       " byte(s) of image A's archive, at " + placeOf(c.changed.front());
    if (c.changed.size() > 1) {
      edit += "\n    to " + placeOf(c.changed.back());
    }
    writeMembers("edited", edited);
    const ToolRun packed = runPackTool({kTemplateName, kOutputName, "edited"});
    std::string problems;
    const std::vector<std::string> left = temporaryFilesLeft();
    if (!left.empty()) {
      problems += "\n  left beside the output: " + joined(left);
    }

    // Whatever the outcome, no written byte is an image header, a sector header or a record
    // outside the archive.
    if (fs::exists(kOutputName)) {
      const Bytes out = readFile(kOutputName);
      size_t wrong = 0;
      std::string first;
      for (size_t at = 0; at < out.size() && at < d88.size(); ++at) {
        if (out[at] != d88[at] && (layout.guarded[at] || !layout.archiveData[at])) {
          if (wrong++ < 3) {
            first += "\n    byte " + hex(at) + " " + hex(d88[at]) + " -> " + hex(out[at]) + ": " +
                     whereIs(images, at);
          }
        }
      }
      if (out.size() != d88.size()) {
        problems += "\n  the output is " + std::to_string(out.size()) + " bytes, the template " +
                    std::to_string(d88.size());
      }
      if (wrong > 0) {
        problems += "\n  " + std::to_string(wrong) +
                    " bytes written outside the archive sectors' own data, the first:" + first;
      }
    }
    if (c.refused) {
      if (packed.exitCode != 1 || fs::exists(kOutputName)) {
        problems += "\n  not refused: d88pack exits with " + std::to_string(packed.exitCode) +
                    (fs::exists(kOutputName) ? " and writes out.d88" : "");
      } else if (lastLine(packed.err) != "d88pack: out.d88: not written") {
        problems += "\n  the refusal does not end with \"out.d88: not written\"";
      }
    } else if (packed.exitCode != 0) {
      problems += "\n  not packed";
    } else {
      const ToolRun check = unpackInto("check", kOutputName);
      const std::string diff = compareMembers(namedMembers(edited), filesIn("check/FILES"));
      if (!diff.empty()) {
        problems += "\n  d88unpack of the output:" + diff + runText("d88unpack", check);
      }
    }
    EXPECT_TRUE(problems.empty()) << c.what << edit << problems << runText("d88pack", packed);
  }
}

// ---------------------------------------------------------------------------------------------
// Templates that are no plain file.

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a run whose template is no plain file must do: pack it as a file would pack (where it
// can be read at all), or be refused at once; never wait for ever, never leave OUTPUT after a
// refusal or a temporary file at all.
std::string judgeOddTemplate(const ToolRun& run, double seconds, const Bytes* asAFile) {
  std::string problems;
  if (run.exitCode == kTimedOut) {
    problems += "\n  d88pack still ran after " + std::to_string(static_cast<int>(seconds)) +
                " s and was ended (exit code 124)";
  } else if (run.exitCode == 0 && asAFile != nullptr) {
    const Bytes out = readFile(kOutputName);
    if (out != *asAFile) {
      problems += "\n  packed, but the output differs from the template:" +
                  describeDifferences(*asAFile, out, readImages(*asAFile));
    }
  } else if (run.exitCode == 1) {
    if (fs::exists(kOutputName)) {
      problems += "\n  refused, but out.d88 is there";
    }
    if (seconds > 5) {
      problems += "\n  refused only after " + std::to_string(seconds) + " s";
    }
  } else {
    problems += "\n  exit code " + std::to_string(run.exitCode);
  }
  const std::vector<std::string> left = temporaryFilesLeft();
  if (!left.empty()) {
    problems += "\n  left beside the output: " + joined(left);
  }
  return problems;
}

// A FIFO as template is read as a file would be, or refused at once: never waited on for
// ever, whether a process writes into it or none does.
TEST_F(PackRoundTrip, AFifoAsTemplateIsPackedOrRefusedAtOnce) {
  if (onWindows()) {
    GTEST_SKIP() << "FIFOs are POSIX file system entries";
  }
  const Bytes d88 = buildD88(
      {archiveImage(packArchive({patternBytes(700, 41), patternBytes(3000, 42)}), 0, true)});
  writeFile(kTemplateName, d88);
  ASSERT_EQ(runTool({kTemplateName}).exitCode, 0);  // FILES holds the template's members
  struct FifoCase {
    const char* what;
    bool writer;
  };
  for (const FifoCase& c : {FifoCase{"no process writes into the FIFO", false},
                            FifoCase{"a process writes the template into the FIFO once", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove("fifo.d88");
    fs::remove(kOutputName);
    fs::remove("writer.done");
    ASSERT_TRUE(makeFifo("fifo.d88"));
    RunOptions options;
    options.timeLimitSeconds = 10;
    if (c.writer) {
      // Bounded too: a writer that no reader ever takes ends after a minute.
      options.prefix = "timeout 60 sh -c 'cat disk.d88 >fifo.d88; : >writer.done' & ";
    }
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = runPackTool({"fifo.d88", kOutputName}, options);
    const double seconds = secondsSince(start);
    const std::string problems = judgeOddTemplate(run, seconds, &d88);
    if (c.writer) {
      // A writer whose bytes the tool has not taken gets a reader of the test's own.
      if (!fs::exists("writer.done")) {
        std::system("timeout 10 cat fifo.d88 >/dev/null");
      }
      for (int wait = 0; wait < 600 && !fs::exists("writer.done"); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    EXPECT_TRUE(problems.empty()) << "d88pack fifo.d88 out.d88, " << c.what << ":" << problems
                                  << runText("d88pack", run);
  }
}

// A device as template is refused at once, before anything is made: /dev/zero, read as a file,
// would never end.
TEST_F(PackRoundTrip, ADeviceAsTemplateIsRefusedAtOnce) {
  if (onWindows()) {
    GTEST_SKIP() << "the devices are POSIX file system entries";
  }
  fs::create_directory("FILES");
  for (const std::string device : {"/dev/zero", "/dev/null"}) {
    if (!fs::exists(device)) {
      continue;
    }
    SCOPED_TRACE(device);
    fs::remove(kOutputName);
    RunOptions options;
    options.timeLimitSeconds = 30;
    options.prefix = "ulimit -f 40960; ";  // a copy of /dev/zero stops at 20 MB or so
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = runPackTool({device, kOutputName}, options);
    std::string problems = judgeOddTemplate(run, secondsSince(start), nullptr);
    if (run.exitCode == 0) {
      problems += "\n  packed";
    }
    const std::string about = "d88pack: " + device + ": ";
    if (run.err.compare(0, about.size(), about) != 0) {
      problems += "\n  the first line is not about the template (\"" + about + "...\")";
    }
    EXPECT_TRUE(problems.empty()) << "d88pack " << device << " out.d88:" << problems
                                  << runText("d88pack", run);
  }
}

// ---------------------------------------------------------------------------------------------
// Signals and closed pipes, on POSIX systems.

constexpr const char* kPidFile = "tool.pid";
constexpr const char* kExitCodeFile = "tool.rc";

bool waitFor(const std::function<bool()>& condition, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  while (!condition()) {
    if (secondsSince(start) > seconds) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::string textOf(const fs::path& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The exit code a shell noted in tool.rc, or -1.
int notedExitCode() {
  const std::string text = textOf(kExitCodeFile);
  return text.empty() ? -1 : std::atoi(text.c_str());
}

// A run of one of the programs that goes on while the test watches and signals it: started
// through the shell, which notes its process number in tool.pid and then becomes the program.
class BackgroundRun {
 public:
  BackgroundRun(bool pack, const std::vector<std::string>& args)
      : program_(pack ? "d88pack" : "d88unpack") {
    fs::remove(kPidFile);
    RunOptions options;
    options.prefix =
        "timeout 300 /bin/sh -c 'echo $$ >" + std::string(kPidFile) + "; exec \"$0\" \"$@\"' ";
    thread_ = std::thread([this, pack, args, options] {
      run_ = pack ? runPackTool(args, options) : runTool(args, options);
      done_ = true;
    });
    waitFor([] { return textOf(kPidFile).find('\n') != std::string::npos; }, 30);
    pid_ = textOf(kPidFile);
    pid_.erase(std::remove(pid_.begin(), pid_.end(), '\n'), pid_.end());
  }
  ~BackgroundRun() {
    if (thread_.joinable()) {
      signal("KILL");
      thread_.join();
    }
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool done() const { return done_; }
  // Sends the signal to the program while it runs: only to the process of that number that is
  // still this program.
  void signal(const std::string& name) {
    if (pid_.empty() || done_) {
      return;
    }
    const fs::path process = fs::path("/proc") / pid_;
    if (fs::exists("/proc/self") &&
        textOf(process / "cmdline").find(program_) == std::string::npos) {
      return;
    }
    std::system(("kill -" + name + " " + pid_ + " 2>/dev/null").c_str());
  }
  ToolRun finish() {
    thread_.join();
    return run_;
  }
  // Whether the program holds a file open that has no name (Linux's O_TMPFILE): the output
  // that takes its name only when whole.
  bool holdsAnUnnamedFile() const {
    std::error_code error;
    const fs::path descriptors = fs::path("/proc") / pid_ / "fd";
    for (fs::directory_iterator it(descriptors, error), end; !error && it != end;
         it.increment(error)) {
      const std::string target = fs::read_symlink(it->path(), error).string();
      if (!error && target.find("(deleted)") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  std::string program_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  ToolRun run_;
  std::string pid_;
};

// 64 images, each an archive of eight members that fill it.
std::vector<std::vector<Bytes>> largeMembers(uint32_t seed) {
  std::vector<std::vector<Bytes>> members(kMaxImageCount);
  const size_t size = (kArchiveBytesOnDisk - 4 * 10) / 8;
  for (size_t image = 0; image < members.size(); ++image) {
    for (uint32_t k = 0; k < 8; ++k) {
      members[image].push_back(patternBytes(size, seed + static_cast<uint32_t>(image) * 8 + k));
    }
  }
  return members;
}

Bytes d88Of(const std::vector<std::vector<Bytes>>& members) {
  std::vector<ImageSpec> images;
  for (const std::vector<Bytes>& archive : members) {
    images.push_back(archiveImage(packArchive(archive), 0, true));
  }
  return buildD88(images);
}

// Interrupted by a signal while it packs, d88pack leaves neither OUTPUT nor its temporary file.
TEST_F(PackRoundTrip, ASignalMidRunLeavesNoOutputAndNoTemporaryFile) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX signals";
  }
  // Every member edited: every sector of every image is written, and the run takes a while.
  writeFile(kTemplateName, d88Of(largeMembers(100)));
  writeMembers("FILES", largeMembers(5000));
  // Where the output is made with no name, nothing of it survives SIGKILL either.
  for (const std::string signal : {"INT", "TERM", "HUP", "KILL"}) {
    SCOPED_TRACE("SIG" + signal);
    fs::remove(kOutputName);
    for (const std::string& name : temporaryFilesLeft()) {
      fs::remove(name);
    }
    BackgroundRun run(true, {kTemplateName, kOutputName});
    const auto packing = [&run] {
      return !temporaryFilesLeft().empty() || run.holdsAnUnnamedFile();
    };
    const bool started = waitFor([&] { return packing() || run.done(); }, 60);
    run.signal("STOP");
    const bool named = !temporaryFilesLeft().empty();
    const bool midRun = started && !run.done() && packing() && !fs::exists(kOutputName);
    if (signal == "KILL" && named) {
      run.signal("CONT");
      run.finish();
      continue;  // a named file can't be removed by a process that is killed
    }
    run.signal(signal);
    run.signal("CONT");
    const ToolRun result = run.finish();
    ASSERT_TRUE(midRun) << "d88pack was not caught while it packed" << runText("d88pack", result);
    std::string problems;
    if (result.exitCode == 0) {
      problems += "\n  exits with 0";
    }
    if (fs::exists(kOutputName)) {
      problems += "\n  out.d88 is there";
    }
    const std::vector<std::string> left = temporaryFilesLeft();
    if (!left.empty()) {
      problems += "\n  left beside the output: " + joined(left);
    }
    EXPECT_TRUE(problems.empty()) << "SIG" << signal
                                  << " while d88pack packs 64 images:" << problems
                                  << runText("d88pack", result);
  }
}

// With standard output a pipe that nobody reads, d88pack fails without OUTPUT, and leaves no
// temporary file.
TEST_F(PackRoundTrip, AClosedPipeAsStandardOutputLeavesNoTemporaryFile) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX pipes and signals";
  }
  const std::vector<std::vector<Bytes>> members = {{patternBytes(700, 51), patternBytes(90, 52)}};
  writeFile(kTemplateName, d88Of(members));
  writeMembers("FILES", {{patternBytes(800, 53), patternBytes(90, 52)}});
  fs::remove(kExitCodeFile);
  RunOptions options;
  // The reader is gone by the time the program starts: its first write finds no reader.
  options.prefix = "{ sleep 1; ";
  options.outputRedirection = ">&1";
  options.suffix = std::string("; echo $? >") + kExitCodeFile + "; } | true";
  options.timeLimitSeconds = 60;
  const ToolRun run = runPackTool({kTemplateName, kOutputName}, options);
  const int code = notedExitCode();
  std::string problems;
  if (code == 0 || code == -1) {
    problems += "\n  exit code " + std::to_string(code);
  }
  if (fs::exists(kOutputName)) {
    problems += "\n  out.d88 is there";
  }
  const std::vector<std::string> left = temporaryFilesLeft();
  if (!left.empty()) {
    problems += "\n  left beside the output: " + joined(left);
  }
  EXPECT_TRUE(problems.empty()) << "d88pack disk.d88 out.d88 | true (exit code " << code
                                << ", 141 is death by SIGPIPE):" << problems << errorText(run);
}

// Member files as the model reads them, by name, for every image of a template.
std::map<std::string, Bytes> expectedMembers(const Bytes& d88) {
  std::vector<std::vector<Bytes>> members;
  for (const DiskImage& image : readImages(d88)) {
    members.push_back(image.members());
  }
  return namedMembers(members);
}

// Interrupted by a signal while it unpacks, d88unpack leaves no member file in part: every
// member file that is there holds the whole member.
TEST_F(PackRoundTrip, AnInterruptedUnpackLeavesNoPartialMember) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX signals";
  }
  // Large members, written while the signal comes: a write cut short would show.
  std::vector<std::vector<Bytes>> members(kMaxImageCount);
  for (size_t image = 0; image < members.size(); ++image) {
    members[image] = {patternBytes(kArchiveBytesOnDisk - 12, static_cast<uint32_t>(image) + 60)};
  }
  const Bytes d88 = d88Of(members);
  writeFile(kTemplateName, d88);
  const std::map<std::string, Bytes> expected = expectedMembers(d88);
  Dice dice(kSeed);
  constexpr int kAttempts = 25;
  for (const std::string signal : {"INT", "TERM"}) {
    SCOPED_TRACE("SIG" + signal);
    int interrupted = 0;
    std::string problems;
    for (int attempt = 0; attempt < kAttempts && problems.empty(); ++attempt) {
      fs::remove_all("FILES");
      BackgroundRun run(false, {kTemplateName});
      waitFor(
          [&run] { return (fs::is_directory("FILES") && !fs::is_empty("FILES")) || run.done(); },
          60);
      std::this_thread::sleep_for(std::chrono::microseconds(dice.below(40000)));
      run.signal(signal);
      const ToolRun result = run.finish();
      if (result.exitCode == 0) {
        continue;  // over before the signal came
      }
      ++interrupted;
      const std::map<std::string, Bytes> files = filesIn("FILES");
      for (const auto& [name, bytes] : files) {
        const auto found = expected.find(name);
        if (found == expected.end()) {
          problems += "\n  FILES/" + name + " (" + std::to_string(bytes.size()) +
                      " bytes) is no member's name";
        } else if (bytes != found->second) {
          problems += "\n  FILES/" + name + " holds " + std::to_string(bytes.size()) + " of its " +
                      std::to_string(found->second.size()) + " bytes";
        }
      }
      if (!problems.empty()) {
        problems = "\n  attempt " + std::to_string(attempt + 1) + ", " +
                   std::to_string(files.size()) + " member files there:" + problems +
                   runText("d88unpack", result);
      }
    }
    EXPECT_GT(interrupted, 0) << "no attempt caught d88unpack while it unpacked";
    EXPECT_TRUE(problems.empty()) << "SIG" << signal << " while d88unpack writes 64 members of "
                                  << (kArchiveBytesOnDisk - 12) << " bytes:" << problems;
  }
}

// 64 images of 80 members: more listing than a pipe holds.
Bytes manyMembersTemplate() {
  std::vector<std::vector<Bytes>> members(kMaxImageCount);
  for (size_t image = 0; image < members.size(); ++image) {
    for (uint32_t k = 0; k < kMaxMembers; ++k) {
      members[image].push_back(patternBytes(300 + k, static_cast<uint32_t>(image) * 100 + k));
    }
  }
  return d88Of(members);
}

RunOptions intoHeadOfOneLine() {
  RunOptions options;
  options.prefix = "{ ";
  options.outputRedirection = ">&1";
  options.suffix = std::string("; echo $? >") + kExitCodeFile + "; } | head -n 1 >/dev/null";
  options.timeLimitSeconds = 120;
  return options;
}

// Unpacking into a pipe whose reader has gone writes every member all the same, says at the
// end that standard output failed, and exits with 1.
TEST_F(PackRoundTrip, UnpackIntoAPipeClosedEarlyWritesEveryMember) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX pipes and signals";
  }
  const Bytes d88 = manyMembersTemplate();
  writeFile(kTemplateName, d88);
  fs::remove(kExitCodeFile);
  const ToolRun run = runTool({kTemplateName}, intoHeadOfOneLine());
  const int code = notedExitCode();
  const std::map<std::string, Bytes> expected = expectedMembers(d88);
  const std::map<std::string, Bytes> files = filesIn("FILES");
  std::string problems;
  if (code != 1) {
    problems += "\n  exit code " + std::to_string(code) + " (141 is death by SIGPIPE)";
  }
  if (files.size() != expected.size()) {
    problems += "\n  " + std::to_string(files.size()) + " of the " +
                std::to_string(expected.size()) + " member files written";
  }
  const std::string diff = compareMembers(expected, files);
  if (files.size() == expected.size() && !diff.empty()) {
    problems += "\n  " + diff.substr(0, 300);
  }
  if (lastLine(run.err).rfind("d88unpack: standard output: cannot write", 0) != 0) {
    problems += "\n  the last line of standard error is \"" + lastLine(run.err) +
                "\", not that standard output failed";
  }
  EXPECT_TRUE(problems.empty()) << "d88unpack disk.d88 | head -n 1, 64 images of 80 members:"
                                << problems;
}

// Listing into a pipe whose reader has gone stops at once, and exits with 1.
TEST_F(PackRoundTrip, ListingIntoAPipeClosedEarlyStopsAtOnce) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX pipes and signals";
  }
  writeFile(kTemplateName, manyMembersTemplate());
  fs::remove(kExitCodeFile);
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run = runTool({"--list", kTemplateName}, intoHeadOfOneLine());
  const double seconds = secondsSince(start);
  const int code = notedExitCode();
  std::string problems;
  if (code != 1) {
    problems += "\n  exit code " + std::to_string(code) + " (141 is death by SIGPIPE)";
  }
  if (seconds > 10) {
    problems += "\n  it took " + std::to_string(seconds) + " s";
  }
  if (fs::exists("FILES")) {
    problems += "\n  FILES was made";
  }
  EXPECT_TRUE(problems.empty()) << "d88unpack --list disk.d88 | head -n 1:" << problems
                                << errorText(run);
}

// ---------------------------------------------------------------------------------------------
// The listing.

struct WordsCase {
  const char* what;
  std::vector<Bytes> members;  // of the template
  std::vector<Bytes> edited;
  std::string line;
};

// Each image's line counts its members and changed sectors in words that agree with the count.
TEST_F(PackRoundTrip, ImageLinesCountMembersInWords) {
  const Bytes a = patternBytes(100, 71);
  const Bytes b = patternBytes(2000, 72);
  Bytes aEdited = a;
  aEdited[50] ^= 0xFF;
  const std::vector<WordsCase> cases = {
      {"one member, unchanged", {a}, {a}, "image A: 1 member, 0 of 390 sectors changed"},
      {"one member, one sector changed",
       {a},
       {aEdited},
       "image A: 1 member, 1 of 390 sectors changed"},
      {"two members, one sector changed",
       {a, b},
       {aEdited, b},
       "image A: 2 members, 1 of 390 sectors changed"},
      {"no member", {}, {}, "image A: 0 members, 0 of 390 sectors changed"},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("FILES");
    fs::remove(kOutputName);
    writeFile(kTemplateName, buildD88({archiveImage(packArchive(c.members), 0, true)}));
    writeMembers("FILES", {c.edited});
    fs::create_directories("FILES");
    const ToolRun run = runPackTool({kTemplateName, kOutputName});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, consoleText("\n[disk.d88] + FILES -> out.d88\n" + c.line + "\n"));
  }
}

}  // namespace
