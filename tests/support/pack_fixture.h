// What the end-to-end tests of d88pack share: member files written as d88unpack names them,
// the run, its messages, and the archives and sector data of a D88 file as the reader finds
// them.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_image.h"
#include "disk/d88_reader.h"
#include "support/e2e_fixture.h"

class PackTest : public EndToEndTest {
 protected:
  static constexpr const char* kOutputName = "out.d88";

  ToolRun pack(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runPackTool(args, options);
  }

  // Writes members as the member files of image imageIndex in directory.
  static void writeMembers(const std::filesystem::path& directory, int32_t imageIndex,
                           const std::vector<Bytes>& members) {
    std::filesystem::create_directories(directory);
    for (size_t k = 0; k < members.size(); ++k) {
      writeFile(directory / memberName(imageIndex, static_cast<int32_t>(k)), members[k]);
    }
  }

  static std::string memberName(int32_t imageIndex, int32_t member) {
    char name[kMemberNameSize];
    formatMemberName(imageIndex, member, name);
    return name;
  }

  // d88pack's lines, as standard error has them.
  static std::string packSaid(const std::string& what) {
    return consoleText("d88pack: " + what + "\n");
  }
  static std::string aboutTemplate(const std::string& what) {
    return packSaid(std::string(kDiskName) + ": " + what);
  }
  static std::string notWritten(const std::string& output = kOutputName) {
    return packSaid(output + ": not written");
  }

  static std::string packBanner(const std::string& directory = "FILES",
                                const std::string& output = kOutputName) {
    return "\n[" + std::string(kDiskName) + "] + " + directory + " -> " + output + "\n";
  }
  static std::string imageLine(char prefix, int members, int changed) {
    return "image " + std::string(1, prefix) + ": " + std::to_string(members) +
           (members == 1 ? " member, " : " members, ") + std::to_string(changed) +
           " of 390 sectors changed\n";
  }

  // Each image's archive as the unpacker reads it.
  static std::vector<Bytes> archivesOf(const std::filesystem::path& path) {
    std::vector<Bytes> archives;
    auto reader = std::make_unique<D88Reader>();
    auto archive = std::make_unique<ArchiveImage>();
    if (!reader->open(path.string().c_str()).ok()) {
      return archives;
    }
    for (int32_t image = 0; image < reader->imageCount(); ++image) {
      if (!reader->selectImage(image).ok() || readArchive(*reader, *archive) != 0) {
        break;
      }
      archives.emplace_back(archive->bytes, archive->bytes + kArchive.bytesOnDisk());
    }
    return archives;
  }

  // The file positions of the data bytes of every archive sector, as the reader finds them.
  static std::set<size_t> archiveDataPositions(const std::filesystem::path& path) {
    std::set<size_t> positions;
    auto reader = std::make_unique<D88Reader>();
    if (!reader->open(path.string().c_str()).ok()) {
      return positions;
    }
    uint8_t data[1024];
    for (int32_t image = 0; image < reader->imageCount(); ++image) {
      if (!reader->selectImage(image).ok()) {
        break;
      }
      for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
        const int32_t track = kArchive.trackOf(sector);
        const D88Reader::SectorRead read =
            reader->fetchSector(track, track >> 1, track & 1, kArchive.recordOf(sector),
                                kArchive.sizeCode, data, kArchive.sectorBytes());
        for (int32_t i = 0; i < read.delivered; ++i) {
          positions.insert(static_cast<size_t>(read.dataPosition) + static_cast<size_t>(i));
        }
      }
    }
    return positions;
  }

  // The sectors of each image whose archive bytes differ between two files' archives.
  static int changedSectors(const Bytes& before, const Bytes& after) {
    int changed = 0;
    const size_t sector = static_cast<size_t>(kArchive.sectorBytes());
    for (size_t at = 0; at + sector <= before.size() && at + sector <= after.size(); at += sector) {
      changed += std::equal(before.begin() + static_cast<std::ptrdiff_t>(at),
                            before.begin() + static_cast<std::ptrdiff_t>(at + sector),
                            after.begin() + static_cast<std::ptrdiff_t>(at))
                     ? 0
                     : 1;
    }
    return changed;
  }
};
