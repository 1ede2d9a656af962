/*
 * Wraps each system's calls to create and enter a directory, turning their return of 0 into true.
 */
#include "tool/directories.h"

#ifdef _WIN32
#include <direct.h>

bool makeDirectory(const char* path) {
  return _mkdir(path) == 0;
}
bool changeDirectory(const char* path) {
  return _chdir(path) == 0;
}

#else
#include <sys/stat.h>
#include <unistd.h>

bool makeDirectory(const char* path) {
  return mkdir(path, 0777) == 0;
}
bool changeDirectory(const char* path) {
  return chdir(path) == 0;
}

#endif
