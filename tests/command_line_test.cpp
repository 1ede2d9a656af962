/*
 * Checks how the words of a command line become a request to unpack or to pack: its mode, files
 * and output directory or, for a misuse, the problem and usage texts. Mostly a test goes through a
 * table of cases, puts the words of each in an object that owns them, gives the reader pointers to
 * them, and compares the request with the expected fields. Reading to unpack reorders the pointer
 * arrays in place, so each object is read once and then asked again for its words to see the new
 * order.
 */
#include "tool/command/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A command line's words, with a shown form of each that differs from it, as a Windows console's
// may, past its ASCII letters: "word~".
class Words {
 public:
  explicit Words(std::vector<std::string> words) : args_(std::move(words)) {
    // The program's own name comes first, as in main's argv, so the words under test start at
    // index 1.
    args_.insert(args_.begin(), "d88unpack");
    for (const std::string& word : args_) {
      shownWords_.push_back(word + "~");
    }
    // Pointers are taken only once both vectors are full: an insertion can move the strings, and a
    // short string may hold its characters inside itself, so an earlier pointer could dangle.
    for (size_t k = 0; k < args_.size(); ++k) {
      argPointers_.push_back(args_[k].c_str());
      shownPointers_.push_back(shownWords_[k].c_str());
    }
  }
  // Hands out the arrays themselves, not copies, so a second call after a reading returns the
  // words as the reader left them. The object must outlive whatever uses these pointers.
  CommandWords words() {
    return {static_cast<int>(args_.size()), argPointers_.data(), shownPointers_.data()};
  }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> shownWords_;
  std::vector<const char*> argPointers_;
  std::vector<const char*> shownPointers_;
};

// Copies the paths into strings so that EXPECT_EQ compares and prints text, not pointers.
std::vector<std::string> paths(const FileWords& files) {
  std::vector<std::string> found;
  for (int k = 0; k < files.count; ++k) {
    found.emplace_back(files[k].path);
  }
  return found;
}

// The words past what the mode takes are expected in ignored: {"-d", "a.d88", "b", "c"} unpacks
// a.d88 and leaves b and c, while with --merge two files are both taken.
struct FilesCase {
  std::vector<std::string> words;
  RunMode mode;
  std::vector<std::string> files;
  std::vector<std::string> ignored;
};

// The options wherever they stand; the files in the order given, "--" and the options taken
// out, and every word after "--" a file.
TEST(CommandLineRequest, FilesInOrderWhereverTheOptionsStand) {
  // Only the first "--" is taken out. In {"--list", "--", "--", "a"} the second is itself a file,
  // and in the case with -C its value "out" goes with the option and is not counted as a file.
  const FilesCase cases[] = {
      {{"a.d88", "-d"}, RunMode::kUnpack, {"a.d88"}, {}},
      {{"-d", "a.d88", "b", "c"}, RunMode::kUnpack, {"a.d88"}, {"b", "c"}},
      {{"a.d88", "--check", "b.d88", "--quiet", "c.d88"},
       RunMode::kCheck,
       {"a.d88", "b.d88", "c.d88"},
       {}},
      {{"--merge", "a.d88", "b.d88", "-d"}, RunMode::kUnpack, {"a.d88", "b.d88"}, {}},
      {{"a", "-C", "out", "b", "--merge"}, RunMode::kUnpack, {"a", "b"}, {}},
      {{"--list", "a", "--", "--map", "-d", "-"}, RunMode::kList, {"a", "--map", "-d", "-"}, {}},
      {{"--list", "--", "--", "a"}, RunMode::kList, {"--", "a"}, {}},
  };
  for (const FilesCase& c : cases) {
    Words words(c.words);
    const UnpackRequest request = readUnpackCommandLine(words.words());
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    EXPECT_EQ(request.mode, c.mode);
    EXPECT_EQ(paths(request.files), c.files);
    EXPECT_EQ(paths(request.ignored), c.ignored);
    EXPECT_STREQ(request.problem, "");
    // The indexes name the same words, in the words' new order.
    const CommandWords ordered = words.words();
    // endOfFiles is one past the last file, so the difference is the count. For {"a.d88",
    // "--check", "b.d88", "--quiet", "c.d88"} the three files must have been brought side by side.
    ASSERT_EQ(request.endOfFiles - request.firstFile, request.files.count);
    for (int k = 0; k < request.files.count; ++k) {
      EXPECT_STREQ(ordered.args[request.firstFile + k], request.files[k].path);
      // The shown form has to move together with its word, or a message would name another file.
      EXPECT_EQ(std::string(request.files[k].shown), c.files[k] + "~");
    }
    for (int k = 0; k < request.ignored.count; ++k) {
      EXPECT_STREQ(ordered.args[request.firstIgnored + k], request.ignored[k].path);
    }
  }
}

// "-" names standard input, before "--" and after it; "./-" and every other word a file.
TEST(CommandLineRequest, DashAloneIsStandardInput) {
  Words words({"--check", "-", "./-", "--", "-", "a-", "-b"});
  const UnpackRequest request = readUnpackCommandLine(words.words());
  ASSERT_EQ(request.mode, RunMode::kCheck);
  // --check and the first "--" are gone, which leaves five of the seven words. The assertion also
  // keeps the loop within the table below.
  ASSERT_EQ(request.files.count, 5);
  const bool standardInput[] = {true, false, true, false, false};
  for (int k = 0; k < request.files.count; ++k) {
    EXPECT_EQ(request.files[k].standardInput, standardInput[k]) << request.files[k].path;
  }
}

struct DirectoryCase {
  std::vector<std::string> words;
  std::string directory;
  std::string shown;
};

// -C DIR, --output DIR and --output=DIR, before or after the file; DIR as given and as shown.
TEST(CommandLineRequest, OutputDirectoryInEachSpelling) {
  // --output=o=p is split at its first "=" only, giving o=p. A directory that starts with a dash
  // is accepted when joined by "=", and the same directory given twice is no misuse.
  const DirectoryCase cases[] = {
      {{"-C", "out", "a.d88"}, "out", "out~"},
      {{"a.d88", "-C", "out"}, "out", "out~"},
      {{"--output", "x/y", "a.d88"}, "x/y", "x/y~"},
      {{"a.d88", "--output=o=p"}, "o=p", "o=p~"},
      {{"--output=-x", "a.d88"}, "-x", "-x~"},
      {{"-C", "same", "a.d88", "--output", "same"}, "same", "same~"},
  };
  for (const DirectoryCase& c : cases) {
    Words words(c.words);
    const UnpackRequest request = readUnpackCommandLine(words.words());
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    ASSERT_EQ(request.mode, RunMode::kUnpack) << request.problem;
    // Stops here on null, since comparing a null character pointer with a std::string is
    // undefined.
    ASSERT_NE(request.outputDirectory, nullptr);
    EXPECT_EQ(request.outputDirectory, c.directory);
    EXPECT_EQ(request.shownOutputDirectory, c.shown);
    EXPECT_FALSE(request.intoCurrentDirectory);
    EXPECT_EQ(paths(request.files), std::vector<std::string>{"a.d88"});
  }
  Words plain({"a.d88"});
  const UnpackRequest request = readUnpackCommandLine(plain.words());
  EXPECT_EQ(request.outputDirectory, nullptr);
  EXPECT_EQ(request.shownOutputDirectory, nullptr);
}

// The usage is compared with its %s still in place, as the request carries it unfilled. An empty
// problem stands for a line with no words, which gets the usage alone.
struct MisuseCase {
  std::vector<std::string> words;
  std::string problem;
  std::string usage;
};

// Every misuse runs nothing: the line of what is wrong and the usage line it gets.
TEST(CommandLineRequest, MisusesRunNothing) {
  const std::string unpack = "Usage: %s [d88file] [-d | -C DIR]";
  const std::string merge = "Usage: %s --merge [-d | -C DIR] DUMP DUMP...";
  const std::string check = "Usage: %s --check [--quiet | --json] FILE|DIR...";
  // Where several things are wrong, one is reported: of --lsit and --bogus the first, and an
  // unknown option even after --help. An unknown word is quoted in its shown form, hence the "~",
  // while the suggested option is not.
  const MisuseCase cases[] = {
      {{}, "", unpack},
      {{"-C"}, "-C needs a directory: -C DIR", unpack},
      {{"a", "-C", "--list"},
       "-C needs a directory: -C DIR",
       "Usage: %s --list [--json] FILE|DIR..."},
      {{"a", "-C", "-"}, "-C needs a directory: -C DIR", unpack},
      {{"a", "--output"}, "--output needs a directory: --output DIR", unpack},
      {{"a", "--output="}, "--output needs a directory: --output DIR", unpack},
      {{"a", "-C", ""}, "-C needs a directory: -C DIR", unpack},
      {{"a", "-C", "x", "-C", "y"}, "-C is given twice: one output directory at a time", unpack},
      {{"-d", "-C", "x", "a"}, "-d and -C do not go together", unpack},
      {{"--output", "x", "a", "-d"}, "-d and --output do not go together", unpack},
      {{"--merge", "-C", "x", "-d", "a", "b"}, "-d and -C do not go together", merge},
      {{"--check", "-C", "x", "a"}, "-C goes with unpacking only", unpack},
      {{"--list", "--merge", "--output=x", "a", "b"}, "--output goes with unpacking only", merge},
      {{"--map", "-C", "x", "a"}, "-C goes with unpacking only", unpack},
      {{"--check", "--json", "-C", "x", "a"}, "-C goes with unpacking only", unpack},
      {{"--json", "-C", "x", "a"}, "--json goes with --check or --list", unpack},
      {{"--check", "-d", "a"}, "-d goes with unpacking only", unpack},
      {{"--list=yes", "a"}, "--list takes no value", unpack},
      {{"--check", "a", "--quite"}, "unknown option '--quite~'; did you mean --quiet?", check},
      {{"a", "--lsit", "--bogus"}, "unknown option '--lsit~'; did you mean --list?", unpack},
      {{"--help", "--lsit"}, "unknown option '--lsit~'; did you mean --list?", unpack},
  };
  for (const MisuseCase& c : cases) {
    Words words(c.words);
    const UnpackRequest request = readUnpackCommandLine(words.words());
    // front() and back() are undefined on an empty vector, and the first case has no words.
    SCOPED_TRACE(c.words.empty() ? "no word" : c.words.front() + " " + c.words.back());
    EXPECT_EQ(request.mode, RunMode::kMisuse);
    EXPECT_EQ(request.problem, c.problem);
    EXPECT_EQ(request.usage, c.usage);
    EXPECT_EQ(request.files.count, 0);
    EXPECT_EQ(request.outputDirectory, nullptr);
  }
}

// The word in the problem line is the shown one, escaped, and cut short where long.
TEST(CommandLineRequest, UnknownWordIsShownEscapedAndShort) {
  Words control({"a", "-\x1b[2J"});
  EXPECT_STREQ(readUnpackCommandLine(control.words()).problem, "unknown option '-\\x1b[2J~'");
  Words long_({"a", "--" + std::string(5000, 'x')});
  const UnpackRequest request = readUnpackCommandLine(long_.words());
  const std::string problem = request.problem;
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(problem.rfind("unknown option '--xxx", 0), 0U);
  // The closing quote is kept after the cut, so the dots stand inside the quoted word.
  EXPECT_EQ(problem.substr(problem.size() - 4), "...'");
  EXPECT_LT(problem.size(), kProblemSize);
}

// files has three entries in each case, the last being "FILES" where the words name no directory.
struct PackCase {
  std::vector<std::string> words;
  bool replace;
  std::vector<std::string> files;  // TEMPLATE OUTPUT DIR
};

TEST(CommandLineRequest, PackOptionsWhereverTheyStand) {
  // -f counts as the option only before "--": in {"-f", "--", "-f", "-o"} the first sets replace,
  // and the other two are the template and output paths.
  const PackCase cases[] = {
      {{"t", "o"}, false, {"t", "o", "FILES"}},
      {{"t", "o", "-f"}, true, {"t", "o", "FILES"}},
      {{"t", "-f", "o", "d"}, true, {"t", "o", "d"}},
      {{"-f", "--", "-f", "-o"}, true, {"-f", "-o", "FILES"}},
      {{"t", "--", "-f"}, false, {"t", "-f", "FILES"}},
  };
  for (const PackCase& c : cases) {
    Words words(c.words);
    const PackRequest request = readPackCommandLine(words.words());
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    ASSERT_EQ(request.mode, RunMode::kPack) << request.problem;
    EXPECT_EQ(request.replace, c.replace);
    EXPECT_EQ(request.templatePath, c.files[0]);
    EXPECT_EQ(request.outputPath, c.files[1]);
    EXPECT_EQ(request.directory, c.files[2]);
    EXPECT_EQ(request.shownOutput, c.files[1] + "~");
  }
}

}  // namespace
