// The examples of the README and the man pages, run against the built programs: each command a
// document shows runs in a scratch directory holding the files its marker names, built with the
// project's D88 writer, and each output it shows is compared byte for byte.
//
// Markers (an HTML comment in Markdown, a roff comment in a man page) stand before a block:
//   example FIXTURE [exit=N] [stderr not shown]
//                              the block is a shell command, run; its exit status must be N (0)
//   stdout | stderr            the block is that stream of the example above, whole
//   stdout lines | ...         each line of the block is a line of it, in order
//   stdout of FIXTURE: CMD     the block is that stream of CMD, a command not shown
//   ci                         each line of the block is a command .ci/run runs
//   packages                   the packages the block installs are ones .ci/run installs
//   by hand: REASON            run by no test (it installs into the system, say)
// An example's standard error that no block shows must be empty, unless its marker says that it
// is not shown.
//
// D88UNPACK_EXAMPLES_REWRITE=1, with the test program run directly (not through ctest, whose
// processes would write the same files at once), writes each output block that differs back
// into its document with what the programs printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/d88_writer.h"
#include "support/dump_fixture.h"
#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const char* const kDocuments[] = {"README.md", "docs/d88unpack.1", "docs/d88pack.1"};

std::string slurpText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

bool isManPage(const std::string& document) {
  return document.size() > 2 && document.compare(document.size() - 2, 2, ".1") == 0;
}

// The text of a line of a roff example block, as man shows it.
std::string unescapeRoff(const std::string& line) {
  static const std::pair<const char*, const char*> kEscapes[] = {
      {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(ti", "~"}, {"\\(ha", "^"},
      {"\\(ga", "`"}, {"\\-", "-"},    {"\\&", ""},    {"\\e", "\\"},
  };
  std::string text;
  for (size_t i = 0; i < line.size();) {
    bool replaced = false;
    for (const auto& [escape, character] : kEscapes) {
      const std::string from = escape;
      if (line.compare(i, from.size(), from) == 0) {
        text += character;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      text += line[i++];
    }
  }
  return text;
}

std::string escapeRoff(const std::string& text) {
  std::string line;
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) {
    line = "\\&";
  }
  for (const char c : text) {
    if (c == '\\') {
      line += "\\e";
    } else if (c == '-') {
      line += "\\-";
    } else if (c == '\'') {
      line += "\\(aq";
    } else {
      line += c;
    }
  }
  return line;
}

// A block of a document: its lines as a reader sees them, and where they stand in the file.
struct Block {
  size_t first = 0;  // index of its first content line
  size_t count = 0;
  std::vector<std::string> text;
  bool shellCommand = false;  // a Markdown block fenced as sh
};

struct OutputCheck {
  std::string stream;  // "stdout" or "stderr"
  bool linesOnly = false;
  Block block;
};

struct Example {
  std::string document;
  size_t markerLine = 0;  // 1-based
  std::string fixture;
  std::string command;
  bool exitChecked = false;
  int exitCode = 0;
  bool stderrNotShown = false;
  std::vector<OutputCheck> checks;
  std::string name;
};

struct Marker {
  std::string text;
  size_t line = 0;  // 1-based
};

struct ParsedDocument {
  std::vector<std::string> lines;
  std::vector<Example> examples;
  std::vector<std::pair<std::string, Block>> ciBlocks;   // marker, block
  std::vector<std::string> problems;                     // marks that do not parse
  std::vector<std::pair<size_t, Block>> unmarkedBlocks;  // blocks no marker claims
};

// The marker a line holds, or "" where it holds none.
std::string markerOf(const std::string& line, bool manPage) {
  static const std::regex kMarkdown(R"(^<!-- (.*) -->$)");
  static const std::regex kRoff(R"(^\.\\" (.*)$)");
  std::smatch match;
  if (std::regex_match(line, match, manPage ? kRoff : kMarkdown)) {
    return match[1];
  }
  return "";
}

// The block that starts at line index i, if one does; i then indexes its last line.
bool readBlock(const std::vector<std::string>& lines, size_t& i, bool manPage, Block& block) {
  const std::string& line = lines[i];
  if (manPage ? line != ".EX" : line.compare(0, 3, "```") != 0) {
    return false;
  }
  block = Block();
  block.shellCommand = !manPage && line == "```sh";
  block.first = i + 1;
  for (++i; i < lines.size(); ++i) {
    if (manPage ? lines[i] == ".EE" : lines[i] == "```") {
      break;
    }
    block.text.push_back(manPage ? unescapeRoff(lines[i]) : lines[i]);
  }
  block.count = block.text.size();
  return true;
}

std::string safeName(const std::string& text) {
  std::string name;
  for (const char c : text) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

ParsedDocument parseDocument(const std::string& document) {
  ParsedDocument parsed;
  parsed.lines = splitLines(slurpText(fs::path(D88UNPACK_SOURCE_DIR) / document));
  const bool manPage = isManPage(document);
  static const std::regex kExample(
      R"(^example ([a-z0-9-]+)( exit=([0-9]+))?( stderr not shown)?$)");
  static const std::regex kOutput(R"(^(stdout|stderr)( lines)?( of ([a-z0-9-]+): (.*))?$)");
  Marker pending;
  for (size_t i = 0; i < parsed.lines.size(); ++i) {
    const std::string marker = markerOf(parsed.lines[i], manPage);
    if (!marker.empty()) {
      static const std::regex kKnown(R"(^(example|stdout|stderr|ci|packages|by hand)\b.*)");
      if (std::regex_match(marker, kKnown)) {
        if (!pending.text.empty()) {
          parsed.problems.push_back(document + ":" + std::to_string(pending.line) +
                                    ": a marker with no block after it");
        }
        pending = {marker, i + 1};
      }
      continue;
    }
    Block block;
    if (!readBlock(parsed.lines, i, manPage, block)) {
      continue;
    }
    const Marker claimed = pending;
    pending = Marker();
    if (claimed.text.empty()) {
      parsed.unmarkedBlocks.emplace_back(block.first, block);
      continue;
    }
    std::smatch match;
    const std::string where = document + ":" + std::to_string(claimed.line);
    if (std::regex_match(claimed.text, match, kExample)) {
      Example example;
      example.document = document;
      example.markerLine = claimed.line;
      example.fixture = match[1];
      example.command = joinLines(block.text);
      example.exitChecked = true;
      example.exitCode = match[3].matched ? std::atoi(match[3].str().c_str()) : 0;
      example.stderrNotShown = match[4].matched;
      parsed.examples.push_back(example);
    } else if (std::regex_match(claimed.text, match, kOutput)) {
      const OutputCheck check = {match[1], match[2].matched, block};
      if (match[3].matched) {
        Example example;
        example.document = document;
        example.markerLine = claimed.line;
        example.fixture = match[4];
        example.command = (manPage ? unescapeRoff(match[5]) : match[5].str()) + "\n";
        parsed.examples.push_back(example);
      } else if (parsed.examples.empty()) {
        parsed.problems.push_back(where + ": an output with no example before it");
        continue;
      }
      parsed.examples.back().checks.push_back(check);
    } else if (claimed.text == "ci" || claimed.text == "packages") {
      parsed.ciBlocks.emplace_back(claimed.text, block);
    } else if (claimed.text.compare(0, 9, "by hand: ") != 0) {
      parsed.problems.push_back(where + ": no such marker: " + claimed.text);
    }
  }
  for (Example& example : parsed.examples) {
    example.name = safeName(document) + "_" + std::to_string(example.markerLine) + "_" +
                   safeName(example.fixture);
  }
  return parsed;
}

const ParsedDocument& parsed(const std::string& document) {
  static std::map<std::string, ParsedDocument> documents;
  auto found = documents.find(document);
  if (found == documents.end()) {
    found = documents.emplace(document, parseDocument(document)).first;
  }
  return found->second;
}

std::vector<Example> allExamples() {
  std::vector<Example> examples;
  for (const char* document : kDocuments) {
    const std::vector<Example>& found = parsed(document).examples;
    examples.insert(examples.end(), found.begin(), found.end());
  }
  return examples;
}

// --- The fixtures: the files an example finds in its directory ---

Bytes textBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::vector<Bytes> patternMembers(const std::vector<size_t>& sizes, uint32_t seed) {
  std::vector<Bytes> members;
  for (const size_t size : sizes) {
    members.push_back(patternBytes(size, seed++));
  }
  return members;
}

ImageSpec namedArchive(const std::string& name, const std::vector<Bytes>& members,
                       bool allTracks = false) {
  ImageSpec image = archiveImage(packArchive(members), 0, allTracks);
  image.name = name;
  return image;
}

// A disk formatted by its computer: sixteen 256-byte sectors a track, all of them blank.
ImageSpec formattedDisk() {
  constexpr int kTracks = 80;
  constexpr uint8_t kSectors = 16;
  constexpr uint8_t kSizeCode = 1;
  constexpr size_t kSectorSize = 256;
  constexpr uint8_t kBlank = 0xE5;
  ImageSpec image;
  for (int track = 0; track < kTracks; ++track) {
    for (uint8_t r = 1; r <= kSectors; ++r) {
      image.tracks[track].push_back(trackSector(track, r, Bytes(kSectorSize, kBlank), kSizeCode));
    }
  }
  return image;
}

// The disk of the first examples: three members, a few bytes of text among them.
ImageSpec gameDisk() {
  std::vector<Bytes> members = patternMembers({0x400, 0x400, 0x1800}, 1);
  const std::string program = "10 PRINT \"HELLO, WORLD\"\r\n20 GOTO 10\r\n";
  std::copy(program.begin(), program.end(), members[1].begin());
  return namedArchive("GAME DISK", members);
}

void soundDisk() {
  writeFile("disk.d88", buildD88({gameDisk()}));
  std::string whyNot;
  ASSERT_EQ(runPosixCommand("gzip -kn disk.d88", whyNot), 0) << whyNot;
}

void formattedDiskFixture() {
  writeFile("disk.d88", buildD88({formattedDisk()}));
}

// Three members over tracks 2 to 4, with a sector of each kind of damage; a second image sound.
void damagedDisk() {
  ImageSpec first = namedArchive("GAME 1", patternMembers({4000, 3000, 6000}, 11), true);
  markSector(first, 2, 5, 0xB0);  // read with an error: A01
  dropSector(first, 3, 2);        // missing: A01, A02
  shortenSector(first, 40, 3, 600);
  markSector(first, 10, 1, 0x10);  // deleted data, no damage
  const ImageSpec second = namedArchive("GAME 1", patternMembers({700}, 21));
  writeFile("damaged.d88", buildD88({first, second}));
}

void collection() {
  fs::create_directories("disks/cpm");
  std::vector<Bytes> eight;
  std::vector<Bytes> six;
  for (uint32_t k = 0; k < 8; ++k) {
    eight.push_back(patternBytes(1500 + 100 * k, 30 + k));
  }
  for (uint32_t k = 0; k < 6; ++k) {
    six.push_back(patternBytes(2500 + 10 * k, 40 + k));
  }
  writeFile("disks/Game 1.d88",
            buildD88({namedArchive("GAME 1 A", eight), namedArchive("GAME 1 B", six)}));
  ImageSpec damaged = namedArchive("GAME 2", patternMembers(std::vector<size_t>(10, 2000), 50));
  dropSector(damaged, 3, 3);
  markSector(damaged, 4, 5, 0xB0);
  writeFile("disks/Game 2.d88", buildD88({damaged}));
  ImageSpec blank = archiveImage(Bytes(), 0, true);
  for (auto& [track, sectors] : blank.tracks) {
    for (SectorRecord& sector : sectors) {
      std::fill(sector.data.begin(), sector.data.end(), 0xE5);
    }
  }
  blank.name = "BLANK";
  writeFile("disks/blank.d88", buildD88({blank}));
  writeFile("disks/cpm/work.d88", buildD88({formattedDisk()}));
  Bytes half = buildD88({namedArchive("HALF", patternMembers({30000, 40000, 50000}, 60), true)});
  half.resize(140000);
  writeFile("disks/half.d88", half);
  writeFile("disks/notes.d88", textBytes("Which disk is which:\nGame 1: disks 1 and 2\n"));
}

// Two reads of one disk, each missing other sectors; neither holds sector 4 of track 3.
void twoReads() {
  const ImageSpec disk = namedArchive("GAME 1", patternMembers({0x400, 0x400, 0x1800}, 71), true);
  ImageSpec read1 = disk;
  ImageSpec read2 = disk;
  for (uint8_t r = 1; r <= 5; ++r) {
    dropSector(read1, 3, r);
  }
  for (uint8_t r = 1; r <= 4; ++r) {
    dropSector(read1, 40, r);
  }
  dropSector(read1, 41, 1);
  dropSector(read2, 3, 4);
  writeFile("read1.d88", buildD88({read1}));
  writeFile("read2.d88", buildD88({read2}));
}

// The disk, its members edited in translated/, and a patched.d88 of an earlier run.
void translation() {
  const ImageSpec disk = gameDisk();
  writeFile("disk.d88", buildD88({disk}));
  writeFile("patched.d88", buildD88({disk}));
  fs::create_directory("translated");
  const std::vector<Bytes> members = patternMembers({0x400, 0x400, 0x1800}, 1);
  writeFile("translated/A00", members[0]);
  writeFile("translated/A01", textBytes("10 PRINT \"KONNICHIWA\"\r\n20 GOTO 10\r\n"));
  writeFile("translated/A02", members[2]);
}

// Two sets kept as zips, as disk managers keep them: one with two disks (the second damaged)
// and a text, one with one disk.
void zippedSets() {
  fs::create_directories("sets");
  writeFile("disk1.bin", buildD88({namedArchive("GAME 1 A", patternMembers({3000, 2000}, 81))}));
  ImageSpec damaged = namedArchive("GAME 1 B", patternMembers({4000, 1000}, 83));
  dropSector(damaged, 2, 3);
  writeFile("disk2.bin", buildD88({damaged}));
  writeFile("disk3.bin", buildD88({namedArchive("GAME 2", patternMembers({500}, 85))}));
  writeFile("spec1.json", textBytes(R"([{"name": "Game 1/disk 1.d88", "file": "disk1.bin"},)"
                                    R"( {"name": "Game 1/disk 2.d88", "file": "disk2.bin"},)"
                                    R"( {"name": "Game 1/readme.txt", "data_hex": "6869"}])"));
  writeFile("spec2.json", textBytes(R"([{"name": "game2.d88", "file": "disk3.bin"}])"));
  const std::string maker = "python3 '" D88UNPACK_SOURCE_DIR "/tests/make_test_archive.py' ";
  std::string whyNot;
  ASSERT_EQ(runPosixCommand(maker + "spec1.json sets/game1.zip && " + maker +
                                "spec2.json sets/game2.zip && rm spec1.json spec2.json "
                                "disk1.bin disk2.bin disk3.bin",
                            whyNot),
            0)
      << whyNot;
}

void demoFixture() {
  std::string whyNot;
  ASSERT_EQ(runPosixCommand("'" D88UNPACK_DEMO_MAKER "' demo.d88", whyNot), 0) << whyNot;
}

const std::map<std::string, std::function<void()>>& fixtures() {
  static const std::map<std::string, std::function<void()>> all = {
      {"sound-disk", soundDisk},     {"formatted-disk", formattedDiskFixture},
      {"damaged-disk", damagedDisk}, {"collection", collection},
      {"two-reads", twoReads},       {"translation", translation},
      {"demo", demoFixture},         {"zipped-sets", zippedSets},
  };
  return all;
}

// --- Running an example ---

struct ExampleRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the command in ./home, which is also its HOME, with the built programs first on PATH.
ExampleRun runExample(const Example& example) {
  ExampleRun run;
  fs::create_directory("home");
  const fs::path here = fs::current_path();
  fs::current_path("home");
  const auto fixture = fixtures().find(example.fixture);
  if (fixture == fixtures().end()) {
    ADD_FAILURE() << "no fixture named " << example.fixture;
    fs::current_path(here);
    return run;
  }
  fixture->second();
  std::ofstream("../example.sh", std::ios::binary) << example.command;
  const std::string programs = fs::path(toolPath()).parent_path().string();
  std::string whyNot;
  run.exitCode = runPosixCommand("HOME=\"$PWD\" PATH='" + programs +
                                     "':\"$PATH\" LC_ALL=C.UTF-8 /bin/sh ../example.sh"
                                     " >../example.stdout 2>../example.stderr",
                                 whyNot);
  EXPECT_NE(run.exitCode, -1) << whyNot;
  fs::current_path(here);
  run.out = slurpText("example.stdout");
  run.err = slurpText("example.stderr");
  return run;
}

// Each line of wanted is a line of got, in order.
bool holdsLines(const std::string& got, const std::vector<std::string>& wanted) {
  const std::vector<std::string> lines = splitLines(got);
  auto at = lines.begin();
  for (const std::string& line : wanted) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) {
      return false;
    }
    ++at;
  }
  return true;
}

// The blocks to write back into each document, applied when the test program ends.
struct Rewrite {
  size_t first;
  size_t count;
  std::vector<std::string> lines;
};

std::map<std::string, std::vector<Rewrite>>& rewrites() {
  static std::map<std::string, std::vector<Rewrite>> all;
  return all;
}

bool rewriting() {
  const char* value = std::getenv("D88UNPACK_EXAMPLES_REWRITE");
  return value != nullptr && std::string(value) == "1";
}

class RewriteDocuments : public testing::Environment {
 public:
  void TearDown() override {
    for (auto& [document, blocks] : rewrites()) {
      std::vector<std::string> lines = parsed(document).lines;
      std::sort(blocks.begin(), blocks.end(),
                [](const Rewrite& a, const Rewrite& b) { return a.first > b.first; });
      for (const Rewrite& block : blocks) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(block.first),
                    lines.begin() + static_cast<std::ptrdiff_t>(block.first + block.count));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(block.first), block.lines.begin(),
                     block.lines.end());
      }
      std::ofstream(fs::path(D88UNPACK_SOURCE_DIR) / document, std::ios::binary)
          << joinLines(lines);
      std::printf("rewrote %zu blocks of %s\n", blocks.size(), document.c_str());
    }
  }
};

const testing::Environment* const kRewriteDocuments =
    testing::AddGlobalTestEnvironment(new RewriteDocuments);

// Where the example stands, in place of its bytes, in the names of failing tests.
void PrintTo(const Example& example, std::ostream* out) {
  *out << example.document << ":" << example.markerLine;
}

class DocumentExample : public testing::TestWithParam<Example> {
 protected:
  ScratchDirectory scratch;
};

TEST_P(DocumentExample, DoesWhatItShows) {
  const Example& example = GetParam();
  SCOPED_TRACE(example.document + ":" + std::to_string(example.markerLine) + ": " +
               example.command);
  if (onWindows()) {
    GTEST_SKIP() << "the examples are POSIX shell commands";
  }
  if (example.command.find("jq ") != std::string::npos &&
      std::system("command -v jq >/dev/null") != 0) {
    GTEST_SKIP() << "jq is not installed (apt-get install -y jq)";
  }
  const ExampleRun run = runExample(example);
  if (example.exitChecked) {
    EXPECT_EQ(run.exitCode, example.exitCode);
  }
  bool stderrShown = false;
  for (const OutputCheck& check : example.checks) {
    const std::string& got = check.stream == "stdout" ? run.out : run.err;
    stderrShown = stderrShown || check.stream == "stderr";
    if (check.linesOnly) {
      EXPECT_TRUE(holdsLines(got, check.block.text))
          << "the lines of " << check.stream << " at " << example.document << ":"
          << check.block.first << " are not all in it:\n"
          << got;
      continue;
    }
    const std::string shown = joinLines(check.block.text);
    EXPECT_EQ(shown, got) << check.stream << " as the block at " << example.document << ":"
                          << check.block.first << " should show it:\n"
                          << got;
    if (shown != got && rewriting()) {
      std::vector<std::string> lines = splitLines(got);
      if (isManPage(example.document)) {
        std::transform(lines.begin(), lines.end(), lines.begin(), escapeRoff);
      }
      rewrites()[example.document].push_back({check.block.first, check.block.count, lines});
    }
  }
  if (!stderrShown && !example.stderrNotShown) {
    EXPECT_EQ(run.err, "") << "standard error, which no block shows";
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentExample, testing::ValuesIn(allExamples()),
                         [](const testing::TestParamInfo<Example>& info) {
                           return info.param.name;
                         });

// --- What the documents show that no example runs ---

// The commands of .ci/run, with the flags that CI adds to every build left out and its number
// of jobs as a reader's build gives it.
std::set<std::string> ciCommands() {
  std::set<std::string> commands;
  for (std::string line : splitLines(slurpText(fs::path(D88UNPACK_SOURCE_DIR) / ".ci/run"))) {
    static const std::pair<std::string, std::string> kCiOnly[] = {{" $werror", ""},
                                                                  {"\"$jobs\"", "8"}};
    for (const auto& [from, to] : kCiOnly) {
      for (size_t at; (at = line.find(from)) != std::string::npos;) {
        line.replace(at, from.size(), to);
      }
    }
    commands.insert(line);
  }
  return commands;
}

std::set<std::string> ciPackages() {
  std::set<std::string> packages;
  for (const std::string& line :
       splitLines(slurpText(fs::path(D88UNPACK_SOURCE_DIR) / ".ci/run"))) {
    std::istringstream words(line);
    std::string word;
    if (words >> word && word == "install") {
      while (words >> word) {
        packages.insert(word);
      }
    }
  }
  return packages;
}

TEST(Documents, EveryMarkerIsKnownAndEveryCommandMarked) {
  for (const char* document : kDocuments) {
    const ParsedDocument& found = parsed(document);
    for (const std::string& problem : found.problems) {
      ADD_FAILURE() << problem;
    }
    for (const auto& [line, block] : found.unmarkedBlocks) {
      // Markdown blocks that are not shell commands are outputs; every one has a marker too.
      ADD_FAILURE() << document << ":" << line
                    << ": a block that no marker says how it is checked: " << block.text[0];
    }
  }
}

TEST(Documents, CommandsOfCiStandInCi) {
  const std::set<std::string> commands = ciCommands();
  const std::set<std::string> packages = ciPackages();
  for (const char* document : kDocuments) {
    for (const auto& [kind, block] : parsed(document).ciBlocks) {
      for (const std::string& line : block.text) {
        SCOPED_TRACE(std::string(document) + ":" + std::to_string(block.first) + ": " + line);
        if (kind == "ci") {
          EXPECT_EQ(commands.count(line), 1u) << "no such command in .ci/run";
          continue;
        }
        std::istringstream words(line);
        std::vector<std::string> all{std::istream_iterator<std::string>(words),
                                     std::istream_iterator<std::string>()};
        if (!all.empty() && all[0] == "sudo") {
          all.erase(all.begin());
        }
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[0], "apt-get");
        if (all[1] == "install") {
          for (size_t k = 2; k < all.size(); ++k) {
            if (all[k] != "-y") {
              EXPECT_EQ(packages.count(all[k]), 1u) << all[k] << " is no package .ci/run installs";
            }
          }
        } else {
          EXPECT_EQ(all[1], "update");
        }
      }
    }
  }
}

}  // namespace
