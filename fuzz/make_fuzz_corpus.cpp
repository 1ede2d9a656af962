// Writes the fuzzer's seed corpus: D88 files, each showing the fuzzer one kind of disk. Most
// are small; a few run past the reader's 64 KiB window with long tracks, so that a walk that
// reads a long track again and again shows up as a time-out.
#include <cstdio>
#include <filesystem>

#include "fixtures/d88_writer.h"

namespace {

Bytes members(int count, uint32_t seed) {
  std::vector<Bytes> list;
  for (int k = 0; k < count; ++k) {
    list.push_back(
        patternBytes(static_cast<size_t>(100 + 300 * k), seed + static_cast<uint32_t>(k)));
  }
  return packArchive(list);
}

// The filler records, then a track's wanted ones, every record counting 65,535: a walk that
// no count ends reads the whole run before it finds a wanted sector.
std::vector<SectorRecord> longTrack(std::vector<SectorRecord> filler,
                                    const std::vector<SectorRecord>& wanted) {
  filler.insert(filler.end(), wanted.begin(), wanted.end());
  for (SectorRecord& record : filler) {
    record.sectorCount = 0xFFFF;
  }
  return filler;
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

  // Every archive track starts in one run of 11,000 records, each counting 65,535, the wanted
  // sectors after the run (about 190 KiB).
  ImageSpec longRun = archiveImage(members(3, 11));
  longRun.tracks[2] =
      longTrack(std::vector<SectorRecord>(11000, trackSector(120, 9, Bytes())), longRun.tracks[2]);
  for (int track = 3; track <= 79; ++track) {
    longRun.trackOffsets[track] = 688 + static_cast<uint32_t>((track % 7) * 16 * 100);
  }
  // Seven images before it whose tracks lead on, through the next image's header read as a
  // record, to the run: a walk that does not end where its image ends walks the run for each.
  ImageSpec jump;
  jump.name = std::string("\x78\x00\x09\x03\xFF\xFF\0\0\0\0\0\0\0\0\xA0\x02", 16);
  for (int track = 2; track <= 79; ++track) {
    jump.trackOffsets[track] = 688;
  }
  longRun.name = jump.name;
  write("long-shared-track.d88", buildD88({jump, jump, jump, jump, jump, jump, jump, longRun}));

  // A long track of records with a kilobyte of data each (about 200 KiB), read by two images.
  ImageSpec wide = archiveImage(members(2, 12));
  std::vector<SectorRecord> wideFiller;
  for (int i = 0; i < 190; ++i) {
    wideFiller.push_back(trackSector(2, static_cast<uint8_t>(10 + i % 200), Bytes(1030, 0x4E)));
  }
  wide.tracks[2] = longTrack(wideFiller, wide.tracks[2]);
  for (int track = 3; track <= 79; ++track) {
    wide.trackOffsets[track] = 688;
  }
  write("long-wide-track.d88", buildD88({wide, archiveImage(members(1, 13))}));
  return 0;
}
