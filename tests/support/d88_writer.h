// Builds D88 files in memory for tests, fixtures, the demo image and the benchmark input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct SectorRecord {
  uint8_t c = 0;
  uint8_t h = 0;
  uint8_t r = 1;
  uint8_t n = 3;
  uint8_t status = 0;  // 0x00 normal, 0x10 deleted data, others a read error
  Bytes data;
  std::optional<uint16_t> sectorCount;  // default: the number of records of its track
  std::optional<uint16_t> dataSize;     // default: data.size()
};

// A sector with the ID that track index track gives on a two-sided disk: C = track >> 1,
// H = track & 1.
SectorRecord trackSector(int32_t track, uint8_t r, Bytes data, uint8_t n = 3);

struct ImageSpec {
  std::string name;  // written as given, cut at 16 bytes
  uint8_t mediaType = 0;
  std::map<int32_t, std::vector<SectorRecord>> tracks;  // by track index
  std::optional<uint32_t> diskSize;                     // default: the image's real length
  std::map<int32_t, uint32_t> trackOffsets;             // entries that replace the real ones
};

// One image: header, track table, then its tracks in index order.
Bytes buildImage(const ImageSpec& layout);
// Images back to back, as a D88 file holds them.
Bytes buildD88(const std::vector<ImageSpec>& images);

// Bytes that differ from member to member and from offset to offset.
Bytes patternBytes(size_t size, uint32_t seed);

// An archive area: the member table (one entry per member, one for the end of the last and a
// closing 0), then the members one after the other.
Bytes packArchive(const std::vector<Bytes>& members);
// An archive area of the given size whose member table holds exactly these 32-bit entries.
Bytes archiveWithEntries(const std::vector<uint32_t>& entries, size_t size);

// An image whose tracks 2 to 79 hold area, five 1024-byte sectors R = 1..5 a track. Only the
// tracks that area reaches are written, unless allTracks; a seed other than 0 stores each
// track's sectors in a shuffled order.
ImageSpec archiveImage(const Bytes& area, uint32_t shuffleSeed = 0, bool allTracks = false);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);
