// Packs random member files into random templates: templates built by the project's D88 writer
// from the input (some damaged, some with odd tables), or the input's own bytes as a D88 file.
// Where packing succeeds, unpacking the output must give exactly the members packed, with no
// damage where the template had none, and the output may differ from the template only in data
// bytes of archive sectors. Where it fails, no output and no temporary file may be left.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_image.h"
#include "disk/d88_reader.h"
#include "fixtures/d88_writer.h"
#include "tool/runs/packer.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kMaxFuzzImages = 3;
constexpr int32_t kMaxFuzzMembers = 6;

// A plain array, so that it outlives every destructor: it is removed at exit. In memory where
// the system has a memory file system: every run that writes its output flushes it.
char workPattern[] = "/dev/shm/pack_fuzz.XXXXXX";

fs::path workDirectory() {
  static const bool made = [] {
    if (mkdtemp(workPattern) == nullptr) {
      std::snprintf(workPattern, sizeof workPattern, "/tmp/pack_fuzz.XXXXXX");
      if (mkdtemp(workPattern) == nullptr) {
        std::abort();
      }
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(workPattern, ignored);
    });
    return true;
  }();
  static_cast<void>(made);
  return fs::path(workPattern);
}

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "pack_fuzz: %s\n", what);
  std::abort();
}

Bytes memberBytes(FuzzedDataProvider& data, size_t limit) {
  const size_t size = data.ConsumeBool() ? data.ConsumeIntegralInRange<size_t>(0, 64)
                                         : limit - data.ConsumeIntegralInRange<size_t>(0, limit);
  return patternBytes(size, data.ConsumeIntegral<uint32_t>());
}

ImageSpec damaged(ImageSpec image, FuzzedDataProvider& data) {
  const int damages = data.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < damages; ++i) {
    const int32_t track = data.ConsumeIntegralInRange<int32_t>(kArchive.firstTrack, 6);
    const uint8_t record = data.ConsumeIntegralInRange<uint8_t>(1, 5);
    std::vector<SectorRecord>& sectors = image.tracks[track];
    for (size_t k = 0; k < sectors.size(); ++k) {
      if (sectors[k].r != record) {
        continue;
      }
      switch (data.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
          sectors.erase(sectors.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        case 1:
          sectors[k].data.resize(data.ConsumeIntegralInRange<size_t>(0, 1023));
          break;
        case 2:
          sectors[k].status = 0xB0;
          break;
        case 3: {
          // The track's headers count more records than it holds: its walk runs on into the
          // records stored after it, which stay those records.
          const auto more = data.ConsumeIntegralInRange<uint16_t>(1, 12);
          for (SectorRecord& sector : sectors) {
            sector.sectorCount = static_cast<uint16_t>(sectors.size() + more);
          }
          break;
        }
        default:
          sectors[k].status = 0x10;
          break;
      }
      break;
    }
  }
  return image;
}

Bytes buildTemplate(FuzzedDataProvider& data) {
  // An input that runs out reads as zeros: zeros choose the sound, packable templates.
  if (data.ConsumeIntegralInRange<int>(0, 7) == 7) {
    return data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 1 << 20));
  }
  std::vector<ImageSpec> images;
  const int32_t count = data.ConsumeIntegralInRange<int32_t>(1, kMaxFuzzImages);
  for (int32_t i = 0; i < count; ++i) {
    if (data.ConsumeIntegralInRange<int>(0, 5) == 5) {
      ImageSpec empty;
      empty.tracks[0] = {trackSector(0, 1, Bytes(256, 0xE5), 1)};
      images.push_back(empty);
      continue;
    }
    std::vector<Bytes> members(kMaxFuzzMembers -
                               data.ConsumeIntegralInRange<size_t>(0, kMaxFuzzMembers));
    for (Bytes& member : members) {
      member = memberBytes(data, 6000);
    }
    Bytes area = packArchive(members);
    if (data.ConsumeBool()) {
      // Another first offset: a gap after the table, or a table the members overlap.
      std::vector<uint32_t> entries;
      uint32_t offset = data.ConsumeIntegralInRange<uint32_t>(0, 600);
      for (size_t k = 0; k <= members.size(); ++k) {
        entries.push_back(offset | (data.ConsumeIntegral<uint32_t>() & 0xFF000000U));
        if (k < members.size()) {
          offset += static_cast<uint32_t>(members[k].size());
        }
      }
      entries.push_back(data.ConsumeBool() ? 0 : data.ConsumeIntegral<uint32_t>());
      area = archiveWithEntries(entries,
                                data.ConsumeIntegralInRange<size_t>(4 * entries.size(), 40000));
    }
    const uint32_t shuffle = data.ConsumeBool() ? data.ConsumeIntegral<uint32_t>() : 0;
    images.push_back(damaged(archiveImage(area, shuffle, !data.ConsumeBool()), data));
  }
  return buildD88(images);
}

struct ReadBack {
  std::vector<bool> hasArchive;
  std::vector<std::vector<Bytes>> members;
  std::vector<std::vector<bool>> damaged;
  std::vector<bool> areaSound;  // no sector of the archive is damaged
};

ReadBack readBack(const fs::path& path) {
  ReadBack back;
  auto reader = std::make_unique<D88Reader>();
  auto archive = std::make_unique<ArchiveImage>();
  const DamageLedger* ledger = &archive->damage;
  if (!reader->open(path.c_str()).ok()) {
    return back;
  }
  for (int32_t image = 0; image < reader->imageCount(); ++image) {
    if (!reader->selectImage(image).ok() || readArchive(*reader, *archive) != 0) {
      fault("a template or output that was read once fails to read");
    }
    back.hasArchive.push_back(ledger->tableSectorFound());
    back.areaSound.push_back(!ledger->damageIn(0, kArchive.bytesOnDisk()).any());
    back.members.emplace_back();
    back.damaged.emplace_back();
    if (!ledger->tableSectorFound()) {
      continue;
    }
    int32_t start = 0;
    int32_t size = 0;
    for (int32_t member = 0;
         member < kMaxMembers && memberExtent(archive->bytes, member, start, size); ++member) {
      back.members.back().emplace_back(archive->bytes + start, archive->bytes + start + size);
      back.damaged.back().push_back(ledger->damageIn(start, size).any());
    }
  }
  return back;
}

// Which bytes of the file are data bytes of an archive sector, as the reader finds them.
std::vector<bool> archiveData(const fs::path& path, size_t fileSize) {
  std::vector<bool> data(fileSize, false);
  auto reader = std::make_unique<D88Reader>();
  if (!reader->open(path.c_str()).ok()) {
    return data;
  }
  static uint8_t sector[1024];
  for (int32_t image = 0; image < reader->imageCount(); ++image) {
    if (!reader->selectImage(image).ok()) {
      break;
    }
    for (int32_t s = 0; s < kArchive.sectorsOnDisk(); ++s) {
      const int32_t track = kArchive.trackOf(s);
      const D88Reader::SectorRead read = reader->fetchSector(
          track, track >> 1, track & 1, kArchive.recordOf(s), kArchive.sizeCode, sector, 1024);
      for (int32_t i = 0; i < read.delivered; ++i) {
        const size_t at = static_cast<size_t>(read.dataPosition) + static_cast<size_t>(i);
        if (at < fileSize) {
          data[at] = true;
        }
      }
    }
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const fs::path work = workDirectory();
  const fs::path templatePath = work / "template.d88";
  const fs::path outputPath = work / "out" / "output.d88";
  const fs::path members = work / "members";
  std::error_code ignored;
  fs::remove_all(work / "out", ignored);
  fs::remove_all(members, ignored);
  fs::create_directory(work / "out");
  fs::create_directory(members);

  const Bytes d88 = buildTemplate(data);
  writeFile(templatePath, d88);
  const ReadBack before = readBack(templatePath);

  // The members: as the template holds them, edited, resized; now and then one too many.
  std::vector<std::vector<Bytes>> packed(before.members.size());
  bool unchanged = true;
  for (size_t image = 0; image < before.members.size(); ++image) {
    for (const Bytes& member : before.members[image]) {
      const int choice = data.ConsumeIntegralInRange<int>(0, 3);
      unchanged = unchanged && choice == 3;
      switch (choice) {
        case 3:
          packed[image].push_back(member);
          break;
        case 0: {
          Bytes edited = member;
          if (!edited.empty()) {
            edited[data.ConsumeIntegralInRange<size_t>(0, edited.size() - 1)] ^= 0x5A;
          }
          packed[image].push_back(edited);
          break;
        }
        default:
          packed[image].push_back(memberBytes(data, 20000));
          break;
      }
    }
    for (size_t k = 0; k < packed[image].size(); ++k) {
      char name[kMemberNameSize];
      formatMemberName(static_cast<int32_t>(image), static_cast<int32_t>(k), name);
      writeFile(members / name, packed[image][k]);
    }
  }
  const bool oddFiles =
      data.ConsumeIntegralInRange<int>(0, 15) == 15 && (packed.size() < 2 || packed[1].size() <= 7);
  if (oddFiles) {
    writeFile(members / "B07", Bytes(3, 'x'));
  }

  // PACK_FUZZ_SAY=1 shows what d88pack says.
  static std::FILE* quiet =
      std::getenv("PACK_FUZZ_SAY") != nullptr ? stderr : std::fopen("/dev/null", "w");
  static PackerRun run;
  run.console.setProgram("d88pack");
  run.console.setStreams(quiet, quiet);
  const std::string memberDirectory = members.string();
  const std::string t = templatePath.string();
  const std::string o = outputPath.string();
  run.request = PackRequest();
  run.request.mode = RunMode::kPack;
  run.request.templatePath = t.c_str();
  run.request.shownTemplate = t.c_str();
  run.request.outputPath = o.c_str();
  run.request.shownOutput = o.c_str();
  run.request.directory = memberDirectory.c_str();
  run.request.shownDirectory = memberDirectory.c_str();
  const int exitCode = packFiles(run);

  // Packing the members just unpacked gives back the very file, wherever no archive sector is
  // damaged.
  bool sound = !before.areaSound.empty();
  for (size_t image = 0; image < before.areaSound.size(); ++image) {
    sound = sound && before.areaSound[image];
    for (const bool damage : before.damaged[image]) {
      sound = sound && !damage;  // a member past the disk's tracks is damaged
    }
  }
  if (unchanged && sound && !oddFiles && (exitCode != 0 || readFile(outputPath) != d88)) {
    fault("unchanged members do not give back the template");
  }

  const size_t entries = static_cast<size_t>(
      std::distance(fs::directory_iterator(work / "out"), fs::directory_iterator()));
  if (exitCode != 0) {
    if (entries != 0) {
      fault("a failed run left a file");
    }
    return 0;
  }
  if (entries != 1 || !fs::exists(outputPath)) {
    fault("a run that succeeded left no output, or more");
  }
  const Bytes out = readFile(outputPath);
  if (out.size() != d88.size()) {
    fault("the output's size differs from the template's");
  }
  const std::vector<bool> sectorData = archiveData(templatePath, d88.size());
  for (size_t at = 0; at < d88.size(); ++at) {
    if (out[at] != d88[at] && !sectorData[at]) {
      fault("a byte outside the archive sectors' data changed");
    }
  }
  const ReadBack after = readBack(outputPath);
  if (after.members.size() != before.members.size()) {
    fault("the output holds another number of images");
  }
  for (size_t image = 0; image < packed.size(); ++image) {
    if (after.hasArchive[image] != before.hasArchive[image] ||
        after.members[image] != packed[image]) {
      fault("the output does not unpack as the members packed");
    }
    // A template with no damage anywhere in its archive sectors unpacks, packed, without any.
    if (before.areaSound[image]) {
      for (const bool damage : after.damaged[image]) {
        if (damage) {
          fault("a member packed into a sound template unpacks damaged");
        }
      }
    }
  }
  if (oddFiles) {
    fault("a member file for a member the template lacks was packed");
  }
  return 0;
}
