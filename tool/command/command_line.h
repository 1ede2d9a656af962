// The two programs' command lines, each read once, through its program's table of options, into
// one request: which words are options, what each sets, which files the run reads and how each
// is read are decided here and nowhere after. Nothing is opened while the words are read.
//
//   d88unpack [OPTION...] [--] FILE...   (d88unpack FILE [-d | -C DIR], as the tool always took it)
//   d88unpack [--list | --map [--all]] --merge [-d | -C DIR] [--] DUMP DUMP...   (2 to 9 dumps)
//   with --check, --list and --map, a FILE may be a directory: the D88 files below it
//   d88pack [-f] [--] TEMPLATE OUTPUT [DIR]
//
// Every word that begins with "-" (but "-" alone) before "--" is an option wherever it stands,
// as with getopt's permutation, and one that is no option of the program is refused; so a file
// whose name begins with "-" is given as "./-name" or after "--". "-" is standard input wherever
// it stands, as cat and sort have it; a file named "-" is "./-".
#pragma once

#include <cstddef>

// The words of a command line: as files are opened by them (UTF-8 on Windows) and as the
// console shows them (its ANSI code page on Windows); on POSIX systems both are argv. Reading a
// command line puts its file words in order right after the program's name, in both arrays
// alike, as getopt permutes argv; the slots after the last file are left as they fall.
struct CommandWords {
  int count;
  const char** args;
  const char** shown;
};

enum class RunMode {
  kUnpack,   // write every member of one D88 file
  kPack,     // d88pack: write OUTPUT
  kList,     // list the members of each file and report damage; write nothing
  kMap,      // draw where each damaged image is damaged; write nothing
  kCheck,    // one line of verdict per file (or per image); write nothing
  kHelp,     // the help text
  kVersion,  // the version
  kMisuse,   // a command line that asks for nothing the program does: usage, exit 1
};

// One FILE of the command line, as the run reads it.
struct FileWord {
  const char* path;    // as it is opened
  const char* shown;   // as the console shows it, before it is escaped
  bool standardInput;  // "-": read standard input, not a file of that name
};

// The FILEs of a request, in the order given.
struct FileWords {
  const char* const* paths = nullptr;
  const char* const* shown = nullptr;
  int count = 0;
  // index in [0, count).
  FileWord operator[](int index) const;
};

// Room for what a misuse is told: the usage line (a format with one %s, the program's name as
// given) and the line of what is wrong before it, which shows at most one word of the command
// line, escaped and cut short where long.
constexpr size_t kUsageSize = 96;
constexpr size_t kProblemSize = 320;

// A d88unpack command line.
struct UnpackRequest {
  RunMode mode = RunMode::kMisuse;
  bool intoCurrentDirectory = false;  // -d
  // -C DIR or --output DIR: the members go into DIR; nullptr: into the default, FILES.
  const char* outputDirectory = nullptr;
  const char* shownOutputDirectory = nullptr;  // DIR as the console shows it, before escaping
  bool drawEvery = false;                      // --all
  // --merge: the files are dumps of one disk, merged sector by sector into one (with kUnpack,
  // kList or kMap).
  bool merge = false;
  bool quiet = false;  // --quiet: only the lines that need a person
  bool json = false;   // --json: records for scripts in place of the lines
  int jobs = 0;        // -j N, --jobs N: images read on N threads; 0: one a processor
  // The files read: unpacking, the one D88 file; --merge, the dumps; --check, --list and
  // --map, every FILE or DIR.
  FileWords files;
  // Unpacking: the further file words, which the run ignores, each said.
  FileWords ignored;
  // The same as indexes of the command line's words, as ordered by the reading: the files are
  // [firstFile, endOfFiles), the ignored words [firstIgnored, endOfIgnored).
  int firstFile = 0;
  int endOfFiles = 0;
  int firstIgnored = 0;
  int endOfIgnored = 0;
  // kMisuse: what to say. problem is a line of its own before the usage, or empty.
  char usage[kUsageSize] = {};
  char problem[kProblemSize] = {};
};
UnpackRequest readUnpackCommandLine(const CommandWords& words);

// A d88pack command line.
struct PackRequest {
  RunMode mode = RunMode::kMisuse;
  bool replace = false;  // -f: an existing OUTPUT is replaced
  const char* templatePath = nullptr;
  const char* shownTemplate = nullptr;
  const char* outputPath = nullptr;
  const char* shownOutput = nullptr;
  const char* directory = nullptr;  // DIR, FILES where not given
  const char* shownDirectory = nullptr;
  // kMisuse: as UnpackRequest's.
  char usage[kUsageSize] = {};
  char problem[kProblemSize] = {};
};
PackRequest readPackCommandLine(const CommandWords& words);

// Whether a file word names standard input: the request's FileWord::standardInput says it for
// each FILE; this is the same rule, for code that still has the bare word.
bool namesStandardInput(const char* path);
