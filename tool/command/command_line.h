// The two programs' command lines, each read once into one description of its run: which
// words are options and which are files is decided here and nowhere after.
//
//   d88unpack [OPTION...] [--] FILE...   (and d88unpack FILE [-d], as the tool always took it)
//   d88unpack [--list | --map [--all]] --merge [-d] [--] DUMP DUMP...   (2 to 9 dumps)
//   with --check, --list and --map, a FILE may be a directory: the D88 files below it
//   d88pack [-f] [--] TEMPLATE OUTPUT [DIR]
//
// Every option word is always the option, whether or not a file has that name; "--" ends the
// options, so that a file named "--list" is given as "./--list" or after "--".
#pragma once

// The words of a command line: as files are opened by them (UTF-8 on Windows) and as the
// console shows them (its ANSI code page on Windows); on POSIX systems both are argv.
struct CommandWords {
  int count;
  const char* const* args;
  const char* const* shown;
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

// A d88unpack command line.
struct UnpackRequest {
  RunMode mode = RunMode::kMisuse;
  bool intoCurrentDirectory = false;      // -d
  const char* outputDirectory = nullptr;  // -C DIR: where members go; nullptr for FILES
  bool drawEvery = false;                 // --all
  // --merge: the files are dumps of one disk, merged sector by sector into one (with kUnpack,
  // kList or kMap).
  bool merge = false;
  bool quiet = false;  // --quiet: only the lines that need a person
  bool json = false;   // --json: records for scripts in place of the lines
  // The file words: [firstFile, endOfFiles) of the command line's words.
  int firstFile = 0;
  int endOfFiles = 0;
  // Words that the run ignores, each said: [firstIgnored, endOfIgnored).
  int firstIgnored = 0;
  int endOfIgnored = 0;
  // kMisuse: what to say. usage is a format with one %s, the program's name as given; problem
  // a line of its own before it, or nullptr.
  const char* usage = nullptr;
  const char* problem = nullptr;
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
  const char* usage = nullptr;
};
PackRequest readPackCommandLine(const CommandWords& words);

// Whether a file word names standard input: "-", where no file has that name.
bool namesStandardInput(const char* path);
