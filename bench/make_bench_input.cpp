// Writes the benchmark's inputs with the project's D88 writer: the worst case a D88 file can
// hold (64 images, every track 0 to 159 present, each archive full with 80 members, sectors
// stored shuffled) and a one-image file, with the members the tool must unpack from them.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/d88_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kImages = 64;
constexpr int kMembers = 80;
constexpr size_t kMemberBytes = 398000;

std::string memberName(int image, int member) {
  const char prefixes[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ[0]^_`abcdefghijklmnopqrstuvwxyz{1}~23";
  return std::string(1, prefixes[image]) + (member < 10 ? "0" : "") + std::to_string(member);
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
    for (uint8_t r = 1; r <= 5; ++r) {
      sectors.push_back(
          trackSector(track, r, patternBytes(1024, seed + static_cast<uint32_t>(track * 8 + r))));
    }
    layout.tracks[track] = sectors;
  }
}

void writeInput(const fs::path& d88, const fs::path& members, int images) {
  fs::remove_all(members);
  fs::create_directories(members);
  std::vector<ImageSpec> specs;
  for (int image = 0; image < images; ++image) {
    std::vector<Bytes> contents;
    const std::vector<size_t> sizes = memberSizes(image);
    for (int k = 0; k < kMembers; ++k) {
      contents.push_back(
          patternBytes(sizes[static_cast<size_t>(k)], static_cast<uint32_t>(image * kMembers + k)));
      writeFile(members / memberName(image, k), contents.back());
    }
    ImageSpec layout = archiveImage(packArchive(contents), static_cast<uint32_t>(image + 1), true);
    layout.name = "BENCH " + std::to_string(image);
    addOtherTracks(layout, static_cast<uint32_t>(image) * 4096);
    specs.push_back(layout);
  }
  writeFile(d88, buildD88(specs));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s DIRECTORY\n", argc > 0 ? argv[0] : "make_bench_input");
    return 1;
  }
  const fs::path directory = argv[1];
  fs::create_directories(directory);
  writeInput(directory / "worst.d88", directory / "worst-members", kImages);
  writeInput(directory / "one.d88", directory / "one-members", 1);
  return 0;
}
