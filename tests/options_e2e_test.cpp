// The options of both programs as people type them: anywhere before "--", each mistyped one
// refused before anything is read or written, and the ones that do not go together.
#include <string>
#include <vector>

#include "support/pack_fixture.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

Bytes oneMemberDisk() {
  return buildD88({archiveImage(packArchive({Bytes(10, 'x')}))});
}

std::string unpackUsage() {
  return "Usage: " + toolPath() + " [d88file] [-d | -C DIR]\n";
}

std::string checkUsage() {
  return "Usage: " + toolPath() + " --check [--quiet | --json] FILE|DIR...\n";
}

std::string packUsage() {
  return "Usage: " + packToolPath() + " [-f] [--] TEMPLATE OUTPUT [DIR]\n";
}

std::string unknown(const std::string& program, const std::string& word,
                    const std::string& suggestion) {
  return program + ": unknown option '" + word + "'" +
         (suggestion.empty() ? "" : "; did you mean " + suggestion + "?") + "\n";
}

// What the scratch directory holds, and each file's bytes: a refused run changes none of it.
std::vector<std::pair<std::string, Bytes>> contents() {
  std::vector<std::pair<std::string, Bytes>> found;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    found.emplace_back(entry.path().generic_string(),
                       entry.is_regular_file() ? readFile(entry.path()) : Bytes());
  }
  std::sort(found.begin(), found.end());
  return found;
}

struct Mistyped {
  const char* word;
  const char* suggestion;  // "" for none
};

class Options : public PackTest {};

// Each mistyped option of d88unpack, before the file, after it and among several, refused with
// the option it most likely meant, where one is near: nothing is read, nothing made.
TEST_F(Options, UnpackRefusesEachMistypedOption) {
  const Mistyped cases[] = {
      {"--lsit", "--list"},
      {"--chek", "--check"},
      {"--mpa", "--map"},
      {"--mrege", "--merge"},
      {"--al", "--all"},
      {"--quite", "--quiet"},
      {"--josn", "--json"},
      {"--hlep", "--help"},
      {"--verison", "--version"},
      {"--ouptut", "--output"},
      {"--LIST", "--list"},
      {"---list", "--list"},
      {"-check", "--check"},
      {"-D", "-d"},
      {"-dd", "-d"},
      {"-c", "--check"},
      {"-v", "--version"},
      {"-o", "--output"},
      {"-x", ""},
      {"-m", ""},
      {"--foo", ""},
      {"-?", ""},
      {"--", ""},
  };
  writeFile(kDiskName, oneMemberDisk());
  writeFile("b.d88", oneMemberDisk());
  const auto before = contents();
  for (const Mistyped& c : cases) {
    if (std::string(c.word) == "--") {
      continue;  // "--" is the end of the options, no mistyped one
    }
    const std::pair<Args, std::string> lines[] = {
        {{c.word, kDiskName}, unpackUsage()},
        {{kDiskName, c.word}, unpackUsage()},
        {{"-d", kDiskName, c.word}, unpackUsage()},
        {{"--check", kDiskName, c.word, "b.d88"}, checkUsage()},
        {{"--merge", kDiskName, "b.d88", c.word},
         "Usage: " + toolPath() + " --merge [-d | -C DIR] DUMP DUMP...\n"},
    };
    for (const auto& [args, usage] : lines) {
      SCOPED_TRACE(args.front() + " " + args.back());
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, consoleText(unknown("d88unpack", c.word, c.suggestion) + usage));
      EXPECT_EQ(contents(), before);
    }
  }
}

// Each mistyped option of d88pack, wherever it stands: refused before the template is read, and
// OUTPUT not made.
TEST_F(Options, PackRefusesEachMistypedOption) {
  const Mistyped cases[] = {
      {"-x", ""},           {"-F", "-f"},        {"-ff", "-f"},
      {"--hlep", "--help"}, {"-v", "--version"}, {"--verison", "--version"},
      {"--force", ""},      {"-d", ""},
  };
  writeFile(kDiskName, oneMemberDisk());
  writeMembers("FILES", 0, {Bytes(10, 'y')});
  const auto before = contents();
  for (const Mistyped& c : cases) {
    for (const Args& args :
         {Args{c.word, kDiskName, kOutputName}, Args{kDiskName, kOutputName, c.word},
          Args{kDiskName, c.word, kOutputName, "FILES"}}) {
      SCOPED_TRACE(args.front() + " " + args.back());
      const ToolRun run = pack(args);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, consoleText(unknown("d88pack", c.word, c.suggestion) + packUsage()));
      EXPECT_EQ(contents(), before);
    }
  }
}

// The same run, byte for byte and file for file, whatever order the options and the files
// come in.
struct Permutation {
  Args canonical;
  std::vector<Args> others;
};

TEST_F(Options, UnpackOptionsAnywhereBeforeDoubleDash) {
  const Permutation cases[] = {
      {{"-d", "a.d88"}, {{"a.d88", "-d"}}},
      {{"-d", "--merge", "a.d88", "b.d88"},
       {{"--merge", "a.d88", "b.d88", "-d"}, {"a.d88", "-d", "b.d88", "--merge"}}},
      {{"--list", "a.d88"}, {{"a.d88", "--list"}}},
      {{"--check", "--quiet", "a.d88", "b.d88"},
       {{"a.d88", "--check", "b.d88", "--quiet"}, {"a.d88", "b.d88", "--quiet", "--check"}}},
      {{"--map", "--all", "a.d88"}, {{"a.d88", "--all", "--map"}}},
      {{"--list", "--json", "a.d88", "b.d88"}, {{"a.d88", "--json", "b.d88", "--list"}}},
      {{"--check", "a.d88", "--", "-d"}, {{"a.d88", "--check", "--", "-d"}}},
  };
  // b.d88 a damaged dump of the same disk, which gives each mode something to say.
  const ImageSpec sound = archiveImage(packArchive({Bytes(3000, 'a')}));
  ImageSpec damaged = sound;
  damaged.tracks[2].erase(damaged.tracks[2].begin() + 1);
  writeFile("a.d88", buildD88({sound}));
  writeFile("b.d88", buildD88({damaged}));
  writeFile("-d", oneMemberDisk());
  const auto before = contents();
  for (const Permutation& c : cases) {
    const ToolRun expected = runTool(c.canonical);
    const auto made = contents();
    fs::remove("A00");
    fs::remove_all("FILES");
    ASSERT_EQ(contents(), before);
    EXPECT_NE(expected.out + expected.err, "");
    for (const Args& args : c.others) {
      SCOPED_TRACE(args.front() + " " + args.back());
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.exitCode, expected.exitCode);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.err, expected.err);
      EXPECT_EQ(contents(), made);
      fs::remove("A00");
      fs::remove_all("FILES");
    }
  }
  // The first of them as it runs: into the current directory, -d after the file or before it.
  const ToolRun run = runTool({"a.d88", "-d"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText("\n[a.d88]\n" + listingLine("A00", 12, 3000)));
  EXPECT_EQ(readFile("A00"), Bytes(3000, 'a'));
  EXPECT_FALSE(fs::exists("FILES"));
}

TEST_F(Options, PackOptionsAnywhereBeforeDoubleDash) {
  const Bytes d88 = oneMemberDisk();
  writeFile(kDiskName, d88);
  writeMembers("FILES", 0, {Bytes(10, 'y')});
  writeMembers("other", 0, {Bytes(10, 'z')});
  for (const Args& args : {Args{"-f", kDiskName, kOutputName}, Args{kDiskName, kOutputName, "-f"},
                           Args{kDiskName, "-f", kOutputName}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    writeFile(kOutputName, Bytes(5, 'o'));
    const ToolRun run = pack(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, consoleText(packBanner() + imageLine('A', 1, 1)));
    EXPECT_EQ(archivesOf(kOutputName), archivesOf(kDiskName).empty()
                                           ? std::vector<Bytes>{}
                                           : std::vector<Bytes>{archivesOf(kOutputName)});
    EXPECT_EQ(archivesOf(kOutputName).at(0)[12], 'y');
  }
  // DIR and -f after it.
  const ToolRun run = pack({kDiskName, kOutputName, "other", "-f"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText(packBanner("other") + imageLine('A', 1, 1)));
  EXPECT_EQ(archivesOf(kOutputName).at(0)[12], 'z');
  // Without -f anywhere, an existing OUTPUT stays.
  const Bytes output = readFile(kOutputName);
  EXPECT_EQ(pack({kDiskName, kOutputName, "other"}).exitCode, 1);
  EXPECT_EQ(readFile(kOutputName), output);
}

// A file whose name begins with "-" is ./NAME, or follows "--"; bare, it is an option.
TEST_F(Options, DashedFileNamesAfterDoubleDashOrAsDotSlash) {
  for (const char* name : {"-C", "--output", "-x", "--list"}) {
    SCOPED_TRACE(name);
    writeFile(name, oneMemberDisk());
    for (const Args& args : {Args{std::string("./") + name}, Args{"--", name}}) {
      fs::remove_all("FILES");
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, consoleText(banner(args.back()) + listingLine("A00", 12, 10)));
      EXPECT_EQ(readFile("FILES/A00"), Bytes(10, 'x'));
    }
    fs::remove_all("FILES");
    fs::remove(name);
  }
  // d88pack's TEMPLATE, OUTPUT and DIR the same.
  writeFile("-t.d88", oneMemberDisk());
  writeMembers("-m", 0, {Bytes(10, 'y')});
  for (const Args& args :
       {Args{"./-t.d88", "./-o.d88", "./-m"}, Args{"--", "-t.d88", "-o.d88", "-m"},
        Args{"-f", "--", "-t.d88", "-o.d88", "-m"}}) {
    SCOPED_TRACE(args.front());
    fs::remove("-o.d88");
    const ToolRun run = pack(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(archivesOf("-o.d88").at(0)[12], 'y');
  }
  fs::remove("-o.d88");
  const ToolRun run = pack({"-t.d88", "-o.d88", "-m"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, consoleText(unknown("d88pack", "-t.d88", "") + packUsage()));
  EXPECT_FALSE(fs::exists("-o.d88"));
}

struct Clash {
  Args args;
  std::string err;
};

// -C and --output go with unpacking alone, and not with -d; each clash is said, with the usage,
// before anything is read or made.
TEST_F(Options, OutputDirectoryClashes) {
  const std::string merge = "Usage: " + toolPath() + " --merge [-d | -C DIR] DUMP DUMP...\n";
  const Clash cases[] = {
      {{"-C", "out", "-d", kDiskName}, "d88unpack: -d and -C do not go together\n" + unpackUsage()},
      {{kDiskName, "-d", "--output", "out"},
       "d88unpack: -d and --output do not go together\n" + unpackUsage()},
      {{"--merge", kDiskName, "b.d88", "--output=out", "-d"},
       "d88unpack: -d and --output do not go together\n" + merge},
      {{"--check", "-C", "out", kDiskName},
       "d88unpack: -C goes with unpacking only\n" + unpackUsage()},
      {{"--list", kDiskName, "-C", "out"},
       "d88unpack: -C goes with unpacking only\n" + unpackUsage()},
      {{"--map", "--output", "out", kDiskName},
       "d88unpack: --output goes with unpacking only\n" + unpackUsage()},
      {{"--check", "--json", "-C", "out", kDiskName},
       "d88unpack: -C goes with unpacking only\n" + unpackUsage()},
      {{"--list", "--merge", "-C", "out", kDiskName, "b.d88"},
       "d88unpack: -C goes with unpacking only\n" + merge},
      {{"--json", "-C", "out", kDiskName},
       "d88unpack: --json goes with --check or --list\n" + unpackUsage()},
      {{kDiskName, "-C"}, "d88unpack: -C needs a directory: -C DIR\n" + unpackUsage()},
      {{kDiskName, "-C", "-d"}, "d88unpack: -C needs a directory: -C DIR\n" + unpackUsage()},
      {{"-C", "--", kDiskName}, "d88unpack: -C needs a directory: -C DIR\n" + unpackUsage()},
      {{kDiskName, "--output="},
       "d88unpack: --output needs a directory: --output DIR\n" + unpackUsage()},
      {{"-C", "out", kDiskName, "-C", "other"},
       "d88unpack: -C is given twice: one output directory at a time\n" + unpackUsage()},
      {{"--check=yes", kDiskName}, "d88unpack: --check takes no value\n" + unpackUsage()},
  };
  writeFile(kDiskName, oneMemberDisk());
  writeFile("b.d88", oneMemberDisk());
  const auto before = contents();
  for (const Clash& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, consoleText(c.err));
    EXPECT_EQ(contents(), before);
  }
}

}  // namespace
