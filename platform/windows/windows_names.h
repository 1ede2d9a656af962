// What the Windows files of this folder share: UTF-8 names as the wide ones Windows takes,
// Windows' reasons as errno values, and one maker of numbered files.
#pragma once

#include <windows.h>

#include <cstddef>

// The longest path Windows opens, in UTF-16 units.
constexpr int kMaxWidePath = 32768;

// A UTF-8 name as UTF-16; on the stack of the call that needs it.
struct WidePath {
  wchar_t units[kMaxWidePath];
};

// name (UTF-8) into wide; false where it does not convert or fit.
bool toWide(const char* name, WidePath& wide);

// Windows's reasons as errno values, for messages that read as they do on POSIX systems.
int errnoOfSystemError(DWORD failure);
// The same for the calling thread's last failure, taken at once.
int errnoOfLastSystemError();

// Creates a new file named as makeNumbered names files beside path (UTF-8), with the tag
// "tmp"; INVALID_HANDLE_VALUE with the errno in error where none could be made. access and
// flags go to CreateFileW.
HANDLE createNumberedFile(const char* path, DWORD access, DWORD flags, int& error);
