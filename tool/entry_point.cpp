// The program's entry point: where the command line differs between Windows and POSIX systems.
#include "tool/command.h"

#ifdef _WIN32
#include <windows.h>

namespace {

// The tool reads the program's path, the D88 path and the flag; any later word is ignored.
constexpr int kWordsRead = 3;
// The longest path Windows knows is 32,767 UTF-16 units: at most 3 UTF-8 bytes, or 2 bytes of
// a double-byte code page, each.
constexpr int kMaxWideWord = 32768;
constexpr int kMaxUtf8Word = 3 * kMaxWideWord;
constexpr int kMaxAnsiWord = 2 * kMaxWideWord;

char utf8Words[kWordsRead][kMaxUtf8Word];
char ansiWords[kWordsRead][kMaxAnsiWord];

// An empty word where the conversion fails: no file has an empty name.
void convert(const wchar_t* word, UINT codePage, DWORD flags, char* dest, int size) {
  if (WideCharToMultiByte(codePage, flags, word, -1, dest, size, nullptr, nullptr) == 0) {
    dest[0] = '\0';
  }
}

}  // namespace

// The wide command line holds every name the file system can: the ANSI one loses those that
// lie outside the console's code page.
int wmain(int argc, wchar_t* argv[]) {
  const int words = argc < kWordsRead ? argc : kWordsRead;
  const char* args[kWordsRead] = {};
  const char* shown[kWordsRead] = {};
  for (int i = 0; i < words; ++i) {
    convert(argv[i], CP_UTF8, WC_ERR_INVALID_CHARS, utf8Words[i], kMaxUtf8Word);
    convert(argv[i], CP_ACP, 0, ansiWords[i], kMaxAnsiWord);
    args[i] = utf8Words[i];
    shown[i] = ansiWords[i];
  }
  return runCommand(words, args, shown);
}

#else

int main(int argc, char* argv[]) {
  return runCommand(argc, argv, argv);
}

#endif
