// Writes the benchmark's inputs with the project's D88 writer: the worst case a D88 file can
// hold (64 images, every track 0 to 159 present, each archive full with 80 members, sectors
// stored shuffled) and a one-image file, with the members the tool must unpack from them; the
// sizes of those members, for the bare loop that only writes them; two reads of the worst case,
// each damaged in a tenth of its archive sectors, elsewhere, for merging; batches of 1,000 and
// 10,000 one-image files, for listing and checking a collection; and the crafted family, files
// whose tracks all run through one long run of sector records.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/archive_format.h"
#include "disk/d88_format.h"
#include "fixtures/d88_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kImages = kMaxImages;
constexpr int kMembers = kMaxMembers;
constexpr size_t kMemberBytes = 398000;
constexpr int kFirstArchiveTrack = kArchive.firstTrack;
constexpr int kLastArchiveTrack = kArchive.lastTrack;
constexpr size_t kHeaderBytes = kImageHeaderSize;
constexpr size_t kSectorHeaderBytes = kSectorHeaderSize;
// As many records as a sector count can give.
constexpr size_t kRunRecords = kMaxTrackRecords;

std::string memberName(int image, int member) {
  char name[kMemberNameSize];
  formatMemberName(image, member, name);
  return name;
}

// 80 sizes from about 200 bytes to about 9,700, adding up to kMemberBytes.
std::vector<size_t> memberSizes(int image) {
  std::vector<size_t> weights;
  size_t total = 0;
  for (int k = 0; k < kMembers; ++k) {
    weights.push_back(static_cast<size_t>(1 + ((k * 37 + image * 11) % 48)));
    total += weights.back();
  }
  std::vector<size_t> sizes;
  size_t used = 0;
  for (int k = 0; k < kMembers; ++k) {
    sizes.push_back(k + 1 < kMembers ? weights[static_cast<size_t>(k)] * kMemberBytes / total
                                     : kMemberBytes - used);
    used += sizes.back();
  }
  return sizes;
}

// Tracks outside the archive are present too, as on a real disk.
void addOtherTracks(ImageSpec& layout, uint32_t seed) {
  for (int track = 0; track < 160; ++track) {
    if (layout.tracks.count(track) != 0) {
      continue;
    }
    std::vector<SectorRecord> sectors;
    for (uint8_t r = kArchive.firstRecord; r <= kArchive.lastRecord; ++r) {
      sectors.push_back(
          trackSector(track, r, patternBytes(1024, seed + static_cast<uint32_t>(track * 8 + r))));
    }
    layout.tracks[track] = sectors;
  }
}

// Damages the archive sectors of every image whose number, counted from the image's first
// archive sector on and shifted by the image's index, ends in missingDigit (the sector is not
// there) or in otherDigit (the sector is short, or recorded as read with an error).
std::vector<ImageSpec> damagedRead(std::vector<ImageSpec> specs, int missingDigit, int otherDigit,
                                   bool shortSectors) {
  for (size_t image = 0; image < specs.size(); ++image) {
    for (int sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
      const int digit = (sector + static_cast<int>(image)) % 10;
      if (digit != missingDigit && digit != otherDigit) {
        continue;
      }
      std::vector<SectorRecord>& records = specs[image].tracks[kArchive.trackOf(sector)];
      for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].r != kArchive.recordOf(sector)) {
          continue;
        }
        if (digit == missingDigit) {
          records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (shortSectors) {
          records[i].data.resize(512);
        } else {
          records[i].status = 0xB0;
        }
        break;
      }
    }
  }
  return specs;
}

void writeInput(const fs::path& d88, const fs::path& members, int images,
                const fs::path& reads = {}) {
  fs::remove_all(members);
  fs::create_directories(members);
  std::FILE* sizeList = std::fopen((members.string() + ".sizes").c_str(), "w");
  std::vector<ImageSpec> specs;
  for (int image = 0; image < images; ++image) {
    std::vector<Bytes> contents;
    const std::vector<size_t> sizes = memberSizes(image);
    for (int k = 0; k < kMembers; ++k) {
      contents.push_back(
          patternBytes(sizes[static_cast<size_t>(k)], static_cast<uint32_t>(image * kMembers + k)));
      writeFile(members / memberName(image, k), contents.back());
      std::fprintf(sizeList, "%s %zu\n", memberName(image, k).c_str(), contents.back().size());
    }
    ImageSpec layout = archiveImage(packArchive(contents), static_cast<uint32_t>(image + 1), true);
    layout.name = "BENCH " + std::to_string(image);
    addOtherTracks(layout, static_cast<uint32_t>(image) * 4096);
    specs.push_back(layout);
  }
  writeFile(d88, buildD88(specs));
  std::fclose(sizeList);
  if (!reads.empty()) {
    writeFile(reads.string() + "1.d88", buildD88(damagedRead(specs, 3, 8, false)));
    writeFile(reads.string() + "2.d88", buildD88(damagedRead(specs, 5, 0, true)));
  }
}

enum class Wanted { kAtTheEnd, kMissing, kEveryOtherMissing };

struct CraftedKind {
  const char* name;
  size_t fillerData;     // data bytes of each record that no lookup wants
  Wanted wanted;         // the archive sectors, after the filler
  bool jumpRecords;      // every image's tracks lead on, through the next header, to the run
  bool differentStarts;  // each track starts at another record of the run
  bool runPerImage;      // every image has a run of its own
};

// One image whose archive tracks all start in one run of 65,535 records: filler records that no
// lookup wants, then the wanted sectors of every archive track.
ImageSpec runImage(const CraftedKind& crafted) {
  std::vector<SectorRecord> run;
  std::vector<SectorRecord> wanted;
  for (int track = kFirstArchiveTrack; track <= kLastArchiveTrack; ++track) {
    for (uint8_t r = kArchive.firstRecord; r <= kArchive.lastRecord; ++r) {
      const bool skipped = crafted.wanted == Wanted::kMissing ||
                           (crafted.wanted == Wanted::kEveryOtherMissing && (track + r) % 2 == 0);
      if (!skipped) {
        wanted.push_back(trackSector(track, r, patternBytes(1024, static_cast<uint32_t>(r))));
      }
    }
  }
  const size_t fillers = kRunRecords - wanted.size();
  for (size_t i = 0; i < fillers; ++i) {
    SectorRecord filler = trackSector(200, 9, Bytes(crafted.fillerData, 0xE5));
    run.push_back(filler);
  }
  run.insert(run.end(), wanted.begin(), wanted.end());
  for (SectorRecord& record : run) {
    record.sectorCount = static_cast<uint16_t>(kRunRecords);
  }
  ImageSpec layout;
  layout.name = "CRAFTED";
  layout.tracks[kFirstArchiveTrack] = run;
  const uint32_t runStart = kHeaderBytes;
  const uint32_t recordBytes = static_cast<uint32_t>(kSectorHeaderBytes + crafted.fillerData);
  for (int track = kFirstArchiveTrack + 1; track <= kLastArchiveTrack; ++track) {
    const uint32_t startRecord =
        crafted.differentStarts ? static_cast<uint32_t>((track - kFirstArchiveTrack) * 800) : 0;
    layout.trackOffsets[track] = runStart + startRecord * recordBytes;
  }
  return layout;
}

// A header alone whose name bytes read as a sector record whose data is the rest of the
// header: a walk that reaches it goes on at the next image.
ImageSpec jumpImage(bool leadsOn) {
  ImageSpec layout;
  std::string name(16, '\0');
  name[0] = static_cast<char>(200);   // an ID no lookup wants
  name[4] = static_cast<char>(0xFF);  // a count of 65,535
  name[5] = static_cast<char>(0xFF);
  const uint32_t rest = kHeaderBytes - kSectorHeaderBytes;
  name[14] = static_cast<char>(rest & 0xFF);
  name[15] = static_cast<char>(rest >> 8);
  layout.name = leadsOn ? name : "EMPTY";
  for (int track = kFirstArchiveTrack; track <= kLastArchiveTrack; ++track) {
    layout.trackOffsets[track] = kHeaderBytes;  // where the next image's header stands
  }
  return layout;
}

void writeCrafted(const fs::path& directory, const CraftedKind& crafted) {
  std::vector<ImageSpec> images;
  for (int image = 0; image + 1 < kImages; ++image) {
    images.push_back(crafted.runPerImage ? runImage(crafted) : jumpImage(crafted.jumpRecords));
  }
  images.push_back(runImage(crafted));
  if (crafted.jumpRecords) {
    // The last header leads on too, over the rest of itself, into its run.
    images.back().name = jumpImage(true).name;
  }
  writeFile(directory / (std::string(crafted.name) + ".d88"), buildD88(images));
}

// A collection: count one-image files, each with a few members, as a person cataloguing disks
// has them.
void writeBatch(const fs::path& directory, int count) {
  fs::remove_all(directory);
  fs::create_directories(directory);
  for (int i = 0; i < count; ++i) {
    std::vector<Bytes> members;
    for (int k = 0; k < 4; ++k) {
      members.push_back(patternBytes(static_cast<size_t>(3000 + 500 * k + i % 97),
                                     static_cast<uint32_t>(i * 4 + k)));
    }
    char name[16];
    std::snprintf(name, sizeof name, "%05d.d88", i);
    writeFile(directory / name, buildD88({archiveImage(packArchive(members))}));
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s DIRECTORY\n", argc > 0 ? argv[0] : "make_bench_input");
    return 1;
  }
  const fs::path directory = argv[1];
  fs::create_directories(directory);
  writeInput(directory / "worst.d88", directory / "worst-members", kImages,
             directory / "worst-read");
  writeInput(directory / "one.d88", directory / "one-members", 1);
  writeBatch(directory / "batch", 1000);
  writeBatch(directory / "check-batch", 10000);
  const CraftedKind kinds[] = {
      {"crafted-jump", 0, Wanted::kAtTheEnd, true, false, false},
      {"crafted-jump-1k", 1051, Wanted::kAtTheEnd, true, false, false},
      {"crafted-missing", 0, Wanted::kMissing, false, false, false},
      {"crafted-some-missing-1k", 1051, Wanted::kEveryOtherMissing, true, false, false},
      {"crafted-starts", 0, Wanted::kAtTheEnd, true, true, false},
      {"crafted-starts-1k", 1051, Wanted::kEveryOtherMissing, false, true, false},
      {"crafted-run-per-image", 0, Wanted::kAtTheEnd, false, false, true},
  };
  for (const CraftedKind& kind : kinds) {
    writeCrafted(directory, kind);
  }
  return 0;
}
