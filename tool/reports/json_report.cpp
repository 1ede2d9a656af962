/*
 * Writes JSON records from what a walk over a file found, each function opening a record, adding
 * its fields in a fixed order and closing it. Hashes reach the image and member records by two
 * paths: makeImageDigests computes them beforehand and the writers format what it stored, or the
 * writers are given no digests and hash the archive's bytes themselves. Both paths ask digestsArea
 * whether the archive area is hashed, so the image must not change between making digests and
 * writing its records. A failed SHA-1 does not stop a record: its field turns null, and the writer
 * returns the first error once the record is closed.
 */
#include "tool/reports/json_report.h"

#include <cstring>

#include "platform/hashing.h"
#include "tool/reports/verdict_text.h"
#include "tool/text/shift_jis.h"
#include "tool/text/utf8.h"

namespace {

// A header field the file does not hold is null.
void byteField(JsonLineWriter& json, const char* name, int32_t value) {
  if (value < 0) {
    json.nullField(name);
  } else {
    json.integerField(name, value);
  }
}

// The field takes a C string, so the single letter from imagePrefix gets a terminating zero beside
// it.
void imageLetterField(JsonLineWriter& json, int32_t index) {
  const char letter[2] = {imagePrefix(index), '\0'};
  json.stringField("image", letter);
}

// "missing", "short", "read with an error"; nullptr for a sector whose bytes are whole.
const char* damageKind(SectorState state) {
  // There is no default case, so a compiler that checks switches over enumerations can point here
  // when a state is added.
  switch (state) {
    case SectorState::kMissing:
      return "missing";
    case SectorState::kShort:
      return "short";
    case SectorState::kReadWithError:
      return "read with an error";
    case SectorState::kSound:
    case SectorState::kDeletedData:
      break;
  }
  return nullptr;
}

// Archive sector sector (0 at the archive's start, past track 79 too) as an object: its track,
// and the ID it has there.
void sectorObject(JsonLineWriter& json, int32_t sector) {
  const int32_t track = kArchive.trackOf(sector);
  json.integerField("track", track);
  // A track number counts the two sides of a cylinder in turn: the low bit is the side and the
  // rest the cylinder, so track 13 gives c 6 and h 1.
  json.integerField("c", track >> 1);
  json.integerField("h", track & 1);
  json.integerField("r", kArchive.recordOf(sector));
}

void sectorField(JsonLineWriter& json, const char* name, int32_t sector) {
  json.beginObjectField(name);
  sectorObject(json, sector);
  json.endObject();
}

// The sectors whose bytes did not come whole and hold bytes of the table or of a member: the
// damage of a damaged or cut short image. A sound or empty image has none that matters, and a
// disk of another kind lacks the archive's sectors without being damaged.
void damagedSectorsField(JsonLineWriter& json, const ImageEvidence& image,
                         const ArchiveImage& archive) {
  // The array is opened and closed whatever the verdict, so a reader finds an empty array, not an
  // absent field, where there is nothing to list.
  json.beginArrayField("damaged_sectors");
  if (image.verdict == Verdict::kDamaged || image.verdict == Verdict::kCutShort) {
    for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
      const char* kind = damageKind(archive.damage.state(sector));
      // Both tests must pass: a damaged sector that neither the table nor a member uses is left
      // out. The state is looked at first, so sectors with whole bytes never reach the search
      // through the members.
      if (kind == nullptr || !sectorHoldsArchiveBytes(archive, image, sector)) {
        continue;
      }
      json.beginObjectElement();
      sectorObject(json, sector);
      json.integerField("delivered", archive.damage.delivered(sector));
      json.stringField("kind", kind);
      json.endObject();
    }
  }
  json.endArray();
}

// Where a hash could not be made its field is null; the first failure is kept.
void sha1Field(JsonLineWriter& json, const char* name, const uint8_t* bytes, size_t length,
               int& error) {
  uint8_t digest[kSha1DigestSize];
  // digest holds a usable value only when this returns 0, so the failure branch leaves before
  // anything formats it.
  const int failed = sha1Of(bytes, length, digest);
  if (failed != 0) {
    json.nullField(name);
    // The caller passes one error through several hashes: with error 0 a failure of 5 is stored,
    // and a later failure of 12 leaves the 5 in place.
    error = error != 0 ? error : failed;
    return;
  }
  char hex[kSha1HexSize];
  formatSha1(digest, hex);
  json.stringField(name, hex);
}

// A digest made beforehand: null where the system could not give it, as sha1Field.
void madeSha1Field(JsonLineWriter& json, const char* name, const ImageDigests::Digest& digest,
                   int& error) {
  // digest.sha1 is read only when its error is 0. The digest must have been filled by
  // makeImageDigests, since an ImageDigests has no initial values of its own.
  if (digest.error != 0) {
    json.nullField(name);
    error = error != 0 ? error : digest.error;
    return;
  }
  char hex[kSha1HexSize];
  formatSha1(digest.sha1, hex);
  json.stringField(name, hex);
}

}  // namespace

bool digestsArea(const ImageEvidence& image, const ArchiveImage* archive) {
  // The null test comes first so that callers may pass no archive. A true result therefore also
  // tells them that archive can be dereferenced.
  return archive != nullptr && image.sectorsFound > 0 && image.table != TableState::kNotRead &&
         image.verdict != Verdict::kNoArchive && image.verdict != Verdict::kNotADiskImage;
}

// Fills only what the records will read: area stays untouched where digestsArea is false, and so
// do the entries of members from image.members on. Records must be written from the same image and
// archive, or they would read entries that were never set.
void makeImageDigests(const ImageEvidence& image, const ArchiveImage& archive,
                      ImageDigests& digests) {
  if (digestsArea(image, &archive)) {
    digests.area.error =
        sha1Of(archive.bytes, static_cast<size_t>(kArchive.bytesOnDisk()), digests.area.sha1);
  }
  // The second bound keeps the index inside digests.members, which has kMaxMembers entries,
  // whatever count the image reports.
  for (int32_t member = 0; member < image.members && member < kMaxMembers; ++member) {
    int32_t start = 0;
    int32_t size = 0;
    // Start and size come from the member table inside the archive's own bytes, and start counts
    // from the first byte of the archive. writeMemberRecord asks the same function, so its extent
    // and a digest made here describe the same bytes.
    memberExtent(archive.bytes, member, start, size);
    ImageDigests::Digest& digest = digests.members[member];
    digest.crc32 = crc32Of(archive.bytes + start, static_cast<size_t>(size));
    digest.error = sha1Of(archive.bytes + start, static_cast<size_t>(size), digest.sha1);
  }
}

void fileField(JsonLineWriter& json, const char* path) {
  json.stringField("file", path);
  const size_t length = std::strlen(path);
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  // JSON text is Unicode and has no exact form for other bytes, so such a path also goes out in
  // hexadecimal, from which a script can recover the name on disk.
  if (!isWellFormedUtf8(bytes, length)) {
    json.hexField("file_hex", bytes, length);
  }
}

void writeArchiveRecord(JsonLineWriter& json, const ArchiveReport& report) {
  json.beginRecord("archive");
  fileField(json, report.path);
  json.stringField("archive_format", report.format);
  // An empty compression text means there is none to name, and becomes null so that a script need
  // not test for an empty string.
  if (report.compression[0] != '\0') {
    json.stringField("compression", report.compression);
  } else {
    json.nullField("compression");
  }
  json.integerField("entries", report.entries);
  json.integerField("d88_files", report.d88Files);
  json.integerField("archives", report.archives);
  json.integerField("other_entries", report.otherEntries);
  json.integerField("unread", report.unread);
  json.boolField("complete", report.complete);
  json.endRecord();
}

// member must be a valid index for the image's members, as it selects the table entry, the damage
// counts and the digests alike. The return value can differ from 0 only through the SHA-1, because
// the CRC-32 has no way to fail here.
int writeMemberRecord(JsonLineWriter& json, const char* path, const ImageEvidence& image,
                      const ArchiveImage& archive, int32_t member, const ImageDigests* digests) {
  int error = 0;
  int32_t start = 0;
  int32_t size = 0;
  memberExtent(archive.bytes, member, start, size);
  char name[kMemberNameSize];
  formatMemberName(image.index, member, name);
  json.beginRecord("member");
  fileField(json, path);
  imageLetterField(json, image.index);
  json.stringField("name", name);
  json.integerField("start", start);
  json.integerField("size", size);
  const uint8_t* bytes = archive.bytes + start;
  const auto length = static_cast<size_t>(size);
  char crc[kCrc32HexSize];
  // Both branches write crc32 and then sha1, so a record has the same fields in the same order
  // whether or not the digests were made beforehand.
  if (digests != nullptr) {
    formatCrc32(digests->members[member].crc32, crc);
    json.stringField("crc32", crc);
    madeSha1Field(json, "sha1", digests->members[member], error);
  } else {
    formatCrc32(crc32Of(bytes, length), crc);
    json.stringField("crc32", crc);
    sha1Field(json, "sha1", bytes, length, error);
  }
  const Damage& damage = image.memberDamage[member];
  // The first count is widened before the addition, so the sum is made in 64 bits and cannot
  // overflow a 32-bit integer.
  json.integerField("damaged_bytes", static_cast<int64_t>(damage.missing) + damage.readWithError);
  json.integerField("missing_bytes", damage.missing);
  json.integerField("error_bytes", damage.readWithError);
  // A member's bytes follow each other from sector to sector: its first and last name them all.
  if (size > 0) {
    const int32_t sectorBytes = kArchive.sectorBytes();
    sectorField(json, "first_sector", start / sectorBytes);
    // The last byte lies at start + size - 1. With sectors of 256 bytes, a member of 256 bytes at
    // 256 ends at byte 511, in sector 1; without the - 1 it would seem to reach sector 2.
    sectorField(json, "last_sector", (start + size - 1) / sectorBytes);
  } else {
    // An empty member has no last byte: start + size - 1 would be the byte before its start, which
    // belongs to something else, so both ends are null.
    json.nullField("first_sector");
    json.nullField("last_sector");
  }
  json.endRecord();
  return error;
}

namespace {

const char* roleWord(DumpRole role) {
  switch (role) {
    case DumpRole::kMerged:
      return "merged";
    case DumpRole::kNoSuchImage:
      return "no such image";
    case DumpRole::kTableDiffers:
      return "set aside: its member table differs";
    case DumpRole::kMostDiffer:
      return "set aside: most of its sectors differ";
  }
  // Reached only by a value outside the enumeration; the empty string keeps the result from being
  // null.
  return "";
}

}  // namespace

// The dump index ties several arrays together: file.dumpPaths, account.dump, the values in
// account.source and the bits in account.differs all count from 0. The record counts dumps from 1,
// so each index gains 1 on its way out.
void writeMergeRecord(JsonLineWriter& json, const FileReport& file, int32_t index,
                      const MergeAccount& account, const ArchiveImage* archive,
                      const ImageNote& note) {
  const char* const* paths = file.dumpPaths;
  json.beginRecord("merge");
  fileField(json, file.path);
  imageLetterField(json, index);
  json.boolField("refused", account.refused);
  // A refusal asks for a person even without a finding, so the two flags are joined here, while
  // "finding" below depends on note.finding alone.
  json.boolField("needs_a_person", note.refused || note.finding);
  if (note.finding) {
    json.stringField("finding", note.text);
  } else {
    json.nullField("finding");
  }
  json.beginArrayField("dumps");
  for (int32_t dump = 0; dump < account.dumps && dump < kMaxDumps; ++dump) {
    const DumpAccount& part = account.dump[dump];
    json.beginObjectElement();
    fileField(json, paths[dump]);
    json.integerField("dump", dump + 1);
    // The dump at index 0 is named "first" whatever its role says; only the dumps after it are
    // described by roleWord.
    json.stringField("role", dump == 0 ? "first" : roleWord(part.role));
    // Without a merged archive the sizes are null for every dump, even those that do hold the
    // image. The three sector counts below are written in all cases.
    if (part.role == DumpRole::kNoSuchImage || archive == nullptr) {
      json.nullField("disk_size");
      json.nullField("bytes_in_file");
    } else {
      json.integerField("disk_size", part.diskSize);
      json.integerField("bytes_in_file", part.bytesInFile);
    }
    json.integerField("taken", part.taken);
    json.integerField("shared", part.shared);
    json.integerField("differing", part.differing);
    json.endObject();
  }
  json.endArray();
  json.integerField("sound_in_none", account.soundInNone);
  json.integerField("disagreements", account.disagreements);
  // Each sector's dump, 1 for the first; 0 where no dump holds it sound.
  json.beginArrayField("sources");
  if (archive != nullptr) {
    for (int32_t sector = 0; sector < kArchive.sectorsOnDisk(); ++sector) {
      // The merged archive decides whether a source counts. A sound sector with source 0 gives 1,
      // for the first dump, which leaves 0 free to mean none.
      json.integerElement(archive->damage.sound(sector) ? account.source[sector] + 1 : 0);
    }
  }
  json.endArray();
  json.beginArrayField("differing_sectors");
  // The test of disagreements sits in the loop's condition, so without any the loop ends before
  // its first sector and the array stays empty.
  for (int32_t sector = 0; sector < kArchive.sectorsOnDisk() && account.disagreements > 0;
       ++sector) {
    if (account.differs[sector] == 0) {
      continue;
    }
    json.beginObjectElement();
    sectorObject(json, sector);
    json.integerField("taken_from", account.source[sector] + 1);
    json.beginArrayField("differing_dumps");
    for (int32_t dump = 0; dump < account.dumps && dump < kMaxDumps; ++dump) {
      // Bit n of differs stands for the dump at index n. A value of 6 has bits 1 and 2 set, so the
      // array holds 2 and 3.
      if (((account.differs[sector] >> dump) & 1U) != 0) {
        json.integerElement(dump + 1);
      }
    }
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.endRecord();
}

int writeImageRecord(JsonLineWriter& json, const char* path, const ImageEvidence& image,
                     const ArchiveImage* archive, const ImageDigests* digests) {
  int error = 0;
  json.beginRecord("image");
  fileField(json, path);
  imageLetterField(json, image.index);
  json.integerField("index", image.index);
  json.boolField("counted", image.counted);
  json.integerField("position", image.position);
  char decoded[kDecodedNameSize];
  decodeDiskName(image.name, decoded);
  json.stringField("name", decoded);
  // The name's own bytes, up to its terminating zero, stand beside the decoded text, so a script
  // can compare names without depending on the decoding.
  json.hexField("name_hex", reinterpret_cast<const uint8_t*>(image.name), std::strlen(image.name));
  byteField(json, "media_type", image.mediaType);
  byteField(json, "write_protect", image.writeProtect);
  json.integerField("disk_size", image.diskSize);
  json.integerField("bytes_in_file", image.bytesInFile);
  json.stringField("verdict", verdictWord(image.verdict));
  Text evidence;
  // Only verdicts that need explaining fill the text. A sound image leaves its length at 0, which
  // the test below turns into a null field.
  switch (image.verdict) {
    case Verdict::kNotADiskImage:
    case Verdict::kCutShort:
    case Verdict::kDamaged:
      addEvidence(image, true, evidence);
      break;
    case Verdict::kEmpty:
    case Verdict::kNoArchive:
      addReason(image, evidence);
      break;
    case Verdict::kSound:
      break;
  }
  if (evidence.length() > 0) {
    json.stringField("evidence", evidence.str(), evidence.length());
  } else {
    json.nullField("evidence");
  }
  json.integerField("members", image.members);
  json.integerField("damaged_bytes", image.damagedBytes);
  json.integerField("table_damaged_bytes", static_cast<int64_t>(image.tableDamage.missing) +
                                               image.tableDamage.readWithError);
  // Only an archive read is hashed: a disk of another kind, or no disk image, has none.
  if (digestsArea(image, archive) && digests != nullptr) {
    madeSha1Field(json, "archive_sha1", digests->area, error);
  } else if (digestsArea(image, archive)) {
    // digestsArea has just returned true, which it does only with an archive, so archive is not
    // null here. The hash covers the whole archive area, including the zeros that stand for
    // undelivered bytes.
    sha1Field(json, "archive_sha1", archive->bytes, static_cast<size_t>(kArchive.bytesOnDisk()),
              error);
  } else {
    json.nullField("archive_sha1");
  }
  if (archive != nullptr) {
    damagedSectorsField(json, image, *archive);
  } else {
    // Without an archive there are no sector states to look up, yet the field keeps its type: an
    // empty array, not null.
    json.beginArrayField("damaged_sectors");
    json.endArray();
  }
  json.endRecord();
  return error;
}

// entries and notes run in parallel, with one note for each of the file.entries entries. With no
// entries neither array is read.
void writeFileRecord(JsonLineWriter& json, const FileReport& file, const ImageEvidence* entries,
                     const ImageNote* notes) {
  const bool read = file.opened && file.readable;
  // Null for a file that was not opened, so the tests below check this pointer before they look at
  // how the file starts.
  const FileStart* start = file.opened ? &file.start : nullptr;
  json.beginRecord("file");
  fileField(json, file.path);
  if (file.dumps > 1) {
    json.beginArrayField("dumps");
    for (int32_t dump = 0; dump < file.dumps; ++dump) {
      json.stringElement(file.dumpPaths[dump]);
    }
    json.endArray();
  }
  json.boolField("read", read);
  if (file.error != 0) {
    json.stringField("error", std::strerror(file.error));
  } else {
    json.nullField("error");
  }
  // A negative size stands for one that is not known, while 0 is the real size of an empty file
  // and is written as a number.
  if (file.size >= 0) {
    json.integerField("size", file.size);
  } else {
    json.nullField("size");
  }
  const bool d88File = start != nullptr && start->isD88File();
  json.boolField("d88_file", d88File);
  // This comes before the test for missing entries, so a file that was opened but is of another
  // kind gets a verdict and a reason, not two nulls. A start with an error says nothing about the
  // kind and is passed on.
  if (start != nullptr && !d88File && start->error == 0) {
    Text reason;
    addFileReason(*start, reason);
    json.stringField("verdict", "not a D88 file");
    json.stringField("evidence", reason.str(), reason.length());
  } else if (!read || file.entries == 0) {
    json.nullField("verdict");
    json.nullField("evidence");
  } else {
    // One verdict where every image shares it, else "mixed": the images' records give each. An
    // image that a merge refused has none of its own.
    bool shared = true;
    for (int32_t entry = 0; entry < file.entries; ++entry) {
      // Each entry is held against the first. Verdicts count only where neither was refused:
      // sound, sound, damaged gives "mixed", one refusal among sound images does too, and refusals
      // throughout share "refused" whatever their verdicts hold.
      shared = shared && notes[entry].refused == notes[0].refused &&
               (notes[0].refused || entries[entry].verdict == entries[0].verdict);
    }
    const char* word = notes[0].refused ? "refused" : verdictWord(entries[0].verdict);
    json.stringField("verdict", shared ? word : "mixed");
    json.nullField("evidence");
  }
  json.integerField("images", file.images);
  json.integerField("members", file.members);
  // Bytes of one fill value after the last image, as imaging tools pad a file: no image.
  if (d88File && start->paddingFill >= 0) {
    json.beginObjectField("padding");
    json.integerField("bytes", start->paddingBytes);
    // The fill is kept in a wider type to make room for the negative mark. Past the test above it
    // is narrowed to the one byte that hexField reads.
    const uint8_t fill = static_cast<uint8_t>(start->paddingFill);
    json.hexField("fill", &fill, 1);
    json.boolField("read_whole", !start->paddingCut);
    json.endObject();
  } else {
    json.nullField("padding");
  }
  // What could not be read, or is no D88 file, needs a person as much as what is damaged.
  json.boolField("needs_a_person", file.needsAPerson || file.refused || !read || !d88File);
  json.endRecord();
}
