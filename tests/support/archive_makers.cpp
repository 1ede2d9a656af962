#include "support/archive_makers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/hashing.h"
#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

// Little-endian fields.
void put16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void put32(Bytes& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void putBytes(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

uint32_t crcOf(const Bytes& bytes, size_t from = 0) {
  return crc32Of(bytes.data() + from, bytes.size() - from);
}

// 2020-01-01 00:00:00 as an MS-DOS date and time, and as a Unix time.
constexpr uint32_t kDosTime = ((2020U - 1980U) << 25) | (1U << 21) | (1U << 16);
constexpr uint32_t kUnixTime = 1577836800U;
constexpr uint32_t kUnixFileMode = 0100644;

// The code points of a UTF-8 name (all in the BMP here: a name of the tests').
std::vector<uint32_t> codePoints(const std::string& utf8) {
  std::vector<uint32_t> points;
  for (size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t point = length == 1   ? lead
                     : length == 2 ? lead & 0x1FU
                     : length == 3 ? lead & 0x0FU
                                   : lead & 0x07U;
    for (size_t k = 1; k < length && at + k < utf8.size(); ++k) {
      point = (point << 6) | (static_cast<uint8_t>(utf8[at + k]) & 0x3FU);
    }
    points.push_back(point);
    at += length;
  }
  return points;
}

// RAR 4's Unicode name: the plain name, a NUL, then the UTF-16 form as RAR encodes it. Each
// character goes out whole (its two bytes, low first, under the flag 2), with a first "high
// byte" that no character uses.
std::string rar4UnicodeName(const std::string& utf8) {
  const std::vector<uint32_t> points = codePoints(utf8);
  std::string plain;
  for (uint32_t point : points) {
    plain += point < 0x80 ? static_cast<char>(point) : '?';
  }
  std::string name = plain + '\0';
  name += '\0';  // the high byte
  for (size_t at = 0; at < points.size(); at += 4) {
    const size_t group = std::min<size_t>(4, points.size() - at);
    uint8_t flags = 0;
    for (size_t k = 0; k < group; ++k) {
      flags = static_cast<uint8_t>(flags | (2U << (6 - 2 * k)));
    }
    name += static_cast<char>(flags);
    for (size_t k = 0; k < group; ++k) {
      name += static_cast<char>(points[at + k] & 0xFF);
      name += static_cast<char>((points[at + k] >> 8) & 0xFF);
    }
  }
  return name;
}

// A RAR 4 block: its CRC (the low half of the CRC-32 of all after the CRC field) first.
Bytes rar4Block(const Bytes& afterCrc) {
  Bytes block;
  put16(block, crcOf(afterCrc) & 0xFFFF);
  block.insert(block.end(), afterCrc.begin(), afterCrc.end());
  return block;
}

// RAR 5's variable-length integers: seven bits a byte, low first, the top bit "more".
void putVint(Bytes& out, uint64_t value) {
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) {
      byte |= 0x80;
    }
    out.push_back(byte);
  } while (value != 0);
}

// A RAR 5 header: CRC-32 of the size and what follows, the size, then the header's fields.
Bytes rar5Header(const Bytes& fields) {
  Bytes sized;
  putVint(sized, fields.size());
  sized.insert(sized.end(), fields.begin(), fields.end());
  Bytes header;
  put32(header, crcOf(sized));
  header.insert(header.end(), sized.begin(), sized.end());
  return header;
}

// A name quoted for the POSIX shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// The entries' top-level names, in order, each once, quoted: what an archiver is given.
std::string topNames(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> names;
  for (const ArchiveEntry& entry : entries) {
    const std::string top = entry.name.substr(0, entry.name.find('/'));
    if (std::find(names.begin(), names.end(), top) == names.end()) {
      names.push_back(top);
    }
  }
  std::string words;
  for (const std::string& name : names) {
    words += " " + quoted(name);
  }
  return words;
}

// Every entry's whole name, in order, quoted.
std::string allNames(const std::vector<ArchiveEntry>& entries) {
  std::string words;
  for (const ArchiveEntry& entry : entries) {
    words += " " + quoted(entry.name);
  }
  return words;
}

// A command that changes directory is to run in a subshell: under Wine the shell writes its
// marks into its current directory when done.
bool runShell(const std::string& command, std::string& whyNot) {
  const int code = runPosixCommand(command, whyNot);
  if (code != 0) {
    if (code > 0) {
      whyNot = "exit code " + std::to_string(code) + " from: " + command;
    }
    return false;
  }
  return true;
}

}  // namespace

Bytes storedRar4(const std::vector<ArchiveEntry>& entries) {
  constexpr uint8_t kMainHead = 0x73;
  constexpr uint8_t kFileHead = 0x74;
  constexpr uint8_t kEndArchive = 0x7B;
  constexpr uint32_t kLongBlock = 0x8000;
  constexpr uint32_t kUnicodeName = 0x0200;
  constexpr uint8_t kHostUnix = 3;
  constexpr uint8_t kVersion29 = 29;
  constexpr uint8_t kStored = 0x30;
  constexpr size_t kFileHeadFixed = 32;
  Bytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  Bytes main = {kMainHead};
  put16(main, 0);   // flags
  put16(main, 13);  // size
  put16(main, 0);   // reserved
  put32(main, 0);
  Bytes block = rar4Block(main);
  out.insert(out.end(), block.begin(), block.end());
  for (const ArchiveEntry& entry : entries) {
    const bool unicode = entry.utf8Name;
    const std::string name = unicode ? rar4UnicodeName(entry.name) : entry.name;
    Bytes head = {kFileHead};
    put16(head, kLongBlock | (unicode ? kUnicodeName : 0));
    put16(head, static_cast<uint32_t>(kFileHeadFixed + name.size()));
    put32(head, static_cast<uint32_t>(entry.data.size()));  // packed
    put32(head, static_cast<uint32_t>(entry.data.size()));  // unpacked
    head.push_back(kHostUnix);
    put32(head, crcOf(entry.data));
    put32(head, kDosTime);
    head.push_back(kVersion29);
    head.push_back(kStored);
    put16(head, static_cast<uint32_t>(name.size()));
    put32(head, kUnixFileMode);
    putBytes(head, name);
    block = rar4Block(head);
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), entry.data.begin(), entry.data.end());
  }
  Bytes end = {kEndArchive};
  put16(end, 0x4000);
  put16(end, 7);
  block = rar4Block(end);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

Bytes storedRar5(const std::vector<ArchiveEntry>& entries) {
  constexpr uint8_t kMainHeader = 1;
  constexpr uint8_t kFileHeader = 2;
  constexpr uint8_t kEndHeader = 5;
  constexpr uint8_t kHasData = 0x02;
  constexpr uint8_t kHasTime = 0x02;
  constexpr uint8_t kHasCrc = 0x04;
  constexpr uint8_t kHostUnix = 1;
  Bytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
  Bytes main;
  putVint(main, kMainHeader);
  putVint(main, 0);  // header flags
  putVint(main, 0);  // archive flags
  Bytes header = rar5Header(main);
  out.insert(out.end(), header.begin(), header.end());
  for (const ArchiveEntry& entry : entries) {
    Bytes file;
    putVint(file, kFileHeader);
    putVint(file, kHasData);
    putVint(file, entry.data.size());
    putVint(file, kHasTime | kHasCrc);
    putVint(file, entry.data.size());
    putVint(file, kUnixFileMode);
    put32(file, kUnixTime);
    put32(file, crcOf(entry.data));
    putVint(file, 0);  // compression: version 0, stored
    putVint(file, kHostUnix);
    putVint(file, entry.name.size());
    putBytes(file, entry.name);
    header = rar5Header(file);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), entry.data.begin(), entry.data.end());
  }
  Bytes end;
  putVint(end, kEndHeader);
  putVint(end, 0);
  putVint(end, 0);
  header = rar5Header(end);
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

const std::vector<ArchiveMakerInfo>& archiveMakers() {
  static const std::vector<ArchiveMakerInfo> makers = {
      {ArchiveMaker::kZip, "zip", ".zip", "bsdtar", "libarchive-tools", true, false},
      {ArchiveMaker::kSevenZipLzma, "7z_lzma", ".7z", "bsdtar", "libarchive-tools", false, true},
      {ArchiveMaker::kSevenZipLzma2, "7z_lzma2", ".7z", "bsdtar", "libarchive-tools", false, true},
      {ArchiveMaker::kSevenZipTool, "7z_7zip", ".7z", "7z", "7zip", false, true},
      {ArchiveMaker::kLzh, "lzh", ".lzh", "lha", "jlha-utils", true, false},
      {ArchiveMaker::kCab, "cab", ".cab", "gcab", "gcab", false, true},
      {ArchiveMaker::kCabMsZip, "cab_mszip", ".cab", "gcab", "gcab", false, true},
      {ArchiveMaker::kTar, "tar", ".tar", "bsdtar", "libarchive-tools", true, false},
      {ArchiveMaker::kTarPax, "tar_pax", ".tar", "bsdtar", "libarchive-tools", false, true},
      {ArchiveMaker::kRar4, "rar4", ".rar", "", "", true, true},
      {ArchiveMaker::kRar5, "rar5", ".rar", "", "", false, true},
  };
  return makers;
}

const ArchiveMakerInfo& archiveMakerInfo(ArchiveMaker maker) {
  for (const ArchiveMakerInfo& info : archiveMakers()) {
    if (info.maker == maker) {
      return info;
    }
  }
  return archiveMakers().front();
}

const std::vector<CompressorInfo>& compressors() {
  static const std::vector<CompressorInfo> all = {
      {"gzip", ".gz", "gzip -c", "gzip"},
      {"xz", ".xz", "xz -c", "xz-utils"},
      {"bzip2", ".bz2", "bzip2 -c", "bzip2"},
      {"zstd", ".zst", "zstd -q -c", "zstd"},
  };
  return all;
}

bool haveCommand(const std::string& command, std::string& whyNot) {
  const int code = runPosixCommand("command -v " + command + " >/dev/null 2>&1", whyNot);
  if (code != 0 && code > 0) {
    whyNot = command + " is not installed";
  }
  return code == 0;
}

std::string missingMaker(const std::string& command, const std::string& package) {
  if (command.empty()) {
    return "";
  }
  std::string whyNot;
  if (haveCommand(command, whyNot)) {
    return "";
  }
  return whyNot + (package.empty() ? "" : " (apt-get install " + package + ")");
}

void writeEntries(const fs::path& directory, const std::vector<ArchiveEntry>& entries) {
  for (const ArchiveEntry& entry : entries) {
    // UTF-8 names through u8path, which Windows takes as UTF-8 too; others as bytes.
    const fs::path path =
        directory / (entry.utf8Name ? fs::u8path(entry.name) : fs::path(entry.name));
    fs::create_directories(path.parent_path());
    writeFile(path, entry.data);
  }
}

bool makeArchive(ArchiveMaker maker, const fs::path& archivePath,
                 const std::vector<ArchiveEntry>& entries, std::string& whyNot) {
  if (maker == ArchiveMaker::kRar4) {
    writeFile(archivePath, storedRar4(entries));
    return true;
  }
  if (maker == ArchiveMaker::kRar5) {
    writeFile(archivePath, storedRar5(entries));
    return true;
  }
  // The archiver runs in a directory of its own that holds the entries, and writes beside it.
  const fs::path source = archivePath.generic_string() + ".src";
  fs::remove_all(source);
  std::vector<ArchiveEntry> onDisk = entries;
  if (maker == ArchiveMaker::kLzh) {
    for (ArchiveEntry& entry : onDisk) {
      if (!entry.shownAs.empty()) {
        entry.name = entry.shownAs;
        entry.utf8Name = true;
      }
    }
  }
  writeEntries(source, onDisk);
  const std::string target = quoted("../" + archivePath.filename().generic_string());
  const std::string names = topNames(onDisk);
  std::string command;
  switch (maker) {
    case ArchiveMaker::kZip:
      command = "bsdtar --format zip -cf " + target + names;
      break;
    case ArchiveMaker::kSevenZipLzma:
      command = "LC_ALL=C.UTF-8 bsdtar --format 7zip --options 7zip:compression=lzma1 -cf " +
                target + names;
      break;
    case ArchiveMaker::kSevenZipLzma2:
      command = "LC_ALL=C.UTF-8 bsdtar --format 7zip --options 7zip:compression=lzma2 -cf " +
                target + names;
      break;
    case ArchiveMaker::kSevenZipTool:
      command = "LC_ALL=C.UTF-8 7z a -bd -bso0 -m0=LZMA2 " + target + names;
      break;
    case ArchiveMaker::kLzh:
      // jlha is Java: it takes the file system's names in the locale's encoding, UTF-8 here,
      // and writes them in Shift_JIS under a Japanese locale.
      command = "LC_ALL=ja_JP.UTF-8 lha a " + target + names + " >/dev/null";
      break;
    case ArchiveMaker::kCab:
      // Each file named: given a directory, gcab stores all it is given last first.
      command = "LC_ALL=C.UTF-8 gcab -c " + target + allNames(onDisk);
      break;
    case ArchiveMaker::kCabMsZip:
      command = "LC_ALL=C.UTF-8 gcab -c -z " + target + allNames(onDisk);
      break;
    case ArchiveMaker::kTar:
      command = "LC_ALL=C bsdtar --format ustar -cf " + target + names;
      break;
    case ArchiveMaker::kTarPax:
      command = "LC_ALL=C.UTF-8 bsdtar --format pax -cf " + target + names;
      break;
    case ArchiveMaker::kRar4:
    case ArchiveMaker::kRar5:
      break;
  }
  fs::remove(archivePath);
  const bool made =
      runShell("(cd " + quoted(source.generic_string()) + " && " + command + ")", whyNot);
  std::string ignored;
  runPosixCommand("rm -rf " + quoted(source.generic_string()), ignored);
  return made;
}

bool compressFile(const CompressorInfo& compressor, const fs::path& path, const Bytes& bytes,
                  std::string& whyNot) {
  const fs::path plain = path.generic_string() + ".plain";
  writeFile(plain, bytes);
  const bool made =
      runShell(std::string(compressor.command) + " <" + quoted(plain.generic_string()) + " >" +
                   quoted(path.generic_string()),
               whyNot);
  fs::remove(plain);
  return made;
}
