// Layout of a D88 file as this tool reads it: images back to back, each an image header with a
// track table, each track a run of sector records (a sector header, then the sector's data).
#pragma once

#include <cstdint>

constexpr int32_t kMaxImages = 64;
constexpr int32_t kTrackSlots = 164;

// Image header, at the start of each image.
constexpr int32_t kImageHeaderSize = 688;
constexpr int32_t kNameOffset = 0x00;
constexpr int32_t kNameLength = 16;
constexpr int32_t kWriteProtectOffset = 0x1A;
constexpr int32_t kMediaTypeOffset = 0x1B;
constexpr int32_t kDiskSizeOffset = 0x1C;
constexpr int32_t kTrackTableOffset = 0x20;
constexpr int32_t kTrackEntrySize = 4;
// The fields before the track table: name, reserved bytes, write protect, media type, disk size.
constexpr int32_t kHeaderFieldsSize = kTrackTableOffset;

// Media types of the D88 family: 2D, 2DD, 2HD, 1D and 1DD disks.
constexpr int32_t kMediaType2D = 0x00;
constexpr int32_t kMediaType2DD = 0x10;
constexpr int32_t kMediaType2HD = 0x20;
constexpr int32_t kMediaType1D = 0x30;
constexpr int32_t kMediaType1DD = 0x40;

inline bool isD88MediaType(int32_t mediaType) {
  return mediaType == kMediaType2D || mediaType == kMediaType2DD || mediaType == kMediaType2HD ||
         mediaType == kMediaType1D || mediaType == kMediaType1DD;
}

// Sector header, in front of each sector's data.
constexpr int32_t kSectorHeaderSize = 16;
constexpr int32_t kSectorCOffset = 0x00;
constexpr int32_t kSectorHOffset = 0x01;
constexpr int32_t kSectorROffset = 0x02;
constexpr int32_t kSectorNOffset = 0x03;
constexpr int32_t kSectorCountOffset = 0x04;
constexpr int32_t kSectorStatusOffset = 0x08;
constexpr int32_t kDataSizeOffset = 0x0E;

// Status bytes of a sector read without error: normal, and deleted data.
constexpr int32_t kStatusNormal = 0x00;
constexpr int32_t kStatusDeletedData = 0x10;

// Each ID byte takes 256 values. A track walk visits at most as many records as a sector
// count can give, so that a walk whose counts never end it stays bounded.
constexpr int32_t kIdValues = 256;
constexpr int32_t kMaxTrackRecords = 65535;

// A sector's nominal data length is 128 << N. Above this N it no longer fits an int32_t.
constexpr int32_t kBaseSectorLength = 128;
constexpr int32_t kMaxSizeCode = 23;

// Built from single bytes, so the result is the same on any host byte order and alignment.
// Values of 2^31 and above come out negative, as the format's numbers are held in int32_t.
inline int32_t readLe32(const uint8_t* bytes) {
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) |
                         (static_cast<uint32_t>(bytes[3]) << 24);
  return static_cast<int32_t>(value);
}

inline int32_t readLe16(const uint8_t* bytes) {
  return static_cast<int32_t>(bytes[0]) | (static_cast<int32_t>(bytes[1]) << 8);
}

// The disk name of a header of which bytes are at hand: up to its first NUL, at most
// kNameLength bytes, into name with a NUL after it and in every byte to its end.
inline void readImageName(const uint8_t* header, int32_t bytes, char name[kNameLength + 1]) {
  int32_t length = 0;
  while (length < kNameLength && length < bytes && header[kNameOffset + length] != 0) {
    ++length;
  }
  for (int32_t at = 0; at <= kNameLength; ++at) {
    name[at] = at < length ? static_cast<char>(header[kNameOffset + at]) : '\0';
  }
}
