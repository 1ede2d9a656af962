#include "tool/command/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "archive/dump_merge.h"
#include "tool/reports/console.h"

namespace {

constexpr char kEndOfOptions[] = "--";
constexpr char kStandardInput[] = "-";
constexpr char kPackMemberDirectory[] = "FILES";
constexpr char kMergeFiles[] = "DUMP DUMP...";

// A merge takes two dumps at least, and one digit's worth at most (the map's).
constexpr int kFewestDumps = 2;
static_assert(kMaxDumps == 9, "the misuse line says 9");

// What an option sets.
enum Setting : unsigned {
  kSetCheck,
  kSetList,
  kSetMap,
  kSetMerge,
  kSetAll,
  kSetQuiet,
  kSetJson,
  kSetIntoCurrentDirectory,
  kSetOutputDirectory,
  kSetJobs,
  kSetReplace,
  kSetHelp,
  kSetVersion,
  kSettings,
};

constexpr unsigned bitOf(Setting setting) {
  return 1U << setting;
}

// The modes of a program, as bits of a set.
constexpr unsigned kUnpacking = 1U << 0U;
constexpr unsigned kChecking = 1U << 1U;
constexpr unsigned kListing = 1U << 2U;
constexpr unsigned kMapping = 1U << 3U;
constexpr unsigned kPacking = 1U << 4U;
constexpr unsigned kEveryMode = ~0U;

// One option of a program: its words, what it sets, the mode it asks for, the modes it goes
// with and the options it can't be given with.
struct OptionRow {
  const char* word;
  const char* otherWord;  // another spelling, or nullptr
  const char* argument;   // the word that follows it, as the usage names it, or nullptr
  Setting sets;
  unsigned asksFor;      // the mode it asks for, or 0
  unsigned goesWith;     // the modes it may be given with
  unsigned clashesWith;  // the settings it can't be given with
};

// One mode of a program and its usage line: "Usage: PROGRAM" then the mode's word, the files
// that lead, each option of the mode in brackets (one that clashes with the one before it in
// the same bracket) and the files.
struct ModeRow {
  unsigned mode;
  RunMode runs;
  const char* word;          // the option that asks for it, nullptr for the mode none asks for
  const char* leadingFiles;  // the files before the options, or nullptr
  const char* files;         // the files after them, or nullptr
};

// A program's command line: its options and its modes, the first mode the one no option asks
// for.
struct CommandTable {
  const OptionRow* options;
  int optionCount;
  const ModeRow* modes;
  int modeCount;
};

constexpr OptionRow kUnpackOptions[] = {
    {"--check", nullptr, nullptr, kSetCheck, kChecking, kEveryMode, 0},
    {"--list", nullptr, nullptr, kSetList, kListing, kEveryMode, 0},
    {"--map", nullptr, nullptr, kSetMap, kMapping, kEveryMode, 0},
    {"--merge", nullptr, nullptr, kSetMerge, 0, kEveryMode, 0},
    {"--all", nullptr, nullptr, kSetAll, 0, kMapping, 0},
    {"--quiet", nullptr, nullptr, kSetQuiet, 0, kChecking, bitOf(kSetJson)},
    {"--json", nullptr, nullptr, kSetJson, 0, kChecking | kListing, bitOf(kSetQuiet)},
    {"-d", nullptr, nullptr, kSetIntoCurrentDirectory, 0, kUnpacking, bitOf(kSetOutputDirectory)},
    {"-C", "--output", "DIR", kSetOutputDirectory, 0, kUnpacking, bitOf(kSetIntoCurrentDirectory)},
    // Unpacking takes it too, and writes as it reads all the same.
    {"-j", "--jobs", "N", kSetJobs, 0, kEveryMode, 0},
    {"--help", "-h", nullptr, kSetHelp, 0, kEveryMode, 0},
    {"--version", nullptr, nullptr, kSetVersion, 0, kEveryMode, 0},
};

constexpr ModeRow kUnpackModes[] = {
    {kUnpacking, RunMode::kUnpack, nullptr, "[d88file]", nullptr},
    {kChecking, RunMode::kCheck, "--check", nullptr, "FILE|DIR..."},
    {kListing, RunMode::kList, "--list", nullptr, "FILE|DIR..."},
    {kMapping, RunMode::kMap, "--map", nullptr, "FILE|DIR..."},
};

constexpr OptionRow kPackOptions[] = {
    {"-f", nullptr, nullptr, kSetReplace, 0, kPacking, 0},
    {"--help", "-h", nullptr, kSetHelp, 0, kEveryMode, 0},
    {"--version", nullptr, nullptr, kSetVersion, 0, kEveryMode, 0},
};

constexpr ModeRow kPackModes[] = {
    {kPacking, RunMode::kPack, nullptr, nullptr, "[--] TEMPLATE OUTPUT [DIR]"},
};

constexpr CommandTable kUnpackTable = {kUnpackOptions, sizeof kUnpackOptions / sizeof(OptionRow),
                                       kUnpackModes, sizeof kUnpackModes / sizeof(ModeRow)};
constexpr CommandTable kPackTable = {kPackOptions, sizeof kPackOptions / sizeof(OptionRow),
                                     kPackModes, sizeof kPackModes / sizeof(ModeRow)};

bool is(const char* word, const char* option) {
  return std::strcmp(word, option) == 0;
}

bool isOptionWord(const char* word) {
  return word[0] == '-' && word[1] != '\0';
}

// Appends text to dest (size bytes, terminated), as much as fits.
void append(char* dest, size_t size, const char* text) {
  const size_t used = std::strlen(dest);
  if (used + 1 < size) {
    std::snprintf(dest + used, size - used, "%s", text);
  }
}

// The distance of two words in edits of one character (insert, delete, replace, or swap two
// neighbours), letter case aside; kFar where either is longer than any option is.
constexpr int kLongestCompared = 24;
constexpr int kFar = 1000;

int editDistance(const char* a, const char* b) {
  const size_t lengthA = std::strlen(a);
  const size_t lengthB = std::strlen(b);
  if (lengthA > kLongestCompared || lengthB > kLongestCompared) {
    return kFar;
  }
  int table[kLongestCompared + 1][kLongestCompared + 1];
  const auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  for (size_t i = 0; i <= lengthA; ++i) {
    for (size_t j = 0; j <= lengthB; ++j) {
      if (i == 0 || j == 0) {
        table[i][j] = static_cast<int>(i + j);
        continue;
      }
      int best = table[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1);
      if (table[i - 1][j] + 1 < best) {
        best = table[i - 1][j] + 1;
      }
      if (table[i][j - 1] + 1 < best) {
        best = table[i][j - 1] + 1;
      }
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]) &&
          table[i - 2][j - 2] + 1 < best) {
        best = table[i - 2][j - 2] + 1;
      }
      table[i][j] = best;
    }
  }
  return table[lengthA][lengthB];
}

// The option an unknown word most likely meant, or nullptr: for "-x", the one long option
// that begins with x; else the one option nearest to it, one edit away at most (two for the
// longer words), where no other is as near.
const char* closestOption(const CommandTable& table, const char* word) {
  if (word[0] == '-' && word[1] != '-' && word[1] != '\0' && word[2] == '\0') {
    const char* found = nullptr;
    int matches = 0;
    for (int row = 0; row < table.optionCount; ++row) {
      for (const char* spelling : {table.options[row].word, table.options[row].otherWord}) {
        if (spelling != nullptr && spelling[1] == '-' &&
            spelling[2] == std::tolower(static_cast<unsigned char>(word[1]))) {
          found = spelling;
          ++matches;
        }
      }
    }
    if (matches == 1) {
      return found;
    }
  }
  const char* best = nullptr;
  int bestDistance = kFar;
  int bestRow = -1;
  bool tied = false;
  for (int row = 0; row < table.optionCount; ++row) {
    for (const char* spelling : {table.options[row].word, table.options[row].otherWord}) {
      if (spelling == nullptr) {
        continue;
      }
      const int distance = editDistance(word, spelling);
      const size_t letters = std::strlen(spelling) - (spelling[1] == '-' ? 2 : 1);
      const int allowed = letters >= 4 ? 2 : 1;
      if (distance > allowed) {
        continue;
      }
      if (distance < bestDistance) {
        best = spelling;
        bestDistance = distance;
        bestRow = row;
        tied = false;
      } else if (distance == bestDistance && row != bestRow) {
        tied = true;
      }
    }
  }
  return tied ? nullptr : best;
}

// The options given, read from every word, and the file words put in order after the
// program's name.
struct Reading {
  bool given[kSettings] = {};
  const char* spelled[kSettings] = {};  // each option as it was given, for the messages
  const char* arguments[kSettings] = {};
  const char* shownArguments[kSettings] = {};
  int endOfFiles = 1;
  char problem[kProblemSize] = {};  // about the first word that can't be read, or empty
};

// Says a word of the command line in the problem line: escaped, and cut short where long.
constexpr size_t kShownWordSize = 200;

// The number of -j N: 1 up, any more than the workers there are taken as that many; 0 where
// it is no number.
int jobsOf(const char* word) {
  constexpr int kMostJobs = 1000000;
  constexpr int kBase = 10;
  int jobs = 0;
  for (const char* at = word; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') {
      return 0;
    }
    jobs = jobs * kBase + (*at - '0');
    if (jobs > kMostJobs) {
      jobs = kMostJobs;
    }
  }
  return jobs;
}

// The first word that can't be read is said: false where one was said already.
bool firstProblem(const Reading& reading) {
  return reading.problem[0] == '\0';
}

void sayUnknown(Reading& reading, const char* shownWord, const char* suggestion) {
  char shown[kShownWordSize];
  escapeName(shownWord, shown, sizeof shown);
  std::snprintf(reading.problem, sizeof reading.problem, "unknown option '%s'", shown);
  if (suggestion != nullptr) {
    append(reading.problem, sizeof reading.problem, "; did you mean ");
    append(reading.problem, sizeof reading.problem, suggestion);
    append(reading.problem, sizeof reading.problem, "?");
  }
}

// An option word found: its row, the spelling given, and what follows "=" in "--output=DIR".
struct FoundOption {
  const OptionRow* row = nullptr;
  const char* spelling = nullptr;
  const char* value = nullptr;
};

FoundOption findOption(const CommandTable& table, const char* word) {
  FoundOption found;
  const char* equals = word[1] == '-' ? std::strchr(word, '=') : nullptr;
  const size_t length = equals != nullptr ? static_cast<size_t>(equals - word) : std::strlen(word);
  for (int row = 0; row < table.optionCount; ++row) {
    for (const char* spelling : {table.options[row].word, table.options[row].otherWord}) {
      if (spelling != nullptr && std::strlen(spelling) == length &&
          std::strncmp(spelling, word, length) == 0) {
        found.row = &table.options[row];
        found.spelling = spelling;
        found.value = equals != nullptr ? equals + 1 : nullptr;
        return found;
      }
    }
  }
  return found;
}

// Whether a word may be an option's argument: a name, and no option or standard input (a
// directory whose name begins with "-" is given as ./NAME).
bool isArgument(const char* word) {
  return word[0] != '\0' && !isOptionWord(word) && !is(word, kStandardInput);
}

// Reads every word: the options into reading, each file word moved to the next slot after the
// program's name.
void readWords(const CommandTable& table, const CommandWords& words, Reading& reading) {
  int next = 1;
  bool options = true;
  for (int word = 1; word < words.count; ++word) {
    const char* arg = words.args[word];
    if (options && is(arg, kEndOfOptions)) {
      options = false;
      continue;
    }
    if (!options || !isOptionWord(arg)) {
      words.args[next] = arg;
      words.shown[next] = words.shown[word];
      ++next;
      continue;
    }
    FoundOption found = findOption(table, arg);
    const OptionRow* row = found.row;
    if (row == nullptr) {
      if (firstProblem(reading)) {
        sayUnknown(reading, words.shown[word], closestOption(table, arg));
      }
      continue;
    }
    if (found.value != nullptr && row->argument == nullptr) {
      if (firstProblem(reading)) {
        std::snprintf(reading.problem, sizeof reading.problem, "%s takes no value", found.spelling);
      }
      continue;
    }
    if (row->argument != nullptr) {
      const char* shownValue =
          found.value != nullptr ? words.shown[word] + (found.value - arg) : nullptr;
      if (found.value == nullptr && word + 1 < words.count && isArgument(words.args[word + 1])) {
        ++word;
        found.value = words.args[word];
        shownValue = words.shown[word];
      }
      // "--output=DIR" takes any name but the empty one; a word of its own, one that is no
      // option.
      if (found.value == nullptr || found.value[0] == '\0') {
        if (firstProblem(reading)) {
          std::snprintf(reading.problem, sizeof reading.problem, "%s needs %s: %s %s",
                        found.spelling, row->sets == kSetJobs ? "a number" : "a directory",
                        found.spelling, row->argument);
        }
        continue;
      }
      if (reading.given[row->sets] && !is(reading.arguments[row->sets], found.value)) {
        if (firstProblem(reading)) {
          std::snprintf(
              reading.problem, sizeof reading.problem, "%s is given twice: %s", found.spelling,
              row->sets == kSetJobs ? "one number of jobs" : "one output directory at a time");
        }
        continue;
      }
      reading.arguments[row->sets] = found.value;
      reading.shownArguments[row->sets] = shownValue;
    }
    reading.given[row->sets] = true;
    reading.spelled[row->sets] = found.spelling;
  }
  reading.endOfFiles = next;
}

// The usage line of a mode into dest.
void writeUsage(const CommandTable& table, const ModeRow& mode, bool merge, char* dest,
                size_t size) {
  dest[0] = '\0';
  append(dest, size, "Usage: %s");
  const char* lead = mode.word != nullptr ? mode.word : merge ? "--merge" : nullptr;
  if (lead != nullptr) {
    append(dest, size, " ");
    append(dest, size, lead);
  }
  if (!merge && mode.leadingFiles != nullptr) {
    append(dest, size, " ");
    append(dest, size, mode.leadingFiles);
  }
  const OptionRow* previous = nullptr;
  for (int index = 0; index < table.optionCount; ++index) {
    const OptionRow& row = table.options[index];
    if (row.asksFor != 0 || row.goesWith == kEveryMode || (row.goesWith & mode.mode) == 0) {
      continue;
    }
    const bool sameBracket = previous != nullptr && (previous->clashesWith & bitOf(row.sets)) != 0;
    if (sameBracket) {
      dest[std::strlen(dest) - 1] = '\0';  // the bracket closes after this one
      append(dest, size, " | ");
    } else {
      append(dest, size, " [");
    }
    append(dest, size, row.word);
    if (row.argument != nullptr) {
      append(dest, size, " ");
      append(dest, size, row.argument);
    }
    append(dest, size, "]");
    previous = &row;
  }
  if (merge) {
    append(dest, size, mode.word != nullptr ? " --merge " : " ");
    append(dest, size, kMergeFiles);
  } else if (mode.files != nullptr) {
    append(dest, size, " ");
    append(dest, size, mode.files);
  }
}

// What the options given ask of a program: its mode, or what is wrong with them.
struct Decision {
  RunMode runs = RunMode::kMisuse;
  const ModeRow* mode = nullptr;    // whose usage a misuse gets
  char problem[kProblemSize] = {};  // empty where none
};

const ModeRow* modeRow(const CommandTable& table, unsigned mode) {
  for (int index = 0; index < table.modeCount; ++index) {
    if (table.modes[index].mode == mode) {
      return &table.modes[index];
    }
  }
  return &table.modes[0];
}

// The modes an option goes with, as a misuse line says them: "--check or --list", "unpacking
// only".
void sayModes(const CommandTable& table, unsigned modes, char* dest, size_t size) {
  bool first = true;
  for (int index = 0; index < table.modeCount; ++index) {
    const ModeRow& mode = table.modes[index];
    if ((modes & mode.mode) == 0) {
      continue;
    }
    append(dest, size, first ? "" : " or ");
    append(dest, size, mode.word != nullptr ? mode.word : "unpacking only");
    first = false;
  }
}

void sayPair(Decision& decision, const char* first, const char* second) {
  std::snprintf(decision.problem, sizeof decision.problem, "%s and %s do not go together", first,
                second);
}

// The options' clashes, in the order of the table: two modes asked for, an option given
// outside its modes, two options that do not go together.
Decision decide(const CommandTable& table, const Reading& reading) {
  Decision decision;
  const OptionRow* asked = nullptr;
  for (int index = 0; index < table.optionCount; ++index) {
    const OptionRow& row = table.options[index];
    if (!reading.given[row.sets] || row.asksFor == 0) {
      continue;
    }
    if (asked != nullptr) {
      decision.mode = modeRow(table, asked->asksFor);
      sayPair(decision, reading.spelled[asked->sets], reading.spelled[row.sets]);
      return decision;
    }
    asked = &row;
  }
  decision.mode = asked != nullptr ? modeRow(table, asked->asksFor) : &table.modes[0];
  decision.runs = decision.mode->runs;
  for (int index = 0; index < table.optionCount; ++index) {
    const OptionRow& row = table.options[index];
    if (reading.given[row.sets] && (row.goesWith & decision.mode->mode) == 0) {
      // The usage that shows where it goes, where that is one mode.
      const ModeRow* own = modeRow(table, row.goesWith);
      if (own->mode == row.goesWith) {
        decision.mode = own;
      }
      std::snprintf(decision.problem, sizeof decision.problem, "%s goes with ",
                    reading.spelled[row.sets]);
      sayModes(table, row.goesWith, decision.problem, sizeof decision.problem);
      decision.runs = RunMode::kMisuse;
      return decision;
    }
  }
  for (int index = 0; index < table.optionCount; ++index) {
    const OptionRow& row = table.options[index];
    if (!reading.given[row.sets]) {
      continue;
    }
    for (int later = index + 1; later < table.optionCount; ++later) {
      const OptionRow& other = table.options[later];
      if (reading.given[other.sets] && (row.clashesWith & bitOf(other.sets)) != 0) {
        sayPair(decision, reading.spelled[row.sets], reading.spelled[other.sets]);
        decision.runs = RunMode::kMisuse;
        return decision;
      }
    }
  }
  return decision;
}

FileWords fileWords(const CommandWords& words, int first, int end) {
  FileWords files;
  files.paths = words.args + first;
  files.shown = words.shown + first;
  files.count = end - first;
  return files;
}

}  // namespace

FileWord FileWords::operator[](int index) const {
  return {paths[index], shown[index], namesStandardInput(paths[index])};
}

UnpackRequest readUnpackCommandLine(const CommandWords& words) {
  UnpackRequest request;
  Reading reading;
  readWords(kUnpackTable, words, reading);
  const bool merge = reading.given[kSetMerge];
  request.firstFile = 1;
  request.endOfFiles = reading.endOfFiles;
  request.firstIgnored = reading.endOfFiles;
  request.endOfIgnored = reading.endOfFiles;
  if (reading.problem[0] != '\0') {
    std::memcpy(request.problem, reading.problem, sizeof request.problem);
    const Decision decision = decide(kUnpackTable, reading);
    writeUsage(kUnpackTable, *decision.mode, merge, request.usage, sizeof request.usage);
    return request;
  }
  if (reading.given[kSetHelp]) {
    request.mode = RunMode::kHelp;
    return request;
  }
  if (reading.given[kSetVersion]) {
    request.mode = RunMode::kVersion;
    return request;
  }
  const Decision decision = decide(kUnpackTable, reading);
  writeUsage(kUnpackTable, *decision.mode, merge, request.usage, sizeof request.usage);
  if (decision.runs == RunMode::kMisuse) {
    std::memcpy(request.problem, decision.problem, sizeof request.problem);
    return request;
  }
  if (reading.given[kSetJobs]) {
    request.jobs = jobsOf(reading.arguments[kSetJobs]);
    if (request.jobs == 0) {
      char shown[kShownWordSize];
      escapeName(reading.shownArguments[kSetJobs], shown, sizeof shown);
      std::snprintf(request.problem, sizeof request.problem, "%s takes a number from 1 up: '%s'",
                    reading.spelled[kSetJobs], shown);
      return request;
    }
  }
  const int files = reading.endOfFiles - 1;
  if (files == 0) {
    return request;
  }
  if (merge && files < kFewestDumps) {
    std::snprintf(request.problem, sizeof request.problem, "--merge takes two dumps or more");
    return request;
  }
  if (merge && files > kMaxDumps) {
    std::snprintf(request.problem, sizeof request.problem, "--merge takes at most 9 dumps");
    return request;
  }
  request.mode = decision.runs;
  request.merge = merge;
  request.drawEvery = reading.given[kSetAll];
  request.quiet = reading.given[kSetQuiet];
  request.json = reading.given[kSetJson];
  request.intoCurrentDirectory = reading.given[kSetIntoCurrentDirectory];
  request.outputDirectory = reading.arguments[kSetOutputDirectory];
  request.shownOutputDirectory = reading.shownArguments[kSetOutputDirectory];
  if (decision.runs == RunMode::kUnpack && !merge) {
    // One D88 file; every further one is ignored, and said.
    request.endOfFiles = 2;
    request.firstIgnored = 2;
  }
  request.files = fileWords(words, request.firstFile, request.endOfFiles);
  request.ignored = fileWords(words, request.firstIgnored, request.endOfIgnored);
  return request;
}

PackRequest readPackCommandLine(const CommandWords& words) {
  PackRequest request;
  Reading reading;
  readWords(kPackTable, words, reading);
  writeUsage(kPackTable, kPackModes[0], false, request.usage, sizeof request.usage);
  if (reading.problem[0] != '\0') {
    std::memcpy(request.problem, reading.problem, sizeof request.problem);
    return request;
  }
  if (reading.given[kSetHelp] || reading.given[kSetVersion]) {
    request.mode = reading.given[kSetHelp] ? RunMode::kHelp : RunMode::kVersion;
    return request;
  }
  const int first = 1;
  const int files = reading.endOfFiles - first;
  if (files < 2 || files > 3) {
    return request;
  }
  request.mode = RunMode::kPack;
  request.replace = reading.given[kSetReplace];
  request.templatePath = words.args[first];
  request.shownTemplate = words.shown[first];
  request.outputPath = words.args[first + 1];
  request.shownOutput = words.shown[first + 1];
  request.directory = files == 3 ? words.args[first + 2] : kPackMemberDirectory;
  request.shownDirectory = files == 3 ? words.shown[first + 2] : kPackMemberDirectory;
  return request;
}

bool namesStandardInput(const char* path) {
  return is(path, kStandardInput);
}
