// The hashing floor of --check --json: a bare loop that computes exactly the digests that a run's
// records give (each image's archive-area SHA-1 where the record has one, each member's CRC-32
// and SHA-1), with the same libraries (platform/hashing.h: zlib, nettle), on one thread and on
// N, each image's digests on one thread as the tool's workers would take them.
//
// Which digests: the records of `d88unpack --check --json` of the inputs, read from RECORDS.
// The bytes: each image's archive area, read with the project's reader into memory before the
// clock starts, a batch of images at a time (at most kBatchBytes), so that only the hashing is
// timed. Every digest is checked against its record's: the floor computes what the run gives.
//
// Prints one line: "floor IMAGES MEMBERS BYTES NS1 NSN N", the nanoseconds of hashing on 1 and
// N threads, the least of ROUNDS rounds (the floor: what the machine can do at best).
// Usage: hash_floor [-j N] [-r ROUNDS] RECORDS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_image.h"
#include "disk/d88_reader.h"
#include "platform/hashing.h"

namespace {

constexpr size_t kBatchBytes = size_t{64} << 20;

struct MemberDigest {
  int32_t start;
  int32_t size;
  std::string crc32;
  std::string sha1;
};

// One image whose record gives digests: its file, its index, the area's SHA-1 where the record
// has one, and its members'.
struct ImageDigests {
  std::string file;
  int32_t index = 0;
  std::string areaSha1;  // empty: the record's is null
  std::vector<MemberDigest> members;
};

// The text of a string field "name":"...", or "" where it is missing or null (the bench's
// paths hold no escapes).
std::string stringOf(const std::string& record, const char* name) {
  const std::string key = std::string("\"") + name + "\":\"";
  const size_t at = record.find(key);
  if (at == std::string::npos) {
    return "";
  }
  const size_t from = at + key.size();
  return record.substr(from, record.find('"', from) - from);
}

int64_t integerOf(const std::string& record, const char* name) {
  const std::string key = std::string("\"") + name + "\":";
  const size_t at = record.find(key);
  return at == std::string::npos ? -1 : std::strtoll(record.c_str() + at + key.size(), nullptr, 10);
}

std::vector<ImageDigests> digestsOf(const char* recordsPath) {
  std::ifstream records(recordsPath);
  std::vector<ImageDigests> images;
  for (std::string record; std::getline(records, record);) {
    if (record.find("\"record\":\"image\"") != std::string::npos) {
      ImageDigests image;
      image.file = stringOf(record, "file");
      image.index = static_cast<int32_t>(integerOf(record, "index"));
      image.areaSha1 = stringOf(record, "archive_sha1");
      images.push_back(image);
    } else if (record.find("\"record\":\"member\"") != std::string::npos && !images.empty()) {
      images.back().members.push_back({static_cast<int32_t>(integerOf(record, "start")),
                                       static_cast<int32_t>(integerOf(record, "size")),
                                       stringOf(record, "crc32"), stringOf(record, "sha1")});
    }
  }
  // Images that give no digest cost the floor nothing.
  images.erase(std::remove_if(images.begin(), images.end(),
                              [](const ImageDigests& image) {
                                return image.areaSha1.empty() && image.members.empty();
                              }),
               images.end());
  return images;
}

D88Reader reader;
ArchiveImage archive;

// The image's archive area as the tool reads it, into area (kArchive.bufferBytes()).
bool loadArea(const ImageDigests& image, uint8_t* area) {
  if (!reader.open(image.file.c_str()) || !reader.selectImage(image.index)) {
    std::fprintf(stderr, "hash_floor: %s: cannot read image %d\n", image.file.c_str(),
                 static_cast<int>(image.index));
    return false;
  }
  readArchive(reader, archive);
  reader.close();
  std::memcpy(area, archive.bytes, sizeof archive.bytes);
  return true;
}

// The digests of one image: what a record gives, and whether they are the record's.
bool hashImage(const ImageDigests& image, const uint8_t* area) {
  bool same = true;
  char hex[kSha1HexSize];
  uint8_t digest[kSha1DigestSize];
  if (!image.areaSha1.empty()) {
    same = sha1Of(area, static_cast<size_t>(kArchive.bytesOnDisk()), digest) == 0;
    formatSha1(digest, hex);
    same = same && image.areaSha1 == hex;
  }
  for (const MemberDigest& member : image.members) {
    const uint8_t* bytes = area + member.start;
    const auto length = static_cast<size_t>(member.size);
    char crc[kCrc32HexSize];
    formatCrc32(crc32Of(bytes, length), crc);
    same = same && sha1Of(bytes, length, digest) == 0;
    formatSha1(digest, hex);
    same = same && member.crc32 == crc && member.sha1 == hex;
  }
  return same;
}

// Hashes the images first to first + count, whose areas are in areas, on threads threads:
// the nanoseconds it took; wrong is set where a digest is not its record's.
int64_t hashBatch(const std::vector<ImageDigests>& images, size_t first, size_t count,
                  const uint8_t* areas, int threads, std::atomic<bool>& wrong) {
  const auto areaBytes = static_cast<size_t>(kArchive.bufferBytes());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t at = next++; at < count; at = next++) {
      if (!hashImage(images[first + at], areas + at * areaBytes)) {
        wrong = true;
      }
    }
  };
  const auto start = std::chrono::steady_clock::now();
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
      workers.emplace_back(work);
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::max(1U, std::min(8U, std::thread::hardware_concurrency())));
  int rounds = 5;
  int arg = 1;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    if (std::strcmp(argv[arg], "-j") == 0) {
      threads = std::atoi(argv[arg + 1]);
    } else if (std::strcmp(argv[arg], "-r") == 0) {
      rounds = std::atoi(argv[arg + 1]);
    } else {
      break;
    }
  }
  if (arg + 1 != argc || threads < 1 || rounds < 1) {
    std::fprintf(stderr, "Usage: hash_floor [-j N] [-r ROUNDS] RECORDS\n");
    return 1;
  }
  const std::vector<ImageDigests> images = digestsOf(argv[arg]);
  const auto areaBytes = static_cast<size_t>(kArchive.bufferBytes());
  const size_t perBatch = std::max<size_t>(1, kBatchBytes / areaBytes);
  std::unique_ptr<uint8_t[]> areas(new uint8_t[perBatch * areaBytes]);
  int64_t members = 0;
  int64_t bytes = 0;
  for (const ImageDigests& image : images) {
    members += static_cast<int64_t>(image.members.size());
    bytes += image.areaSha1.empty() ? 0 : kArchive.bytesOnDisk();
    for (const MemberDigest& member : image.members) {
      bytes += 2 * int64_t{member.size};  // CRC-32 and SHA-1
    }
  }
  std::atomic<bool> wrong{false};
  int64_t best[2] = {INT64_MAX, INT64_MAX};
  for (int round = 0; round < rounds; ++round) {
    int64_t took[2] = {0, 0};
    for (size_t first = 0; first < images.size(); first += perBatch) {
      const size_t count = std::min(perBatch, images.size() - first);
      for (size_t at = 0; at < count; ++at) {
        if (!loadArea(images[first + at], areas.get() + at * areaBytes)) {
          return 1;
        }
      }
      // Which goes first alternates, so that neither always finds the caches warm.
      const int order = round % 2;
      for (int which = 0; which < 2; ++which) {
        const int one = which ^ order;
        took[one] += hashBatch(images, first, count, areas.get(), one == 0 ? 1 : threads, wrong);
      }
    }
    best[0] = std::min(best[0], took[0]);
    best[1] = std::min(best[1], took[1]);
  }
  if (wrong) {
    std::fprintf(stderr, "hash_floor: a digest is not the record's\n");
    return 1;
  }
  std::printf("floor %zu %lld %lld %lld %lld %d\n", images.size(), static_cast<long long>(members),
              static_cast<long long>(bytes), static_cast<long long>(best[0]),
              static_cast<long long>(best[1]), threads);
  return 0;
}
