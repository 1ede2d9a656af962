// Makes archives and compressed files in the tests, of D88 files built with the project's D88
// writer: with the system's archivers where they are installed (bsdtar, 7-Zip, jlha, gcab, the
// compressors), and with a writer of stored RAR archives of the tests' own, as no free program
// writes RAR.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/d88_writer.h"

// One entry of an archive: its name as the archive stores it (bytes, '/' between directories)
// and its contents.
struct ArchiveEntry {
  ArchiveEntry(std::string entryName, Bytes contents)
      : name(std::move(entryName)), data(std::move(contents)) {}
  std::string name;
  Bytes data;
  bool utf8Name = false;  // the name is UTF-8 and the archive is to say so where it can
  std::string shownAs;    // the name in UTF-8 where its bytes are CP932 (jlha takes this form)
};

// A RAR 4 archive (RAR 2.9 format) whose entries are stored uncompressed. A UTF-8 name goes in
// RAR's Unicode form (ASCII with '?' for the rest, then UTF-16); any other as its bytes stand,
// as an old DOS or Windows packer wrote them.
Bytes storedRar4(const std::vector<ArchiveEntry>& entries);
// A RAR 5 archive whose entries are stored uncompressed (RAR 5 names are always UTF-8).
Bytes storedRar5(const std::vector<ArchiveEntry>& entries);

// The archive formats the tests make, and what each maker needs.
enum class ArchiveMaker {
  kZip,            // bsdtar --format zip (deflate)
  kSevenZipLzma,   // bsdtar --format 7zip, LZMA
  kSevenZipLzma2,  // bsdtar --format 7zip, LZMA2
  kSevenZipTool,   // 7-Zip's own 7z (Debian's 7zip or p7zip-full), LZMA2
  kLzh,            // jlha (jlha-utils), names in Shift_JIS
  kCab,            // gcab, stored
  kCabMsZip,       // gcab -z, MSZIP
  kTar,            // bsdtar --format ustar: names' bytes as they stand
  kTarPax,         // bsdtar --format pax: names in UTF-8, said so
  kRar4,           // the tests' own writer
  kRar5,           // the tests' own writer
};

// What one maker is called in the tests, the archive's extension, the command it needs (empty
// for the tests' own writers) and the Debian package that has it.
struct ArchiveMakerInfo {
  ArchiveMaker maker;
  const char* label;
  const char* extension;
  const char* command;
  const char* package;
  bool carriesCp932Names;  // a name in CP932 bytes comes back as those bytes
  bool carriesUtf8Names;   // a name in UTF-8 comes back as UTF-8
};
const std::vector<ArchiveMakerInfo>& archiveMakers();
const ArchiveMakerInfo& archiveMakerInfo(ArchiveMaker maker);

// The compressors of single files: gzip, xz, bzip2, zstd, and their extensions.
struct CompressorInfo {
  const char* label;
  const char* extension;
  const char* command;  // reads standard input, writes standard output
  const char* package;
};
const std::vector<CompressorInfo>& compressors();

// Whether the POSIX shell finds command; false with the reason in whyNot where it can't look.
bool haveCommand(const std::string& command, std::string& whyNot);
// Why a test that needs command must be skipped ("" where it is there).
std::string missingMaker(const std::string& command, const std::string& package);

// Makes the archive archivePath (relative to the current directory) holding entries, in their
// order, with maker. The entries' names go through a file system first for the system's
// archivers: as bytes, except for jlha, which takes them in UTF-8 and stores Shift_JIS, and
// 7-Zip's formats, which store UTF-16. False with the reason in whyNot where it failed.
bool makeArchive(ArchiveMaker maker, const std::filesystem::path& archivePath,
                 const std::vector<ArchiveEntry>& entries, std::string& whyNot);

// Compresses bytes into path with the compressor.
bool compressFile(const CompressorInfo& compressor, const std::filesystem::path& path,
                  const Bytes& bytes, std::string& whyNot);

// Writes each entry below directory, making the directories its name holds.
void writeEntries(const std::filesystem::path& directory, const std::vector<ArchiveEntry>& entries);
