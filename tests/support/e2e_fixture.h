// What the end-to-end tests share: a scratch directory, the D88 file in it and the run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/d88_writer.h"
#include "support/tool_runner.h"

// The Japanese line before every open failure, in Shift_JIS (the tests run in the C locale).
inline const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82"
    "\xdc\x82\xb9\x82\xf1\n";

// A count as the tools' messages give it, its digits in groups of three: "2,605".
inline std::string groupedCount(size_t count) {
  std::string digits = std::to_string(count);
  for (size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, ",");
  }
  return digits;
}

class EndToEndTest : public testing::Test {
 protected:
  // Writes the D88 file as disk.d88 and runs the tool on it with the further arguments.
  ToolRun unpack(const Bytes& d88, const std::vector<std::string>& moreArgs = {}) {
    writeFile(kDiskName, d88);
    std::vector<std::string> args = {kDiskName};
    args.insert(args.end(), moreArgs.begin(), moreArgs.end());
    return runTool(args);
  }

  static std::string banner(const std::string& path = kDiskName) {
    return "\n[" + path + "] -> FILES\n";
  }

  // A message about the D88 file, as standard error has it: "d88unpack: disk.d88: what".
  static std::string said(const std::string& what, const std::string& path = kDiskName) {
    return "d88unpack: " + path + ": " + what + "\n";
  }

  static std::string damageLine(const std::string& subject, size_t bytes,
                                const std::string& path = kDiskName) {
    return said(subject + ": damaged: " + groupedCount(bytes) + (bytes == 1 ? " byte" : " bytes") +
                    " missing on the disk, zeros in their place",
                path);
  }

  static std::string listingLine(const std::string& name, uint32_t start, uint32_t size) {
    char line[64];
    std::snprintf(line, sizeof line, "%s  start:%08x size:%08x\n", name.c_str(), start, size);
    return line;
  }

  // The files of the fuzzing corpus: damaged disks of every kind the writer makes.
  static std::vector<std::filesystem::path> corpusFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(D88UNPACK_FUZZ_CORPUS_DIR)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static constexpr const char* kDiskName = "disk.d88";
  ScratchDirectory scratch;
};
