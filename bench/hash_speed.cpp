// The speed of the hashes over what the worst case gives them: the archive areas of 64 images
// (409,600 bytes each), hashed with CRC-32 and with SHA-1 alone and as a catalogue run does
// both, each image's area once. Prints MB/s (10^6 bytes a second), the median of ROUNDS rounds
// with the least and the greatest, and the digest of the last round, so that the work can't be
// left out.
// Usage: hash_speed [ROUNDS]   (default 21)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/hashing.h"

namespace {

constexpr size_t kImages = 64;
constexpr size_t kAreaBytes = 409600;

struct Speeds {
  std::vector<double> crc32;
  std::vector<double> sha1;
  std::vector<double> both;
};

double megabytesPerSecond(std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  return static_cast<double>(kImages * kAreaBytes) / seconds / 1e6;
}

void report(const char* what, std::vector<double> speeds) {
  std::sort(speeds.begin(), speeds.end());
  std::printf("%-22s %8.0f MB/s (%.0f to %.0f)\n", what, speeds[speeds.size() / 2], speeds.front(),
              speeds.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: hash_speed [ROUNDS]\n");
    return 1;
  }
  // Bytes of no pattern, as an archive's are.
  std::vector<uint8_t> areas(kImages * kAreaBytes);
  uint32_t state = 1;
  for (uint8_t& byte : areas) {
    state = state * 1664525U + 1013904223U;
    byte = static_cast<uint8_t>(state >> 24);
  }
  Speeds speeds;
  uint32_t crc = 0;
  uint8_t digest[kSha1DigestSize] = {};
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (size_t image = 0; image < kImages; ++image) {
      crc += crc32Of(areas.data() + image * kAreaBytes, kAreaBytes);
    }
    speeds.crc32.push_back(megabytesPerSecond(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    Sha1 sha1;
    for (size_t image = 0; image < kImages; ++image) {
      sha1.add(areas.data() + image * kAreaBytes, kAreaBytes);
      if (sha1.digest(digest) != 0) {
        std::fprintf(stderr, "hash_speed: SHA-1 failed: error %d\n", sha1.error());
        return 1;
      }
    }
    speeds.sha1.push_back(megabytesPerSecond(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    for (size_t image = 0; image < kImages; ++image) {
      Crc32 both;
      both.add(areas.data() + image * kAreaBytes, kAreaBytes);
      crc += both.value();
      sha1.add(areas.data() + image * kAreaBytes, kAreaBytes);
      sha1.digest(digest);
    }
    speeds.both.push_back(megabytesPerSecond(std::chrono::steady_clock::now() - start));
  }
  std::printf("%zu x %zu bytes, %d rounds\n", kImages, kAreaBytes, rounds);
  report("CRC-32 (zlib)", speeds.crc32);
#ifdef _WIN32
  report("SHA-1 (bcrypt)", speeds.sha1);
#else
  report("SHA-1 (nettle)", speeds.sha1);
#endif
  report("CRC-32 and SHA-1", speeds.both);
  char hex[kSha1HexSize];
  formatSha1(digest, hex);
  std::printf("last digest %s, crc %08x\n", hex, static_cast<unsigned>(crc));
  return 0;
}
