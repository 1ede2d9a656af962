// The tool's only calls that differ between Windows and POSIX systems.
#pragma once

// Creates a directory below the current one; false if it can't (errno says why, EEXIST
// included).
bool makeDirectory(const char* path);
// Makes path the process's current directory; false if it can't (errno says why).
bool changeDirectory(const char* path);
