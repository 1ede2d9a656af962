// Writes the fuzzer's seed corpus: small D88 files, each showing the fuzzer one kind of disk.
#include <cstdio>
#include <filesystem>

#include "support/d88_writer.h"

namespace {

Bytes members(int count, uint32_t seed) {
  std::vector<Bytes> list;
  for (int k = 0; k < count; ++k) {
    list.push_back(
        patternBytes(static_cast<size_t>(100 + 300 * k), seed + static_cast<uint32_t>(k)));
  }
  return packArchive(list);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s DIRECTORY\n", argc > 0 ? argv[0] : "make_fuzz_corpus");
    return 1;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  const auto write = [&](const char* name, const Bytes& bytes) {
    writeFile(directory / name, bytes);
  };

  const ImageSpec valid = archiveImage(members(4, 1));
  write("valid-archive.d88", buildD88({valid}));
  write("two-images.d88", buildD88({valid, archiveImage(members(2, 9))}));
  write("shuffled-sectors.d88", buildD88({archiveImage(members(6, 3), 77)}));

  ImageSpec missing = archiveImage(members(8, 5));
  missing.tracks.erase(3);
  write("missing-track.d88", buildD88({missing}));

  ImageSpec shortSectors = archiveImage(members(5, 6));
  shortSectors.tracks[2][1].data.resize(300);
  shortSectors.tracks[2][3].dataSize = 2000;
  write("short-sectors.d88", buildD88({shortSectors}));

  ImageSpec zeroSize = archiveImage(members(2, 2));
  zeroSize.diskSize = 0;
  write("disk-size-zero.d88", buildD88({zeroSize}));

  ImageSpec negativeSize = archiveImage(members(2, 4));
  negativeSize.diskSize = 0xFFFFF000u;
  write("disk-size-negative.d88", buildD88({valid, negativeSize}));

  ImageSpec oddTrack = archiveImage(members(3, 8));
  oddTrack.tracks[2][0].sectorCount = 0;
  oddTrack.tracks[2][2].n = 24;
  oddTrack.trackOffsets[3] = 0x80000000u;
  oddTrack.trackOffsets[4] = 0x7FFFFFFFu;
  write("odd-track-fields.d88", buildD88({oddTrack}));

  Bytes cut = buildD88({valid});
  cut.resize(cut.size() - 700);
  write("cut-short.d88", cut);
  return 0;
}
