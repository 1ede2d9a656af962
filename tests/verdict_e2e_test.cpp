// Verdicts that fit what is known, said alike by every mode: --check's line, --check --quiet,
// --list's line, --map's lines and the record's needs_a_person, evidence and damaged sectors,
// with one exit code.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_fixture.h"

namespace {

// The size of the archive's area: 78 tracks of five 1024-byte sectors.
constexpr size_t kArea = 399360;

// A disk of another kind: 16 sectors of 256 bytes a track, 80 tracks.
ImageSpec formattedDisk() {
  // Its tracks hold no 1024-byte sector, so the tool finds no member table on it. In the file it
  // takes a 688-byte header and 80 * 16 sectors of 16 + 256 bytes, 348,848 bytes in all, which is
  // the figure the cut-short messages give.
  ImageSpec image;
  image.name = "FORMATTED";
  for (int32_t track = 0; track < 80; ++track) {
    for (uint8_t r = 1; r <= 16; ++r) {
      image.tracks[track].push_back(trackSector(track, r, Bytes(256, 0xE5), 1));
    }
  }
  return image;
}

// Two members in one image, which is where the "1 image, 2 members" of the expected lines comes
// from.
Bytes soundDisk() {
  return buildD88({archiveImage(packArchive({patternBytes(6000, 1), patternBytes(4000, 2)}))});
}

// Takes its own copy of the bytes, so the caller's disk is unchanged.
Bytes padded(Bytes bytes, size_t count, uint8_t byte) {
  bytes.resize(bytes.size() + count, byte);
  return bytes;
}

// One disk and what each mode must say of it. make is called only when its case runs. The evidence
// is raw JSON, quotes included, so that null can be told from a string.
struct ModesCase {
  const char* what;
  std::function<Bytes()> make;
  std::string check;              // --check's line, after "disk.d88: "
  std::vector<std::string> said;  // --list's lines on standard error, after the same
  std::vector<std::string> map;   // --map's first lines, and its last where it needs a person
  std::string evidence;           // image A's record: its evidence, as JSON gives it
  int32_t damagedSectors;         // and how many damaged sectors it lists
  int exitCode;
};

// Gives each line its own prefix and line end. An empty list gives an empty string, so it would
// stand for no output at all.
std::string lines(const std::string& prefix, const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) {
    text += prefix + line + "\n";
  }
  return text;
}

// Each search starts one character after the last match, so overlapping matches are counted too.
size_t count(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++found;
  }
  return found;
}

using Verdicts = EndToEndTest;

TEST_F(Verdicts, EveryModeGivesOneAnswer) {
  const Bytes formatted = buildD88({formattedDisk()});
  // The cut falls at byte 174,424. Less the 688-byte header that leaves 173,736 bytes, or 39 whole
  // tracks of 4,352 and part of the next; track 39 is cylinder 19 side 1, where the map asks for
  // the image again.
  const size_t half = formatted.size() / 2;
  const std::string cutLine = "cut short: the file ends 174,424 bytes into this image's 348,848";
  // The last two values of a case are the damaged sectors and the exit code. They are independent:
  // the disk cut in half lists no damaged sector and still exits with 2, while a disk that is
  // empty or of another kind exits with 0.
  const std::vector<ModesCase> cases = {
      {"a blank disk formatted with FF fill",
       [] { return buildD88({archiveImage(Bytes(kArea, 0xFF), 0, true)}); },
       "empty",
       {"image A: empty (its member table is blank)"},
       {"image A \"ARCHIVE\": empty"},
       "\"its member table is blank\"",
       0,
       0},
      {"a blank table whose first entry is 0 on an E5-filled disk",
       [] {
         // Only the first entry is 0 and the rest keeps the fill byte, which must still count as a
         // blank table.
         Bytes area(kArea, 0xE5);
         area[0] = area[1] = area[2] = area[3] = 0;
         return buildD88({archiveImage(area, 0, true)});
       },
       "empty",
       {"image A: empty (its member table is blank)"},
       {"image A \"ARCHIVE\": empty"},
       "\"its member table is blank\"",
       0,
       0},
      {"a formatted disk of another kind",
       [&] { return formatted; },
       "no archive",
       {"image A: no archive (cylinder 1 side 0 has no 1024-byte sector 1)"},
       {"image A \"FORMATTED\": no archive"},
       "\"cylinder 1 side 0 has no 1024-byte sector 1\"",
       0,
       0},
      {"a blank table read from a sector that holds 500 of its bytes",
       [] {
         // Tracks are indexed by twice the cylinder plus the side, so tracks[2][0] is cylinder 1
         // side 0 sector 1, where the member table begins.
         ImageSpec image = archiveImage(Bytes(kArea, 0xE5), 0, true);
         // What is left of the sector still reads blank, but the table may have gone on in the
         // missing 524 bytes, so the verdict is damaged and not empty.
         image.tracks[2][0].data.resize(500);
         return buildD88({image});
       },
       "damaged: its member table reads blank from cylinder 1 side 0 sector 1, which holds only "
       "500 of its 1,024 bytes",
       {"image A: damaged: its member table reads blank from cylinder 1 side 0 sector 1, which "
        "holds only 500 of its 1,024 bytes"},
       {"image A \"ARCHIVE\": damaged: its member table reads blank from cylinder 1 side 0\n"
        "  sector 1, which holds only 500 of its 1,024 bytes",
        "image again: cylinder 1 side 0"},
       "\"its member table reads blank from cylinder 1 side 0 sector 1, which holds only 500 of "
       "its 1,024 bytes\"",
       1,
       2},
      {"a blank table read with an error",
       [] {
         ImageSpec image = archiveImage(Bytes(kArea, 0), 0, true);
         // The data stays blank and only the recorded status changes. That alone turns the verdict
         // from empty to damaged, since a blank reading from a failed read proves nothing.
         image.tracks[2][0].status = 0xB0;
         return buildD88({image});
       },
       "damaged: its member table reads blank from cylinder 1 side 0 sector 1, which was read "
       "with an error",
       {"image A: damaged: its member table reads blank from cylinder 1 side 0 sector 1, which "
        "was read with an error",
        "image A: member table: damaged: 7 bytes from sectors recorded as read with an error"},
       {"image A \"ARCHIVE\": damaged: its member table reads blank from cylinder 1 side 0\n"
        "  sector 1, which was read with an error",
        "image again: cylinder 1 side 0"},
       "\"its member table reads blank from cylinder 1 side 0 sector 1, which was read with an "
       "error\"",
       1,
       2},
      {"a first entry past the archive, and a second one after it",
       [] {
         // 062000 hex is 401,408, which is more than the 399,360 bytes of the area, so the first
         // entry cannot point to a member.
         return buildD88({archiveImage(archiveWithEntries({0x062000, 0x062001}, 5120))});
       },
       "no archive",
       {"image A: no archive (its member table's first entry, 062000 hex, lies past the "
        "archive)"},
       {"image A \"ARCHIVE\": no archive"},
       "\"its member table's first entry, 062000 hex, lies past the archive\"",
       0,
       0},
      {"a formatted disk of another kind cut in half",
       [&] {
         // The lambda works on its own copy, because another case writes the same disk whole.
         Bytes bytes = formatted;
         bytes.resize(half);
         return bytes;
       },
       cutLine,
       {"image A: " + cutLine},
       {"image A \"FORMATTED\": cut short: the file ends 174,424 bytes into this image's\n"
        "  348,848",
        "image again: cylinder 19 side 1 and every track after it: the file ends there"},
       "\"the file ends 174,424 bytes into this image's 348,848\"",
       0,
       2},
      {"a sound disk followed by 4,096 bytes of 00",
       [] { return padded(soundDisk(), 4096, 0); },
       "sound (1 image, 2 members), followed by 4,096 bytes of 00",
       {"followed by 4,096 bytes of 00"},
       {"image A \"ARCHIVE\": sound, 2 members"},
       "null",
       0,
       0},
      {"a sound disk followed by 20 bytes of E5",
       [] { return padded(soundDisk(), 20, 0xE5); },
       "sound (1 image, 2 members), followed by 20 bytes of E5",
       {"followed by 20 bytes of E5"},
       {"image A \"ARCHIVE\": sound, 2 members"},
       "null",
       0,
       0},
      {"a sound disk followed by 1,000 bytes of FF",
       [] { return padded(soundDisk(), 1000, 0xFF); },
       "sound (1 image, 2 members), followed by 1,000 bytes of FF",
       {"followed by 1,000 bytes of FF"},
       {"image A \"ARCHIVE\": sound, 2 members"},
       "null",
       0,
       0},
  };
  for (const ModesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the file of the one before, so all the runs below see the same disk under
    // the same name.
    writeFile(kDiskName, c.make());
    // In these cases exit code 2 is the only one besides 0, so it also decides what --quiet prints
    // and what the record's flag says.
    const bool needsAPerson = c.exitCode == 2;
    const std::string prefix = std::string(kDiskName) + ": ";
    const ToolRun checked = runTool({"--check", kDiskName});
    EXPECT_EQ(checked.exitCode, c.exitCode);
    EXPECT_EQ(checked.out, consoleText(prefix + c.check + "\n"));
    EXPECT_EQ(checked.err, "");
    const ToolRun quiet = runTool({"--check", "--quiet", kDiskName});
    EXPECT_EQ(quiet.exitCode, c.exitCode);
    // With --quiet the line is the same as without it, or is left out altogether when nobody has
    // to look at the disk.
    EXPECT_EQ(quiet.out, needsAPerson ? checked.out : "");
    const ToolRun listed = runTool({"--list", kDiskName});
    EXPECT_EQ(listed.exitCode, c.exitCode);
    // Standard error is compared whole, so a message beyond the expected ones fails as well.
    EXPECT_EQ(listed.err, consoleText(lines("d88unpack: " + prefix, c.said)));
    const ToolRun mapped = runTool({"--map", kDiskName});
    EXPECT_EQ(mapped.exitCode, c.exitCode);
    // A backward search that starts at position 0 can match only there, so this asks whether the
    // map begins with the text.
    EXPECT_EQ(
        mapped.out.rfind(consoleText("\n[" + std::string(kDiskName) + "]\n" + c.map[0] + "\n"), 0),
        0U)
        << mapped.out;
    // A single entry means that the disk needs nobody and no closing line is expected.
    if (c.map.size() > 1) {
      const std::string last = consoleText(c.map.back() + "\n");
      // The smaller of the two sizes keeps the start from wrapping below 0 when the output is
      // shorter than the expected line; the whole output is then compared.
      EXPECT_EQ(mapped.out.substr(mapped.out.size() - std::min(mapped.out.size(), last.size())),
                last)
          << mapped.out;
    }
    // Every line of the map fits 80 columns.
    std::istringstream mapLines(mapped.out);
    for (std::string line; std::getline(mapLines, line);) {
      // getline drops the "\n" but leaves the "\r" that Windows output has before it, which takes
      // no column.
      EXPECT_LE(line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0), 80U) << line;
    }
    const ToolRun json = runTool({"--check", "--json", kDiskName});
    EXPECT_EQ(json.exitCode, c.exitCode);
    // One record even where bytes follow the image: a run of one fill byte is not taken for a
    // second image.
    EXPECT_EQ(count(json.out, "\"record\":\"image\""), 1U) << json.out;
    // The commas on both sides tie the match to the whole value, so longer evidence that merely
    // starts the same does not pass.
    EXPECT_NE(json.out.find(",\"evidence\":" + c.evidence + ","), std::string::npos) << json.out;
    // The key appears once for each damaged sector listed, so counting it counts the sectors.
    EXPECT_EQ(count(json.out, "\"kind\":"), static_cast<size_t>(c.damagedSectors)) << json.out;
    EXPECT_NE(
        json.out.find(needsAPerson ? "\"needs_a_person\":true}" : "\"needs_a_person\":false}"),
        std::string::npos)
        << json.out;
    EXPECT_EQ(count(json.out, "\"bytes_in_file\":-"), 0U);
    // The comparison holds both ways: the digest is null for a disk without an archive or cut
    // short, and must be present for an empty, damaged or sound one.
    EXPECT_EQ(json.out.find("\"archive_sha1\":null") != std::string::npos,
              c.check.rfind("no archive", 0) == 0 || c.check.rfind("cut short", 0) == 0)
        << json.out;
  }
}

// What follows the last image and is not one fill byte repeated is reported as before: as no
// disk image, which a person must look at.
TEST_F(Verdicts, OtherBytesAfterTheLastImageNeedAPerson) {
  Bytes d88 = padded(soundDisk(), 4096, 0);
  // One differing byte at the very end is enough: the tail is no longer a single fill byte, so it
  // is read as the header of an image B, whose disk size is 0.
  d88[d88.size() - 1] = 1;
  writeFile(kDiskName, d88);
  const std::string line = "image B: not a disk image: its disk size is 0, less than a header";
  ToolRun run = runTool({"--check", "--quiet", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, consoleText(std::string(kDiskName) + ": " + line + "\n"));
  run = runTool({"--list", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, consoleText(said(line)));
}

// A header after the last image whose disk size is negative: its record gives no negative
// count of bytes.
TEST_F(Verdicts, ANegativeDiskSizeHoldsNoBytes) {
  ImageSpec negative = formattedDisk();
  // As a signed 32-bit number this is -256.
  negative.diskSize = 0xFFFFFF00u;
  // The sound image comes first, so the reader gets past it and meets the negative size in the
  // second header.
  writeFile(kDiskName, buildD88({archiveImage(packArchive({patternBytes(100, 1)})), negative}));
  const ToolRun run = runTool({"--check", "--json", kDiskName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.out.find("\"verdict\":\"not a disk image\",\"evidence\":\"its disk size is "
                         "negative\""),
            std::string::npos)
      << run.out;
  // The count is given as 0 and not as the negative size; the next check rules out a negative
  // count in either record.
  EXPECT_NE(run.out.find("\"bytes_in_file\":0,"), std::string::npos) << run.out;
  EXPECT_EQ(count(run.out, "\"bytes_in_file\":-"), 0U);
}

}  // namespace
