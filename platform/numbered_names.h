// Names for files of the tool's own beside a path, on every system: "PATH.TAG-PROCESS-N", N
// counting up where a name stands already (left by an earlier process of the same number).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>

constexpr unsigned kNumberedAttempts = 100;

// Calls make(name) with each numbered name in turn until it gives anything but EEXIST: 0 with
// the name made in name, or the errno (ENAMETOOLONG where a name does not fit in size bytes,
// EEXIST where every name was taken).
template <typename Make>
int makeNumbered(const char* path, const char* tag, unsigned long process, char* name, size_t size,
                 Make make) {
  for (unsigned attempt = 0; attempt < kNumberedAttempts; ++attempt) {
    const int length = std::snprintf(name, size, "%s.%s-%lu-%u", path, tag, process, attempt);
    if (length < 0 || static_cast<size_t>(length) >= size) {
      name[0] = '\0';
      return ENAMETOOLONG;
    }
    const int error = make(name);
    if (error != EEXIST) {
      if (error != 0) {
        name[0] = '\0';
      }
      return error;
    }
  }
  name[0] = '\0';
  return EEXIST;
}
