// The records of --json: what the walk over a D88 file found, as data for scripts, made from
// the very values the human lines are made from. One record for each file, after the records of
// its images; one for each image (and for what follows the last image where that is no image),
// followed by one for each of its members. Every record names its file, so that records sorted
// or filtered apart still say where they came from.
//
//   {"format":1,"record":"member","file":"disk.d88","image":"A","name":"A00","start":20,...}
//
// Hashes are of the bytes as read, zeros where the disk delivered none, as unpacking writes
// them: the SHA-1 of each image's archive area (tracks 2 to 79), and the CRC-32 and SHA-1 of
// each member.
#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/archive_verdict.h"
#include "archive/dump_merge.h"
#include "platform/hashing.h"
#include "tool/reports/file_report.h"
#include "tool/reports/json_lines.h"

// The digests that the records of an image give, made beforehand (by a worker of --jobs, where
// the image was read): the archive area's SHA-1 where the record gives one, and each member's
// CRC-32 and SHA-1. error: 0, or the errno of a SHA-1 the system could not give.
struct ImageDigests {
  struct Digest {
    uint32_t crc32;
    uint8_t sha1[kSha1DigestSize];
    int error;
  };
  Digest area;
  Digest members[kMaxMembers];
};
// Whether the image's record gives its archive area's SHA-1: only an archive read is hashed.
bool digestsArea(const ImageEvidence& image, const ArchiveImage* archive);
// The digests of the image's record and of its members' records, each byte hashed once a
// digest, where it was read.
void makeImageDigests(const ImageEvidence& image, const ArchiveImage& archive,
                      ImageDigests& digests);

// The record of one image (or of what follows the last image). archive holds the image's
// archive as read, or is nullptr where none was read (a header that the file no longer holds,
// or one that is no image's). A hash that could not be made is a null field: the errno of the
// first such failure, or 0. The archive's SHA-1 is null, and nothing hashed, where the image
// holds no archive.
// digests: made beforehand, or nullptr to hash here.
int writeImageRecord(JsonLineWriter& json, const char* path, const ImageEvidence& image,
                     const ArchiveImage* archive, const ImageDigests* digests = nullptr);
// The record of member member of the image, after the image's.
int writeMemberRecord(JsonLineWriter& json, const char* path, const ImageEvidence& image,
                      const ArchiveImage& archive, int32_t member,
                      const ImageDigests* digests = nullptr);
// --merge: the record of how image index was merged from the file's dumps, before the image's
// record: each dump's part and end, and for each archive sector the dump it came from. archive
// holds the merged archive, or is nullptr where the image was refused.
void writeMergeRecord(JsonLineWriter& json, const FileReport& file, int32_t index,
                      const MergeAccount& account, const ArchiveImage* archive,
                      const ImageNote& note);
// The record of the file, after its images': entries holds its file.entries images (and what
// follows the last that is none), notes what a merge found of each.
void writeFileRecord(JsonLineWriter& json, const FileReport& file, const ImageEvidence* entries,
                     const ImageNote* notes);
// The record of an archive, after the records of the D88 files inside it.
void writeArchiveRecord(JsonLineWriter& json, const ArchiveReport& report);
// A "file" field, with the path's bytes beside it as "file_hex" where they are no UTF-8.
void fileField(JsonLineWriter& json, const char* path);
