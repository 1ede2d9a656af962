// The words of the verdicts: what every human line says of an image and of a file, made from
// the evidence alone, so that --check, --list, --map and unpacking say the same of each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_verdict.h"

// A line being put together, cut short where it would not fit.
class Text {
 public:
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  void
  add(const char* format, ...);
  const char* str() const {
    return bytes_;
  }
  size_t length() const {
    return length_;
  }
  void clear() {
    length_ = 0;
    bytes_[0] = '\0';
  }

 private:
  // The longest line: a list of damaged members, each a name and ", ".
  static constexpr size_t kSize = 1024;
  char bytes_[kSize] = {};
  size_t length_ = 0;
};

// "sound", "empty", "no archive", "damaged", "cut short", "not a disk image".
const char* verdictWord(Verdict verdict);

// What the verdict rests on, as the line after "VERDICT: " says it, for the verdicts that need
// a person (not a disk image, cut short, damaged). withMembers: a cut short image's damaged
// members too.
void addEvidence(const ImageEvidence& evidence, bool withMembers, Text& text);
// The damaged members (and the member table) with their bytes: "A03, A07-A09 (3,072 bytes)".
void addDamagedMembers(const ImageEvidence& evidence, Text& text);
// Why an image holds no archive, or an empty one: "cylinder 1 side 0 has no 1024-byte sector 1".
void addReason(const ImageEvidence& evidence, Text& text);
// Whether the evidence of a damaged image lies in its members (which a sector map shows).
bool damageInMembers(const ImageEvidence& evidence);
// What to image again of a cut-short image that shows no archive: the part past the cut,
// "cylinder 20 side 1 and every track after it".
void addPastTheCut(const ImageEvidence& evidence, Text& text);
// What pads the file after its last image: "followed by 4,096 bytes of 00"; nothing where none
// does.
void addPadding(const FileStart& start, Text& text);

// Why a file is not a D88 file: "100 bytes, shorter than an image header".
void addFileReason(const FileStart& start, Text& text);

// "N members", "1 member"; "N images", "1 image".
const char* membersWord(int64_t count);
const char* bytesWord(int64_t count);
const char* imagesWord(int64_t count);
