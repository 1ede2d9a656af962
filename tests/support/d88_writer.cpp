/*
 * Builds D88 disk images in memory, byte by byte, and moves them to and from disk. Member files
 * are packed into one archive area, the area is cut into sectors that fill an ImageSpec, and that
 * description is serialised into bytes. Callers can change the ImageSpec between the last two
 * steps, which is how deliberately inconsistent images arise. Pattern bytes and shuffles come from
 * a small seeded generator, so equal arguments give equal output.
 */
#include "support/d88_writer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The track table starts at 0x20 with four bytes a track, so 688 bytes leave room for 164 entries:
// 32 + 4 * 164 = 688.
constexpr size_t kHeaderSize = 688;
constexpr size_t kSectorHeaderSize = 16;
constexpr size_t kArchiveSectorSize = 1024;
constexpr size_t kArchiveTrackBytes = 5 * kArchiveSectorSize;
constexpr int32_t kFirstArchiveTrack = 2;
constexpr int32_t kArchiveTracks = 78;

void putLe16(Bytes& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(Bytes& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Advances the caller's state, so successive calls continue one sequence. The shift drops the low
// bits, which repeat quickly in a generator modulo 2^32 (the lowest merely alternates) and would
// spoil a small remainder such as the shuffle's.
uint32_t nextRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

}  // namespace

SectorRecord trackSector(int32_t track, uint8_t r, Bytes data, uint8_t n) {
  SectorRecord sector;
  sector.c = static_cast<uint8_t>(track >> 1);
  sector.h = static_cast<uint8_t>(track & 1);
  sector.r = r;
  sector.n = n;
  sector.data = std::move(data);
  return sector;
}

// Track indexes must lie in 0 to 163, because putLe32 checks no bounds and a later entry would
// land in sector data. Tracks absent from the map keep the offset 0.
Bytes buildImage(const ImageSpec& layout) {
  Bytes image(kHeaderSize, 0);
  std::copy_n(layout.name.begin(), std::min<size_t>(layout.name.size(), 16), image.begin());
  image[0x1B] = layout.mediaType;
  for (const auto& [track, sectors] : layout.tracks) {
    // Taken before the track's sectors are appended, the image's size is the track's offset: 688
    // for the first one.
    putLe32(image, 0x20 + 4 * static_cast<size_t>(track), static_cast<uint32_t>(image.size()));
    for (const SectorRecord& sector : sectors) {
      Bytes header(kSectorHeaderSize, 0);
      header[0] = sector.c;
      header[1] = sector.h;
      header[2] = sector.r;
      header[3] = sector.n;
      header[8] = sector.status;
      putLe16(header, 4, sector.sectorCount.value_or(static_cast<uint16_t>(sectors.size())));
      // An override changes only the header field; the data below is still appended in full, so
      // the two can disagree.
      putLe16(header, 0x0E, sector.dataSize.value_or(static_cast<uint16_t>(sector.data.size())));
      image.insert(image.end(), header.begin(), header.end());
      image.insert(image.end(), sector.data.begin(), sector.data.end());
    }
  }
  // Runs after the real offsets are in place, so these entries win, even for tracks that hold no
  // sectors.
  for (const auto& [track, offset] : layout.trackOffsets) {
    putLe32(image, 0x20 + 4 * static_cast<size_t>(track), offset);
  }
  putLe32(image, 0x1C, layout.diskSize.value_or(static_cast<uint32_t>(image.size())));
  return image;
}

Bytes buildD88(const std::vector<ImageSpec>& images) {
  Bytes file;
  for (const ImageSpec& layout : images) {
    const Bytes image = buildImage(layout);
    file.insert(file.end(), image.begin(), image.end());
  }
  return file;
}

Bytes patternBytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(nextRandom(state));
  }
  return bytes;
}

// Members of 3 and 5 bytes give a 16-byte table with the entries 16, 19, 24 and 0.
Bytes packArchive(const std::vector<Bytes>& members) {
  // One entry per member, one for the end of the last, and a 0 that closes the table.
  const size_t tableSize = 4 * (members.size() + 2);
  Bytes area(tableSize, 0);
  for (size_t k = 0; k <= members.size(); ++k) {
    putLe32(area, 4 * k, static_cast<uint32_t>(area.size()));
    if (k < members.size()) {
      area.insert(area.end(), members[k].begin(), members[k].end());
    }
  }
  return area;
}

// The table overwrites the start of the pattern, so size must be at least 4 * entries.size(). The
// entries themselves may point anywhere.
Bytes archiveWithEntries(const std::vector<uint32_t>& entries, size_t size) {
  Bytes area = patternBytes(size, 7);
  for (size_t k = 0; k < entries.size(); ++k) {
    putLe32(area, 4 * k, entries[k]);
  }
  return area;
}

// Bytes past 78 * 5120 = 399360 are left out.
ImageSpec archiveImage(const Bytes& area, uint32_t shuffleSeed, bool allTracks) {
  ImageSpec layout;
  layout.name = "ARCHIVE";
  uint32_t state = shuffleSeed;
  for (int32_t slot = 0; slot < kArchiveTracks; ++slot) {
    const size_t slotStart = kArchiveTrackBytes * static_cast<size_t>(slot);
    // An area of 5121 bytes still gets a second track, as 5120 < 5121; one of 5120 bytes does not.
    if (!allTracks && slotStart >= area.size()) {
      break;
    }
    const int32_t track = kFirstArchiveTrack + slot;
    std::vector<SectorRecord> sectors;
    for (uint8_t r = 1; r <= 5; ++r) {
      Bytes data(kArchiveSectorSize, 0);
      const size_t from = slotStart + (r - 1u) * kArchiveSectorSize;
      for (size_t i = 0; i < kArchiveSectorSize && from + i < area.size(); ++i) {
        data[i] = area[from + i];
      }
      sectors.push_back(trackSector(track, r, data));
    }
    // A Fisher-Yates shuffle. Each record keeps its R, so only the stored order changes, and state
    // runs on from track to track.
    if (shuffleSeed != 0) {
      for (size_t i = sectors.size() - 1; i > 0; --i) {
        std::swap(sectors[i], sectors[nextRandom(state) % (i + 1)]);
      }
    }
    layout.tracks[track] = sectors;
  }
  return layout;
}

namespace {

// By the path's own characters: on Windows in UTF-16, where the narrow streams would take
// the ANSI code page and lose any other name.
std::FILE* openFile(const std::filesystem::path& path, bool forWriting) {
#ifdef _WIN32
  return _wfopen(path.c_str(), forWriting ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), forWriting ? "wb" : "rb");
#endif
}

}  // namespace

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::FILE* file = openFile(path, true);
  if (file == nullptr) {
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

Bytes readFile(const std::filesystem::path& path) {
  Bytes bytes;
  std::FILE* file = openFile(path, false);
  if (file == nullptr) {
    return bytes;
  }
  uint8_t chunk[65536];
  // Only the got bytes of a chunk are appended, since the last read is usually short.
  for (size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(file);
  return bytes;
}
