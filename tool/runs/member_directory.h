// DIR, the directory that d88pack takes member files from: which member files it holds,
// spelled exactly as d88unpack names them, and the path of each, DIR/NAME.
#pragma once

#include <cstdint>

#include "archive/archive_format.h"
#include "platform/file_system.h"

class MemberDirectory {
 public:
  // Lists the directory: 0, or the errno of the failure to read it.
  int list(const char* path, const char* shownPath);
  bool has(int32_t image, int32_t member) const;
  void note(const char* name);

  // DIR/NAME of a member file, as the system takes it (path) and as the console shows it
  // (shown); false where it does not fit. Valid until the next call.
  bool pathOf(int32_t image, int32_t member);
  const char* path() const { return path_; }
  const char* shown() const { return shown_; }
  // The shown DIR/NAME alone, for messages: valid until the next call.
  const char* label(int32_t image, int32_t member);
  const char* shownDirectory() const { return shownDirectory_; }

  // The member file that a file at path, which stands as status says, may be under another
  // name (a link, a hard link, a spelling the volume folds): true with its image and member.
  // error gets the errno of a member file that could not be looked at (the answer is then
  // true, with that member): what cannot be told apart is taken as the same.
  bool holdsFileOf(const PathStatus& status, const char* path, int32_t& image, int32_t& member,
                   int& error);

 private:
  const char* directory_ = "";
  const char* shownDirectory_ = "";
  bool present_[kMaxImages][kMemberNameNumbers] = {};
  char path_[kMaxPath] = {};
  char shown_[kMaxPath] = {};
};
