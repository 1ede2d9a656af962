// The program's entry point: where the command line differs between Windows and POSIX systems.
#include "tool/main/command.h"

#ifdef _WIN32
#include <windows.h>

namespace {

// A Windows command line is at most 32,767 UTF-16 units, so it holds at most that many words
// (each a unit and a space), and as UTF-8 at most 3 bytes a unit, in a double-byte code page
// at most 2, each word with its terminating NUL.
constexpr int kMaxCommandLine = 32768;
constexpr int kMaxWords = kMaxCommandLine;
constexpr int kUtf8PoolSize = 3 * kMaxCommandLine + kMaxWords;
constexpr int kAnsiPoolSize = 2 * kMaxCommandLine + kMaxWords;
constexpr char kNoWord[] = "";

// The command line's words in both encodings.
struct WindowsWords {
  char utf8Pool[kUtf8PoolSize];
  char ansiPool[kAnsiPoolSize];
  const char* utf8Words[kMaxWords];
  const char* ansiWords[kMaxWords];
};

// Converts word into the pool from used on; an empty word where it can't (no file has an empty
// name). Returns the bytes taken.
int convert(const wchar_t* word, UINT codePage, DWORD flags, char* pool, int poolSize, int used) {
  char* dest = pool + used;
  const int written =
      WideCharToMultiByte(codePage, flags, word, -1, dest, poolSize - used, nullptr, nullptr);
  if (written == 0) {
    dest[0] = '\0';
    return 1;
  }
  return written;
}

}  // namespace

// The wide command line holds every name the file system can: the ANSI one loses those that
// lie outside the console's code page.
int wmain(int argc, wchar_t* argv[]) {
  static WindowsWords pools;
  char* utf8Pool = pools.utf8Pool;
  char* ansiPool = pools.ansiPool;
  const char** utf8Words = pools.utf8Words;
  const char** ansiWords = pools.ansiWords;
  int words = 0;
  int utf8Used = 0;
  int ansiUsed = 0;
  for (; words < argc && words < kMaxWords; ++words) {
    // A word that no longer fits (which a real command line can't make) stays empty, so
    // that no later word takes its place.
    if (utf8Used >= kUtf8PoolSize || ansiUsed >= kAnsiPoolSize) {
      utf8Words[words] = kNoWord;
      ansiWords[words] = kNoWord;
      continue;
    }
    utf8Words[words] = utf8Pool + utf8Used;
    utf8Used +=
        convert(argv[words], CP_UTF8, WC_ERR_INVALID_CHARS, utf8Pool, kUtf8PoolSize, utf8Used);
    ansiWords[words] = ansiPool + ansiUsed;
    ansiUsed += convert(argv[words], CP_ACP, 0, ansiPool, kAnsiPoolSize, ansiUsed);
  }
  return runCommand({words, utf8Words, ansiWords});
}

#else

int main(int argc, char* argv[]) {
  // The reading of the command line orders argv's words in place, as getopt does.
  const char** words = const_cast<const char**>(argv);
  return runCommand({argc, words, words});
}

#endif
