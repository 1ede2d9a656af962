#include "tool/command/command_line.h"

#include <cerrno>
#include <cstring>

#include "archive/dump_merge.h"
#include "platform/file_io.h"

namespace {

constexpr char kEndOfOptions[] = "--";
constexpr char kIntoCurrentDirectory[] = "-d";
constexpr char kStandardInput[] = "-";
constexpr char kPackMemberDirectory[] = "FILES";

// The first usage line is the one a command line with no word at all gets.
constexpr char kUnpackUsage[] = "Usage: %s [d88file] [-d]";
constexpr char kListUsage[] = "Usage: %s --list [--json] FILE|DIR...";
constexpr char kMapUsage[] = "Usage: %s --map [--all] FILE|DIR...";
constexpr char kCheckUsage[] = "Usage: %s --check [--quiet | --json] FILE|DIR...";
constexpr char kMergeUsage[] = "Usage: %s --merge [-d] DUMP DUMP...";
constexpr char kCheckMergeUsage[] = "Usage: %s --check [--quiet | --json] --merge DUMP DUMP...";
constexpr char kListMergeUsage[] = "Usage: %s --list [--json] --merge DUMP DUMP...";
constexpr char kMapMergeUsage[] = "Usage: %s --map [--all] --merge DUMP DUMP...";
constexpr char kPackUsage[] = "Usage: %s [-f] [--] TEMPLATE OUTPUT [DIR]";

// A merge takes two dumps at least, and one digit's worth at most (the map's).
constexpr int kFewestDumps = 2;
static_assert(kMaxDumps == 9, "the misuse line says 9");

bool is(const char* word, const char* option) {
  return std::strcmp(word, option) == 0;
}

// The options of d88unpack, as they were given.
struct UnpackOptions {
  bool check = false;
  bool list = false;
  bool map = false;
  bool all = false;
  bool merge = false;
  bool quiet = false;
  bool json = false;
  bool help = false;
  bool version = false;
  bool intoCurrentDirectory = false;
  bool any = false;
};

bool takeUnpackOption(const char* word, UnpackOptions& options) {
  bool* flag = is(word, "--check")                    ? &options.check
               : is(word, "--list")                   ? &options.list
               : is(word, "--map")                    ? &options.map
               : is(word, "--all")                    ? &options.all
               : is(word, "--merge")                  ? &options.merge
               : is(word, "--quiet")                  ? &options.quiet
               : is(word, "--json")                   ? &options.json
               : is(word, "--help") || is(word, "-h") ? &options.help
               : is(word, "--version")                ? &options.version
               : is(word, kIntoCurrentDirectory)      ? &options.intoCurrentDirectory
                                                      : nullptr;
  if (flag == nullptr) {
    return false;
  }
  *flag = true;
  options.any = true;
  return true;
}

UnpackRequest misuse(const char* usage, const char* problem = nullptr) {
  UnpackRequest request;
  request.mode = RunMode::kMisuse;
  request.usage = usage;
  request.problem = problem;
  return request;
}

}  // namespace

UnpackRequest readUnpackCommandLine(const CommandWords& words) {
  if (words.count < 2) {
    return misuse(kUnpackUsage);
  }
  UnpackOptions options;
  int word = 1;
  for (; word < words.count; ++word) {
    if (is(words.args[word], kEndOfOptions)) {
      ++word;
      break;
    }
    if (!takeUnpackOption(words.args[word], options)) {
      break;
    }
  }
  UnpackRequest request;
  request.firstFile = word;
  request.endOfFiles = words.count;
  request.firstIgnored = words.count;
  request.endOfIgnored = words.count;
  if (options.help) {
    request.mode = RunMode::kHelp;
    return request;
  }
  if (options.version) {
    request.mode = RunMode::kVersion;
    return request;
  }
  // The modes that read a collection: --check, --list, --map, in this order.
  constexpr int kCatalogueModes = 3;
  const bool modes[kCatalogueModes] = {options.check, options.list, options.map};
  static const char* const kModeUsages[kCatalogueModes] = {kCheckUsage, kListUsage, kMapUsage};
  static const char* const kMergeUsages[kCatalogueModes] = {kCheckMergeUsage, kListMergeUsage,
                                                            kMapMergeUsage};
  static const RunMode kModes[kCatalogueModes] = {RunMode::kCheck, RunMode::kList, RunMode::kMap};
  // For the first mode given and a later one.
  static const char* const kClashes[kCatalogueModes][kCatalogueModes] = {
      {nullptr, "--check and --list do not go together", "--check and --map do not go together"},
      {nullptr, nullptr, "--list and --map do not go together"},
      {nullptr, nullptr, nullptr},
  };
  int first = -1;
  for (int mode = 0; mode < kCatalogueModes; ++mode) {
    if (!modes[mode]) {
      continue;
    }
    if (first >= 0) {
      return misuse(options.merge ? kMergeUsages[first] : kModeUsages[first],
                    kClashes[first][mode]);
    }
    first = mode;
  }
  const bool catalogue = first >= 0;
  const char* usage = catalogue       ? (options.merge ? kMergeUsages[first] : kModeUsages[first])
                      : options.merge ? kMergeUsage
                                      : kUnpackUsage;
  if (options.all && !options.map) {
    return misuse(options.merge ? kMapMergeUsage : kMapUsage, "--all goes with --map");
  }
  if (options.quiet && !options.check) {
    return misuse(options.merge ? kCheckMergeUsage : kCheckUsage, "--quiet goes with --check");
  }
  if (options.json && !options.check && !options.list) {
    return misuse(usage, "--json goes with --check or --list");
  }
  if (options.json && options.quiet) {
    return misuse(options.merge ? kCheckMergeUsage : kCheckUsage,
                  "--quiet and --json do not go together");
  }
  if (catalogue && options.intoCurrentDirectory) {
    return misuse(usage, "-d goes with unpacking only");
  }
  if (word >= words.count) {
    return misuse(usage);
  }
  if (options.merge) {
    const int dumps = words.count - word;
    if (dumps < kFewestDumps) {
      return misuse(usage, "--merge takes two dumps or more");
    }
    if (dumps > kMaxDumps) {
      return misuse(usage, "--merge takes at most 9 dumps");
    }
    request.mode = catalogue ? kModes[first] : RunMode::kUnpack;
    request.merge = true;
    request.drawEvery = options.all;
    request.quiet = options.quiet;
    request.json = options.json;
    request.intoCurrentDirectory = options.intoCurrentDirectory;
    return request;
  }
  if (catalogue) {
    request.mode = kModes[first];
    request.drawEvery = options.all;
    request.quiet = options.quiet;
    request.json = options.json;
    return request;
  }
  // One D88 file, and -d also right after it; every other word after it is ignored, and said.
  request.mode = RunMode::kUnpack;
  request.endOfFiles = word + 1;
  request.intoCurrentDirectory = options.intoCurrentDirectory;
  int ignored = word + 1;
  if (ignored < words.count && is(words.args[ignored], kIntoCurrentDirectory)) {
    request.intoCurrentDirectory = true;
    ++ignored;
  }
  request.firstIgnored = ignored;
  return request;
}

PackRequest readPackCommandLine(const CommandWords& words) {
  PackRequest request;
  request.usage = kPackUsage;
  bool help = false;
  bool version = false;
  int word = 1;
  for (; word < words.count; ++word) {
    const char* arg = words.args[word];
    if (is(arg, kEndOfOptions)) {
      ++word;
      break;
    }
    if (is(arg, "-f")) {
      request.replace = true;
    } else if (is(arg, "--help") || is(arg, "-h")) {
      help = true;
    } else if (is(arg, "--version")) {
      version = true;
    } else {
      break;
    }
  }
  if (help || version) {
    request.mode = help ? RunMode::kHelp : RunMode::kVersion;
    return request;
  }
  const int files = words.count - word;
  if (files < 2 || files > 3) {
    return request;
  }
  request.mode = RunMode::kPack;
  request.templatePath = words.args[word];
  request.shownTemplate = words.shown[word];
  request.outputPath = words.args[word + 1];
  request.shownOutput = words.shown[word + 1];
  request.directory = files == 3 ? words.args[word + 2] : kPackMemberDirectory;
  request.shownDirectory = files == 3 ? words.shown[word + 2] : kPackMemberDirectory;
  return request;
}

bool namesStandardInput(const char* path) {
  if (!is(path, kStandardInput)) {
    return false;
  }
  const OpenedFile file = openForReading(path);
  if (file.descriptor >= 0) {
    closeDescriptor(file.descriptor);
    return false;
  }
  return file.error == ENOENT;
}
